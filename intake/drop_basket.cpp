/*
 * Runs the drop basket, a small frameless tool window that stays on top. It shows an animation
 * above a strip with the download speed and job count, and it takes URLs dropped on it. Each drop
 * reaches DropUrl, which asks the m_addUrl callback; when the callback accepts, the animation
 * plays once up to kStopFrame, and AnimateFrameChanged then rewinds it to frame 0. The mouse
 * handlers move the window or resize it from its border area, a double click runs
 * m_showMainWindow, and the context menu shows m_popupMenu, each only when set.
 */
#include "intake/drop_basket.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "intake/url_drop_target.h"
#include "platform/paths.h"

namespace {

constexpr int kInitialSize = 40;
constexpr int kMinimumSize = 20;
constexpr int kStripHeight = 11;
constexpr int kStripFontPixels = 9;
// How close to the window's border a press resizes instead of moving.
constexpr int kGripWidth = 3;

QString AnimationName()
{
    return QStringLiteral("Basket.gif");
}

QString CompiledInAnimation()
{
    return QStringLiteral(":/intake/basket.gif");
}

// A file whose first frame decodes; a header alone passes QMovie::isValid.
bool Playable(const QString& file)
{
    // QFileInfo also sees files in the Qt resource system, so the built-in ":/" path goes through
    // the same check.
    if (!QFileInfo::exists(file))
        return false;
    QImageReader reader(file);
    // Only the first frame is decoded; a file that fails there is passed over for the next
    // candidate.
    return !reader.read().isNull();
}

QString FromUtf8(const std::string& text)
{
    // The length is given explicitly, so a string holding NUL bytes is converted whole.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString BasketSpeedText(std::int64_t bytesPerSecond, int jobs)
{
    // A negative rate counts as 0 kilobytes, and a kilobyte is 1024 bytes.
    const double kilobytes = static_cast<double>(std::max<std::int64_t>(bytesPerSecond, 0)) / 1024;
    // Qt's formatting, not the C library's: the decimal point is a point in every locale.
    if (bytesPerSecond < 1024)
        return QString::asprintf("%2.1fK %d", kilobytes, jobs);
    // From 1 K on, the value is rounded to whole kilobytes, padded to two places: 3000 bytes/s
    // with 2 jobs gives " 3K 2".
    return QString::asprintf("%2.fK %d", kilobytes, jobs);
}

QString BasketAnimationFile()
{
    QStringList candidates;
    const std::string executable = ExecutablePath();
    if (!executable.empty()) {
        candidates.append(QFileInfo(FromUtf8(executable)).absolutePath() + QLatin1Char('/') +
                          AnimationName());
    }
    candidates.append(FromUtf8(ExeFolder()) + AnimationName());
    candidates.append(CompiledInAnimation());
    // Candidates are tried in order (beside the executable, then ExeFolder, then the built-in
    // resource), and the first playable one wins; the result is empty when none plays.
    for (const QString& file : candidates) {
        if (Playable(file))
            return file;
    }
    return {};
}

TDropForm::TDropForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("拖放篮"));
    setAccessibleName(QStringLiteral("拖放篮"));
    setMinimumSize(kMinimumSize, kMinimumSize);
    setMouseTracking(true);
    // The window and the strip paint black behind their content.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAutoFillBackground(true);
    Panel1->setMouseTracking(true);

    Animate = new QLabel(Panel1);
    Animate->setToolTip(QStringLiteral("QuillMoth"));
    Animate->setAccessibleName(QStringLiteral("拖放篮动画"));
    Animate->setAlignment(Qt::AlignCenter);
    // The movie's frame size would otherwise be the window's minimum.
    Animate->setMinimumSize(1, 1);
    Animate->setMouseTracking(true);

    Panel = new QLabel(QStringLiteral("0000"), Panel1);
    Panel->setAccessibleName(QStringLiteral("下载速度和任务数"));
    Panel->setFixedHeight(kStripHeight);
    // A minimum width of 0 lets the basket shrink narrower than the strip's text.
    Panel->setMinimumWidth(0);
    Panel->setAlignment(Qt::AlignCenter);
    Panel->setAutoFillBackground(true);
    Panel->setMouseTracking(true);
    QPalette strip = black;
    strip.setColor(QPalette::WindowText, QColor(0, 255, 0));
    Panel->setPalette(strip);
    // Arial is requested, with a fall-back to any sans-serif face.
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kStripFontPixels);
    Panel->setFont(font);

    auto* inner = new QVBoxLayout(Panel1);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(Animate, 1);
    inner->addWidget(Panel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Panel1);

    // A missing or unplayable animation leaves the basket still; drops work all the same.
    const QString animation = BasketAnimationFile();
    // An empty name still gives a QMovie, only an invalid one, so m_movie is never null in the
    // handlers below.
    m_movie = new QMovie(animation, QByteArray(), this);
    // m_frameSize is set only from a found file; without it FitAnimation does nothing.
    if (!animation.isEmpty())
        m_frameSize = QImageReader(animation).size();
    connect(m_movie, &QMovie::frameChanged, this, &TDropForm::AnimateFrameChanged);
    // At the end of a run, the movie returns to its first frame.
    connect(m_movie, &QMovie::finished, this, [this] { m_movie->jumpToFrame(0); });
    Animate->setMovie(m_movie);
    if (m_movie->isValid())
        m_movie->jumpToFrame(0);

    m_urlTarget = new TDropURLTarget(
        this, [this](const QString& url, const QString& title) { DropUrl(url, title); });

    resize(kInitialSize, kInitialSize);
    // Starts hidden; SetBasketVisible shows it.
    SetBasketVisible(false);
}

TDropForm::~TDropForm() = default;

void TDropForm::SetBasketVisible(bool visible)
{
    setVisible(visible);
    if (visible)
        raise();
}

void TDropForm::ShowBasketSpeed(std::int64_t bytesPerSecond, int jobs)
{
    Panel->setText(BasketSpeedText(bytesPerSecond, jobs));
}

void TDropForm::DropUrl(const QString& url, const QString& title)
{
    // Stopped first, so a drop that is refused, or that finds no callback set, leaves the basket
    // still.
    m_movie->stop();
    if (!m_addUrl || !m_addUrl(url, title))
        return;
    if (m_movie->isValid())
        m_movie->start();
}

void TDropForm::AnimateFrameChanged(int frame)
{
    // Acts only on reaching frame kStopFrame - 1 during a run; other frames, and paused or stopped
    // movies, pass through.
    if (frame != kStopFrame - 1 || m_movie->state() != QMovie::Running)
        return;
    // The last frame stays up for its own delay, then the basket is back at rest.
    m_movie->setPaused(true);
    // The delay is clamped to at least 0.
    const int delay = std::max(m_movie->nextFrameDelay(), 0);
    // The timer's context is the movie, so the lambda does not run once the movie is gone.
    QTimer::singleShot(delay, m_movie, [movie = m_movie] {
        // A new drop in the meantime restarted the movie; let that run play.
        if (movie->state() != QMovie::Paused)
            return;
        movie->stop();
        movie->jumpToFrame(0);
    });
}

void TDropForm::FitAnimation()
{
    if (!m_movie->isValid() || !m_frameSize.isValid())
        return;
    const QSize area = Animate->contentsRect().size();
    // Example: a 32x32 frame in a 40x29 area scales to 29x29, and the result is never smaller than
    // 1x1.
    m_movie->setScaledSize(m_frameSize.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    // A stopped movie redraws its current frame at the new size.
    if (m_movie->state() == QMovie::NotRunning)
        m_movie->jumpToFrame(m_movie->currentFrameNumber());
}

// Example: in a 40x40 window, the point (1, 38) is within kGripWidth of the left and bottom
// borders and gives LeftEdge | BottomEdge.
Qt::Edges TDropForm::EdgesAt(const QPoint& pos) const
{
    Qt::Edges edges;
    if (pos.x() < kGripWidth)
        edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kGripWidth)
        edges |= Qt::RightEdge;
    if (pos.y() < kGripWidth)
        edges |= Qt::TopEdge;
    if (pos.y() >= height() - kGripWidth)
        edges |= Qt::BottomEdge;
    return edges;
}

void TDropForm::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = false;
    // The global start point, the starting geometry and the grabbed edges are kept for the moves
    // that follow; no edge means a move rather than a resize.
    m_pressGlobal = event->globalPosition().toPoint();
    m_pressGeometry = geometry();
    m_pressEdges = EdgesAt(event->position().toPoint());
    event->accept();
}

void TDropForm::mouseMoveEvent(QMouseEvent* event)
{
    // Without the left button, a move only sets the cursor: corners are checked first, then single
    // edges, and otherwise the default cursor is restored.
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        const Qt::Edges edges = EdgesAt(event->position().toPoint());
        if ((edges & (Qt::LeftEdge | Qt::TopEdge)) == (Qt::LeftEdge | Qt::TopEdge) ||
            (edges & (Qt::RightEdge | Qt::BottomEdge)) == (Qt::RightEdge | Qt::BottomEdge))
            setCursor(Qt::SizeFDiagCursor);
        else if ((edges & (Qt::LeftEdge | Qt::BottomEdge)) == (Qt::LeftEdge | Qt::BottomEdge) ||
                 (edges & (Qt::RightEdge | Qt::TopEdge)) == (Qt::RightEdge | Qt::TopEdge))
            setCursor(Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
            setCursor(Qt::SizeVerCursor);
        else
            unsetCursor();
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (!m_dragging) {
        // The window system moves and resizes where it can (Wayland allows nothing else); the
        // press is handed over on the first move, so a double click still reaches the basket.
        QWindow* window = windowHandle();
        const bool handedOver =
            window != nullptr &&
            (m_pressEdges ? window->startSystemResize(m_pressEdges) : window->startSystemMove());
        // With no native window, or when the start call returns false, the window is moved or
        // resized by the code below.
        if (handedOver)
            return;
        m_dragging = true;
    }
    // Offsets are measured from the press, not from the last move, so no error builds up over a
    // drag.
    const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
    if (!m_pressEdges) {
        move(m_pressGeometry.topLeft() + delta);
        return;
    }
    QRect bounds = m_pressGeometry;
    const int minWidth = std::max(minimumWidth(), kMinimumSize);
    const int minHeight = std::max(minimumHeight(), kMinimumSize);
    // Each grabbed edge follows the drag but stops at the minimum size: with left 100, right 139
    // and a 20-pixel minimum, dragging the left edge 30 pixels to the right stops it at 120.
    if (m_pressEdges & Qt::LeftEdge)
        bounds.setLeft(std::min(bounds.left() + delta.x(), bounds.right() + 1 - minWidth));
    if (m_pressEdges & Qt::RightEdge)
        bounds.setRight(std::max(bounds.right() + delta.x(), bounds.left() + minWidth - 1));
    if (m_pressEdges & Qt::TopEdge)
        bounds.setTop(std::min(bounds.top() + delta.y(), bounds.bottom() + 1 - minHeight));
    if (m_pressEdges & Qt::BottomEdge)
        bounds.setBottom(std::max(bounds.bottom() + delta.y(), bounds.top() + minHeight - 1));
    setGeometry(bounds);
}

void TDropForm::mouseReleaseEvent(QMouseEvent* event)
{
    // Ends the manual drag, so the next press starts fresh.
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void TDropForm::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // Nothing happens when no callback is set.
    if (m_showMainWindow)
        m_showMainWindow();
}

void TDropForm::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_popupMenu == nullptr) {
        // Without a menu, the event is ignored and goes on to the parent.
        event->ignore();
        return;
    }
    event->accept();
    m_popupMenu->popup(event->globalPos());
}

void TDropForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Each size change refits the animation to the label's new area.
    FitAnimation();
}

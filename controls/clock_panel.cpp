/*
 * Paints a small speed panel in one of four styles from state fed through its setters: SetSpeed
 * stores the speed and shifts it into a history array that the Chart2 style draws as columns,
 * SetJobs stores the task count, and the bar geometry setters shape the Chart style. Each setter
 * calls update, so painting happens later in paintEvent, which picks the style's painter. A left
 * press and release pair becomes Clicked, and entering or leaving the panel shows or hides a date
 * hint label placed above or below it.
 */
#include "controls/clock_panel.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTime>
#include <QToolTip>

namespace {

// Colours of the chart styles.
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kDarkGreen(0x00, 0x80, 0x00);

// Jobs beyond this count are shown as one character: the column is too narrow for more.
constexpr int kMaxShownJobs = 10;

// Speed / 1024 rounded to the nearest integer, a half to the even neighbour (512 gives 0,
// 1536 gives 2, 2560 gives 2). Negative speeds give no bars.
int BarCount(int speed)
{
    if (speed <= 0)
        return 0;
    const int whole = speed / 1024;
    const int rest = speed % 1024;
    if (rest > 512 || (rest == 512 && whole % 2 == 1))
        return whole + 1;
    return whole;
}

QColor BarColour(int index)
{
    // Bars 0 to 2 and 9 onward are red, 3 to 5 green, 6 to 8 yellow.
    if (index >= 3 && index <= 5)
        return kGreen;
    if (index >= 6 && index <= 8)
        return kYellow;
    return kRed;
}

}  // namespace

TqmClockPanel::TqmClockPanel(QWidget* parent) : QWidget(parent)
{
    resize(60, 20);
    // With the starting width of 60 this is 48 columns, set directly without the clamp of
    // SetBChart2Lines.
    m_bChart2Lines = width() - 12;
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QString::fromUtf8("速度"));
    UpdateAccessibleText();

    // Parented to the panel, the label goes with it; as a tool-tip window it is a separate
    // top-level window.
    m_hint = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    m_hint->setPalette(QToolTip::palette());
    m_hint->setAutoFillBackground(true);
    m_hint->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_hint->setMargin(2);
    m_hint->hide();
}

TqmClockPanel::~TqmClockPanel() = default;

void TqmClockPanel::SetSpeed(int speed)
{
    // The columns shown plus the one that drops off: entries 0 .. lines - 1 move up by one.
    for (int i = m_bChart2Lines; i > 0; --i)
        m_history[i] = m_history[i - 1];
    // After this m_speed and entry 0 hold the same value.
    m_history[0] = speed;
    m_speed = speed;
    UpdateAccessibleText();
    update();
}

void TqmClockPanel::SetJobs(int jobs)
{
    m_jobs = jobs;
    UpdateAccessibleText();
    update();
}

void TqmClockPanel::SetDisplay(TDisplay display)
{
    m_display = display;
    // enterEvent shows no hint in this style, so one already open is hidden here.
    if (m_display == TDisplay::SysTime)
        m_hint->hide();
    update();
}

void TqmClockPanel::SetBWidth(int width)
{
    m_bWidth = width;
    update();
}

void TqmClockPanel::SetBHeight(int height)
{
    m_bHeight = height;
    update();
}

void TqmClockPanel::SetBSpace(int space)
{
    m_bSpace = space;
    update();
}

void TqmClockPanel::SetBMaxSpeed(int maxSpeed)
{
    m_bMaxSpeed = maxSpeed;
    update();
}

void TqmClockPanel::SetBChart2Lines(int lines)
{
    // The shift in SetSpeed writes entry `lines`, so more than the history holds is refused.
    m_bChart2Lines = std::clamp(lines, 0, kMaxChart2Lines);
    update();
}

int TqmClockPanel::History(int index) const
{
    if (index < 0 || index >= kHistorySize)
        return 0;
    return m_history[static_cast<size_t>(index)];
}

QString TqmClockPanel::CaptionText() const
{
    switch (m_display) {
    case TDisplay::Digital: return SpeedText();
    case TDisplay::SysTime:
        return QTime::currentTime().toString(QStringLiteral("hh:mm")) + QLatin1Char(' ') +
               QString::number(m_jobs);
    case TDisplay::Chart:
    case TDisplay::Chart2: break;
    }
    return {};
}

QString TqmClockPanel::JobText() const
{
    if (m_display != TDisplay::Chart && m_display != TDisplay::Chart2)
        return {};
    if (m_jobs <= kMaxShownJobs)
        return QString::number(m_jobs);
    return m_display == TDisplay::Chart ? QStringLiteral("?") : QStringLiteral(">");
}

QString TqmClockPanel::SpeedText() const
{
    return QString::asprintf("%2.1fK %d", m_speed / 1024.0, m_jobs);
}

void TqmClockPanel::UpdateAccessibleText()
{
    setAccessibleDescription(SpeedText());
}

void TqmClockPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    switch (m_display) {
    case TDisplay::Digital: PaintCaption(painter, Qt::black, kGreen); break;
    case TDisplay::Chart: PaintChart(painter); break;
    case TDisplay::Chart2: PaintChart2(painter); break;
    case TDisplay::SysTime:
        PaintCaption(painter, palette().color(QPalette::Button),
                     palette().color(QPalette::WindowText));
        break;
    }
}

void TqmClockPanel::PaintCaption(QPainter& painter, const QColor& background, const QColor& text)
{
    painter.fillRect(rect(), background);
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, CaptionText());
}

void TqmClockPanel::PaintChart(QPainter& painter)
{
    painter.fillRect(rect(), Qt::black);
    // Centres the bars vertically: 20 pixels tall with bars 10 tall gives y = 5.
    const int y = (height() - m_bHeight) / 2;
    // Bars past the right edge cannot be seen; the cap also bounds the loop when the bar
    // stride is zero or negative.
    const int bars = std::min(BarCount(m_speed), width() + 1);
    for (int i = 0; i < bars; ++i) {
        // With the default space 2 and width 3 the bars start at x = 3, 8, 13, one pixel right of
        // the leading space.
        const int x = m_bSpace + i * (m_bSpace + m_bWidth) + 1;
        painter.fillRect(QRect(x, y, m_bWidth, m_bHeight), BarColour(i));
    }
    PaintJobText(painter);
}

void TqmClockPanel::PaintChart2(QPainter& painter)
{
    painter.fillRect(rect(), Qt::black);
    // Two dark green guide lines at a third and two thirds of the height.
    const int third = height() / 3;
    painter.fillRect(QRect(0, third, width(), 1), kDarkGreen);
    painter.fillRect(QRect(0, 2 * third, width(), 1), kDarkGreen);

    const double maxSpeed = m_bMaxSpeed > 0 ? m_bMaxSpeed : kDefaultMaxSpeed;
    // Full scale is the height less 2: at 20 pixels, 3072 against the default 6144 gives 9 pixels,
    // while 100 gives trunc(0.29) = 0 and no column.
    const double scale = height() - 2;
    for (int c = 1; c <= m_bChart2Lines; ++c) {
        // Column c is `h` pixels tall, standing on the bottom row; a value above the full
        // scale is not clipped here, only by the control's edge.
        const double h = std::trunc(m_history[static_cast<size_t>(c - 1)] / maxSpeed * scale);
        if (h < 1)
            continue;
        const int pixels = static_cast<int>(std::min<double>(h, height()));
        painter.fillRect(QRect(c, height() - pixels, 1, pixels), kGreen);
    }
    PaintJobText(painter);
}

void TqmClockPanel::PaintJobText(QPainter& painter)
{
    painter.setPen(kGreen);
    painter.setBrush(Qt::NoBrush);
    // The text starts 10 pixels from the right edge and, with TextDontClip, may spill past it; at
    // 20 pixels tall its top is at y = 4.
    const QRect box(width() - 10, (height() - 12) / 2, width(), height());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, JobText());
}

void TqmClockPanel::mousePressEvent(QMouseEvent* event)
{
    m_leftPressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TqmClockPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs the left button both pressed and released over the panel; the flag from the
    // press is cleared on every release.
    const bool click = m_leftPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_leftPressed = false;
    QWidget::mouseReleaseEvent(event);
    // Emitted only after the base handler has seen the release.
    if (click)
        emit Clicked();
}

void TqmClockPanel::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (m_display != TDisplay::SysTime)
        ShowHint();
}

void TqmClockPanel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hint->hide();
}

void TqmClockPanel::ShowHint()
{
    m_hint->setText(QDateTime::currentDateTime().toString(QStringLiteral("MM-dd hh:mm")));
    m_hint->adjustSize();
    // Above the panel, unless the panel is too near the top of its screen to leave room.
    QPoint at = mapToGlobal(QPoint(0, 0));
    const QScreen* shown = screen();
    const int screenTop = shown ? shown->geometry().top() : 0;
    // More than 49 pixels below the screen's top moves the hint up by the panel's height plus 4;
    // otherwise it moves down by the height plus 2.
    if (at.y() - screenTop > 49)
        at.ry() -= height() + 4;
    else
        at.ry() += height() + 2;
    m_hint->move(at);
    m_hint->show();
}

QSize TqmClockPanel::sizeHint() const
{
    // A fixed size, with minimum equal to maximum, is reported as it is; any other gives the
    // default 60 x 20.
    return minimumSize() == maximumSize() ? minimumSize() : QSize(60, 20);
}

bool ShowInTaskbarClock(TqmClockPanel* panel, bool visible)
{
    if (!panel)
        return false;
    // Only shows or hides the panel where it is; the result is false then too, as for a null
    // panel.
    panel->setVisible(visible);
    return false;
}

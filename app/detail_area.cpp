#include "app/detail_area.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include "controls/task_table.h"
#include "controls/thread_table.h"

namespace {

// Heights from the top of the area, in pixels.
constexpr int kMargin = 8;
constexpr int kProgressTop = 12;
constexpr int kProgressHeight = 16;
constexpr int kTaskTableTop = 28;
constexpr int kTaskTableHeight = 81;
constexpr int kLabelTop = 112;
constexpr int kLabelHeight = 16;
constexpr int kCommentTop = 128;
constexpr int kMoveHeight = 10;
// The connection table starts this far below the top of the drag handle.
constexpr int kThreadTableBelowMove = 7;
constexpr int kMinMemoHeight = 16;
constexpr int kWheelStep = 40;

} // namespace

TDetailArea::TDetailArea(QScrollArea* scrollBox) : QWidget(nullptr), m_scrollBox(scrollBox)
{
    setObjectName(QStringLiteral("DetailArea"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setAccessibleName(QStringLiteral("进度"));
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setTextVisible(false);

    TaskTable = new TqmTaskTable(this);
    TaskTable->setObjectName(QStringLiteral("TaskTable"));
    TaskTable->setAccessibleName(QStringLiteral("任务详情"));
    TaskTable->SetLineColor(Qt::red);
    TaskTable->SetTransparent(true);

    IndicatorComment = new QToolButton(this);
    IndicatorComment->setObjectName(QStringLiteral("IndicatorComment"));
    IndicatorComment->setAutoRaise(true);
    IndicatorComment->setAccessibleName(QStringLiteral("显示或隐藏文件注释"));
    LabelComment = new QLabel(QStringLiteral("文 件 注 释"), this);
    LabelComment->setObjectName(QStringLiteral("LabelComment"));
    LabelComment->setCursor(Qt::PointingHandCursor);
    LabelComment->installEventFilter(this);

    MemoComment = new QPlainTextEdit(this);
    MemoComment->setObjectName(QStringLiteral("MemoComment"));
    MemoComment->setAccessibleName(QStringLiteral("文件注释"));
    MemoComment->installEventFilter(this);
    LabelMove = new QLabel(this);
    LabelMove->setObjectName(QStringLiteral("LabelMove"));
    LabelMove->setCursor(Qt::SizeVerCursor);
    LabelMove->setAccessibleName(QStringLiteral("调整注释高度"));
    LabelMove->installEventFilter(this);

    ThreadTable = new TqmThreadTable(this);
    ThreadTable->setObjectName(QStringLiteral("ThreadTable"));
    ThreadTable->setAccessibleName(QStringLiteral("网络连接"));
    ThreadTable->SetSites(1);
    ThreadTable->SetThreads(3);
    ThreadTable->SetLineColor(Qt::red);
    ThreadTable->SetSiteColor(Qt::blue);
    ThreadTable->SetSiteHeight(34);
    ThreadTable->SetRowHeight(14);
    ThreadTable->SetAutoHeight(true);

    EditFocus = new QLineEdit(this);
    EditFocus->setObjectName(QStringLiteral("EditFocus"));
    EditFocus->setFrame(false);
    EditFocus->setReadOnly(true);
    EditFocus->setAccessibleName(QStringLiteral("任务详情"));
    EditFocus->setFixedSize(1, 1);

    connect(IndicatorComment, &QToolButton::clicked, this, [this] {
        SetCommentShown(!m_commentShown);
        emit CommentToggled(m_commentShown);
        FocusComment();
    });
    connect(TaskTable, &TqmTaskTable::Clicked, this, [this] { FocusComment(); });
    connect(ThreadTable, &TqmThreadTable::Clicked, this, [this] { FocusComment(); });
    connect(ThreadTable, &TqmThreadTable::DoubleClicked, this, [this] { emit LogRequested(); });
    ThreadTable->installEventFilter(this);
    scrollBox->viewport()->installEventFilter(this);
    SetCommentShown(false);
}

void TDetailArea::SetCommentShown(bool shown)
{
    m_commentShown = shown;
    IndicatorComment->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    MemoComment->setVisible(shown);
    LabelMove->setVisible(shown);
    EditFocus->setVisible(!shown);
    Arrange();
}

void TDetailArea::FocusComment()
{
    if (m_commentShown)
        MemoComment->setFocus();
    else
        EditFocus->setFocus();
}

void TDetailArea::SetMemoHeight(int height)
{
    if (height < kMinMemoHeight)
        return;
    m_memoHeight = height;
    Arrange();
}

void TDetailArea::Arrange()
{
    const int width = std::max(300, m_scrollBox->viewport()->width() - 2 * kMargin);
    Progress->setGeometry(kMargin, kProgressTop, width, kProgressHeight);
    TaskTable->setGeometry(kMargin, kTaskTableTop, width, kTaskTableHeight);
    IndicatorComment->setGeometry(kMargin, kLabelTop, kLabelHeight, kLabelHeight);
    LabelComment->setGeometry(kMargin + kLabelHeight + 4, kLabelTop, 120, kLabelHeight);
    int tableTop = kLabelTop + kLabelHeight;
    if (m_commentShown) {
        MemoComment->setGeometry(kMargin, kCommentTop, width, m_memoHeight);
        LabelMove->setGeometry(kMargin, kCommentTop + m_memoHeight, width, kMoveHeight);
        tableTop = LabelMove->y() + kThreadTableBelowMove;
    }
    EditFocus->move(kMargin, kCommentTop);
    ThreadTable->setGeometry(kMargin, tableTop, width, ThreadTable->height());
    if (m_commentShown)
        LabelMove->raise();
    setFixedHeight(tableTop + ThreadTable->height() + kMargin);
}

void TDetailArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Arrange();
}

void TDetailArea::mousePressEvent(QMouseEvent* event)
{
    FocusComment();
    QWidget::mousePressEvent(event);
}

bool TDetailArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == LabelComment) {
        if (event->type() == QEvent::Enter) {
            LabelComment->setStyleSheet(
                QStringLiteral("color: red; text-decoration: underline;"));
        } else if (event->type() == QEvent::Leave) {
            LabelComment->setStyleSheet(QString());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            IndicatorComment->click();
            return true;
        }
    } else if (watched == LabelMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            m_dragY = qRound(mouse->globalPosition().y());
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_dragY >= 0 &&
            (mouse->buttons() & Qt::LeftButton)) {
            const int y = qRound(mouse->globalPosition().y());
            const int height = m_memoHeight + (y - m_dragY);
            if (height >= kMinMemoHeight) {
                m_dragY = y;
                SetMemoHeight(height);
            }
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_dragY = -1;
            return true;
        }
    } else if (watched == ThreadTable && event->type() == QEvent::Resize) {
        Arrange();  // its height follows its rows
    } else if (watched == MemoComment && event->type() == QEvent::FocusOut) {
        emit CommentLeft();
    } else if (watched == m_scrollBox->viewport()) {
        if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const int notches = wheel->angleDelta().y() / 120;
            if (notches != 0) {
                QScrollBar* bar = m_scrollBox->verticalScrollBar();
                bar->setValue(bar->value() - notches * kWheelStep);
                return true;
            }
        } else if (event->type() == QEvent::Resize) {
            Arrange();
        } else if (event->type() == QEvent::MouseButtonPress) {
            FocusComment();
        }
    }
    return QWidget::eventFilter(watched, event);
}

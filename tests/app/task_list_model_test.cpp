// The task-list model: the cells of a row, which refreshes signal which cells, rows following
// the list, and the progress cell's delegate painted into an image.
#include "app/task_list_model.h"
#include "app/progress_delegate.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include "controls/status_icons.h"
#include "engine/task_mgr.h"
#include "engine/task_runtime.h"
#include "platform/paths.h"
#include "settings/config.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Reads one cell as text, in the display role unless told otherwise.
QString Cell(const TTaskListModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

// One dataChanged as (row, first column, last column).
struct TChange {
    int Row;
    int First;
    int Last;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of changes.
    bool operator==(const TChange&) const = default;
};

// Reads each recorded dataChanged from its topLeft and bottomRight arguments. Each signal is
// expected to cover a single row.
std::vector<TChange> Changes(const QSignalSpy& spy)
{
    std::vector<TChange> changes;
    for (const QList<QVariant>& signal : spy) {
        const auto from = signal.at(0).toModelIndex();
        const auto to = signal.at(1).toModelIndex();
        EXPECT_EQ(from.row(), to.row()) << "one row per signal";
        changes.push_back({from.row(), from.column(), to.column()});
    }
    return changes;
}

// Failure text such as "(1: 1..1) " for one change of row 1, column 1.
std::string Describe(const std::vector<TChange>& changes)
{
    std::string text;
    for (const TChange& c : changes)
        text += "(" + std::to_string(c.Row) + ": " + std::to_string(c.First) + ".." +
                std::to_string(c.Last) + ") ";
    return text;
}

// A private program folder and the settings of a new user, tasks made directly in a list.
class TaskListModelTest : public ::testing::Test {
protected:
    // Each test starts from default settings and a fresh program folder inside m_dir.
    void SetUp() override
    {
        TestApp();
        Config = TConfig{};
        const std::string home = m_dir.File("home/");
        fs::create_directories(home);
        SetExeFolder(home);
    }
    // The folder is reset before m_dir is destroyed, since members outlive TearDown, and the next
    // test does not see this one's settings.
    void TearDown() override
    {
        SetExeFolder("");
        Config = TConfig{};
    }

    // The URL makes the task unique. list.Add returns nullptr for a record it refuses, such as a
    // duplicate, and the EXPECT reports that.
    TTaskInfo* AddTask(const std::string& url, int64_t size = 0, int64_t received = 0)
    {
        TTaskInfo record;
        record.URLs[0].Set(url);
        record.FileSize = size;
        record.Received = received;
        TTaskInfo* task = list.Add(record);
        EXPECT_NE(task, nullptr);
        return task;
    }

    TTempDir m_dir;
    TTaskMgr list;
};

// One row's inputs and the texts expected in its cells. Percent is -1 when the size is unknown or
// zero. It is truncated, not rounded: 1999 of 3000 gives 66, shown as "  66%" padded to five
// characters.
struct TRowCase {
    const char* Name;
    int64_t Size;
    int64_t Received;
    int64_t Speed;
    const char* Comment;
    TTaskStatus Status;
    TResumeMode Mode;
    // Expected:
    const char* Progress;
    int Percent;
    const char* SpeedText;
    const char* SizeText;
    const char* CommentCell;
    int Icon;
    const char* StatusText;
};

// Size texts follow the table, for example 1000 bytes as "1.0K", 3000 as "3K" and 1<<20 as
// "1,024K". The comment cell shows only the first line, whether lines end in CRLF or LF. A running
// task's icon depends on its resume mode: Resumable and MultiSite get their own icons, while
// SingleStream keeps the plain running icon.
const TRowCase kRowCases[] = {
    {"size unknown", -1, 5000, 0, "", TTaskStatus::Stopped, TResumeMode::Unknown, "   0%", -1,
     "0", "0.0K", "", kIconStopped, "已停止"},
    {"a quarter", 1000, 250, 999, "注释", TTaskStatus::Waiting, TResumeMode::Unknown, "  25%", 25,
     "999", "1.0K", "注释", kIconWaiting, "等待"},
    {"truncated, separators", 3000, 1999, 1234567, "one line", TTaskStatus::Running,
     TResumeMode::Unknown, "  66%", 66, "1,234,567", "3K", "one line", kIconRunning, "正在下载"},
    {"complete", 2048, 2048, 0, "a\r\nb", TTaskStatus::Complete, TResumeMode::Unknown, " 100%",
     100, "0", "2K", "a", kIconComplete, "已完成"},
    {"failed, LF", 0, 0, 0, "第一行\n第二行\n第三行", TTaskStatus::Failed, TResumeMode::Unknown,
     "   0%", -1, "0", "0.0K", "第一行", kIconFailed, "失败"},
    {"resumable", 1 << 20, 1 << 19, 1000, "", TTaskStatus::Running, TResumeMode::Resumable,
     "  50%", 50, "1,000", "1,024K", "", kIconRunningResumable, "正在下载"},
    {"several addresses", 100, 1, 12345678901, "", TTaskStatus::Running, TResumeMode::MultiSite,
     "   1%", 1, "12,345,678,901", "0.1K", "", kIconRunningMultiSite, "正在下载"},
    {"stalled single stream", 100, 0, 0, "", TTaskStatus::Running, TResumeMode::SingleStream,
     "   0%", 0, "0", "0.1K", "", kIconRunning, "正在下载"},
};

TEST_F(TaskListModelTest, RowsShowTheTasksCells)
{
    int row = 0;
    for (const TRowCase& c : kRowCases) {
        // Each task gets a distinct URL, so the list accepts every record.
        TTaskInfo* task = AddTask("http://127.0.0.1:9/" + std::to_string(row), c.Size, c.Received);
        task->Comment.Set(c.Comment);
        task->Status = c.Status;
        task->Info->Speed = c.Speed;
        task->Info->ResumeMode = c.Mode;
        ++row;
    }
    TTaskListModel model(list);
    // The tester checks the model's consistency on every change and aborts the test at the first
    // violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), row);
    ASSERT_EQ(model.columnCount(), kTaskColumnCount);
    row = 0;
    for (const TRowCase& c : kRowCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Cell(model, row, kColProgress), QString::fromUtf8(c.Progress));
        EXPECT_EQ(model.data(model.index(row, kColProgress), TTaskListModel::kPercentRole),
                  QVariant(c.Percent));
        EXPECT_EQ(Cell(model, row, kColSpeed), QString::fromUtf8(c.SpeedText));
        EXPECT_EQ(Cell(model, row, kColSize), QString::fromUtf8(c.SizeText));
        EXPECT_EQ(Cell(model, row, kColComment), QString::fromUtf8(c.CommentCell));
        EXPECT_EQ(Cell(model, row, kColComment, Qt::ToolTipRole), QString::fromUtf8(c.Comment))
            << "the tooltip holds the whole comment";
        EXPECT_EQ(Cell(model, row, kColUrl), QStringLiteral("http://127.0.0.1:9/%1").arg(row));
        const auto icon = model.data(model.index(row, kColProgress), Qt::DecorationRole);
        ASSERT_TRUE(icon.canConvert<QIcon>());
        EXPECT_EQ(icon.value<QIcon>().cacheKey(), StatusIcon(c.Icon).cacheKey());
        EXPECT_EQ(StatusIconIndex(*list.Items(row)), c.Icon);
        EXPECT_EQ(Cell(model, row, kColProgress, Qt::AccessibleDescriptionRole),
                  QString::fromUtf8(c.StatusText));
        EXPECT_TRUE(model.flags(model.index(row, kColUrl)).testFlag(Qt::ItemNeverHasChildren));
        EXPECT_FALSE(model.flags(model.index(row, kColUrl)).testFlag(Qt::ItemIsEditable));
        // Only the progress column has an icon. Speed and size are right-aligned, and every other
        // column is left-aligned.
        for (int column = 0; column < kTaskColumnCount; ++column) {
            EXPECT_EQ(model.data(model.index(row, column), Qt::DecorationRole).isValid(),
                      column == kColProgress);
            const auto align = Qt::Alignment(
                model.data(model.index(row, column), Qt::TextAlignmentRole).toInt());
            EXPECT_EQ(align, column == kColSpeed || column == kColSize
                                 ? (Qt::AlignRight | Qt::AlignVCenter)
                                 : (Qt::AlignLeft | Qt::AlignVCenter))
                << "column " << column;
        }
        EXPECT_EQ(model.TaskAt(model.index(row, kColComment)), list.Items(row));
        EXPECT_EQ(model.RowOf(list.Items(row)), row);
        ++row;
    }
    // Header captions in column order, from progress to URL.
    const char* captions[] = {"进度", "速度", "大小", "注释", "链接"};
    for (int column = 0; column < kTaskColumnCount; ++column)
        EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QString::fromUtf8(captions[column]));
    // The task is added after the model was built, so its row is the next one after the table
    // cases.
    TTaskInfo* markup = AddTask("http://127.0.0.1:9/markup");
    markup->Comment.Set("<b>粗</b> & <img src=x>\nsecond");
    model.Refresh(markup);
    EXPECT_EQ(Cell(model, row, kColComment), QStringLiteral("<b>粗</b> & <img src=x>"));
    // The tooltip escapes the markup and wraps it in pre-wrap, so the newline stays a line break
    // and nothing is rendered as HTML.
    EXPECT_EQ(Cell(model, row, kColComment, Qt::ToolTipRole),
              QStringLiteral("<p style=\"white-space:pre-wrap\">&lt;b&gt;粗&lt;/b&gt; &amp; "
                             "&lt;img src=x&gt;\nsecond</p>"))
        << "a comment that looks like markup is shown as written";
    ++row;
    // An invalid index, a row past the end and a task outside the list give nullptr and -1.
    EXPECT_EQ(model.TaskAt(QModelIndex()), nullptr);
    EXPECT_EQ(model.TaskAt(row), nullptr);
    TTaskInfo stranger;
    EXPECT_EQ(model.RowOf(&stranger), -1);
}

// Change edits the task in row 1. Part says which parts of the row the refresh compares, and
// Expected lists the dataChanged ranges it must emit.
struct TRefreshCase {
    const char* Name;
    void (*Change)(TTaskInfo&);
    TTaskListModel::TPart Part;
    std::vector<TChange> Expected;
};

// Every case starts from 250 of 1000 bytes (25%). 259 bytes is still 25%, so nothing is sent,
// while 260 moves the percent and only the progress cell changes. Comment and URL are neighbouring
// columns and merge into one range. Size and URL, with the comment between them, come as separate
// ranges.
const TRefreshCase kRefreshCases[] = {
    {"nothing changed", [](TTaskInfo&) {}, TTaskListModel::TPart::All, {}},
    {"speed", [](TTaskInfo& t) { t.Info->Speed = 2048; }, TTaskListModel::TPart::All,
     {{1, kColSpeed, kColSpeed}}},
    {"speed, speed part", [](TTaskInfo& t) { t.Info->Speed = 2048; },
     TTaskListModel::TPart::Speed, {{1, kColSpeed, kColSpeed}}},
    {"bytes within the same percent", [](TTaskInfo& t) { t.Received = 259; },
     TTaskListModel::TPart::Progress, {}},
    {"next percent", [](TTaskInfo& t) { t.Received = 260; }, TTaskListModel::TPart::Progress,
     {{1, kColProgress, kColProgress}}},
    {"status (icon only)", [](TTaskInfo& t) { t.Status = TTaskStatus::Waiting; },
     TTaskListModel::TPart::All, {{1, kColProgress, kColProgress}}},
    {"status is not looked at by a speed refresh",
     [](TTaskInfo& t) { t.Status = TTaskStatus::Waiting; }, TTaskListModel::TPart::Speed, {}},
    {"resume mode of a running task",
     [](TTaskInfo& t) { t.Info->ResumeMode = TResumeMode::MultiSite; },
     TTaskListModel::TPart::All, {{1, kColProgress, kColProgress}}},
    {"comment and address: one range",
     [](TTaskInfo& t) {
         t.Comment.Set("新");
         t.URLs[0].Set("http://127.0.0.1:9/moved");
     },
     TTaskListModel::TPart::All, {{1, kColComment, kColUrl}}},
    {"second line of the comment: the tooltip changes",
     [](TTaskInfo& t) { t.Comment.Set("c\nmore"); }, TTaskListModel::TPart::All,
     {{1, kColComment, kColComment}}},
    {"size and address, progress part",
     [](TTaskInfo& t) {
         t.FileSize = 4096;
         t.URLs[0].Set("http://127.0.0.1:9/moved");
     },
     TTaskListModel::TPart::Progress, {{1, kColProgress, kColProgress}}},
    {"size, percent and address",
     [](TTaskInfo& t) {
         t.FileSize = 4096;
         t.URLs[0].Set("http://127.0.0.1:9/moved");
     },
     TTaskListModel::TPart::All, {{1, kColProgress, kColProgress}, {1, kColSize, kColSize},
                                  {1, kColUrl, kColUrl}}},
};

TEST_F(TaskListModelTest, RefreshSignalsOnlyTheCellsThatChanged)
{
    for (const TRefreshCase& c : kRefreshCases) {
        SCOPED_TRACE(c.Name);
        // A fresh list and model per case, so every case starts from the same cached texts.
        TTaskMgr tasks;
        for (int i = 0; i < 3; ++i) {
            TTaskInfo record;
            record.URLs[0].Set("http://127.0.0.1:9/" + std::to_string(i));
            record.FileSize = 1000;
            record.Received = 250;
            record.Comment.Set("c");
            TTaskInfo* task = tasks.Add(record);
            task->Status = TTaskStatus::Running;
            task->Info->Speed = 1000;
        }
        TTaskListModel model(tasks);
        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        TTaskInfo& task = *tasks.Items(1);
        c.Change(task);
        model.Refresh(&task, c.Part);
        EXPECT_EQ(Changes(spy), c.Expected) << Describe(Changes(spy));
        spy.clear();
        // RefreshAll brings the cache up to date, and only row 1 may report changes. A second pass
        // then has nothing to send.
        model.RefreshAll(TTaskListModel::TPart::All);
        model.Refresh(&task, TTaskListModel::TPart::All);
        for (const TChange& change : Changes(spy))
            EXPECT_EQ(change.Row, 1) << "the other rows did not change";
        spy.clear();
        model.RefreshAll(TTaskListModel::TPart::All);
        EXPECT_EQ(spy.count(), 0) << "a second refresh finds nothing new";
    }
}

TEST_F(TaskListModelTest, RefreshOfATaskOutsideTheListDoesNothing)
{
    AddTask("http://127.0.0.1:9/a");
    TTaskListModel model(list);
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    TTaskInfo stranger;
    // The stranger gets an Info and a speed so there is something to read. It is outside the list,
    // like nullptr, so no signal may follow.
    stranger.Info = std::make_unique<TTaskInfo2>();
    stranger.Info->Speed = 5;
    model.Refresh(&stranger);
    model.Refresh(nullptr);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TaskListModelTest, RowsFollowAddsRemovalsAndResets)
{
    TTaskListModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Reads the first and last row from a rowsInserted or rowsRemoved signal, whose arguments are
    // (parent, first, last).
    const auto range = [](const QSignalSpy& spy, int i) {
        return std::pair(spy.at(i).at(1).toInt(), spy.at(i).at(2).toInt());
    };

    AddTask("http://127.0.0.1:9/a");
    AddTask("http://127.0.0.1:9/b");
    AddTask("http://127.0.0.1:9/c");
    ASSERT_EQ(inserted.count(), 3) << "a row for each task the list took";
    EXPECT_EQ(range(inserted, 0), std::pair(0, 0));
    EXPECT_EQ(range(inserted, 2), std::pair(2, 2));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(Cell(model, 2, kColUrl), QStringLiteral("http://127.0.0.1:9/c"));
    // The list refuses a copy of a task it already holds, and the model adds no row for it.
    EXPECT_FALSE(list.Add(*list.Items(0))) << "a duplicate";
    EXPECT_EQ(inserted.count(), 3);

    TTaskInfo* middle = list.Items(1);
    // Remove hands the task back. The model removes row 1, and the row after it moves up.
    std::unique_ptr<TTaskInfo> gone = list.Remove(middle);
    ASSERT_TRUE(gone);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(range(removed, 0), std::pair(1, 1));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Cell(model, 1, kColUrl), QStringLiteral("http://127.0.0.1:9/c"));
    EXPECT_EQ(model.RowOf(list.Items(1)), 1);

    // A task in use stays listed, and so does its row.
    TTaskInfo* busy = list.Items(0);
    // A task with RunActive set cannot be removed: Remove returns nothing and the model's rows
    // stay as they were.
    busy->Info->RunActive = true;
    EXPECT_FALSE(list.Remove(busy));
    busy->Info->RunActive = false;
    EXPECT_EQ(removed.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.TaskAt(0), busy);

    // Put back at the end: its row too.
    ASSERT_TRUE(list.Append(gone));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(Cell(model, 2, kColUrl), QStringLiteral("http://127.0.0.1:9/b"));

    // Clearing the list resets the model as a whole instead of removing rows one by one.
    EXPECT_TRUE(list.Clear());
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

// Ten thousand queued tasks cost their cached texts, no object per row, and a tick over them
// that finds nothing new signals nothing.
TEST_F(TaskListModelTest, ALongQueueStaysCheap)
{
    constexpr int kTasks = 10000;
    for (int i = 0; i < kTasks; ++i) {
        TTaskInfo* task =
            AddTask("http://127.0.0.1:9/files/archive-" + std::to_string(i) + ".tar.gz", 123456,
                    i);
        task->Comment.Set("a comment");
    }
    // uordblks is glibc's count of bytes in allocated blocks. The difference across the model's
    // construction, divided by the task count, gives the cost per row. The min keeps the
    // subtraction from wrapping if memory was freed in between.
    const size_t before = mallinfo2().uordblks;
    TTaskListModel model(list);
    const size_t after = mallinfo2().uordblks;
    ASSERT_EQ(model.rowCount(), kTasks);
    const double perRow = static_cast<double>(after - std::min(before, after)) / kTasks;
    RecordProperty("BytesPerRow", std::to_string(perRow));
    EXPECT_LT(perRow, 600) << "bytes held per row";
    // The model has no child objects, so no QObject is made per row.
    EXPECT_TRUE(model.children().isEmpty());

    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    model.RefreshAll(TTaskListModel::TPart::All);
    EXPECT_EQ(spy.count(), 0);
    list.Items(kTasks - 1)->Info->Speed = 77;
    // Only the last task's speed changed, so a Speed refresh of all rows sends a single signal for
    // that one cell.
    model.RefreshAll(TTaskListModel::TPart::Speed);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(Changes(spy).front(), (TChange{kTasks - 1, kColSpeed, kColSpeed}));
}

// ---- The progress cell's delegate ----

// A tree view over the model with the delegate in the progress column, as the window shows it.
TEST_F(TaskListModelTest, AViewOverTheModelSizesTheProgressColumnForEveryPercent)
{
    AddTask("http://127.0.0.1:9/a", 1000, 1000);
    AddTask("http://127.0.0.1:9/b", -1, 0);
    TTaskListModel model(list);
    QTreeView view;
    view.setRootIsDecorated(false);
    view.setModel(&model);
    // The view is the delegate's parent and deletes it.
    auto* delegate = new TProgressDelegate(&view);
    view.setItemDelegateForColumn(kColProgress, delegate);
    view.resize(600, 200);
    view.show();
    QCoreApplication::processEvents();
    // QTreeView makes sizeHintForColumn protected, so the call goes through the public
    // QAbstractItemView one.
    EXPECT_EQ(static_cast<const QAbstractItemView&>(view).sizeHintForColumn(kColProgress),
              delegate->MinimumWidth(&view))
        << "every row asks the width of \"100%\"";
    view.resizeColumnToContents(kColProgress);
    EXPECT_GE(view.columnWidth(kColProgress), delegate->MinimumWidth(&view));
    EXPECT_GE(view.sizeHintForRow(0), TProgressDelegate::kIconSide);
    EXPECT_EQ(view.model()->headerData(kColSpeed, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("速度"));
}

// Fixed colours, so the bar (Highlight) differs from Base, Window and Text, and pixel counts do
// not depend on the desktop theme.
QPalette LightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 224));
    return palette;
}

QPalette DarkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::Window, QColor(45, 45, 45));
    palette.setColor(QPalette::Text, QColor(220, 220, 220));
    palette.setColor(QPalette::Highlight, QColor(255, 160, 40));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    return palette;
}

// Builds the option a view would pass for the progress cell, with a text and a 16x16 icon, enabled
// and active.
QStyleOptionViewItem CellOption(const QPalette& palette, const QSize& size)
{
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.palette = palette;
    option.font = QApplication::font();
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.decorationSize = QSize(16, 16);
    option.decorationAlignment = Qt::AlignCenter;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.showDecorationSelected = true;
    return option;
}

// The cell painted on the palette's base, at the screen's pixel ratio.
QImage PaintCell(const TProgressDelegate& delegate, const QModelIndex& index,
                 const QStyleOptionViewItem& option)
{
    // The image is sized in device pixels, and setDevicePixelRatio lets the painter work in
    // logical ones. The Base fill makes unpainted pixels read as background.
    const qreal ratio = TestApp().devicePixelRatio();
    QImage image(option.rect.size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(option.palette.color(QPalette::Base));
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    painter.end();
    return image;
}

// The widest run of pixels of `color` along any pixel row.
int LongestRun(const QImage& image, const QColor& color)
{
    // run restarts at every pixel of another colour. For a row with 40 bar pixels, then text, then
    // 10 more, the result is 40. rgb() ignores alpha.
    int longest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = image.pixelColor(x, y).rgb() == color.rgb() ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

TEST_F(TaskListModelTest, TheProgressBarGrowsWithThePercentInLightAndDarkPalettes)
{
    // The rows are unknown size, 0%, 25%, 75% and 100%.
    AddTask("http://127.0.0.1:9/unknown", -1, 0);
    AddTask("http://127.0.0.1:9/none", 1000, 0);
    AddTask("http://127.0.0.1:9/quarter", 1000, 250);
    AddTask("http://127.0.0.1:9/three-quarters", 1000, 750);
    AddTask("http://127.0.0.1:9/all", 1000, 1000);
    TTaskListModel model(list);
    TProgressDelegate delegate;
    for (const QPalette& palette : {LightPalette(), DarkPalette()}) {
        SCOPED_TRACE(palette.color(QPalette::Base).name().toStdString());
        const QColor bar = palette.color(QPalette::Highlight);
        const QStyleOptionViewItem option = CellOption(palette, QSize(160, 22));
        std::vector<int> widths;
        for (int row = 0; row < model.rowCount(); ++row)
            widths.push_back(
                LongestRun(PaintCell(delegate, model.index(row, kColProgress), option), bar));
        EXPECT_EQ(widths[0], 0) << "no bar while the size is unknown";
        EXPECT_EQ(widths[1], 0);
        EXPECT_GT(widths[2], 0);
        EXPECT_GT(widths[3], 2 * widths[2]);
        EXPECT_GT(widths[4], widths[3]);
        const qreal ratio = TestApp().devicePixelRatio();
        // The tolerance of 3 device pixels per scale step allows for each bar's width being
        // rounded.
        EXPECT_NEAR(widths[2] * 3, widths[3], 3 * ratio) << "75% is three times 25%";
        // The full bar stays narrower than the 160-pixel cell because the icon takes its left end.
        EXPECT_LT(widths[4], 160 * ratio) << "the bar stays right of the icon";

        // A selected row draws the bar in the highlighted text's colour over the highlight.
        QStyleOptionViewItem selected = option;
        selected.state |= QStyle::State_Selected;
        const QImage image = PaintCell(delegate, model.index(3, kColProgress), selected);
        EXPECT_NEAR(LongestRun(image, palette.color(QPalette::HighlightedText)), widths[3],
                    ratio);
    }
}

// The size hint fits the icon and "100%": painted at the hint and at a much wider size, the
// icon side and the text side of the two images are the same (nothing cut, nothing elided).
TEST(ProgressDelegateTest, IconAndHundredPercentFitTheSizeHint)
{
    TestApp();
    // One cell holding the text and the icon that the task model gives a complete task.
    QStandardItemModel model(1, 1);
    auto* item = new QStandardItem(QStringLiteral(" 100%"));
    item->setIcon(StatusIcon(kIconComplete));
    model.setItem(0, 0, item);
    const QModelIndex index = model.index(0, 0);
    TProgressDelegate delegate;
    // The 1x1 rect checks that the hint does not depend on the rect it is given.
    QStyleOptionViewItem option = CellOption(LightPalette(), QSize(1, 1));
    const QSize hint = delegate.sizeHint(option, index);
    EXPECT_GE(hint.height(), TProgressDelegate::kIconSide);
    EXPECT_GE(hint.height(), QFontMetrics(option.font).height());
    EXPECT_EQ(delegate.sizeHint(option, QModelIndex()).width(), hint.width())
        << "the hint without a row is the width for every percent";

    constexpr int kWider = 100;
    option.rect = QRect(QPoint(0, 0), hint);
    const QImage fitted = PaintCell(delegate, index, option);
    option.rect = QRect(QPoint(0, 0), hint + QSize(kWider, 0));
    const QImage wide = PaintCell(delegate, index, option);
    const int ratio = qRound(TestApp().devicePixelRatio());
    // Pixels left of iconEnd belong to the icon side. ratio is rounded to an integer because
    // QImage::copy takes whole pixels.
    const int iconEnd = (TProgressDelegate::kIconSide + 8) * ratio;
    ASSERT_LT(iconEnd, fitted.width());
    EXPECT_EQ(fitted.copy(0, 0, iconEnd, fitted.height()),
              wide.copy(0, 0, iconEnd, wide.height()))
        << "the icon is whole";
    const int textWidth = fitted.width() - iconEnd;
    // In the wider image, right-aligned text moves by exactly the extra width, so its pixels must
    // match those of the fitted image shifted by kWider * ratio.
    EXPECT_EQ(fitted.copy(iconEnd, 0, textWidth, fitted.height()),
              wide.copy(iconEnd + kWider * ratio, 0, textWidth, wide.height()))
        << "the text is whole and right-aligned";
    // A text-side image filled only with Base. The fitted image must differ from it, or nothing
    // was drawn.
    QImage blank(textWidth, fitted.height(), fitted.format());
    blank.fill(option.palette.color(QPalette::Base));
    EXPECT_NE(fitted.copy(iconEnd, 0, textWidth, fitted.height()), blank) << "there is text";
}

// The same at twice the scale, in a program started with QT_SCALE_FACTOR=2.
TEST(ProgressDelegateTest, IconAndHundredPercentFitAtScaleTwo)
{
    TestApp();
    // In the child started below, QT_SCALE_FACTOR is 2. This test only checks the ratio there,
    // while the size-hint test above does the real check at that scale.
    if (qgetenv("QT_SCALE_FACTOR") == "2") {
        EXPECT_EQ(TestApp().devicePixelRatio(), 2.0);
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    // offscreen needs no display. The filter runs both delegate tests in the child, and the merged
    // output is printed if it fails.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ProgressDelegateTest.*")});
    // The child gets up to two minutes. Its output must show the size-hint test passing at scale
    // two.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[       OK ] ProgressDelegateTest.IconAndHundredPercentFit"
                                "TheSizeHint"))
        << output.toStdString();
}

} // namespace

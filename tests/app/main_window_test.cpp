// The main window driven as a user drives it, against a private nginx: adding, queueing,
// stopping, deleting, finishing and restarting, and a second start of the real program.
#include "app/main_window.h"
#include "app/completed_commands.h"
#include "app/detail_area.h"
#include "app/file_list_pane.h"
#include "app/folder_nodes.h"
#include "app/folder_properties.h"
#include "app/folder_search.h"
#include "app/status_bar_pane.h"
#include "app/queue_commands.h"
#include "app/task_list_pane.h"
#include "controls/clock_panel.h"
#include "controls/task_table.h"
#include "controls/thread_table.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QPlainTextEdit>
#include <QMimeData>
#include <QDropEvent>
#include <QPushButton>
#include <QDir>
#include <QSplitter>
#include <QStackedWidget>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "engine/task_runtime.h"
#include "engine/task_thread.h"
#include "intake/add_form.h"
#include "intake/folder_chooser.h"
#include "intake/drop_basket.h"
#include "intake/folder_list_popup.h"
#include "net/remark_file.h"
#include "platform/paths.h"
#include "settings/config.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/nginx_server.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Scans the list by index and counts the tasks whose atomic Status equals `status` at the moment
// each is read; an empty list gives 0.
int CountStatus(TTaskMgr& list, TTaskStatus status)
{
    int n = 0;
    for (int i = 0; i < list.Count(); ++i)
        n += list.Items(i)->Status.load() == status ? 1 : 0;
    return n;
}

// Reads a cell through the pane's model with the display role, so tests compare the exact text the
// user sees, padding included, such as "   0%" for a new task.
QString Cell(const TTaskListPane* list, int row, int column)
{
    return list->model()->data(list->model()->index(row, column), Qt::DisplayRole).toString();
}

// Makes `row` the current and only selected row of `list`, as a click does.
void SelectRow(TTaskListPane* list, int row)
{
    // TaskAtRow maps the view row to its task and Select takes the task, so the selection follows
    // the task rather than a bare row index.
    list->Select(list->TaskAtRow(row));
}

// Runs a command as the user does: through its action (which does nothing while disabled).
void Trigger(const TQuillMothForm& form, const char* action)
{
    form.Ui().Action(action)->trigger();
}

// Presses OK in the task dialog as soon as it shows.
void AcceptWhenShown(TFormAdd& dialog)
{
    // The timer is parented to the dialog, so it dies with it; it must be set up before the call
    // that opens the dialog, because the dialog then runs modally inside that call and only its
    // own event loop drives this timer.
    auto* timer = new QTimer(&dialog);
    QObject::connect(timer, &QTimer::timeout, &dialog, [timer, &dialog] {
        // Ticks that come before the dialog is on screen are ignored, so the 20 ms polling simply
        // keeps waiting.
        if (!dialog.isVisible())
            return;
        // deleteLater rather than delete, because this runs inside the timer's own timeout signal.
        timer->deleteLater();
        dialog.accept();
    });
    timer->start(20);
}

// One program folder and download folder per test, the settings of a new user with quick add
// on (no dialog) unless a test asks for the dialog.
class MainWindowTest : public ::testing::Test {
protected:
    // Config is one shared settings object, so each test starts from a default one here and
    // TearDown resets it again, keeping one test's options out of the next.
    void SetUp() override
    {
        TestApp();
        Config = TConfig{};
        home = m_dir.File("home/");
        // The download folder name mixes CJK, a Latin accent and an emoji, so every path built
        // from it has multibyte UTF-8 and, in Qt, a surrogate pair.
        downloads = m_dir.File("下载 ü😀/");
        fs::create_directories(home);
        fs::create_directories(downloads);
        // The program folder is where the window keeps its lists, such as QuillMoth.job, which
        // later tests read back from `home`.
        SetExeFolder(home);
        Config.DefaultPath = downloads;
        Config.QuickAdd = true;
        // DownNow starts each added task at once; tests that want tasks to stay queued clear it
        // before making the form.
        Config.DownNow = true;
        Config.TimeOut = 20;
    }
    void TearDown() override
    {
        // The program folder is cleared so that nothing created after this test writes into the
        // temporary folder that is about to go.
        SetExeFolder("");
        Config = TConfig{};
    }

    // Each call builds a new window over the same `home`, so a second call after Shutdown loads
    // what the first one saved; the restart tests rely on this.
    std::unique_ptr<TQuillMothForm> MakeForm()
    {
        return std::make_unique<TQuillMothForm>(home);
    }

    // The temporary folder owns every path below; `home` and `downloads` end in '/', so tests
    // append file names to them directly.
    TTempDir m_dir;
    std::string home;
    std::string downloads;
    // The scripted prompter stands in for message boxes: it records each question in Asked and
    // each beep in Beeps, and gives the answers queued in Answers.
    TScriptedPrompter prompter;
};

// The addresses point at port 9 on the loopback and are never fetched, because DownNow is off and
// the tasks stay queued.
TEST_F(MainWindowTest, AddsBeforeTheEventLoopRunsEachBecomeATaskAndDuplicatesAreRefused)
{
    Config.DownNow = false;
    auto form = MakeForm();
    form->show();
    // One pass of the event loop lets the shown window lay out, so the clock panel's visibility
    // and its 64 by 18 size can be checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->ClockPanel().isVisible()) << "the speed panel shows in the menu bar";
    EXPECT_EQ(form->ClockPanel().size(), QSize(64, 18));
    EXPECT_TRUE(form->AddUrl(QStringLiteral("http://127.0.0.1:9/a.bin"), QStringLiteral("一"), 0));
    EXPECT_TRUE(form->AddUrl(QStringLiteral("http://127.0.0.1:9/b.bin"), QString(), 0));
    // The adds are processed through the event loop, hence the wait for the queue to reach two
    // tasks instead of reading it straight after AddUrl.
    ASSERT_TRUE(PumpUntil([&] { return form->Queue().Count() == 2; }, 5));
    const TTaskListPane* list = form->Ui().ListViewDown;
    ASSERT_EQ(list->RowCount(), 2);
    EXPECT_EQ(Cell(list, 0, kColUrl), QStringLiteral("http://127.0.0.1:9/a.bin"));
    EXPECT_EQ(Cell(list, 0, kColComment), QStringLiteral("一"));
    EXPECT_EQ(Cell(list, 1, kColUrl), QStringLiteral("http://127.0.0.1:9/b.bin"));
    // With no dialog the file name is the default folder plus the last segment of the address:
    // downloads + "b.bin".
    EXPECT_EQ(form->Queue().Items(1)->FileName.Get(), downloads + "b.bin");
    EXPECT_EQ(Cell(list, 0, kColProgress), QStringLiteral("   0%"));

    // Without the dialog a duplicate only beeps; with it, the user is told.
    EXPECT_FALSE(form->AddUrl(QStringLiteral("http://127.0.0.1:9/a.bin"), QString(), 2));
    ASSERT_TRUE(PumpUntil([&] { return prompter.Beeps == 1; }, 5));
    EXPECT_TRUE(prompter.Asked.empty());
    // The accepting timer is armed before the call, since with a third argument of 1 the dialog
    // opens modally inside AddUrl, even with QuickAdd on.
    AcceptWhenShown(form->AddForm());
    EXPECT_FALSE(form->AddUrl(QStringLiteral("http://127.0.0.1:9/a.bin"), QString(), 1));
    ASSERT_TRUE(PumpUntil([&] { return !prompter.Asked.empty(); }, 10));
    // The refusal message puts two carriage returns between its text and the duplicate address.
    EXPECT_EQ(prompter.Asked[0].Text,
              QStringLiteral("不能添加任务，因为已存在相同的任务！\r\rhttp://127.0.0.1:9/a.bin"));
    // Neither refused add changed the queue: both duplicates left it at the two first tasks.
    EXPECT_EQ(form->Queue().Count(), 2);
}

TEST_F(MainWindowTest, TasksBeyondMaxTasksWaitAndStartWhenOneEnds)
{
    // At 32 KB/s each 4 MiB file needs about 128 seconds, so no task finishes on its own during
    // the test and the slot count stays exact.
    TNginxServer nginx("location /slow/ { limit_rate 32k; }");
    ASSERT_TRUE(nginx.Started());
    for (int i = 0; i < 6; ++i)
        nginx.PutPatternFile("slow/f" + std::to_string(i) + ".bin", 4 << 20, unsigned(i + 1));
    // Six tasks against a limit of five: five run and the sixth, Items(5), waits.
    Config.MaxTasks = 5;
    auto form = MakeForm();
    for (int i = 0; i < 6; ++i)
        form->AddUrl(QString::fromStdString(nginx.Url("/slow/f" + std::to_string(i) + ".bin")),
                     QString(), 2);
    ASSERT_TRUE(PumpUntil([&] { return form->Queue().Count() == 6; }, 5));
    EXPECT_EQ(CountStatus(form->Queue(), TTaskStatus::Running), 5);
    EXPECT_EQ(form->Queue().Items(5)->Status.load(), TTaskStatus::Waiting);

    // The user stops the first task: its end gives the waiting one the slot.
    SelectRow(form->Ui().ListViewDown, 0);
    // The stop goes through the menu action on the selected first row, as the user does it, and
    // the freed slot is what starts the waiting task.
    Trigger(*form, "TaskStopAction");
    ASSERT_TRUE(PumpUntil([&] {
        return form->Queue().Items(0)->Status.load() == TTaskStatus::Stopped &&
               form->Queue().Items(5)->Status.load() == TTaskStatus::Running;
    }));
    EXPECT_EQ(CountStatus(form->Queue(), TTaskStatus::Running), 5);
    // Shutdown stops the four tasks still running before the window is destroyed.
    EXPECT_TRUE(form->Shutdown());
}

TEST_F(MainWindowTest, AFinishedDownloadIsWholeAndMovesToTheCompletedListWithItsRemark)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    // The 3,000,000 byte file is served without a rate limit, so the download finishes within the
    // default wait.
    const std::string data = nginx.PutPatternFile("文件 ü.bin", 3'000'000, 7);
    auto form = MakeForm();
    // The address carries the file name percent-encoded; the expected saved file below has the
    // decoded name.
    form->AddUrl(QString::fromStdString(nginx.Url("/%E6%96%87%E4%BB%B6%20%C3%BC.bin")),
                 QStringLiteral("注释 😀"), 2);
    // Completion is observed through the completed list, not the file system, since the task moves
    // there once it ends.
    ASSERT_TRUE(PumpUntil([&] { return form->Completed().Count() == 1; }));
    EXPECT_EQ(form->Queue().Count(), 0);
    EXPECT_EQ(form->Ui().ListViewDown->RowCount(), 0);
    ASSERT_EQ(form->Ui().ListViewRecycle->RowCount(), 1);
    EXPECT_EQ(Cell(form->Ui().ListViewRecycle, 0, kColProgress), QStringLiteral(" 100%"));
    const std::string file = downloads + "文件 ü.bin";
    EXPECT_EQ(form->Completed().Items(0)->FileName.Get(), file);
    EXPECT_TRUE(ReadFileBytes(file) == data) << "the finished file differs from the source";
    // While downloading, the data lives in the file name with "%" appended; once finished, only
    // the plain name must remain.
    EXPECT_FALSE(fs::exists(file + "%"));
    // The remark file is written by the saver in the background, so its idle state is awaited
    // before the file is read.
    ASSERT_TRUE(form->Saver().WaitIdle(std::chrono::seconds(20)));  // remarks go by the saver
    const std::string remark = ReadFileBytes(downloads + std::string(kRemarkFileName));
    // The remark of a finished download records where it came from, here the loopback host of the
    // test server.
    EXPECT_NE(remark.find("127.0.0.1"), std::string::npos) << "remark file: " << remark;
    EXPECT_TRUE(form->Shutdown());

    // Both lists come back as they were.
    auto again = MakeForm();
    EXPECT_EQ(again->Queue().Count(), 0);
    ASSERT_EQ(again->Completed().Count(), 1);
    EXPECT_EQ(again->Completed().Items(0)->Comment.Get(), "注释 😀");
}

TEST_F(MainWindowTest, ADownloadAddedThroughTheDialogsFolderListLandsInTheChosenFolder)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("chosen.bin", 400'000, 3);
    // The download root and the subfolder chosen in the dialog both have non-ASCII names, to check
    // that the choice survives the trip through the tree.
    const std::string root = m_dir.File("我的下载 ü/");
    const std::string chosen = root + "音乐影片 😀";
    fs::create_directories(chosen);
    Config.MyDownPath = root;
    // QuickAdd off makes AddUrl open the task dialog, which the timer below drives.
    Config.QuickAdd = false;
    auto form = MakeForm();
    form->show();
    // In the dialog: the folder list, the chosen folder, Enter, then OK.
    TFormAdd& dialog = form->AddForm();
    auto* timer = new QTimer(&dialog);
    // Inside the dialog: the folder button opens the folder list, NodeOf finds the node of
    // `chosen`, Return confirms it as the save folder, and then the dialog is accepted.
    QObject::connect(timer, &QTimer::timeout, &dialog, [timer, &dialog, &chosen] {
        if (!dialog.isVisible())
            return;
        timer->deleteLater();
        auto* button = dialog.findChild<QPushButton*>(QStringLiteral("ButtonDir"));
        ASSERT_NE(button, nullptr);
        button->click();
        auto* list = dialog.findChild<TFormDir*>();
        ASSERT_NE(list, nullptr);
        const QModelIndex node = list->NodeOf(QString::fromStdString(chosen));
        ASSERT_TRUE(node.isValid());
        list->Tree()->setCurrentIndex(node);
        QTest::keyClick(list->Tree(), Qt::Key_Return);
        dialog.accept();
    });
    timer->start(20);
    EXPECT_TRUE(form->AddUrl(QString::fromStdString(nginx.Url("/chosen.bin")), QString(), 1));
    ASSERT_TRUE(PumpUntil([&] { return form->Completed().Count() == 1; }));
    // `chosen` has no trailing slash, so the saved path joins it to the file name with "/".
    EXPECT_EQ(form->Completed().Items(0)->FileName.Get(), chosen + "/chosen.bin");
    EXPECT_TRUE(ReadFileBytes(chosen + "/chosen.bin") == data);
}

TEST_F(MainWindowTest, LinksDroppedOnTheBasketOrTheSpeedPanelBecomeTasks)
{
    Config.DownNow = false;
    auto form = MakeForm();
    // The basket needs a shown main window, since it is opened from its menu.
    form->show();
    // The basket from its menu item, then a link dropped on it as a browser drops one.
    Trigger(*form, "ToolsDropFormAction");
    EXPECT_TRUE(form->Basket().isVisible());
    EXPECT_TRUE(form->Ui().Action("ToolsDropFormAction")->isChecked());
    // Builds the drop as a browser sends it: the text/x-moz-url format, then a drag enter followed
    // by the drop at the target's center, in the order a real drag delivers them.
    const auto drop = [](QWidget* target, const QByteArray& mozUrl) {
        QMimeData data;
        data.setData(QStringLiteral("text/x-moz-url"), mozUrl);
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::LinkAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        QCoreApplication::processEvents();
    };
    // text/x-moz-url is UTF-16; size() counts UTF-16 code units, so doubling it gives the byte
    // length of the data.
    const auto utf16 = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()),
                          static_cast<qsizetype>(text.size() * 2));
    };
    // The address and the title are separated by a newline; the title becomes the task's comment.
    drop(&form->Basket(), utf16(QStringLiteral("http://127.0.0.1:9/篮子 ü.zip\n篮子里的文件")));
    ASSERT_TRUE(PumpUntil([&] { return form->Queue().Count() == 1; }, 5));
    EXPECT_EQ(form->Queue().Items(0)->URLs[0].Get(), "http://127.0.0.1:9/篮子 ü.zip");
    EXPECT_EQ(form->Queue().Items(0)->Comment.Get(), "篮子里的文件");
    // The speed panel takes drops too, and an ftp address is accepted as a task.
    drop(&form->ClockPanel(), utf16(QStringLiteral("ftp://127.0.0.1:9/panel.iso\npanel")));
    ASSERT_TRUE(PumpUntil([&] { return form->Queue().Count() == 2; }, 5));
    EXPECT_EQ(form->Queue().Items(1)->URLs[0].Get(), "ftp://127.0.0.1:9/panel.iso");
    Trigger(*form, "ToolsDropFormAction");
    EXPECT_FALSE(form->Basket().isVisible());
}

TEST_F(MainWindowTest, HarvestedLinksBecomeTasksWithThePageAsReferer)
{
    Config.DownNow = false;
    auto form = MakeForm();
    const QString page = QStringLiteral("http://127.0.0.1:9/页面.html");
    // AddTasks reads the page address first and then pairs of address and comment; a single
    // address after the page makes no pair, so nothing is added.
    EXPECT_EQ(form->QueueCommands().AddTasks({page, QStringLiteral("http://127.0.0.1:9/a.zip")}), 0)
        << "no pair, nothing added";
    // Page plus three pairs; the third pair repeats the first address.
    const QStringList list = {page,
                              QStringLiteral("http://127.0.0.1:9/a.zip"), QStringLiteral("第一个"),
                              QStringLiteral("http://127.0.0.1:9/b 😀.iso"), QStringLiteral("second"),
                              QStringLiteral("http://127.0.0.1:9/a.zip"), QStringLiteral("again")};
    // Of the three pairs two are added: the repeated address is passed over without a question, as
    // the empty Asked list shows at the end.
    EXPECT_EQ(form->QueueCommands().AddTasks(list), 2) << "the duplicate is skipped";
    ASSERT_EQ(form->Queue().Count(), 2);
    // Every harvested task carries the page address as its referer.
    EXPECT_EQ(form->Queue().Items(0)->Referer.Get(), "http://127.0.0.1:9/页面.html");
    EXPECT_EQ(form->Queue().Items(0)->Comment.Get(), "第一个");
    EXPECT_EQ(form->Queue().Items(1)->URLs[0].Get(), "http://127.0.0.1:9/b 😀.iso");
    EXPECT_EQ(form->Queue().Items(0)->FileName.Get(), downloads + "a.zip");
    EXPECT_EQ(form->Ui().ListViewDown->RowCount(), 2);
    EXPECT_TRUE(prompter.Asked.empty());
}

TEST_F(MainWindowTest, DeletingAStoppedTaskRemovesItsRowRecordAndPartialFile)
{
    TNginxServer nginx("location /slow/ { limit_rate 64k; }");
    ASSERT_TRUE(nginx.Started());
    // At 64 KB/s the 8 MiB file takes about 128 seconds, so the task is certain to still be
    // running when the Delete key is pressed.
    nginx.PutPatternFile("slow/big.bin", 8 << 20);
    auto form = MakeForm();
    form->AddUrl(QString::fromStdString(nginx.Url("/slow/big.bin")), QString(), 2);
    // Waiting for the first bytes makes sure the partial file, the name plus "%", exists before it
    // is checked.
    ASSERT_TRUE(PumpUntil([&] {
        return form->Queue().Count() == 1 && form->Queue().Items(0)->Received.load() > 0;
    }));
    TTaskInfo* task = form->Queue().Items(0);
    const std::string partial = task->FileName.Get() + "%";
    ASSERT_TRUE(fs::exists(partial));

    // A running task is not deleted: the Delete key says why.
    form->show();
    // The window must be active and the list focused for the key press to reach the list.
    QApplication::setActiveWindow(form.get());
    TTaskListPane* list = form->Ui().ListViewDown;
    list->setFocus();
    SelectRow(list, 0);
    QTest::keyClick(list, Qt::Key_Delete);
    // A running task is refused at once with one message and no question, and the queue keeps it.
    ASSERT_EQ(prompter.Asked.size(), 1U);
    EXPECT_EQ(prompter.Asked[0].Text, QStringLiteral("请先停止下载任务，才能删除 "));
    EXPECT_EQ(form->Queue().Count(), 1);

    Trigger(*form, "TaskStopAction");
    ASSERT_TRUE(PumpUntil([&] { return task->Status.load() == TTaskStatus::Stopped; }));
    // The scripted No answers the first press on the stopped task; with that answer used up, the
    // second press goes ahead and deletes the task and its partial file.
    prompter.Answers = {TPromptAnswer::No};
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(form->Queue().Count(), 1) << "answered no";
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(PumpUntil([&] { return form->Queue().Count() == 0; }, 10));
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(prompter.Asked.back().Text,
              QStringLiteral("警告：此操作将会清除已下载的数据 \r\r确实要删除下载任务吗？"));
    EXPECT_TRUE(form->Shutdown());
    EXPECT_TRUE(form->Saver().WaitIdle(std::chrono::seconds(10)));
    // After Shutdown and the saver's idle state, the job file in the program folder is read back
    // and must hold no tasks.
    TTaskMgr saved;
    ASSERT_TRUE(saved.LoadFromFile(home + "QuillMoth.job"));
    EXPECT_EQ(saved.Count(), 0);
}

TEST_F(MainWindowTest, ClosingWithRunningTasksSavesThemAndTheNextStartShowsThemStopped)
{
    TNginxServer nginx("location /slow/ { limit_rate 64k; }");
    ASSERT_TRUE(nginx.Started());
    // Three 3 MiB files at 64 KB/s take about 48 seconds each, long enough for them to be running
    // when the window closes.
    for (int i = 0; i < 3; ++i)
        nginx.PutPatternFile("slow/r" + std::to_string(i) + ".bin", 3 << 20, unsigned(i + 3));
    std::vector<int64_t> received;
    {
        auto form = MakeForm();
        for (int i = 0; i < 3; ++i)
            form->AddUrl(QString::fromStdString(nginx.Url("/slow/r" + std::to_string(i) + ".bin")),
                         QString(), 2);
        // Each task must have at least 100,000 bytes, so after the restart its progress cell shows
        // more than zero.
        ASSERT_TRUE(PumpUntil([&] {
            if (form->Queue().Count() != 3)
                return false;
            for (int i = 0; i < 3; ++i)
                if (form->Queue().Items(i)->Received.load() < 100'000)
                    return false;
            return true;
        }));
        // Shutdown is checked inside the block so the window is gone, with its lists saved, before
        // the second one loads them.
        ASSERT_TRUE(form->Shutdown());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(form->Queue().Items(i)->Status.load(), TTaskStatus::Stopped);
            // The byte counts at closing are kept to compare with the ones loaded after the
            // restart, which must match exactly.
            received.push_back(form->Queue().Items(i)->Received.load());
        }
    }
    auto again = MakeForm();
    ASSERT_EQ(again->Queue().Count(), 3);
    const TTaskListPane* list = again->Ui().ListViewDown;
    for (int i = 0; i < 3; ++i) {
        const TTaskInfo* task = again->Queue().Items(i);
        EXPECT_EQ(task->Status.load(), TTaskStatus::Stopped);
        EXPECT_EQ(task->Received.load(), received[size_t(i)]);
        EXPECT_NE(Cell(list, i, kColProgress), QStringLiteral("   0%"));
    }
    // And the download goes on from there to a whole file.
    Config.MaxTasks = 5;
    Trigger(*again, "TaskStartAllAction");
    // The 240 second wait allows for the remaining data at 64 KB/s, with the three tasks sharing
    // the test machine.
    ASSERT_TRUE(PumpUntil([&] { return again->Completed().Count() == 3; }, 240));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ReadFileBytes(downloads + "r" + std::to_string(i) + ".bin") ==
                    PatternBytes(3 << 20, unsigned(i + 3)));
}

TEST_F(MainWindowTest, CompletedDownloadsAreRestoredDeletedAndClearedAsAsked)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    auto form = MakeForm();
    std::vector<QString> opened;
    // The open hook is replaced so that opening a file records its path instead of launching
    // anything.
    form->Lists().OpenFile = [&](const QString& path) { opened.push_back(path); };
    for (const char* name : {"k1.bin", "k2.bin", "k3.bin"}) {
        nginx.PutPatternFile(name, 50'000);
        form->AddUrl(QString::fromStdString(nginx.Url(std::string("/") + name)), QString(), 2);
    }
    ASSERT_TRUE(PumpUntil([&] { return form->Completed().Count() == 3; }));
    TTaskListPane* list = form->Ui().ListViewRecycle;
    form->show();
    QApplication::setActiveWindow(form.get());
    // Showing the completed node is what makes the clear-all action visible and routes Delete to
    // the completed list.
    form->Ui().DownTree->setCurrentItem(form->Ui().CompletedNode);
    EXPECT_TRUE(form->Ui().Action("TaskClearAllAction")->isVisible());
    list->setFocus();

    // Finished in any order: rows are picked by their address.
    const auto select = [list](const char* name) {
        for (int i = 0; i < list->RowCount(); ++i)
            if (Cell(list, i, kColUrl).endsWith(QString::fromUtf8(name)))
                SelectRow(list, i);
    };
    // Open runs the file.
    select("k1.bin");
    Trigger(*form, "TaskOpenAction");
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QString::fromStdString(downloads + "k1.bin"));

    // Restore: back in the queue, stopped, its data cleared.
    Trigger(*form, "TaskRestoreAction");
    ASSERT_EQ(form->Queue().Count(), 1);
    EXPECT_EQ(form->Queue().Items(0)->Status.load(), TTaskStatus::Stopped);
    EXPECT_EQ(form->Queue().Items(0)->Received.load(), 0);
    EXPECT_FALSE(fs::exists(downloads + "k1.bin"));
    EXPECT_EQ(list->RowCount(), 2);
    EXPECT_EQ(form->Ui().ListViewDown->RowCount(), 1);

    // Delete keeps the file, Shift+Delete deletes it with the warning.
    select("k2.bin");
    // Plain Delete removes only the entry: k2.bin stays on disk and the hint mentions
    // Shift+Delete.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(fs::exists(downloads + "k2.bin"));
    EXPECT_TRUE(prompter.Asked.back().Text.startsWith(QStringLiteral("提示： 如果按Shift+Delete键")));
    // Of the three finished entries, k1 was restored and k2 removed, so only k3 remains before k4
    // is added.
    ASSERT_EQ(form->Completed().Count(), 1);
    nginx.PutPatternFile("k4.bin", 50'000);
    form->AddUrl(QString::fromStdString(nginx.Url("/k4.bin")), QString(), 2);
    ASSERT_TRUE(PumpUntil([&] { return form->Completed().Count() == 2; }));
    select("k4.bin");
    // Shift+Delete asks with the warning and deletes k4.bin from disk as well as its entry.
    QTest::keyClick(list, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(prompter.Asked.back().Text,
              QStringLiteral("警告： 此操作将会删除已经完成的文件 \r\r确实要继续吗？"));
    EXPECT_FALSE(fs::exists(downloads + "k4.bin"));
    ASSERT_EQ(form->Completed().Count(), 1);

    // Clearing with Shift warns that the files go, and they do.
    form->CompletedCommands().ClearAll(true);
    EXPECT_EQ(prompter.Asked.back().Text,
              QStringLiteral("警告： 此操作将会删除已经完成的文件 \r\r确实要继续吗？"));
    EXPECT_EQ(prompter.Asked.back().Icon, TPromptIcon::Warning);
    EXPECT_EQ(form->Completed().Count(), 0);
    EXPECT_FALSE(fs::exists(downloads + "k3.bin"));
    EXPECT_TRUE(fs::exists(downloads + "k2.bin"));
    EXPECT_TRUE(form->Shutdown());
}

TEST_F(MainWindowTest, TheScannerGetsTheWholePathAsOneArgumentAndOnlyForItsExtensions)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    nginx.PutPatternFile("a b.zip", 20'000);
    nginx.PutPatternFile("x.txt", 20'000);
    const std::string scanner = m_dir.File("scanner.sh");
    const std::string record = m_dir.File("scanned.txt");
    // The script appends each argument in brackets and then a newline, so every run of the scanner
    // leaves one line in the record.
    ASSERT_TRUE(WriteFileBytes(scanner, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" +
                                            record + "'\necho >> '" + record + "'\n"));
    // The script must be executable for the program to run it.
    fs::permissions(scanner, fs::perms::owner_all);
    Config.CheckVirus = true;
    Config.VirusProgram = scanner;
    // The quoted part must reach the scanner as one argument, "-q x", after "--scan".
    Config.VirusArg = "--scan \"-q x\"";
    // The filter lists upper-case extensions; the expected record shows a.zip scanned and x.txt
    // skipped.
    Config.VirusFilter = ".EXE .ZIP";
    auto form = MakeForm();
    form->AddUrl(QString::fromStdString(nginx.Url("/x.txt")), QString(), 2);
    // The space in the name comes percent-encoded, and the saved path "a b.zip" must be passed as
    // one argument.
    form->AddUrl(QString::fromStdString(nginx.Url("/a%20b.zip")), QString(), 2);
    ASSERT_TRUE(PumpUntil([&] { return form->Completed().Count() == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return ReadFileBytes(record).find('\n') != std::string::npos; }));
    // The pause gives a second, unwanted run time to append a line before the record is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadFileBytes(record), "[--scan][-q x][" + downloads + "a b.zip]\n")
        << "one run, for the .zip only";
    EXPECT_TRUE(form->Shutdown());
}

TEST_F(MainWindowTest, DetailsShowAnUnknownSizeAndARunningTaskWithItsConnections)
{
    TNginxServer nginx("location /slow/ { limit_rate 64k; }");
    ASSERT_TRUE(nginx.Started());
    nginx.PutPatternFile("slow/d.bin", 4 << 20);
    Config.DownNow = false;
    auto form = MakeForm();
    form->show();
    form->AddUrl(QString::fromStdString(nginx.Url("/slow/d.bin")), QStringLiteral("甲"), 2);
    ASSERT_TRUE(PumpUntil([&] { return form->Queue().Count() == 1; }, 5));
    TTaskInfo* task = form->Queue().Items(0);
    const TqmTaskTable& details = *form->Ui().DetailArea->TaskTable;
    const TqmThreadTable& connections = *form->Ui().DetailArea->ThreadTable;
    TTaskListPane* list = form->Ui().ListViewDown;

    // A size no server has told yet.
    task->FileSize = -1;
    // Clearing and then selecting the row again makes the details table read the task anew.
    list->clearSelection();
    SelectRow(list, 0);
    EXPECT_EQ(details.Caption(2), QStringLiteral("文件大小："));
    for (int cell : {2, 6, 7})
        EXPECT_EQ(details.Value(cell), QStringLiteral("????")) << cell;
    EXPECT_EQ(details.Value(8), QString::fromStdString(downloads + "d.bin"));
    form->Host().TaskStatusChanged(task);
    EXPECT_EQ(Cell(list, 0, kColProgress), QStringLiteral("   0%"));

    // Sizes past 4 GiB.
    task->FileSize = (int64_t(6) << 30) + 1;
    task->Received = int64_t(5) << 30;
    form->Host().TaskStatusChanged(task);
    list->clearSelection();
    SelectRow(list, 0);
    EXPECT_EQ(details.Value(2), QStringLiteral("6,442,450,945"));
    EXPECT_EQ(details.Value(3), QStringLiteral("5,368,709,120"));
    EXPECT_EQ(details.Value(7), QStringLiteral("1,073,741,825"));
    // 5,368,709,120 / 6,442,450,945 is 0.833…, shown as 83% in a five-character cell.
    EXPECT_EQ(Cell(list, 0, kColProgress), QStringLiteral("  83%"));
    // The size column is in KiB: 6,442,450,945 / 1024 is 6,291,456 with one byte over, shown as
    // 6,291,456K.
    EXPECT_EQ(Cell(list, 0, kColSize), QStringLiteral("6,291,456K"));
    // The made-up figures are reset before starting, so what follows comes from the server.
    task->FileSize = -1;
    task->Received = 0;

    // Running: figures from the tick and the data, each connection's bytes and state.
    Trigger(*form, "TaskStartAction");
    // Both bytes received and elapsed seconds must have moved before the time cell can leave
    // 00:00:00.
    ASSERT_TRUE(PumpUntil([&] { return task->Received.load() > 200'000 && task->Seconds > 0; }));
    ASSERT_TRUE(PumpUntil([&] { return details.Value(5) != QStringLiteral("00:00:00"); }, 5));
    // Once the server has answered, the size cell holds the real length, 4 << 20 = 4,194,304.
    EXPECT_EQ(details.Value(2), QStringLiteral("4,194,304"));
    EXPECT_FALSE(details.Value(3).isEmpty());
    EXPECT_NE(details.Value(6), QStringLiteral("????"));
    // One site, the test server, with as many connection rows as the task has threads.
    EXPECT_EQ(connections.Sites(), 1);
    EXPECT_EQ(connections.Threads(), task->Threads);
    EXPECT_EQ(connections.SiteText(0, 1), QString::fromStdString(nginx.Url("/slow/d.bin")));
    EXPECT_TRUE(connections.ThreadText(0, 0, 0).endsWith(QStringLiteral(" 字节")));
    EXPECT_FALSE(connections.ThreadText(0, 0, 1).isEmpty()) << "the connection's state";
    // The bar follows the coalesced data notices: the next one shows the bytes so far.
    EXPECT_TRUE(PumpUntil([&] { return form->Ui().Progress->value() > 0; }, 10));
    EXPECT_TRUE(form->Shutdown());
}

TEST_F(MainWindowTest, ACommentEditIsKeptOnANodeChangeAndAtExit)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    nginx.PutPatternFile("c1.bin", 10'000);
    Config.DownNow = false;
    {
        auto form = MakeForm();
        // Port 9 is never contacted here, since DownNow is off and the task only sits in the
        // queue.
        form->AddUrl(QStringLiteral("http://127.0.0.1:9/q.bin"), QStringLiteral("旧"), 2);
        ASSERT_TRUE(PumpUntil([&] { return form->Queue().Count() == 1; }, 5));
        QPlainTextEdit* memo = form->Ui().DetailArea->MemoComment;
        EXPECT_EQ(memo->toPlainText(), QStringLiteral("旧"));
        memo->setPlainText(QStringLiteral("新的注释\n第二行 😀"));
        // The edit counts only when the document is marked modified, as typing marks it.
        memo->document()->setModified(true);
        // Changing the tree node commits the edit to the task; the newline is stored as CR LF.
        form->Ui().DownTree->setCurrentItem(form->Ui().CompletedNode);
        EXPECT_EQ(form->Queue().Items(0)->Comment.Get(), "新的注释\r\n第二行 😀");
        // The list shows the first line, so no row grows taller.
        EXPECT_EQ(Cell(form->Ui().ListViewDown, 0, kColComment), QStringLiteral("新的注释"));

        form->Ui().DownTree->setCurrentItem(form->Ui().QueueNode);
        memo->setPlainText(QStringLiteral("退出前"));
        memo->document()->setModified(true);
        // The second edit is never followed by a node change; Shutdown alone has to commit it, as
        // the reload below checks.
        ASSERT_TRUE(form->Shutdown());
    }
    auto again = MakeForm();
    ASSERT_EQ(again->Queue().Count(), 1);
    EXPECT_EQ(again->Queue().Items(0)->Comment.Get(), "退出前");

    // The comment of a finished download lives in its folder's remark file as well.
    Config.DownNow = true;
    again->AddUrl(QString::fromStdString(nginx.Url("/c1.bin")), QStringLiteral("c"), 2);
    ASSERT_TRUE(PumpUntil([&] { return again->Completed().Count() == 1; }));
    again->Ui().DownTree->setCurrentItem(again->Ui().CompletedNode);
    TTaskListPane* done = again->Ui().ListViewRecycle;
    SelectRow(done, 0);
    QPlainTextEdit* memo = again->Ui().DetailArea->MemoComment;
    memo->setPlainText(QStringLiteral("완료 ü"));
    memo->document()->setModified(true);
    // Clearing the selection commits the edit of the finished task, which goes to the remark file
    // by way of the saver.
    done->clearSelection();
    ASSERT_TRUE(again->Saver().WaitIdle(std::chrono::seconds(20)));
    const std::string remark = ReadFileBytes(downloads + std::string(kRemarkFileName));
    // The remark file is stored in a code page, so it is converted to UTF-8 before the search.
    EXPECT_NE(CodePageToUtf8(remark).find("완료 ü"), std::string::npos);
    EXPECT_TRUE(again->Shutdown());
}

TEST_F(MainWindowTest, TheSpeedLimitItemSwitchesTheLimitAndShowsItsValue)
{
    Config.MaxSpeed = 3072;
    auto form = MakeForm();
    QAction* limit = form->Ui().Action("ToolsLimitSpeedAction");
    // 3072 bytes per second divided by 1024 is shown as 3.0K in the item's text.
    EXPECT_EQ(limit->text(), QStringLiteral("速度限制(&S) 3.0K"));
    EXPECT_TRUE(limit->isEnabled());
    EXPECT_FALSE(limit->isChecked());
    // Each trigger flips both the setting and the scheduler's meter; two triggers turn the limit
    // on and then off again.
    limit->trigger();
    EXPECT_TRUE(Config.LimitSpeed);
    EXPECT_TRUE(form->Scheduler().Meter.LimitSpeed);
    limit->trigger();
    EXPECT_FALSE(Config.LimitSpeed);
}

TEST_F(MainWindowTest, TheDefaultFolderIsChosenFromTheOptionsMenu)
{
    auto form = MakeForm();
    const std::string chosen = m_dir.File("保存 😀");
    fs::create_directories(chosen);
    // Confirms the chooser with `chosen` as soon as it shows.
    auto* timer = new QTimer(form.get());
    // The chooser opens modally inside the action, so the timer watches the top-level windows and
    // confirms `chosen` as soon as a chooser is visible.
    QObject::connect(timer, &QTimer::timeout, form.get(), [timer, chosen] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* chooser = qobject_cast<TFormPathDialog*>(widget);
                chooser && chooser->isVisible()) {
                // The timer is stopped first, so no later tick reaches a chooser again.
                timer->stop();
                chooser->Accept(chosen);
            }
    });
    timer->start(20);
    QAction* action = form->Ui().Action("ToolsDefaultPathAction");
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    // The chosen folder is stored with a trailing "/".
    EXPECT_EQ(Config.DefaultPath, chosen + "/");
    // Choosing a folder also writes the chooser's history into the program folder.
    EXPECT_NE(ReadFileBytes(home + "History.txt").size(), 0U) << "the chooser keeps its history";
}

TEST_F(MainWindowTest, TheDownloadRootShowsItsFilesWithRemarksAndFollowsNewFolders)
{
    const std::string root = m_dir.File("我的 root 😀/");
    // The root holds one folder, "old", and one 1536-byte file, a.bin.
    fs::create_directories(root + "old");
    ASSERT_TRUE(WriteFileBytes(root + "a.bin", std::string(1536, 'a')));
    Config.MyDownPath = root;
    auto form = MakeForm();
    form->show();
    TFolderNodes& folders = *form->Ui().Tree->Folders;
    QTreeWidgetItem* node = folders.DownloadRootNode();
    ASSERT_NE(node, nullptr);
    // The download root node has a fixed title, whatever its folder is called, and sits first
    // under the home node.
    EXPECT_EQ(node->text(0), QStringLiteral("我的下载"));
    EXPECT_EQ(node->parent(), folders.HomeNode());
    EXPECT_EQ(folders.HomeNode()->indexOfChild(node), 0) << "the download root comes first";
    // The home is listed at once: its folders follow the download root, no empty node among them.
    const QString homeFolder = QDir::homePath();
    for (int i = 0; i < folders.HomeNode()->childCount(); ++i)
        EXPECT_FALSE(folders.HomeNode()->child(i)->text(0).isEmpty()) << i;
    const QStringList homeFolders =
        QDir(homeFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The home node lists every folder of the real home directory plus the download root, hence
    // the +1.
    EXPECT_EQ(folders.HomeNode()->childCount(), homeFolders.size() + 1);

    // Choosing it shows its files in the file panel.
    form->Ui().DownTree->setCurrentItem(node);
    EXPECT_EQ(form->Ui().RightPanels->currentWidget(), form->Ui().PanelFiles);
    TFileListPane* files = form->Ui().ListViewFile;
    ASSERT_EQ(files->RowCount(), 1);
    // The status bar names the shown folder, compared without its trailing slash.
    EXPECT_TRUE(form->Ui().Status->Text().startsWith(QString::fromStdString(root).chopped(1)));

    // A remark typed for the selected file reaches the folder's remark file when the view moves.
    files->SelectFile(QStringLiteral("a.bin"));
    form->Ui().MemoFile->setPlainText(QStringLiteral("备注 ü"));
    form->Ui().MemoFile->document()->setModified(true);
    // Moving the view away from the file list is what writes the typed remark into the folder's
    // remark file.
    form->Ui().DownTree->setCurrentItem(form->Ui().QueueNode);
    EXPECT_NE(CodePageToUtf8(ReadFileBytes(root + std::string(kRemarkFileName))).find("备注 ü"),
              std::string::npos);

    // A folder made by another program appears in the expanded tree.
    node->setExpanded(true);
    ASSERT_TRUE(PumpUntil([&] { return folders.FindNode(QString::fromStdString(root + "old")); }, 2));
    fs::create_directories(root + "new");
    EXPECT_TRUE(PumpUntil([&] { return folders.FindNode(QString::fromStdString(root + "new")); }, 2));
}

TEST_F(MainWindowTest, FolderCommandsOfTheTreeMakeDeleteAndChooseFolders)
{
    const std::string root = m_dir.File("root/");
    const std::string other = m_dir.File("其他 ü/");
    fs::create_directories(root);
    fs::create_directories(other);
    // The Trash is located through XDG_DATA_HOME, so pointing it into the temporary folder keeps
    // deleted folders out of the user's real Trash.
    setenv("XDG_DATA_HOME", m_dir.File("data").c_str(), 1);
    Config.MyDownPath = root;
    auto form = MakeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    TFolderNodes& folders = *form->Ui().Tree->Folders;
    QTreeWidget* tree = form->Ui().DownTree;
    tree->setFocus();
    tree->setCurrentItem(folders.DownloadRootNode());

    // New folder, twice: "New Folder", then "New Folder(1)", each a node of the tree.
    for (const char* name : {"New Folder", "New Folder(1)"}) {
        tree->setCurrentItem(folders.DownloadRootNode());
        Trigger(*form, "FileNewFolderAction");
        EXPECT_TRUE(fs::is_directory(root + name)) << name;
        EXPECT_NE(folders.FindNode(QString::fromStdString(root + name)), nullptr) << name;
    }

    // Delete a folder: to the Trash, after the question, and its node goes.
    QTreeWidgetItem* made = folders.FindNode(QString::fromStdString(root + "New Folder"));
    ASSERT_NE(made, nullptr);
    tree->setCurrentItem(made);
    tree->setFocus();
    ASSERT_TRUE(form->Ui().Action("FileDeleteAction")->isEnabled());
    Trigger(*form, "FileDeleteAction");
    EXPECT_FALSE(fs::exists(root + "New Folder"));
    // A deleted folder lands in the Trash's files folder under its own name, after a question that
    // mentions the recycle bin.
    EXPECT_TRUE(fs::exists(m_dir.File("data/Trash/files/New Folder")));
    EXPECT_EQ(folders.FindNode(QString::fromStdString(root + "New Folder")), nullptr);
    EXPECT_TRUE(prompter.Asked.back().Text.contains(QStringLiteral("回收站")));

    // The download root can be neither deleted nor renamed.
    tree->setCurrentItem(folders.DownloadRootNode());
    tree->setFocus();
    EXPECT_FALSE(form->Ui().Action("FileDeleteAction")->isEnabled());
    EXPECT_FALSE(form->Ui().Action("FileRenameAction")->isEnabled());

    // Another folder becomes the default folder, then the download root.
    QTreeWidgetItem* home = folders.HomeNode();
    ASSERT_NE(home, nullptr);
    // SetDownloadRoot gives `other` a node, so it can be selected and then made both the default
    // folder and the download root.
    folders.SetDownloadRoot(QString::fromStdString(other));  // a node for it, to choose
    tree->setCurrentItem(folders.DownloadRootNode());
    Trigger(*form, "FileDefaultDirAction");
    // `other` already ends in "/", so the stored default path equals it exactly.
    EXPECT_EQ(Config.DefaultPath, other);
    EXPECT_EQ(prompter.Asked.back().Text, QStringLiteral("默认保存目录为：") +
                                              QString::fromStdString(other));
    Trigger(*form, "FileMyDownAction");
    EXPECT_EQ(Config.MyDownPath, other);
    EXPECT_TRUE(fs::is_directory(other + "常用工具")) << "the category folders are made";

    // Properties and search open their windows on the chosen folder (not on the download root's
    // node for properties).
    tree->setCurrentItem(folders.Reveal(QString::fromStdString(other + "常用工具")));
    Trigger(*form, "FilePropertyAction");
    Trigger(*form, "FileFindAction");
    EXPECT_NE(form->findChild<TFolderPropertiesDialog*>(), nullptr);
    EXPECT_NE(form->findChild<TFolderSearchDialog*>(), nullptr);
    unsetenv("XDG_DATA_HOME");
}

// ---- the real program ----

pid_t StartProgram(const std::string& home)
{
    // The child sets the program folder through QUILLMOTH_HOME and runs offscreen, so no display
    // is needed; if execl returns, _exit ends the child with 127 without running the test
    // process's exit handlers.
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QUILLMOTH_HOME", home.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(QM_GUI_BINARY, QM_GUI_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent gets the child's pid, or -1 if fork failed, which the caller's ASSERT_GT catches.
    return pid;
}

TEST(QuillMothProgram, ASecondStartHandsOverAndEndsAndATermSignalEndsInOrder)
{
    TTempDir dir;
    const std::string home = dir.File("home/");
    fs::create_directories(home + "downloads");
    // An existing download root: without one the program first asks for it.
    std::ofstream(home + "Config.ini") << "[Program]\r\nMyDownPath=" << home << "downloads/\r\n";
    const pid_t first = StartProgram(home);
    ASSERT_GT(first, 0);
    // The first instance holds its lock once its window is up.
    for (int i = 0; i < 200 && !fs::exists(home + "QuillMoth.lock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(home + "QuillMoth.lock"));
    // A further half second for the first instance to be ready to take a handover.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const pid_t second = StartProgram(home);
    EXPECT_EQ(WaitExit(second, 20), 0) << "the second start hands over and ends";
    // A wait of zero seconds gives -1 here, meaning the first instance has not exited.
    EXPECT_EQ(WaitExit(first, 0), -1) << "the first keeps running";

    // SIGTERM must end the program in order: exit code 0 within 60 seconds and its settings and
    // both lists written.
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first, 60), 0);
    EXPECT_TRUE(fs::exists(home + "Config.ini"));
    EXPECT_TRUE(fs::exists(home + "QuillMoth.job"));
    EXPECT_TRUE(fs::exists(home + "Recycle.job"));
}

} // namespace

// Links and texts copied in other programs: offscreen, where every change of the application's
// clipboard counts as another program's; and under a private X server, where a second X client
// copies a link that the running program turns into a task.
#include "app/clipboard_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

#include "engine/task_info.h"
#include "engine/task_mgr.h"
#include "intake/add_form.h"
#include "settings/config.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct TCall {
    QString Url;
    QString Title;
};

class ClipboardWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Config = TConfig{};
        InitTask(task);
        watcher.ReadLink = [](const QMimeData* data, QString& url, QString& title) {
            if (!data->hasUrls())
                return false;
            url = data->urls().first().toString();
            title = QStringLiteral("标题");
            return true;
        };
        watcher.AddUrl = [this](const QString& url, const QString& title) {
            calls.push_back({url, title});
            return true;
        };
        watcher.SelectedTask = [this] { return selected; };
        watcher.CommentChanged = [this](TTaskInfo*) { ++commentChanges; };
        watcher.DialogInFront = [this] { return inFront; };
    }
    void TearDown() override { Config = TConfig{}; }

    static void CopyLink(const QString& url)
    {
        auto* data = new QMimeData;
        data->setUrls({QUrl(url)});
        data->setText(url);
        QApplication::clipboard()->setMimeData(data);
    }

    QApplication& m_app = TestApp();
    TFormAdd dialog;
    TClipboardWatcher watcher{dialog};
    TTaskInfo task;
    TTaskInfo* selected = nullptr;
    std::vector<TCall> calls;
    int commentChanges = 0;
    bool inFront = false;
};

TEST_F(ClipboardWatcherTest, ALinkBecomesATaskOnlyWhileTheWatchIsOn)
{
    Config.UseClipBoard = true;
    CopyLink(QStringLiteral("http://127.0.0.1/下载 ü.zip"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Url, QUrl(QStringLiteral("http://127.0.0.1/下载 ü.zip")).toString());
    EXPECT_EQ(calls[0].Title, QStringLiteral("标题"));

    Config.UseClipBoard = false;
    CopyLink(QStringLiteral("http://127.0.0.1/other.zip"));
    EXPECT_EQ(calls.size(), 1u);
    // The mouse selection is never read.
    Config.UseClipBoard = true;
    QApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1/x"), QClipboard::Selection);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ClipboardWatcherTest, TheSameTextCopiedTwiceIsAddedOnceToTheSelectedTasksComment)
{
    task.Comment.Set("旧的");
    selected = &task;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("备注 😀 \r\n"));
    EXPECT_EQ(task.Comment.Get(), "旧的") << "once is not enough";
    clipboard->setText(QStringLiteral("备注 😀"));
    EXPECT_EQ(task.Comment.Get(), "旧的\r\n备注 😀");
    EXPECT_EQ(commentChanges, 1);
    // A third copy starts over: it is the first of a new pair.
    clipboard->setText(QStringLiteral("备注 😀"));
    EXPECT_EQ(commentChanges, 1);
    // Without a selected task nothing is added.
    selected = nullptr;
    clipboard->setText(QStringLiteral("x"));
    clipboard->setText(QStringLiteral("x"));
    EXPECT_EQ(commentChanges, 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ClipboardWatcherTest, WhileTheDialogIsOpenATextBecomesALineOfItsComment)
{
    TTaskInfo record;
    InitTask(record);
    dialog.Open(record);
    dialog.ShowNonModal();
    QApplication::clipboard()->setText(QStringLiteral("第一行"));
    QApplication::clipboard()->setText(QStringLiteral("second line"));
    auto* memo = dialog.findChild<QPlainTextEdit*>(QStringLiteral("CommentMemo"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("第一行\nsecond line"));
    // With the dialog in front, the text is its own copy.
    inFront = true;
    QApplication::clipboard()->setText(QStringLiteral("third"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("第一行\nsecond line"));
    dialog.hide();
}

// ---- the real program under a private X server ----

std::string Which(const char* program)
{
    const std::string command = std::string("command -v ") + program + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[512] = {};
    const bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    std::string path = got ? line : "";
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& entry : env)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (WaitExit(pid, 20) < 0) {
        kill(pid, SIGKILL);
        (void)WaitExit(pid, 5);
    }
}

TEST(ClipboardOnX11, ALinkCopiedInAnotherClientBecomesOneTask)
{
    const std::string xvfb = Which("Xvfb");
    const std::string xclip = Which("xclip");
    ASSERT_FALSE(xvfb.empty()) << MissingServerMessage("Xvfb");
    ASSERT_FALSE(xclip.empty()) << MissingServerMessage("xclip");
    TTempDir dir;
    const std::string home = dir.File("home/");
    fs::create_directories(home + "downloads");
    {
        std::ofstream config(home + "Config.ini");
        config << "[Program]\r\nMyDownPath=" << home << "downloads/\r\nDefaultPath=" << home
               << "downloads/\r\nQuickAdd=1\r\nDownNow=0\r\nUseClipBoard=1\r\n";
    }
    // A display of our own: the first free number from 90 on.
    int display = 90;
    while (display < 190 && (fs::exists("/tmp/.X11-unix/X" + std::to_string(display)) ||
                             fs::exists("/tmp/.X" + std::to_string(display) + "-lock")))
        ++display;
    const std::string name = ":" + std::to_string(display);
    const pid_t server = Spawn({xvfb, name, "-nolisten", "tcp", "-screen", "0", "800x600x24"}, {});
    ASSERT_GT(server, 0);
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<std::string> env = {"DISPLAY=" + name, "QT_QPA_PLATFORM=xcb",
                                          "QUILLMOTH_HOME=" + home};
    const pid_t program = Spawn({QM_GUI_BINARY}, env);
    ASSERT_GT(program, 0);
    for (int i = 0; i < 200 && !fs::exists(home + "QuillMoth.lock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    // The other client copies a link, as a browser's "copy link" offers it, and keeps the
    // clipboard until it is taken from it.
    const std::string link = "http://127.0.0.1:9/copied-file.bin";
    const std::string command = "printf '%s\\r\\n' '" + link + "' | DISPLAY=" + name + " " +
                                xclip + " -selection clipboard -t text/uri-list";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The new task reaches the job file through the saver.
    for (int i = 0; i < 200 && ReadFileBytes(home + "QuillMoth.job").find(link) == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Stop(program);
    Stop(server);

    TTaskMgr queue;
    ASSERT_TRUE(queue.LoadFromFile(home + "QuillMoth.job"));
    ASSERT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Items(0)->URLs[0].Get(), link);
}

}  // namespace

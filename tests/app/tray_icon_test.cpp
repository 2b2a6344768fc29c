// The tray icon: its menu and tip, the speed drawn into it, the close button and minimise
// hiding the window into it (or minimising it where there is no tray), a click bringing the
// window back; and the real program docking into an XEmbed tray on an X server.
#include "app/tray_icon.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QAction>
#include <QActionGroup>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/main_window.h"
#include "controls/clock_panel.h"
#include "controls/status_icons.h"
#include "intake/add_form.h"
#include "platform/paths.h"
#include "platform/profile_file.h"
#include "settings/config.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace {

namespace fs = std::filesystem;

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

class TrayIconTest : public ::testing::Test {
protected:
    // Each test starts from a fresh config and a home folder inside the temporary folder, with one
    // downloads folder that both download paths point to.
    void SetUp() override
    {
        TestApp();
        Config = TConfig{};
        home = m_dir.File("home/");
        fs::create_directories(home + "downloads");
        SetExeFolder(home);
        Config.MyDownPath = home + "downloads/";
        Config.DefaultPath = home + "downloads/";
    }
    void TearDown() override
    {
        // The form is destroyed first, while the program folder and the config it was built with
        // still hold their test values.
        m_form.reset();
        SetExeFolder("");
        Config = TConfig{};
    }

    // The main window, shown; `trayAvailable` stands in for the desktop's notification area.
    TQuillMothForm& Form(bool trayAvailable = false)
    {
        // Each call destroys any form from an earlier call, so a reference from a previous call
        // must not be used after calling again.
        m_form = std::make_unique<TQuillMothForm>(home);
        // The availability check is replaced by a lambda returning the fixed value, so the test
        // decides whether a notification area exists regardless of the desktop it runs on.
        m_form->Tray().TrayAvailable = [trayAvailable] { return trayAvailable; };
        m_form->show();
        // Lets the show and any deferred set-up run before the test inspects the window.
        QCoreApplication::processEvents();
        return *m_form;
    }

    TTempDir m_dir;
    std::string home;
    // Held for the whole test so the form's questions go to it: Answers supplies the replies in
    // order and Asked records each question with its caption, text, buttons and icon.
    TScriptedPrompter prompter;
    std::unique_ptr<TQuillMothForm> m_form;
};

void ClickIcon(TQuillMothForm& form)
{
    // Emits activated with Trigger, as a single click on the icon would, then runs the events that
    // handling queues.
    emit form.Tray().SystemTrayIcon().activated(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
}

TEST_F(TrayIconTest, TheMenuListsItsEntriesInOrderAndBorrowsTheWindowsActions)
{
    TQuillMothForm& form = Form();
    const QMenu* menu = form.Tray().Menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("PopupMenuTray"));
    EXPECT_EQ(form.Tray().SystemTrayIcon().contextMenu(), menu);

    // One row per menu entry, in the order the menu must hold them.
    struct TItem {
        const char* Action;   // the window's action, or nullptr
        const char* Caption;  // its caption in the menu; "-" a separator
    };
    const TItem items[] = {
        {nullptr, "添加..."},
        {"TaskStopAllAction", "全部停止(&T)"},
        {nullptr, "-"},
        {"ToolsOptionAction", "选项(&O)..."},
        {"ToolsDefaultPathAction", "默认保存目录..."},
        {"ToolsDropFormAction", "显示/隐藏拖放篮(&B)"},
        {"ToolsAutoHangUpAction", "完成后挂断(&H)"},
        {"ToolsLimitSpeedAction", nullptr},  // its caption shows the limit
        {"ToolsDownNowAction", "立即下载(&N)"},
        {"ToolsQuickAddAction", "快速添加(&Q)"},
        {nullptr, "-"},
        {"ToolsDisplayDigitalAction", "速度和任务"},
        {"ToolsDisplayChartAction", "速度图1和任务"},
        {"ToolsDisplayChart2Action", "速度图和任务"},
        {"ToolsDisplaySysTimeAction", "系统时间和任务"},
        {"ToolsDateTimeAction", "调整日期/时间(&A)..."},
        {nullptr, "-"},
        {"FileExitAction", "退出(&X)"},
    };
    const QList<QAction*> actions = menu->actions();
    // Sizes must match before indexing, so a missing or extra entry fails here rather than reading
    // past the list.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(items)));
    for (size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(i);
        const QAction* action = actions[static_cast<qsizetype>(i)];
        if (items[i].Action != nullptr) {
            // Identity, not just equal text: the menu holds the window's own QAction, so its
            // enabled, checked and text state are shared with the window.
            EXPECT_EQ(action, form.Ui().Action(items[i].Action));
        }
        // Rows without a caption are checked for identity only, since the limit-speed caption
        // changes with the limit.
        if (items[i].Caption == nullptr)
            continue;
        const QString caption = U(items[i].Caption);
        if (caption == QStringLiteral("-")) {
            EXPECT_TRUE(action->isSeparator());
        } else {
            EXPECT_EQ(action->text(), caption);
        }
    }
    // The first chart style is listed but hidden; the styles are radio items.
    EXPECT_FALSE(form.Ui().Action("ToolsDisplayChartAction")->isVisible());
    EXPECT_TRUE(form.Ui().ChartTypeGroup->isExclusive());
    // The date/time entry is the menu's default even though it is disabled.
    EXPECT_EQ(menu->defaultAction(), form.Ui().Action("ToolsDateTimeAction"));
    // The options are there; the clock setting, not built yet, stays disabled; the exit is there.
    EXPECT_TRUE(form.Ui().Action("ToolsOptionAction")->isEnabled());
    EXPECT_FALSE(form.Ui().Action("ToolsDateTimeAction")->isEnabled());
    EXPECT_TRUE(form.Ui().Action("FileExitAction")->isEnabled());
    EXPECT_EQ(form.Tray().ToolTip(), QStringLiteral("QuillMoth"));
    EXPECT_EQ(form.Tray().SystemTrayIcon().toolTip(), QStringLiteral("QuillMoth"));

    // The menu's add item runs the add command and is enabled as the command is.
    QAction* trayAdd = actions[0];
    // The tray's add item is a separate action that follows the window's add action: its enabled
    // state is tracked here both ways, and triggering it triggers the window's action once.
    QAction* add = form.Ui().Action("TaskAddAction");
    EXPECT_EQ(trayAdd->isEnabled(), add->isEnabled());
    add->setEnabled(false);
    EXPECT_FALSE(trayAdd->isEnabled());
    add->setEnabled(true);
    EXPECT_TRUE(trayAdd->isEnabled());
    QSignalSpy added(add, &QAction::triggered);
    // With quick add off the add command goes to the add form; the reject is queued, so it runs
    // once an event loop spins while the form is open and lets trigger() return.
    Config.QuickAdd = false;
    QMetaObject::invokeMethod(
        &form.AddForm(), [&form] { form.AddForm().reject(); }, Qt::QueuedConnection);
    trayAdd->trigger();
    EXPECT_EQ(added.count(), 1);

    // The speed panel pops up the same menu.
    emit form.ClockPanel().customContextMenuRequested(QPoint(2, 2));
    EXPECT_TRUE(form.Tray().Menu()->isVisible());
    form.Tray().Menu()->hide();
}

TEST_F(TrayIconTest, TheTipIsCutTo62Characters)
{
    TQuillMothForm& form = Form();
    // One character outside the Basic Multilingual Plane, so two UTF-16 units in the QString.
    const QString emoji = QStringLiteral("\U0001F600");
    struct TCase {
        const char* Name;
        QString Tip;
        QString Expected;
    };
    // Lengths count UTF-16 units and a surrogate pair is never split. With 61 'c's the emoji would
    // take units 62 and 63, so the whole pair goes and 61 remain; with 60 'c's it takes 61 and 62
    // and stays, and only the 'd' at 63 is cut.
    const TCase cases[] = {
        {"short", QStringLiteral("QuillMoth"), QStringLiteral("QuillMoth")},
        {"62", QString(62, QLatin1Char('a')), QString(62, QLatin1Char('a'))},
        {"70", QString(70, QLatin1Char('b')), QString(62, QLatin1Char('b'))},
        {"Chinese", QString(70, QChar(0x4E0B)), QString(62, QChar(0x4E0B))},
        {"a pair across the cut", QString(61, QLatin1Char('c')) + emoji + QStringLiteral("d"),
         QString(61, QLatin1Char('c'))},
        {"a pair before the cut", QString(60, QLatin1Char('c')) + emoji + QStringLiteral("d"),
         QString(60, QLatin1Char('c')) + emoji},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        form.Tray().SetToolTip(c.Tip);
        EXPECT_EQ(form.Tray().ToolTip(), c.Expected);
        // Checked on the tray object and on the QSystemTrayIcon, so the cut text is the one the
        // desktop receives.
        EXPECT_EQ(form.Tray().SystemTrayIcon().toolTip(), c.Expected);
    }
}

TEST_F(TrayIconTest, WithoutATrayTheCloseButtonAsksUntilToldNotToAndMinimises)
{
    // No notification area (the offscreen desktop has none), and the tray switched off.
    for (const bool trayOn : {true, false}) {
        SCOPED_TRACE(trayOn);
        Config.TrayIcon = trayOn;
        Config.ShowChart = trayOn;
        Config.CloseTip = true;
        prompter.Asked.clear();
        // The first question is answered Yes, keeping the tip, and the second No, turning it off;
        // the third close asks nothing.
        prompter.Answers = {TPromptAnswer::Yes, TPromptAnswer::No};
        // trayOn true pairs the settings on with no notification area; trayOn false pairs an
        // available area with both settings off. Neither puts the window in a tray.
        TQuillMothForm& form = Form(!trayOn);
        EXPECT_FALSE(form.Tray().InTray());
        QSignalSpy exits(&form, &TQuillMothForm::ExitRequested);

        for (int click = 1; click <= 3; ++click) {
            SCOPED_TRACE(click);
            // close() returns false because the close is refused and the window only minimises.
            EXPECT_FALSE(form.close());
            QCoreApplication::processEvents();
            // After clicks 1, 2 and 3 the count is 1, 2, 2, which is min(click, 2).
            EXPECT_EQ(prompter.Asked.size(), static_cast<size_t>(std::min(click, 2)));
            EXPECT_TRUE(form.isMinimized()) << "it keeps its task-bar button";
            EXPECT_TRUE(form.isVisible());
            // Restored each round so the next close starts from a normal window.
            form.showNormal();
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(prompter.Asked.size(), 2U);
        EXPECT_EQ(prompter.Asked[0].Caption, QStringLiteral("QuillMoth"));
        EXPECT_EQ(prompter.Asked[0].Text,
                  U("当前只是隐藏程序，要退出请用\"退出\"命令\r\r下次还显示这提示吗？"));
        EXPECT_EQ(prompter.Asked[0].Buttons, TPromptButtons::YesNo);
        EXPECT_EQ(prompter.Asked[0].Icon, TPromptIcon::Question);
        // The No answer cleared CloseTip in the shared config, which is why the third close asked
        // nothing.
        EXPECT_FALSE(Config.CloseTip);
        EXPECT_EQ(exits.count(), 0) << "the program keeps running";

        // Minimising keeps a task-bar button too.
        form.showMinimized();
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.isMinimized());
    }
}

TEST_F(TrayIconTest, InATrayCloseAndMinimiseHideTheWindowAndAClickBringsItBack)
{
    Config.CloseTip = true;
    TQuillMothForm& form = Form(true);
    ASSERT_TRUE(form.Tray().InTray());

    EXPECT_FALSE(form.close());
    QCoreApplication::processEvents();
    // Only this close asks; the later hides by clicks and minimising add no question, as the last
    // line of the test confirms.
    EXPECT_EQ(prompter.Asked.size(), 1U);
    EXPECT_FALSE(form.isVisible()) << "no task-bar button remains";
    // Each click toggles the window: hidden to shown and not minimised, then hidden again, then
    // shown.
    ClickIcon(form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
    ClickIcon(form);
    EXPECT_FALSE(form.isVisible());
    ClickIcon(form);
    ASSERT_TRUE(form.isVisible());

    // Minimised, a maximised window hides and comes back maximised.
    form.showMaximized();
    QCoreApplication::processEvents();
    form.showMinimized();
    // The hide on minimise does not happen within the call, so events are pumped until the window
    // is hidden, for up to 5 seconds.
    ASSERT_TRUE(PumpUntil([&] { return !form.isVisible(); }, 5));
    // The minimised flag is dropped as the window hides, so the click brings back the maximised
    // window, not a minimised one.
    EXPECT_FALSE(form.windowState() & Qt::WindowMinimized);
    ClickIcon(form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMaximized());
    EXPECT_FALSE(form.isMinimized());
    form.showNormal();

    // While the new-task dialog shows, the window stays where it is.
    form.AddForm().show();
    QCoreApplication::processEvents();
    ClickIcon(form);
    EXPECT_TRUE(form.isVisible());
    form.showMinimized();
    QCoreApplication::processEvents();
    // A second pass gives any hide posted during the first pass the chance to run before the
    // checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
    form.AddForm().hide();
    form.showNormal();
    EXPECT_EQ(prompter.Asked.size(), 1U);
}

TEST_F(TrayIconTest, TheIconIsOnWithEitherSettingAndOnlyThenTakesTheWindow)
{
    struct TCase {
        bool TrayIcon;
        bool ShowChart;
        bool Active;
    };
    // Either setting alone turns the icon on; only both off leaves it off.
    const TCase cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.TrayIcon) + std::to_string(c.ShowChart));
        Config.TrayIcon = c.TrayIcon;
        Config.ShowChart = c.ShowChart;
        TQuillMothForm& form = Form(true);
        EXPECT_EQ(form.Tray().Active(), c.Active);
        EXPECT_EQ(form.Tray().SystemTrayIcon().isVisible(), c.Active);
        form.showMinimized();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Minimising hides the window only when the icon is active; otherwise it stays visible,
        // minimised.
        EXPECT_EQ(form.isVisible(), !c.Active);

        // The options switch it at once.
        Config.TrayIcon = !c.Active;
        Config.ShowChart = !c.Active;
        form.Tray().ApplySettings();
        EXPECT_EQ(form.Tray().Active(), !c.Active);
    }
}

TEST_F(TrayIconTest, WithShowChartTheIconIsTheSpeedPanelDrawnAfresh)
{
    Config.ShowChart = true;
    Config.ChartType = 0;
    TQuillMothForm& form = Form();
    TqmClockPanel& panel = form.ClockPanel();
    // Renders the icon at its first available size, the one it was built at, for pixel comparison.
    const auto shown = [&form] {
        const QIcon icon = form.Tray().SystemTrayIcon().icon();
        return icon.pixmap(icon.availableSizes().value(0)).toImage();
    };
    // The icon is built from a grab of the panel, at the panel's size.
    EXPECT_EQ(form.Tray().SystemTrayIcon().icon().availableSizes().value(0), panel.size());
    const QImage idle = shown();
    EXPECT_EQ(idle, panel.grab().toImage());

    // Each tick draws the new speed.
    panel.SetSpeed(512 * 1024);
    panel.SetJobs(3);
    // Refresh copies the panel's current look into the icon; matching a fresh grab shows it is
    // redrawn rather than kept from before.
    form.Tray().Refresh();
    const QImage busy = shown();
    EXPECT_NE(busy, idle);
    EXPECT_EQ(busy, panel.grab().toImage());
    // A new display style shows at once.
    form.Ui().Action("ToolsDisplayChart2Action")->trigger();
    EXPECT_EQ(panel.Display(), TqmClockPanel::TDisplay::Chart2);
    EXPECT_NE(shown(), busy);
    EXPECT_EQ(shown(), panel.grab().toImage());

    // Without the chart the icon is the program's.
    Config.ShowChart = false;
    Config.TrayIcon = true;
    form.Tray().ApplySettings();
    // The icon is matched to the program icon by its list of sizes.
    EXPECT_EQ(form.Tray().SystemTrayIcon().icon().availableSizes(), ProgramIcon().availableSizes());
}

TEST_F(TrayIconTest, TheExitCommandStillEndsTheProgramWhileTheWindowShows)
{
    for (const bool inTray : {true, false}) {
        SCOPED_TRACE(inTray);
        TQuillMothForm& form = Form(inTray);
        // Queued, so the quit runs inside the exec below once the exit command has been handled.
        QObject::connect(
            &form, &TQuillMothForm::ExitRequested, qApp, [] { qApp->quit(); },
            Qt::QueuedConnection);
        // A program that did not end would be ended here with another code.
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
        // Posted with zero delay so the exit command runs only after exec has started the loop.
        QTimer::singleShot(0, &form, [&form] { form.Ui().Action("FileExitAction")->trigger(); });
        // Exit code 0 means quit() ended the loop; 7 would mean the 10-second guard fired instead.
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(prompter.Asked.empty()) << "quitting asks nothing";
    }
}

// ---- the real program on an X server with a notification area ----

bool Poll(const std::function<bool()>& done, int seconds)
{
    // Polls another process's state by wall clock without pumping Qt events, checking every 50 ms;
    // it returns false once the deadline has passed and done is still false.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(TrayUnderX, TheIconDocksAndTheCloseButtonAndClicksHideAndShowTheWindow)
{
    TXDisplay display;
    // The display's log is printed if the X server with its tray did not start.
    ASSERT_TRUE(display.Started()) << display.Log();
    TTempDir dir;
    const std::string home = dir.File("home/");
    fs::create_directories(home + "downloads");
    // CloseTip=0 keeps the spawned program from asking anything when its window is closed.
    ASSERT_TRUE(WriteFileBytes(home + "Config.ini",
                               "[Program]\r\nMyDownPath=" + home + "downloads/\r\nCloseTip=0\r\n"));
    // The XEmbed tray, not a desktop's D-Bus one.
    const pid_t program = SpawnServerProcess(
        {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=disabled:", "QT_QPA_PLATFORM=xcb",
         "DISPLAY=" + display.Name(), "QUILLMOTH_HOME=" + home, QM_GUI_BINARY},
        dir.File("program.log"));
    ASSERT_GT(program, 0);
    const auto log = [&] { return ReadFileBytes(dir.File("program.log")) + display.Log(); };

    // The icon sits in the tray's window; the main window is shown.
    unsigned long icon = 0;
    unsigned long window = 0;
    // A docked, viewable window is the icon; an undocked, viewable one larger than 300 by 200 is
    // the main window, so small windows are not taken for it.
    const bool up = Poll(
        [&] {
            for (const TXDisplay::TWindow& shown : display.WindowsOf(program)) {
                if (shown.Docked && shown.Viewable)
                    icon = shown.Id;
                else if (!shown.Docked && shown.Viewable && shown.Width > 300 && shown.Height > 200)
                    window = shown.Id;
            }
            return icon != 0 && window != 0;
        },
        30);
    // On timeout the program is killed before the assertion ends the test, so it does not outlive
    // it.
    if (!up)
        StopServerProcess(program, SIGKILL);
    ASSERT_TRUE(up) << log();
    // Clicks further apart than a double click (whose second click only counts once).
    const auto click = [&display](unsigned long id) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return display.Click(id);
    };
    // A window no longer listed for the program counts as not viewable.
    const auto viewable = [&](unsigned long id) {
        for (const TXDisplay::TWindow& shown : display.WindowsOf(program))
            if (shown.Id == id)
                return shown.Viewable;
        return false;
    };

    // The close button hides the window; the program goes on in the tray.
    ASSERT_TRUE(display.RequestClose(window));
    EXPECT_TRUE(Poll([&] { return !viewable(window); }, 10)) << log();
    // Waiting zero seconds gives -1 while the process is still alive.
    EXPECT_EQ(WaitExit(program, 0), -1) << "the program keeps running";
    EXPECT_TRUE(viewable(icon));
    // A click on the icon brings it back, another hides it again.
    ASSERT_TRUE(click(icon)) << log();
    EXPECT_TRUE(Poll([&] { return viewable(window); }, 10)) << log();
    ASSERT_TRUE(click(icon)) << log();
    EXPECT_TRUE(Poll([&] { return !viewable(window); }, 10)) << log();

    // A signal ends the program in order, whether the window is hidden or shown.
    ASSERT_TRUE(click(icon)) << log();
    EXPECT_TRUE(Poll([&] { return viewable(window); }, 10)) << log();
    // SIGTERM must end the program with status 0 and have it save its settings while the window is
    // shown.
    kill(program, SIGTERM);
    const int status = WaitExit(program, 60);
    // If it has not exited within 60 seconds it is killed so no process is left behind.
    if (status < 0)
        StopServerProcess(program, SIGKILL);
    EXPECT_EQ(status, 0) << log();
    TProfileFile profile;
    ASSERT_TRUE(profile.Load(home + "Config.ini"));
    // Left of at least 0 and Right above 300, against the -1 default, show the window's geometry
    // was written on exit.
    EXPECT_GE(profile.ReadInteger("QuillMothForm", "Left", -1), 0);
    EXPECT_GT(profile.ReadInteger("QuillMothForm", "Right", -1), 300);
    // The download path and CloseTip=0 from the starting file must survive the program's own save.
    EXPECT_EQ(profile.ReadString("Program", "MyDownPath", ""), home + "downloads/");
    EXPECT_EQ(profile.ReadInteger("Program", "CloseTip", -1), 0);
}

}  // namespace

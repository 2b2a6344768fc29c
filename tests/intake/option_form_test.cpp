/*
 * Tests the options dialog against the global Config. On creation the controls show the stored
 * values, and OK checks every page before storing anything, then writes Config.ini and the capture
 * values in the registry store. Cancel leaves all of that untouched, while some controls act at
 * once: the capture box, the sound boxes, the program chooser and the proxy boxes. The fixture
 * points the program folder and the registry store at a temporary folder, empties the hooks and
 * seeds Config with values that differ from the defaults, so a control that shows a default fails.
 * Helpers find controls by object name and drive them with real clicks, keys or edits.
 */
#include "intake/option_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "intake/option_page_base.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "settings/catch_settings.h"
#include "settings/config.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace {

// These are compared verbatim with the text the prompter records: the first for integer combo
// boxes, the second for port edits, the third when the capture box changes.
const QString kIntegerMessage = QStringLiteral("错误:非法整数输入！");
const QString kPortMessage = QStringLiteral("错误:非法的端口！");
const QString kCaptureMessage = QStringLiteral(
    "此选项直到您重新启动资源管理器/"
    "IE或Netscape浏览器才生效！\r\r注意：如果发现有\"NetSnare.dll\"问题，请禁用此功能");

// Settings that differ from the defaults on every page, a program folder and a registry in a
// temporary folder, no hooks, and a prompter that records every message.
class OptionFormTest : public ::testing::Test {
protected:
    // The program folder is made first because OK is expected to write Config.ini there; the tests
    // take its existence as proof that storing happened.
    void SetUp() override
    {
        std::filesystem::create_directory(m_dir.File("prog"));
        SetExeFolder(m_dir.File("prog"));
        // The registry folder in use is saved, so that TearDown can put it back after the tests
        // write capture values.
        m_savedRegistry = Registry().Folder();
        Registry().SetFolder(m_dir.File("registry"));
        // With no hooks set, nothing plays, prompts for a program or reacts to capture; tests that
        // need a hook set one after SetUp.
        OptionFormHooks() = {};
        Config = TConfig{};
        Config.DefaultPath = m_dir.Path().string() + "/";
        Config.MaxTasks = 7;
        Config.HttpAgent = "Mozilla/3.04 (Win98; I)";
        Config.AutoSave = 300;
        Config.TrayIcon = false;
        Config.FilterExt = ".ZIP .ISO";
        Config.VirusProgram = "/usr/bin/clamscan";
        Config.AutoHangUp = true;
        Config.HttpCheck = false;
        Config.HttpPort = 8080;
        Config.FtpCheck = true;
        Config.FtpPort = 2121;
        Config.FtpPassword = "geheim";
        Config.FtpProxyType = 3;
    }
    void TearDown() override
    {
        OptionFormHooks() = {};
        Registry().SetFolder(m_savedRegistry);
        SetExeFolder({});
        Config = TConfig{};
    }

    std::string ConfigIni() const { return m_dir.File("prog") + "/Config.ini"; }

    // EXPECT rather than ASSERT, so that a missing name is reported with the name and the test
    // goes on.
    template <typename TWidget>
    static TWidget* Get(const TOptionForm& form, const char* name)
    {
        auto* widget = form.findChild<TWidget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // What a control shows: a combo box's or edit's text, "1"/"0" for a button's tick.
    static QString Shown(const TOptionForm& form, const char* name)
    {
        // Combo boxes, line edits and buttons are tried in that order; check boxes and radio
        // buttons both answer to QAbstractButton, so the table compares every kind of control as
        // text.
        auto* widget = Get<QWidget>(form, name);
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            return combo->currentText();
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            return edit->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return button->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        ADD_FAILURE() << "no value to read from " << name;
        return {};
    }
    // Puts `text` into a combo box or edit as if typed over its content.
    static void Type(const TOptionForm& form, const char* name, const QString& text)
    {
        auto* widget = Get<QWidget>(form, name);
        // setEditText replaces the combo's text without choosing a list entry, which is what the
        // dialog must parse when OK is pressed.
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setEditText(text);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            edit->setText(text);
        else
            ADD_FAILURE() << "cannot type into " << name;
    }
    // A click on the left end of a button, where a check box has its tick.
    static void Click(const TOptionForm& form, const char* name)
    {
        auto* button = Get<QAbstractButton>(form, name);
        // The press lands 6 pixels from the left at mid height, on the indicator of a check box or
        // radio button and still inside a push button.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    // Members are built in declaration order, so the application exists before any dialog a test
    // creates.
    QApplication& m_app = TestApp();  // before any widget
    TTempDir m_dir;
    std::string m_savedRegistry;
    // The prompter records every message in Asked and replies from Answers, so nothing waits for a
    // user.
    TScriptedPrompter prompter;
};

TEST_F(OptionFormTest, TheControlsShowTheStoredSettings)
{
    TOptionForm form;
    struct TCase {
        const char* control;
        QString shown;
    };
    // ComboBoxMaxSpeed, VirusFilterEdit, DialRetryComboBox and SoundAddCheckBox are not set in
    // SetUp, so their rows show the values TConfig starts with.
    const TCase cases[] = {
        {"MaxTasksComboBox", QStringLiteral("7")},
        {"AutoSaveComboBox", QStringLiteral("300")},
        {"ComboBoxMaxSpeed", QStringLiteral("3072")},
        {"HttpAgentComboBox", QStringLiteral("Mozilla/3.04 (Win98; I)")},
        {"SoundAddCheckBox", QStringLiteral("1")},
        {"CheckBoxTray", QStringLiteral("0")},
        {"EditExt", QStringLiteral(".ZIP .ISO")},
        {"VirusFilterEdit", QStringLiteral(".EXE .ZIP")},
        {"VirusProgramEdit", QStringLiteral("/usr/bin/clamscan")},
        {"AutoHangUpCheckBox", QStringLiteral("1")},
        {"DialRetryComboBox", QStringLiteral("3")},
        {"HttpCheckBox", QStringLiteral("0")},
        {"HttpPortEdit", QStringLiteral("8080")},
        {"FtpPortEdit", QStringLiteral("2121")},
        {"FtpPasswordEdit", QStringLiteral("geheim")},
        {"FtpProxyType3", QStringLiteral("1")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Shown(form, c.control), c.shown) << c.control;

    // Each proxy's boxes are enabled exactly when it is switched on.
    for (const char* name :
         {"HttpHostEdit", "HttpPortEdit", "HttpUserNameEdit", "HttpPasswordEdit"})
        EXPECT_FALSE(Get<QWidget>(form, name)->isEnabled()) << name;
    // SetUp turns the HTTP proxy off and the FTP proxy on, so the two groups start in opposite
    // states.
    for (const char* name : {"FtpHostEdit", "FtpPortEdit", "FtpUserNameEdit", "FtpPasswordEdit",
                             "FtpProxyTypeRadioGroup"})
        EXPECT_TRUE(Get<QWidget>(form, name)->isEnabled()) << name;
    // A click changes the enabled state at once; nothing is stored until OK.
    Click(form, "HttpCheckBox");
    EXPECT_TRUE(Get<QWidget>(form, "HttpHostEdit")->isEnabled());
    Click(form, "FtpCheckBox");
    EXPECT_FALSE(Get<QWidget>(form, "FtpProxyTypeRadioGroup")->isEnabled());
    EXPECT_FALSE(Get<QWidget>(form, "FtpPasswordEdit")->isEnabled());
    // A dialog built directly opens on the first page.
    EXPECT_EQ(form.CurrentPage(), 0);
}

TEST_F(OptionFormTest, OkStoresTheEditedValuesAndWritesConfigIni)
{
    TOptionForm form;
    form.show();
    // The blanks around " 8 " are trimmed before parsing, giving MaxTasks 8.
    Type(form, "MaxTasksComboBox", QStringLiteral(" 8 "));
    Type(form, "TimeOutComboBox", QStringLiteral("0"));  // 0 keeps the stored value
    Type(form, "ComboBoxChartMax", QStringLiteral("16"));
    Type(form, "HttpAgentComboBox", QStringLiteral("  Agent/2 "));
    Click(form, "CheckBoxTray");
    auto* ext = Get<QLineEdit>(form, "EditExt");
    ext->clear();
    // keyClicks rather than setText, so the upper-casing the edit applies to each typed key runs.
    QTest::keyClicks(ext, QStringLiteral(".rar .7z"));
    EXPECT_EQ(ext->text(), QStringLiteral(".RAR .7Z")) << "typed letters become upper case";
    Click(form, "UseAutoDialCheckBox");
    Click(form, "HttpCheckBox");
    Type(form, "HttpHostEdit", QStringLiteral(" proxy.example "));
    Type(form, "HttpPortEdit", QStringLiteral("3128"));
    Type(form, "HttpPasswordEdit", QStringLiteral(" pw "));
    Type(form, "FtpHostEdit", QStringLiteral(" ftp.example "));
    Type(form, "FtpPortEdit", QStringLiteral("65535"));
    Click(form, "FtpProxyType1");

    // Button1 is the dialog's default button (see TheDialogShowsItsTexts); here it stores and
    // accepts.
    Click(form, "Button1");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(prompter.Asked.empty());
    EXPECT_EQ(Config.MaxTasks, 8);
    // TimeOut was typed as 0 and keeps 120, the value TConfig starts with, since SetUp does not
    // set it.
    EXPECT_EQ(Config.TimeOut, 120);
    EXPECT_EQ(Config.ChartYMax, 16);
    EXPECT_EQ(Config.HttpAgent, "Agent/2");
    EXPECT_TRUE(Config.TrayIcon);
    EXPECT_EQ(Config.FilterExt, ".RAR .7Z");
    EXPECT_TRUE(Config.UseAutoDial);
    EXPECT_TRUE(Config.HttpCheck);
    EXPECT_EQ(Config.HttpHost, "proxy.example");
    EXPECT_EQ(Config.HttpPort, 3128);
    EXPECT_EQ(Config.HttpPassword, "pw");
    // The HTTP host is trimmed in memory and the FTP host is not, so the two hosts differ here.
    EXPECT_EQ(Config.FtpHost, " ftp.example ") << "the FTP host is stored as typed";
    EXPECT_EQ(Config.FtpPort, 65535);
    EXPECT_EQ(Config.FtpProxyType, 1);

    // Config.ini and the capture values hold exactly what is in memory.
    ASSERT_TRUE(std::filesystem::exists(ConfigIni()));
    // Config is copied, reset and reloaded from the written file, to prove that the file holds
    // every field.
    const TConfig stored = Config;
    Config = TConfig{};
    LoadConfig(ConfigIni());
    EXPECT_EQ(Config.FtpHost, "ftp.example") << "a profile file keeps no blanks around a value";
    // The reload drops the blanks of the FTP host, so the in-memory value is put back before the
    // whole structure is compared with ==.
    Config.FtpHost = stored.FtpHost;
    EXPECT_TRUE(Config == stored);
    // FilterExt is also written to the catch-settings key under the local-machine root of the
    // registry store.
    std::string filter;
    ASSERT_TRUE(
        Registry().ReadString(TRegRoot::LocalMachine, kCatchSettingsKey, "FilterExt", filter));
    EXPECT_EQ(filter, ".RAR .7Z");
}

TEST_F(OptionFormTest, ABadValueShowsItsPageAndStoresNothing)
{
    struct TCase {
        const char* control;
        QString text;
        int page;
        QString message;
    };
    // The rows cover text with letters, an empty field, a value past 86400, a leading blank, a
    // number beyond int, and ports outside 1 to 65535 or not numeric.
    const TCase cases[] = {
        {"MaxTasksComboBox", QStringLiteral("abc"), 0, kIntegerMessage},
        {"MaxErrorsComboBox", QStringLiteral("5x"), 0, kIntegerMessage},
        {"TimeOutComboBox", QStringLiteral(""), 0, kIntegerMessage},
        {"TimeOutComboBox", QStringLiteral("86401"), 0, kIntegerMessage},
        {"ComboBoxMaxSpeed", QStringLiteral(" 1024"), 0, kIntegerMessage},
        {"ComboBoxChartMax", QStringLiteral("99999999999"), 0, kIntegerMessage},
        {"HttpPortEdit", QStringLiteral("0"), 4, kPortMessage},
        {"HttpPortEdit", QStringLiteral("65536"), 4, kPortMessage},
        {"HttpPortEdit", QStringLiteral("80a"), 4, kPortMessage},
        {"FtpPortEdit", QStringLiteral("-21"), 4, kPortMessage},
        {"FtpPortEdit", QStringLiteral(""), 4, kPortMessage},
    };
    // A snapshot of Config; every failed OK must leave it equal to this, and each case restores it
    // afterwards.
    const TConfig before = Config;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " = \"" + c.text.toStdString() + "\"");
        prompter.Asked.clear();
        // A fresh dialog for each case, so the edits of one row cannot affect the next.
        TOptionForm form;
        form.show();
        // Good edits on other pages, the first one included, then the bad value.
        Type(form, "AutoSaveComboBox", QStringLiteral("500"));
        Type(form, "HttpAgentComboBox", QStringLiteral("Agent/3"));
        Click(form, "CheckBoxTray");
        Click(form, "CheckVirusCheckBox");
        // The HTTP proxy is switched on here because a bad port of a proxy that is off is dropped
        // silently (see TheBadPortOfAProxyThatIsOffIsDropped).
        Click(form, "HttpCheckBox");
        Type(form, "HttpHostEdit", QStringLiteral("proxy"));
        Type(form, c.control, c.text);
        // Page 2 is neither page 0 nor page 4, so the check itself must bring the page with the
        // bad value forward.
        form.ShowPage(2);

        Click(form, "Button1");
        EXPECT_TRUE(form.isVisible());
        // The good edits on other pages are not stored either; checking ends before anything is
        // written.
        EXPECT_TRUE(Config == before) << "no field may change";
        EXPECT_FALSE(std::filesystem::exists(ConfigIni()));
        // Exactly one message, with the dialog's own title and the error icon, and the dialog
        // stays open.
        ASSERT_EQ(prompter.Asked.size(), 1u);
        EXPECT_EQ(prompter.Asked[0].Caption, QStringLiteral("选项"));
        EXPECT_EQ(prompter.Asked[0].Text, c.message);
        EXPECT_EQ(prompter.Asked[0].Icon, TPromptIcon::Error);
        EXPECT_EQ(form.CurrentPage(), c.page);
        EXPECT_EQ(form.focusWidget(), Get<QWidget>(form, c.control));

        // Put right, the same dialog stores everything.
        Type(form, c.control, QStringLiteral("21"));
        Click(form, "Button1");
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(Config.AutoSave, 500);
        EXPECT_EQ(Config.HttpAgent, "Agent/3");
        EXPECT_TRUE(std::filesystem::exists(ConfigIni()));
        // Config and Config.ini go back to the starting state before the next row runs.
        Config = before;
        std::filesystem::remove(ConfigIni());
    }
}

TEST_F(OptionFormTest, TheBadPortOfAProxyThatIsOffIsDropped)
{
    TOptionForm form;
    // The HTTP proxy is off from SetUp, so its bad port does not block OK.
    Type(form, "HttpPortEdit", QStringLiteral("0"));  // HTTP proxy off
    Type(form, "MaxTasksComboBox", QStringLiteral("9"));
    // TryOk runs what OK does without a click; it returns true once the values are stored.
    ASSERT_TRUE(form.TryOk());
    EXPECT_TRUE(prompter.Asked.empty());
    // The dropped port leaves the stored 8080, while the good field is still saved.
    EXPECT_EQ(Config.HttpPort, 8080);
    EXPECT_EQ(Config.MaxTasks, 9);
}

TEST_F(OptionFormTest, CancelChangesNothing)
{
    const TConfig before = Config;
    TOptionForm form;
    form.show();
    Type(form, "MaxTasksComboBox", QStringLiteral("3"));
    Click(form, "SoundAddCheckBox");
    Type(form, "EditExt", QStringLiteral(".A"));
    Click(form, "FtpCheckBox");
    Type(form, "HttpPortEdit", QStringLiteral("1"));
    // Button2 rejects: no field of Config changes and no Config.ini is written, even with edits on
    // several pages.
    Click(form, "Button2");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_TRUE(Config == before);
    EXPECT_FALSE(std::filesystem::exists(ConfigIni()));
    EXPECT_TRUE(prompter.Asked.empty());
}

TEST_F(OptionFormTest, TheCaptureBoxActsOnEveryChangeOfItsTick)
{
    std::vector<bool> calls;
    // The hook checks that Config already holds the new tick when it runs, so storing comes first.
    OptionFormHooks().BrowserCaptureChanged = [&calls](bool on) {
        calls.push_back(on);
        EXPECT_EQ(Config.EnableCatch, on) << "the setting is stored before the hook runs";
    };
    Config.EnableCatch = false;
    TOptionForm form;
    form.show();
    // Setting the box from Config while the dialog is built does not count as a change.
    EXPECT_TRUE(calls.empty()) << "loading the box is no change";
    auto* box = Get<QCheckBox>(form, "BrwClickCheckBox");
    // A failed read leaves the string empty, so an absent value shows as "".
    const auto registryValue = [] {
        std::string value;
        (void)Registry().ReadString(TRegRoot::LocalMachine, kCatchSettingsKey, "EnableCatch",
                                    value);
        return value;
    };

    // Ticking stores "Yes" under the catch key and makes the protocols key under the current-user
    // root.
    QTest::keyClick(box, Qt::Key_Space);
    ASSERT_EQ(calls, std::vector<bool>{true});
    EXPECT_TRUE(Config.EnableCatch);
    EXPECT_EQ(registryValue(), "Yes");
    EXPECT_TRUE(Registry().KeyExists(TRegRoot::CurrentUser, kNetscapeProtocolsKey));
    ASSERT_EQ(prompter.Asked.size(), 1u);
    EXPECT_EQ(prompter.Asked[0].Text, kCaptureMessage);
    EXPECT_EQ(prompter.Asked[0].Caption, QStringLiteral("选项"));
    EXPECT_EQ(prompter.Asked[0].Icon, TPromptIcon::Information);

    // A mouse click counts like the space key; turning off stores "No".
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(registryValue(), "No");
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));
    // Three changes produce three messages, one for each change.
    EXPECT_EQ(prompter.Asked.size(), 3u);

    // It stays when the dialog is cancelled.
    Click(form, "Button2");
    EXPECT_TRUE(Config.EnableCatch);
    EXPECT_EQ(registryValue(), "Yes");
}

TEST_F(OptionFormTest, FtpThroughTheHttpProxyTurnsTheHttpProxyOn)
{
    TOptionForm form;
    form.show();
    ASSERT_FALSE(Get<QCheckBox>(form, "HttpCheckBox")->isChecked());
    // Choosing FTP through the HTTP proxy ticks the HTTP proxy box at once, which also enables its
    // edits.
    Click(form, "FtpProxyType4");
    EXPECT_TRUE(Get<QCheckBox>(form, "HttpCheckBox")->isChecked());
    EXPECT_TRUE(Get<QWidget>(form, "HttpHostEdit")->isEnabled());
}

TEST_F(OptionFormTest, TickingASoundBoxPlaysItsSound)
{
    std::vector<std::string> played;
    OptionFormHooks().PlaySound = [&played](const std::string& name) { played.push_back(name); };
    Config.SoundAdd = false;
    Config.FinishSound = false;
    TOptionForm form;
    form.show();
    Click(form, "SoundAddCheckBox");
    // Only ticking plays: the second click clears the box and leaves played unchanged.
    Click(form, "SoundAddCheckBox");  // cleared: silent
    QTest::keyClick(Get<QCheckBox>(form, "CheckBoxFinish"), Qt::Key_Space);
    // The finish box plays Stop.wav, so the names are taken per box rather than from the box's
    // name.
    EXPECT_EQ(played, (std::vector<std::string>{"Add.wav", "Stop.wav"}));
}

TEST_F(OptionFormTest, TheProgramButtonPutsTheChosenProgramIntoItsBox)
{
    // The hook stands in for the file chooser; the path it returns goes into the edit.
    OptionFormHooks().ChooseProgram = [](QWidget*) { return QStringLiteral("/opt/scan/bin/scan"); };
    TOptionForm form;
    form.show();
    Click(form, "ProgramButton");
    EXPECT_EQ(Shown(form, "VirusProgramEdit"), QStringLiteral("/opt/scan/bin/scan"));
    // An empty return, as from a cancelled chooser, leaves the edit's text as it was.
    OptionFormHooks().ChooseProgram = [](QWidget*) { return QString(); };
    Click(form, "ProgramButton");
    EXPECT_EQ(Shown(form, "VirusProgramEdit"), QStringLiteral("/opt/scan/bin/scan"));
}

// RunOptionForm runs the dialog modally as a child of the given window, on the given page. It
// returns whether OK stored, and the dialog is gone after it returns.
TEST_F(OptionFormTest, RunOptionFormOpensOnItsPageModalToItsWindowOnly)
{
    QWidget mainWindow;
    mainWindow.show();
    struct TCase {
        int page;
        const char* button;
        bool stored;
    };
    const TCase cases[] = {{0, "Button2", false}, {4, "Button1", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.button);
        Config.MaxTasks = 7;
        int shownPage = -1;
        Qt::WindowModality modality = Qt::NonModal;
        // The zero timer fires once the dialog's event loop runs; it reads the page and modality,
        // then edits and presses a button from inside.
        QTimer::singleShot(0, &mainWindow, [&] {
            auto* form = mainWindow.findChild<TOptionForm*>();
            if (!form) {
                ADD_FAILURE() << "no dialog";
                return;
            }
            shownPage = form->CurrentPage();
            modality = form->windowModality();
            Type(*form, "MaxTasksComboBox", QStringLiteral("12"));
            Click(*form, c.button);
        });
        // Only a safety net for a dialog the step above could not close.
        QTimer::singleShot(20000, &mainWindow, [&] {
            if (auto* form = mainWindow.findChild<TOptionForm*>())
                form->reject();
        });
        EXPECT_EQ(RunOptionForm(&mainWindow, c.page), c.stored);
        EXPECT_EQ(shownPage, c.page);
        // Window-modal blocks only its parent window, so other top-level windows keep taking
        // input.
        EXPECT_EQ(modality, Qt::WindowModal) << "the drop basket keeps taking drops";
        EXPECT_EQ(Config.MaxTasks, c.stored ? 12 : 7);
        EXPECT_EQ(std::filesystem::exists(ConfigIni()), c.stored);
        // findChild returning null shows the dialog was deleted, not just hidden.
        EXPECT_EQ(mainWindow.findChild<TOptionForm*>(), nullptr) << "the dialog is freed";
    }
}

TEST_F(OptionFormTest, TheDialogShowsItsTexts)
{
    TOptionForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("选项"));
    auto* pages = Get<QTabWidget>(form, "PageControl");
    // The leading blanks in four of the titles are part of the expected texts.
    const QStringList titles = {QStringLiteral(" 任务"), QStringLiteral("参数"),
                                QStringLiteral(" 监视"), QStringLiteral(" 拨号"),
                                QStringLiteral(" 代理")};
    ASSERT_EQ(pages->count(), titles.size());
    for (int i = 0; i < pages->count(); ++i)
        EXPECT_EQ(pages->tabText(i), titles[i]);
    // ShowPage and CurrentPage must round-trip every tab index.
    for (int i = 0; i < pages->count(); ++i) {
        form.ShowPage(i);
        EXPECT_EQ(form.CurrentPage(), i);
    }
    EXPECT_EQ(Get<QPushButton>(form, "Button1")->text(), QStringLiteral("确 定"));
    EXPECT_TRUE(Get<QPushButton>(form, "Button1")->isDefault());
    EXPECT_EQ(Get<QPushButton>(form, "Button2")->text(), QStringLiteral("取 消"));
    EXPECT_EQ(Get<QAbstractButton>(form, "BrwClickCheckBox")->text(),
              QStringLiteral("监视浏览器链接/IE工具条中拖放篮"));
    EXPECT_EQ(Get<QGroupBox>(form, "FtpProxyTypeRadioGroup")->title(), QStringLiteral("使用类型"));
    EXPECT_EQ(Get<QAbstractButton>(form, "FtpProxyType4")->text(), QStringLiteral("通过HTTP代理"));
    EXPECT_EQ(Get<QComboBox>(form, "HttpAgentComboBox")->count(), 6);
    // isVisibleTo the form is false even before the form is shown, so this retry box stays hidden
    // whatever is on the dial page.
    EXPECT_FALSE(Get<QWidget>(form, "DialRetryComboBox")->isVisibleTo(&form));

    struct TLimit {
        const char* edit;
        int maxLength;
        bool hidden;
    };
    // Host, user-name and password limits are 128, 32 and 64 characters, and only the password
    // edits hide what is typed.
    const TLimit limits[] = {
        {"HttpHostEdit", 128, false},   {"HttpUserNameEdit", 32, false},
        {"HttpPasswordEdit", 64, true}, {"FtpHostEdit", 128, false},
        {"FtpUserNameEdit", 32, false}, {"FtpPasswordEdit", 64, true},
    };
    for (const TLimit& limit : limits) {
        auto* edit = Get<QLineEdit>(form, limit.edit);
        EXPECT_EQ(edit->maxLength(), limit.maxLength) << limit.edit;
        EXPECT_EQ(edit->echoMode() == QLineEdit::Password, limit.hidden) << limit.edit;
    }
}

TEST_F(OptionFormTest, EveryControlHasAnAccessibleName)
{
    TOptionForm form;
    int named = 0;
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        // Names starting with "qt_" belong to Qt's own inner widgets and are skipped, as are
        // widgets without a name.
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        ++named;
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
    // More than 40 named widgets, so the loop cannot pass by finding almost none.
    EXPECT_GT(named, 40);
    EXPECT_EQ(Get<QWidget>(form, "HttpPortEdit")->accessibleName(), QStringLiteral("HTTP代理端口"));
    EXPECT_EQ(Get<QWidget>(form, "MaxTasksComboBox")->accessibleName(),
              QStringLiteral("最多同时执行的任务数"));
}

}  // namespace

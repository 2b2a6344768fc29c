/*
 * Tests the automation object that offers the program's interface on D-Bus, from plain helpers up
 * to the real program in child processes. The first tests call the switch parser, the service-file
 * text and the object's settings properties directly. The next one publishes TAutomation objects
 * on a private mock bus and answers calls by pumping this thread's event loop. The program tests
 * fork and exec the GUI binary with its home folder, bus address and XDG folders set in its
 * environment, drive it over the bus and then check the files it leaves behind. TPrivateBus owns
 * the mock daemon and a named connection to it, and TProgram owns one child process and reaps it.
 */
#include "app/automation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLocalServer>

#include "app/single_instance.h"
#include "platform/registry_store.h"
#include "settings/config.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/dbus_mock.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Timeout of each bus call in milliseconds; CallHere also derives its pump limit from it, 10000 /
// 1000 + 5 = 15 seconds.
constexpr int kCallMs = 10000;
// The standard properties interface, whose Get and Set methods Property and SetProperty call on
// the object's path.
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// ---------------------------------------------------------------------------------------------
// The object alone.

TEST(AutomationSwitches, RegServerAndUnregServerInAnySpellingAnywhere)
{
    using S = TAutomationSwitch;
    // Each case pairs a command line with the switch expected: one leading '/' or '-' in any
    // letter case matches, even after other arguments, while a bare word, a double dash, other
    // switches and an empty list give None.
    const struct {
        QStringList arguments;
        S expected;
    } cases[] = {
        {{QStringLiteral("/REGSERVER")}, S::Register},
        {{QStringLiteral("-regserver")}, S::Register},
        {{QStringLiteral("x"), QStringLiteral("/RegServer")}, S::Register},
        {{QStringLiteral("/UNREGSERVER")}, S::Unregister},
        {{QStringLiteral("-UnRegServer")}, S::Unregister},
        {{QStringLiteral("REGSERVER")}, S::None},
        {{QStringLiteral("--regserver")}, S::None},
        {{QStringLiteral("/AUTOMATION")}, S::None},
        {{QStringLiteral("-Embedding")}, S::None},
        {{}, S::None},
    };
    // The joined arguments printed on failure tell which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(FindAutomationSwitch(c.arguments), c.expected)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(AutomationServiceFile, NamesTheServiceAndTheProgramQuotedWhenItHasBlanks)
{
    // A path without blanks goes onto the Exec line as it is.
    EXPECT_EQ(AutomationServiceText(QStringLiteral("/opt/qm/quillmoth")),
              QStringLiteral("[D-BUS Service]\nName=QuillMoth.Auto\nExec=/opt/qm/quillmoth\n"));
    // A path with a blank is wrapped in single quotes, and its own quote becomes '\'' (close,
    // escaped quote, reopen), as a shell reads it.
    EXPECT_EQ(AutomationServiceText(QStringLiteral("/qm-sample/a b/it's/quillmoth")),
              QStringLiteral("[D-BUS Service]\nName=QuillMoth.Auto\n"
                             "Exec='/qm-sample/a b/it'\\''s/quillmoth'\n"));
}

TEST(AutomationObject, PropertiesAreTheSettingsAndDefaultPathEndsWithASlash)
{
    // The setters write the global Config, so a copy is taken here and put back at the end,
    // leaving later tests with unchanged settings.
    const TConfig saved = Config;
    TAutomation automation;
    // "/tmp/down" has no trailing slash, so Config gets "/tmp/down/"; the next path already ends
    // with one and comes back unchanged.
    automation.SetDefaultPath(QStringLiteral("/tmp/down"));
    EXPECT_EQ(Config.DefaultPath, "/tmp/down/");
    automation.SetDefaultPath(QStringLiteral("/tmp/other/"));
    EXPECT_EQ(automation.DefaultPath(), QStringLiteral("/tmp/other/"));
    // Each round sets the two flags to opposite values, so a property that read the other's field
    // would fail.
    for (const bool on : {true, false}) {
        automation.SetQuickAdd(on);
        automation.SetDownNow(!on);
        EXPECT_EQ(Config.QuickAdd, on);
        EXPECT_EQ(automation.QuickAdd(), on);
        EXPECT_EQ(Config.DownNow, !on);
        EXPECT_EQ(automation.DownNow(), !on);
    }
    Config = saved;
}

TEST(AutomationObject, AddUrlListGoesToItsHookAndIsFalseWithoutOne)
{
    TAutomation automation;
    const QStringList list = {QStringLiteral("http://a/page.html"),
                              QStringLiteral("http://a/1.zip"), QStringLiteral("one")};
    // With no AddUrlList hook set, the call answers false.
    EXPECT_FALSE(automation.AddUrlList(list));
    QStringList received;
    // The hook receives the list unchanged, including "one", which is not an address.
    automation.Hooks.AddUrlList = [&received](const QStringList& got) {
        received = got;
        return true;
    };
    EXPECT_TRUE(automation.AddUrlList(list));
    EXPECT_EQ(received, list);
}

// ---------------------------------------------------------------------------------------------
// The object on a private bus, in this process.

class TPrivateBus {
public:
    // Starts a mock bus daemon, given a folder of service files when the test needs activation,
    // and connects only if the mock reported no error.
    explicit TPrivateBus(const std::string& serviceDir = {}) : m_mock(serviceDir)
    {
        // Qt keeps connections by name, so each instance takes a fresh numbered name, the one the
        // destructor disconnects.
        static int count = 0;
        m_name = QStringLiteral("qm-automation-test-%1").arg(++count);
        if (m_mock.Error().empty())
            m_bus = QDBusConnection::connectToBus(QString::fromStdString(m_mock.Address()), m_name);
    }
    ~TPrivateBus() { QDBusConnection::disconnectFromBus(m_name); }
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    // Empty means ready; the mock's error is reported before the connection's.
    [[nodiscard]] std::string Error() const
    {
        if (!m_mock.Error().empty())
            return m_mock.Error();
        return m_bus.isConnected() ? std::string()
                                   : "cannot connect: " + m_bus.lastError().message().toStdString();
    }
    [[nodiscard]] std::string Address() const { return m_mock.Address(); }
    [[nodiscard]] QDBusConnection& Bus() { return m_bus; }

    // A call of QuillMoth.IAuto (or `iface`) on the object; blocks, so the object must live in
    // another process.
    QDBusMessage Call(const QString& method, const QVariantList& args = {},
                      const QString& iface = kAutoInterface, int timeoutMs = kCallMs)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kAutoService, kAutoPath, iface, method);
        call.setArguments(args);
        // Blocks this thread until the reply or the timeout; a timeout comes back as an error
        // message, not an exception.
        return m_bus.call(call, QDBus::Block, timeoutMs);
    }
    // The same call answered while this thread runs its event loop (the object lives here).
    QDBusMessage CallHere(const QString& method, const QVariantList& args = {})
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kAutoService, kAutoPath, kAutoInterface, method);
        call.setArguments(args);
        // Sent without blocking, so PumpUntil can run this thread's event loop and let the object
        // living here answer.
        QDBusPendingCall pending = m_bus.asyncCall(call, kCallMs);
        // The pump limit is a few seconds past the call's own timeout, so the call itself times
        // out first.
        PumpUntil([&pending] { return pending.isFinished(); }, kCallMs / 1000 + 5);
        return pending.reply();
    }
    bool Property(const QString& name, QVariant& value)
    {
        // Get takes the interface and the property name; the value comes back wrapped in a D-Bus
        // variant that is unwrapped below.
        const QDBusMessage reply = Call(QStringLiteral("Get"), {kAutoInterface, name}, kProperties);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
        return true;
    }
    // The value must travel as a QDBusVariant to match Set's variant argument; only a plain reply
    // counts as success.
    bool SetProperty(const QString& name, const QVariant& value)
    {
        return Call(QStringLiteral("Set"),
                    {kAutoInterface, name, QVariant::fromValue(QDBusVariant(value))}, kProperties)
                   .type() == QDBusMessage::ReplyMessage;
    }

private:
    TDbusMock m_mock;
    QString m_name;
    // Starts as an unconnected connection and stays so if the mock failed, which Error then
    // reports.
    QDBusConnection m_bus{QString()};
};

// True only for a normal reply whose first argument converts to true; error replies, empty replies
// and false all give false.
bool Answer(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

TEST(AutomationOnTheBus, AFailingMemberAnswersWithAnErrorAndTheObjectGoesOn)
{
    TestApp();
    TPrivateBus bus;
    ASSERT_EQ(bus.Error(), "");
    // The object's own connection, as the program's session bus is.
    const QString ownName = QStringLiteral("qm-automation-own");
    // The object is published on a connection of its own, apart from the test's calling
    // connection, so the calls cross the bus.
    QDBusConnection own =
        QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), ownName);
    ASSERT_TRUE(own.isConnected());
    {
        TAutomation automation;
        ASSERT_TRUE(automation.Publish(own));
        TAutomation second;
        // The first object already owns the bus name on this connection, so a second Publish
        // fails.
        EXPECT_FALSE(second.Publish(own)) << "one object per name";

        std::vector<QString> added;
        // The hook throws for one address; the reply becomes a Failed error carrying the exception
        // text, and the object keeps answering.
        automation.Hooks.AddUrl = [&added](const QString& url, const QString&, int,
                                           const QString&) {
            if (url == QLatin1String("http://a/throw"))
                throw std::runtime_error("no room");
            added.push_back(url);
            return true;
        };
        const QDBusMessage failed = bus.CallHere(
            QStringLiteral("AddUrl"), {QStringLiteral("http://a/throw"), QString(), QString(), 0});
        EXPECT_EQ(failed.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(failed.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
        EXPECT_TRUE(failed.errorMessage().contains(QLatin1String("no room")));

        EXPECT_EQ(bus.CallHere(QStringLiteral("Show")).type(), QDBusMessage::ErrorMessage)
            << "no window to show yet";
        EXPECT_TRUE(Answer(bus.CallHere(QStringLiteral("AddUrl"), {QStringLiteral("http://a/1.zip"),
                                                                   QString(), QString(), 0})));
        // Only the address whose hook returned is recorded; the one that threw is not.
        EXPECT_EQ(added, std::vector<QString>{QStringLiteral("http://a/1.zip")});

        // Withdraw releases the name, which lets the second object publish afterwards.
        automation.Withdraw();
        EXPECT_FALSE(own.interface()->isServiceRegistered(kAutoService).value());
        EXPECT_TRUE(second.Publish(own)) << "the name is free again";
    }
    // Disconnected after the block closes, so both objects are destroyed while their connection
    // still exists.
    QDBusConnection::disconnectFromBus(ownName);
}

// ---------------------------------------------------------------------------------------------
// The program.

// A program started by this test: killed and reaped at the end of the test if still running.
class TProgram {
public:
    TProgram(const std::string& home, const std::string& busAddress, const std::string& xdg,
             const std::vector<std::string>& arguments = {})
    {
        // The child sets its environment and execs the GUI binary; the parent keeps the pid, which
        // stays -1 if fork failed, hence the Pid check in the tests.
        m_pid = fork();
        if (m_pid == 0) {
            // The child is killed if this test process dies, so no program outlives the run.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("QUILLMOTH_HOME", home.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
            // `xdg` is a prefix such as ".../xdg-", giving the folders "xdg-config" and
            // "xdg-data".
            setenv("XDG_CONFIG_HOME", (xdg + "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (xdg + "data").c_str(), 1);
            // Starter variables inherited from this process are removed, leaving the program only
            // the session address set above.
            unsetenv("DBUS_STARTER_ADDRESS");
            unsetenv("DBUS_STARTER_BUS_TYPE");
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(QM_GUI_BINARY));
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(QM_GUI_BINARY, argv.data());
            // Reached only if exec failed; _exit skips this process's exit handlers, and the
            // waiter sees status 127.
            _exit(127);
        }
    }
    // WaitExit with 0 seconds gives -1 while the child still runs, and then it is killed; after a
    // successful Wait the pid is -1 and nothing is done.
    ~TProgram()
    {
        if (m_pid > 0 && WaitExit(m_pid, 0) == -1)
            StopServerProcess(m_pid, SIGKILL);
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // The exit status within `seconds` (see WaitExit); reaped then.
    int Wait(int seconds)
    {
        const int status = WaitExit(m_pid, seconds);
        if (status != -1)
            m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
};

// A program folder with a download root and the settings the calls rely on.
std::string MakeHome(const TTempDir& dir, const std::string& name)
{
    // The folder name ends with '/', so later paths are formed by plain concatenation.
    const std::string home = dir.File(name + "/");
    fs::create_directories(home + "downloads");
    // CRLF lines naming the download folder, with QuickAdd on so an AddUrl shows no dialog and
    // DownNow off.
    std::ofstream(home + "Config.ini")
        << "[Program]\r\nMyDownPath=" << home << "downloads/\r\nQuickAdd=1\r\nDownNow=0\r\n";
    return home;
}

bool WaitForName(QDBusConnection& bus, int seconds = 30)
{
    // Polls the bus while pumping events; true once some connection owns the name, false after
    // `seconds`.
    return PumpUntil([&bus] { return bus.interface()->isServiceRegistered(kAutoService).value(); },
                     seconds);
}

TEST(AutomationProgram, EveryMemberAnswersFromAnotherProcessAndTheTaskIsSaved)
{
    TestApp();
    TTempDir dir;
    TPrivateBus bus;
    ASSERT_EQ(bus.Error(), "");
    const std::string home = MakeHome(dir, "home");
    TProgram program(home, bus.Address(), dir.File("xdg-"));
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(WaitForName(bus.Bus())) << "the program takes QuillMoth.Auto";
    // The name's owner is this child, not some other copy of the program.
    EXPECT_EQ(bus.Bus().interface()->servicePid(kAutoService).value(),
              static_cast<uint>(program.Pid()));

    const QString url = QStringLiteral("http://127.0.0.1:1/files/auto.zip");
    const QString other = QStringLiteral("http://127.0.0.1:1/files/other.zip");
    EXPECT_FALSE(Answer(bus.Call(QStringLiteral("IsUrlExist"), {url})));
    // Empty comment and referer and mode 0: with QuickAdd on, no dialog.
    EXPECT_TRUE(Answer(bus.Call(QStringLiteral("AddUrl"), {url, QString(), QString(), 0})));
    // The task is added when the program's event loop reaches it.
    bool exists = false;
    // Up to 100 tries 50 ms apart, about five seconds plus the call times, since AddUrl answers
    // before the task is queued.
    for (int i = 0; i < 100 && !exists; ++i) {
        exists = Answer(bus.Call(QStringLiteral("IsUrlExist"), {url}));
        if (!exists)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(exists) << "IsUrlExist answers for a queued address";
    EXPECT_FALSE(Answer(bus.Call(QStringLiteral("IsUrlExist"), {other})));
    // Mode 2 for an address already queued answers false.
    EXPECT_FALSE(Answer(bus.Call(QStringLiteral("AddUrl"), {url, QString(), QString(), 2})))
        << "an address already queued";
    // A list without a link pair shows no dialog and answers false.
    EXPECT_FALSE(Answer(
        bus.Call(QStringLiteral("AddUrlList"), {QStringList{QStringLiteral("http://127.0.0.1:1/")}})));
    EXPECT_EQ(bus.Call(QStringLiteral("Hide")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(bus.Call(QStringLiteral("Show")).type(), QDBusMessage::ReplyMessage);

    // Properties round-trip; DefaultPath gains its '/'.
    const std::string target = home + "target";
    // Set without a trailing slash; the read below expects one added.
    EXPECT_TRUE(bus.SetProperty(QStringLiteral("DefaultPath"), QString::fromStdString(target)));
    QVariant value;
    ASSERT_TRUE(bus.Property(QStringLiteral("DefaultPath"), value));
    EXPECT_EQ(value.toString().toStdString(), target + "/");
    // Each flag is read, flipped and read again, so the test holds whatever value the program
    // started with.
    for (const QString& name : {QStringLiteral("QuickAdd"), QStringLiteral("DownNow")}) {
        ASSERT_TRUE(bus.Property(name, value));
        const bool before = value.toBool();
        EXPECT_TRUE(bus.SetProperty(name, !before));
        ASSERT_TRUE(bus.Property(name, value));
        EXPECT_EQ(value.toBool(), !before) << name.toStdString();
    }
    // Puts back the values written by MakeHome.
    EXPECT_TRUE(bus.SetProperty(QStringLiteral("DownNow"), false));
    EXPECT_TRUE(bus.SetProperty(QStringLiteral("QuickAdd"), true));

    // Malformed calls get the bus's errors; the program answers on.
    const QDBusMessage wrong = bus.Call(QStringLiteral("AddUrl"), {url, 5});
    EXPECT_EQ(wrong.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(bus.Call(QStringLiteral("NoSuchMember")).type(), QDBusMessage::ErrorMessage);
    // An empty address is refused with InvalidArgs, and the next call shows the program still
    // answers.
    const QDBusMessage empty =
        bus.Call(QStringLiteral("AddUrl"), {QString(), QString(), QString(), 0});
    EXPECT_EQ(empty.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_TRUE(Answer(bus.Call(QStringLiteral("IsUrlExist"), {url})));

    // SIGTERM must end it with status 0 within 60 seconds; the job file and Config.ini read next
    // are what it wrote on the way out.
    kill(program.Pid(), SIGTERM);
    ASSERT_EQ(program.Wait(60), 0);
    const std::string job = ReadFileBytes(home + "QuillMoth.job");
    EXPECT_NE(job.find(url.toStdString()), std::string::npos) << "the task is in the job file";
    EXPECT_EQ(job.find(other.toStdString()), std::string::npos);
    const std::string config = ReadFileBytes(home + "Config.ini");
    EXPECT_NE(config.find("DefaultPath=" + target + "/"), std::string::npos);
}

TEST(AutomationProgram, ASecondStartHandsOverThroughTheBusWithoutTheLocalSocket)
{
    TestApp();
    TTempDir dir;
    TPrivateBus bus;
    ASSERT_EQ(bus.Error(), "");
    const std::string home = MakeHome(dir, "home");
    TProgram first(home, bus.Address(), dir.File("xdg-"));
    ASSERT_TRUE(WaitForName(bus.Bus()));
    // Without its local socket the first copy can be reached only over the bus.
    ASSERT_TRUE(
        QLocalServer::removeServer(TSingleInstance(QString::fromStdString(home)).ServerName()));

    TProgram second(home, bus.Address(), dir.File("xdg-"));
    EXPECT_EQ(second.Wait(30), 0) << "handed over and ended";
    // A wait of 0 seconds returns -1 while the first copy still runs.
    EXPECT_EQ(first.Wait(0), -1) << "the first runs on";
    EXPECT_EQ(bus.Call(QStringLiteral("Show")).type(), QDBusMessage::ReplyMessage);

    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Wait(60), 0);
}

TEST(AutomationProgram, RegServerWritesTheServiceFileAndClassEntriesAndUnregServerRemovesThem)
{
    TTempDir dir;
    const std::string home = MakeHome(dir, "home");
    const std::string xdg = dir.File("xdg-");
    // The service file lands under the XDG data folder given to the child.
    const std::string serviceFile = xdg + "data/dbus-1/services/QuillMoth.Auto.service";
    // No socket exists at this path, so the registration runs reach no bus.
    const std::string noBus = "unix:path=" + dir.File("no-bus");
    TRegistryStore registry(xdg + "config/QuillMoth/registry/");
    const std::string classKey = "CLSID\\{8C3F2A61-4D7E-4B19-A5C2-3E9D7F014B6A}";

    TProgram reg(home, noBus, xdg, {"-RegServer"});
    ASSERT_EQ(reg.Wait(30), 0);
    // The Exec line carries the binary's canonical path.
    EXPECT_EQ(ReadFileBytes(serviceFile),
              std::string("[D-BUS Service]\nName=QuillMoth.Auto\nExec=") +
                  fs::canonical(QM_GUI_BINARY).string() + "\n");
    const struct {
        std::string key;
        std::string value;
    } entries[] = {
        {classKey, "Auto Object"},
        {classKey + "\\LocalServer32", fs::canonical(QM_GUI_BINARY).string()},
        {classKey + "\\ProgID", "QuillMoth.Auto"},
        {classKey + "\\TypeLib", "{2E71B5D4-9A3C-4F08-B6E1-5C4A8D2F7E93}"},
        {classKey + "\\Version", "1.0"},
        {"QuillMoth.Auto", "Auto Object"},
        {"QuillMoth.Auto\\Clsid", "{8C3F2A61-4D7E-4B19-A5C2-3E9D7F014B6A}"},
    };
    // Each key must exist and hold its expected default value.
    for (const auto& entry : entries) {
        std::string value;
        EXPECT_TRUE(registry.ReadString(TRegRoot::ClassesRoot, entry.key, "", value)) << entry.key;
        EXPECT_EQ(value, entry.value) << entry.key;
    }
    // No job file shows the registration run ended without making a window.
    EXPECT_FALSE(fs::exists(home + "QuillMoth.job")) << "no window was made";

    // A different spelling of the switch removes everything the first run wrote.
    TProgram unreg(home, noBus, xdg, {"/UNREGSERVER"});
    ASSERT_EQ(unreg.Wait(30), 0);
    EXPECT_FALSE(fs::exists(serviceFile));
    EXPECT_FALSE(registry.KeyExists(TRegRoot::ClassesRoot, classKey));
    EXPECT_FALSE(registry.KeyExists(TRegRoot::ClassesRoot, "QuillMoth.Auto"));
}

// Signal 0 sends nothing and only checks that the process exists; ESRCH means it does not.
bool ProcessGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(AutomationProgram, ACallToTheServiceStartsTheProgram)
{
    TestApp();
    TTempDir dir;
    const std::string home = MakeHome(dir, "home");
    const std::string xdg = dir.File("xdg-");
    // Writes the service file into the folder the mock bus below reads for activation.
    TProgram reg(home, "unix:path=" + dir.File("no-bus"), xdg, {"/regserver"});
    ASSERT_EQ(reg.Wait(30), 0);

    TPrivateBus bus(xdg + "data/dbus-1/services");
    ASSERT_EQ(bus.Error(), "");
    // Lets QMap<QString, QString> be sent as the string dictionary UpdateActivationEnvironment
    // takes.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // What the bus hands the programs it starts.
    QDBusMessage environment = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    const QMap<QString, QString> variables = {
        {QStringLiteral("QUILLMOTH_HOME"), QString::fromStdString(home)},
        {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
        {QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(xdg + "config")},
        {QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(xdg + "data")},
    };
    environment.setArguments({QVariant::fromValue(variables)});
    ASSERT_EQ(bus.Bus().call(environment, QDBus::Block, kCallMs).type(),
              QDBusMessage::ReplyMessage);
    // The name is not owned yet, so the next call has to start the program.
    ASSERT_FALSE(bus.Bus().interface()->isServiceRegistered(kAutoService).value());

    const QString url = QStringLiteral("http://127.0.0.1:1/started.zip");
    // A 60-second timeout covers starting the program as well as the call.
    EXPECT_TRUE(Answer(
        bus.Call(QStringLiteral("AddUrl"), {url, QString(), QString(), 0}, kAutoInterface, 60000)))
        << "the call starts the program and reaches it";
    const QDBusReply<uint> pid = bus.Bus().interface()->servicePid(kAutoService);
    ASSERT_TRUE(pid.isValid());
    const auto started = static_cast<pid_t>(pid.value());
    EXPECT_TRUE(
        PumpUntil([&] { return Answer(bus.Call(QStringLiteral("IsUrlExist"), {url})); }, 10));

    // Not our child: the bus reaps it.
    kill(started, SIGTERM);
    // The process is not this test's child, so it cannot be waited on; the test polls until it is
    // gone and falls back to SIGKILL.
    EXPECT_TRUE(PumpUntil([started] { return ProcessGone(started); }, 60));
    if (!ProcessGone(started))
        kill(started, SIGKILL);
    // The address added by the activating call was saved to the job file.
    EXPECT_NE(ReadFileBytes(home + "QuillMoth.job").find(url.toStdString()), std::string::npos);
}

}  // namespace

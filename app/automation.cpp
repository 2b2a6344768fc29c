/*
 * Publishes an automation object on the D-Bus session bus and registers or removes the entries
 * that let the bus and the registry store find the program. Bus calls arrive through the adaptor
 * made in the constructor, run inside Guarded, and reach the window only through the Hooks that
 * ConnectAutomation fills. Publish must succeed before any call can arrive; Withdraw, also run by
 * the destructor, undoes it. The free functions handle the other side: waking an already running
 * copy, reading the register switches, and writing or deleting the service file and class entries.
 */
#include "app/automation.h"

#include <algorithm>
#include <exception>
#include <string>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/automation_adaptor.h"
#include "app/automation_service.h"
#include "app/main_window.h"
#include "app/queue_commands.h"
#include "app/tray_icon.h"
#include "controls/utf8_text.h"
#include "intake/add_all_form.h"
#include "platform/registry_store.h"
#include "settings/config.h"

namespace {

// The class of the automation object and the description of its interfaces, fixed once.
constexpr const char* kClassGuid = "{8C3F2A61-4D7E-4B19-A5C2-3E9D7F014B6A}";
constexpr const char* kLibraryGuid = "{2E71B5D4-9A3C-4F08-B6E1-5C4A8D2F7E93}";
constexpr const char* kClassDescription = "Auto Object";
constexpr const char* kProgId = "QuillMoth.Auto";

// The same key string is used by WriteAutomationClassEntries and by UnregisterAutomation, so
// deletion removes exactly the tree that was written.
std::string ClassKey()
{
    return std::string("CLSID\\") + kClassGuid;
}

// The program as the bus's service file reads it: shell-like words, so a path with anything
// but plain characters goes in single quotes.
QString QuotedProgram(const QString& program)
{
    // An empty program is never plain, so it still yields one quoted word. For example
    // "/usr/bin/qm" is returned as is, "/opt/My App/qm" becomes '/opt/My App/qm', and a quote
    // inside it becomes '\'' (close, escaped quote, reopen).
    bool plain = !program.isEmpty();
    for (const QChar c : program) {
        if (!(c.isLetterOrNumber() || QStringLiteral("/._-+,:@%").contains(c)))
            plain = false;
    }
    if (plain)
        return program;
    QString quoted = program;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

// The adaptor is a child of this object, so it is deleted with it; Publish exports it through
// ExportAdaptors.
TAutomation::TAutomation(QObject* parent) : QObject(parent)
{
    // Owned by this object; it answers for it on the bus.
    new IAutoAdaptor(this);
}

TAutomation::~TAutomation()
{
    Withdraw();
}

// Withdrawing first keeps a second Publish from leaving the old registration behind. The object is
// registered before the name, so a caller that sees the name finds the object, and a refused name
// rolls the object back. m_published is set only after both steps succeed.
bool TAutomation::Publish(const QDBusConnection& bus)
{
    Withdraw();
    if (!bus.isConnected())
        return false;
    m_bus = bus;
    if (!m_bus.registerObject(kAutoPath, this, QDBusConnection::ExportAdaptors))
        return false;
    if (!m_bus.registerService(kAutoService)) {
        m_bus.unregisterObject(kAutoPath);
        return false;
    }
    m_published = true;
    return true;
}

void TAutomation::Withdraw()
{
    // Returns at once when nothing was published, so the destructor is harmless after a failed
    // Publish.
    if (!m_published)
        return;
    m_published = false;
    (void)m_bus.unregisterService(kAutoService);
    m_bus.unregisterObject(kAutoPath);
}

void TAutomation::Fail(const QString& message)
{
    // For an in-process call there is no message to answer, and the caller only sees the failed
    // value.
    if (calledFromDBus())
        sendErrorReply(QDBusError::Failed, message);
}

template <typename T>
T TAutomation::Guarded(const char* name, const std::function<T()>& member, T failed)
{
    try {
        // Every exception type is caught. A std::exception gives "AddUrl: <what()>"; any other
        // gives "AddUrl failed".
        return member();
    } catch (const std::exception& e) {
        Fail(QStringLiteral("%1: %2").arg(QLatin1String(name), QString::fromUtf8(e.what())));
    } catch (...) {
        Fail(QStringLiteral("%1 failed").arg(QLatin1String(name)));
    }
    return failed;
}

bool TAutomation::AddUrl(const QString& url, const QString& comment, const QString& referer,
                         int qdown)
{
    return Guarded<bool>(
        "AddUrl",
        [&] {
            if (!Hooks.AddUrl) {
                Fail(QStringLiteral("AddUrl: the program is not ready"));
                return false;
            }
            // An empty address gets InvalidArgs instead of Failed, so a bus caller can tell bad
            // input from a program that is not ready.
            if (url.isEmpty()) {
                if (calledFromDBus())
                    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("AddUrl: no address"));
                return false;
            }
            // The hook takes the mode before the referer, the reverse of this member's order.
            return Hooks.AddUrl(url, comment, qdown, referer);
        },
        false);
}

bool TAutomation::IsUrlExist(const QString& url)
{
    return Guarded<bool>(
        "IsUrlExist",
        [&] {
            if (!Hooks.IsUrlExist) {
                Fail(QStringLiteral("IsUrlExist: the program is not ready"));
                return false;
            }
            return Hooks.IsUrlExist(url);
        },
        false);
}

bool TAutomation::AddUrlList(const QStringList& list)
{
    return Guarded<bool>(
        "AddUrlList", [&] { return Hooks.AddUrlList ? Hooks.AddUrlList(list) : false; }, false);
}

void TAutomation::Show()
{
    (void)Guarded<bool>(
        "Show",
        [&] {
            if (!Hooks.ShowMainWindow) {
                Fail(QStringLiteral("Show: the program is not ready"));
                return false;
            }
            // Show and Hide share the one hook and differ only in the flag passed.
            Hooks.ShowMainWindow(true);
            return true;
        },
        false);
}

void TAutomation::Hide()
{
    (void)Guarded<bool>(
        "Hide",
        [&] {
            if (!Hooks.ShowMainWindow) {
                Fail(QStringLiteral("Hide: the program is not ready"));
                return false;
            }
            Hooks.ShowMainWindow(false);
            return true;
        },
        false);
}

QString TAutomation::DefaultPath() const
{
    return Utf8(Config.DefaultPath);
}

void TAutomation::SetDefaultPath(const QString& path)
{
    // For example "/home/u/dl" is stored as "/home/u/dl/", a path that already ends in '/' is
    // kept, and an empty one becomes "/".
    QString stored = path;
    if (!stored.endsWith(QLatin1Char('/')))
        stored += QLatin1Char('/');
    Config.DefaultPath = Std(stored);
}

bool TAutomation::QuickAdd() const
{
    return Config.QuickAdd;
}

void TAutomation::SetQuickAdd(bool on)
{
    Config.QuickAdd = on;
}

bool TAutomation::DownNow() const
{
    return Config.DownNow;
}

void TAutomation::SetDownNow(bool on)
{
    Config.DownNow = on;
}

void ConnectAutomation(TAutomation& automation, TQuillMothForm& window)
{
    // Every lambda captures the window by reference, so the window must outlive any call that
    // reaches these hooks.
    automation.Hooks.AddUrl = [&window](const QString& url, const QString& comment, int mode,
                                        const QString& referer) {
        return window.AddUrl(url, comment, mode, referer);
    };
    automation.Hooks.IsUrlExist = [&window](const QString& url) {
        // The url is converted with Std and looked up in the queue; a non-null task means it
        // exists.
        return window.Queue().Find(Std(url)) != nullptr;
    };
    automation.Hooks.ShowMainWindow = [&window](bool visible) {
        window.Tray().ShowMainWindow(visible);
    };
    // A page's links go through the link-harvest dialog, then the ticked ones to the queue.
    automation.Hooks.AddUrlList = [&window](const QStringList& list) {
        TAddAllHooks hooks;
        hooks.ShowMain = [&window](bool visible) { window.Tray().ShowMainWindow(visible); };
        hooks.IsMainShown = [&window] { return window.isVisible(); };
        hooks.DefaultPathAction = window.Ui().Action("ToolsDefaultPathAction");
        QStringList chosen;
        // A cancelled dialog answers false. Once the user takes links, the answer is true whatever
        // AddTasks returns.
        if (!RunAddAllForm(&window, list, chosen, hooks))
            return false;
        (void)window.QueueCommands().AddTasks(chosen);
        return true;
    };
}

bool ShowRunningCopy(qint64 holder, int timeoutMs)
{
    // A holder of zero or less means no process is known, and the bus is never touched.
    if (holder <= 0)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // The name may belong to a copy over another program folder: only the holder of ours counts.
    const QDBusReply<uint> owner = bus.interface()->servicePid(kAutoService);
    if (!owner.isValid() || static_cast<qint64>(owner.value()) != holder)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kAutoService, kAutoPath, kAutoInterface,
                                                       QStringLiteral("Show"));
    // Without this, the bus could use the service file written by RegisterAutomation to launch a
    // new copy instead of reaching the running one.
    call.setAutoStartService(false);
    // std::max keeps a zero or negative timeoutMs from being passed on as is. An error reply or a
    // timeout gives false.
    return bus.call(call, QDBus::Block, std::max(timeoutMs, 1)).type() ==
           QDBusMessage::ReplyMessage;
}

TAutomationSwitch FindAutomationSwitch(const QStringList& arguments)
{
    // Element 0 is checked too: "/usr/bin/qm" yields the name "usr/bin/qm", which matches neither
    // switch. The first matching switch wins, and "REGSERVER" without a prefix is ignored.
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1Char('/')) && !argument.startsWith(QLatin1Char('-')))
            continue;
        const QString name = argument.mid(1);
        if (name.compare(QLatin1String("REGSERVER"), Qt::CaseInsensitive) == 0)
            return TAutomationSwitch::Register;
        if (name.compare(QLatin1String("UNREGSERVER"), Qt::CaseInsensitive) == 0)
            return TAutomationSwitch::Unregister;
    }
    return TAutomationSwitch::None;
}

QString AutomationServiceFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services/") + kAutoService + QStringLiteral(".service");
}

QString AutomationServiceText(const QString& program)
{
    QString text = QString::fromUtf8(kAutomationServiceTemplate);
    // The placeholders are replaced in every place they occur in the template.
    text.replace(QStringLiteral("@QM_AUTO_SERVICE@"), kAutoService);
    text.replace(QStringLiteral("@QM_AUTO_EXEC@"), QuotedProgram(program));
    return text;
}

void WriteAutomationClassEntries(const QString& program)
{
    TRegistryStore& registry = Registry();
    const std::string key = ClassKey();
    // Each value goes to the key's unnamed value, and write results are discarded.
    const auto write = [&registry](const std::string& path, const std::string& value) {
        (void)registry.WriteString(TRegRoot::ClassesRoot, path, "", value);
    };
    write(key, kClassDescription);
    write(key + "\\LocalServer32", Std(program));
    write(key + "\\ProgID", kProgId);
    write(key + "\\TypeLib", kLibraryGuid);
    write(key + "\\Version", "1.0");
    write(kProgId, kClassDescription);
    write(std::string(kProgId) + "\\Clsid", kClassGuid);
}

bool RegisterAutomation(const QString& program, QString* error)
{
    // The registry entries are written first and unconditionally, so they stay even when the
    // service file cannot be written.
    WriteAutomationClassEntries(program);
    const QString path = AutomationServiceFile();
    QSaveFile file(path);
    // QSaveFile replaces the old file only on commit, so a failed write leaves any earlier service
    // file whole.
    const bool written = QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
                         file.write(AutomationServiceText(program).toUtf8()) >= 0 && file.commit();
    if (!written && error)
        *error = path + QStringLiteral(": ") + file.errorString();
    return written;
}

bool UnregisterAutomation(QString* error)
{
    TRegistryStore& registry = Registry();
    (void)registry.DeleteKeyTree(TRegRoot::ClassesRoot, ClassKey());
    (void)registry.DeleteKeyTree(TRegRoot::ClassesRoot, kProgId);
    QFile file(AutomationServiceFile());
    // A file that is already gone counts as success, so unregistering twice is not an error.
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = file.fileName() + QStringLiteral(": ") + file.errorString();
    return false;
}

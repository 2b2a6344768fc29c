#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

class TQuillMothForm;

// The automation object: browsers' native hosts and scripts hand links to the running program
// through it, on the session bus, and show or hide its window. The members forward to the
// window's entry points through Hooks (ConnectAutomation sets them for the main window); the
// generated adaptor of QuillMoth.Auto.xml only forwards to this object.
//
// Calls arrive on the GUI thread (the thread of this object). A failure inside a member, or a
// member whose hook is not set, answers the caller with a D-Bus error; nothing escapes.

inline const QString kAutoService = QStringLiteral("QuillMoth.Auto");
inline const QString kAutoPath = QStringLiteral("/QuillMoth/Auto");
inline const QString kAutoInterface = QStringLiteral("QuillMoth.IAuto");

struct TAutomationHooks {
    // The window's AddUrl: mode 0 shows the task dialog unless QuickAdd is on, 1 always shows
    // it, 2 never does; an empty referer means "/".
    std::function<bool(const QString& url, const QString& comment, int mode,
                       const QString& referer)>
        AddUrl;
    // Whether the queue holds a task whose first address is `url`.
    std::function<bool(const QString& url)> IsUrlExist;
    // The link-harvest dialog on a page's links: element 0 the referring page, then address and
    // description pairs. True when the user took links from it.
    std::function<bool(const QStringList& list)> AddUrlList;
    // Shows and raises (true) or hides (false) the main window.
    std::function<void(bool visible)> ShowMainWindow;
};

class TAutomation : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(QString DefaultPath READ DefaultPath WRITE SetDefaultPath)
    Q_PROPERTY(bool QuickAdd READ QuickAdd WRITE SetQuickAdd)
    Q_PROPERTY(bool DownNow READ DownNow WRITE SetDownNow)
public:
    explicit TAutomation(QObject* parent = nullptr);
    ~TAutomation() override;
    TAutomation(const TAutomation&) = delete;
    TAutomation& operator=(const TAutomation&) = delete;

    TAutomationHooks Hooks;

    // Registers the object at kAutoPath and takes the name kAutoService on `bus`. False, with
    // nothing left registered, when the bus is not connected or another program has the name.
    bool Publish(const QDBusConnection& bus);
    // Gives the name and the object up (the destructor does it too); harmless when not published.
    void Withdraw();

    // The members of QuillMoth.IAuto.
    bool AddUrl(const QString& url, const QString& comment, const QString& referer, int qdown);
    bool IsUrlExist(const QString& url);
    // Without an AddUrlList hook the answer is false.
    bool AddUrlList(const QStringList& list);
    void Show();
    void Hide();

    [[nodiscard]] QString DefaultPath() const;
    // Stored with a trailing '/' added when missing.
    void SetDefaultPath(const QString& path);
    [[nodiscard]] bool QuickAdd() const;
    void SetQuickAdd(bool on);
    [[nodiscard]] bool DownNow() const;
    void SetDownNow(bool on);

private:
    // Runs `member`; an exception becomes the caller's D-Bus error and the answer `failed`.
    template <typename T>
    T Guarded(const char* name, const std::function<T()>& member, T failed);
    void Fail(const QString& message);

    QDBusConnection m_bus{QString()};
    bool m_published = false;
};

// Points the hooks at the window: its AddUrl, its queue and the tray's ShowMainWindow. The
// AddUrlList hook is left as it is.
void ConnectAutomation(TAutomation& automation, TQuillMothForm& window);

// A later start of the program: asks the copy with process id `holder` to come to the front
// through its automation object on the session bus. False when there is no session bus, the
// name belongs to another process (a copy over another program folder) or nobody has it (the
// call never starts a program), or it did not answer within `timeoutMs`.
bool ShowRunningCopy(qint64 holder, int timeoutMs);

// The command-line switches of the automation server: "REGSERVER" or "UNREGSERVER" with '/' or
// '-' in front, in any letter case, anywhere on the command line.
enum class TAutomationSwitch { None, Register, Unregister };
[[nodiscard]] TAutomationSwitch FindAutomationSwitch(const QStringList& arguments);

// The D-Bus service file that lets the bus start the program for a call to kAutoService:
// $XDG_DATA_HOME/dbus-1/services/QuillMoth.Auto.service.
[[nodiscard]] QString AutomationServiceFile();
// The file's text for the executable `program`.
[[nodiscard]] QString AutomationServiceText(const QString& program);
// Register: writes the service file for `program` and the class entries of the registry store
// (under HKEY_CLASSES_ROOT: CLSID\{class}, its LocalServer32, ProgID, TypeLib and Version keys,
// and QuillMoth.Auto with its Clsid). Unregister: removes both. False, with the reason in
// `error`, when the service file could not be written or removed; registry errors are ignored.
bool RegisterAutomation(const QString& program, QString* error = nullptr);
bool UnregisterAutomation(QString* error = nullptr);
// Only the registry entries, as every start writes them (errors ignored).
void WriteAutomationClassEntries(const QString& program);

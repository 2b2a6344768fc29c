#pragma once

#include <functional>

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class TqmClockPanel;
struct TWindowActions;

// The program's icon in the notification area (a StatusNotifierItem or an XEmbed tray, whichever
// the desktop has), its menu PopupMenuTray, and the main window's life in it: minimise and
// close hide the window into the tray, a click on the icon brings it back.
//
// The icon is on ("Active") while the setting TrayIcon or ShowChart is on: ShowChart puts the
// speed panel where the desktop shows its notification icons, so with ShowChart the icon is the
// speed panel drawn afresh each second, otherwise the program's icon. Hiding into the tray
// happens only while the icon really sits in a notification area; without one the window
// minimises to the task bar as usual, so it can always be found again.
//
// The menu borrows the window's actions (their states come from the window's action rules; the
// commands not built yet stay disabled); the speed panel shows the same menu. GUI thread only.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // At most this many characters of the tip reach the notification area.
    static constexpr int kMaxTipLength = 62;

    // `taskDialog` is the new-task dialog: while it shows, the window is neither hidden nor
    // shown from here. The icon is switched on from the settings (ApplySettings).
    TTrayIcon(QMainWindow& window, const TWindowActions& actions, TqmClockPanel& panel,
              QWidget& taskDialog);
    ~TTrayIcon() override;
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    // Shows (true) or removes (false) the icon.
    void SetActive(bool active);
    [[nodiscard]] bool Active() const { return m_active; }
    // Active := TrayIcon or ShowChart, and the icon's picture: after start-up and after the
    // options change.
    void ApplySettings();
    // The picture shown while the speed is not drawn (the program's icon to begin with).
    void SetIcon(const QIcon& icon);
    // The picture the notification area shows now.
    [[nodiscard]] QIcon CurrentIcon() const;
    // Stored cut to kMaxTipLength characters.
    void SetToolTip(const QString& tip);
    [[nodiscard]] QString ToolTip() const;
    [[nodiscard]] QMenu* Menu() const { return m_menu; }
    [[nodiscard]] QSystemTrayIcon& SystemTrayIcon() const { return *m_icon; }

    // True while the icon is shown in a notification area that the desktop really has.
    [[nodiscard]] bool InTray() const;
    // Whether a notification area exists; the platform's answer unless a test replaces it.
    std::function<bool()> TrayAvailable;

    // Shows and raises the window (true) or hides it without a task-bar button (false); does
    // nothing while the new-task dialog shows.
    void ShowMainWindow(bool visible);
    // The window was minimised: in the tray (and with the new-task dialog closed) it is hidden
    // instead, returning to its former state when shown again. True when it was hidden.
    bool WindowMinimised();
    // The program is quitting (the exit command, a signal): the window's close is real then.
    [[nodiscard]] bool Quitting() const { return m_quitting; }
    // The window's close button: the program goes on. With CloseTip on the user is told how to
    // end it and asked whether to be told again; then the window is minimised (into the tray
    // where there is one).
    void CloseRequested();
    // Draws the speed panel into the icon when ShowChart is on; the window's timer calls it
    // each second.
    void Refresh();

signals:
    // The icon was clicked (after the window was shown or hidden).
    void Clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu(const TWindowActions& actions);

    QMainWindow& m_window;
    TqmClockPanel& m_panel;
    QWidget& m_taskDialog;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QIcon m_programIcon;
    QString m_tip;
    bool m_active = false;
    bool m_quitting = false;
};

// The close button's question: the program only hides, how to end it, and whether to ask again.
[[nodiscard]] QString CloseTipText();

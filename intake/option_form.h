#pragma once

#include <array>
#include <functional>
#include <string>

#include <QDialog>
#include <QString>

class QPushButton;
class QTabWidget;
class TOptionPage;
class TOptionPageDial;
class TOptionPageMonitor;
class TOptionPageParams;
class TOptionPageProxy;
class TOptionPageTask;

// What the Options dialog asks of the rest of the program. Each one may be left unset.
struct TOptionFormHooks {
    // Runs after the capture box changed Config.EnableCatch and the capture values were saved
    // (SaveCatchSettings), before the message about restarting the browser: the place to
    // register or remove the browser integration itself.
    std::function<void(bool on)> BrowserCaptureChanged;
    // Plays a sound of the program ("Add.wav", "Stop.wav"), found where the program keeps its
    // sounds. Unset: silent.
    std::function<void(const std::string& fileName)> PlaySound;
    // Opens the system's network connection settings ("连接设置..."). Unset: the desktop's own
    // tool when one is installed (nm-connection-editor, gnome-control-center), else a beep.
    std::function<void()> OpenDialSettings;
    // Asks for the virus scanner program; an empty answer keeps the box as it is. Unset: a
    // file dialog over existing files.
    std::function<QString(QWidget* parent)> ChooseProgram;
};

// The hooks every Options dialog uses; the main window sets them once.
[[nodiscard]] TOptionFormHooks& OptionFormHooks();

// The Options dialog "选项": five pages that edit most of the settings record.
//
// The controls are filled from Config when the dialog is made. OK first checks every value of
// every page; on a bad one it shows that page, puts the focus on the control and shows the
// error message, and stores nothing. Otherwise it stores every page's values into Config at
// once, saves Config.ini in the program folder and the capture values (SaveCatchSettings),
// and closes. Cancel (or Escape, or the close button) changes nothing.
//
// The capture box "监视浏览器链接/IE工具条中拖放篮" is the exception: a change of its tick, by
// mouse or keyboard, sets Config.EnableCatch, saves the capture values, runs
// OptionFormHooks().BrowserCaptureChanged and tells the user it takes effect after the browser
// restarts, at once; that stays even when the dialog is then cancelled.
//
// Messages go through the prompter with the dialog as their parent.
class TOptionForm : public QDialog {
    Q_OBJECT
public:
    // Page indexes.
    enum TPageIndex { PageTask = 0, PageParams, PageMonitor, PageDial, PageProxy, PageCount };

    explicit TOptionForm(QWidget* parent = nullptr);
    ~TOptionForm() override;

    // Makes page `index` (0..4) the one shown; other values are ignored.
    void ShowPage(int index);
    [[nodiscard]] int CurrentPage() const;
    [[nodiscard]] TOptionPage* Page(int index) const;

    // Fills every control from Config (done by the constructor).
    void LoadFromConfig();
    // The rules of OK without closing: true when every value was stored and saved.
    [[nodiscard]] bool TryOk();

    // OK (the button, Enter) closes only when TryOk stored the values.
    void accept() override;

private:
    void BuildControls();
    void BrwClickCheckBoxChange(bool on);

    QTabWidget* m_pageControl = nullptr;
    TOptionPageTask* m_pageTask = nullptr;
    TOptionPageParams* m_pageParams = nullptr;
    TOptionPageMonitor* m_pageMonitor = nullptr;
    TOptionPageDial* m_pageDial = nullptr;
    TOptionPageProxy* m_pageProxy = nullptr;
    std::array<TOptionPage*, PageCount> m_pages{};
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

// Opens the Options dialog on page `page` (0 from the Tools menu, 4 from the new-task dialog's
// proxy button), modal to `parent`'s window only, so the drop basket keeps taking drops. True
// when OK stored the values; the caller then applies the display settings (the speed chart's
// top ChartYMax x 1024, the clock chart ShowChart, the tray icon TrayIcon).
bool RunOptionForm(QWidget* parent, int page = 0);

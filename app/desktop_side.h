#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

class QMainWindow;
class TClipboardWatcher;
class TDropForm;
class TFormAdd;
class TMainWindowUi;
class TTaskInfo;
class TTaskLists;
class TTransferMeter;
class TWindowHost;
class TqmClockPanel;

// The program's ways onto the desktop beside its window: the options dialog, the drop basket
// and the speed panel as targets for links, links and texts copied in other programs, and the
// countdown to power-off or hang-up when the queue is done (after every job file and
// Config.ini are saved).
class TDesktopSide : public QObject {
    Q_OBJECT
public:
    TDesktopSide(QMainWindow& window, TMainWindowUi& ui, TWindowHost& host, TTaskLists& lists,
                 TFormAdd& dialog, TqmClockPanel& clock, TTransferMeter& meter);
    ~TDesktopSide() override;

    // Set by the window before the first event: a link arriving from outside (mode 0 of the
    // window's AddUrl); an edit of the comment pane to keep before a save; the selected queued
    // task's comment changed (its row and the details show it again); the action states are
    // due.
    std::function<bool(const QString& url, const QString& title)> AddUrl;
    std::function<void()> CommitComment;
    std::function<void(TTaskInfo* task)> CommentChanged;
    std::function<void()> Changed;

    [[nodiscard]] TDropForm& Basket() { return *m_basket; }
    [[nodiscard]] TClipboardWatcher& Clipboard() { return *m_clipboard; }

    // Every job file and Config.ini on disk.
    void SaveAll();

private:
    void WireOptions();
    void WireBasket();
    void WireClipboard();
    void WireQueueEnd();

    QMainWindow& m_window;
    TMainWindowUi& m_ui;
    TWindowHost& m_host;
    TTaskLists& m_lists;
    TFormAdd& m_dialog;
    TqmClockPanel& m_clock;
    TTransferMeter& m_meter;
    // A window of its own (it stays when the main window hides).
    std::unique_ptr<TDropForm> m_basket;
    TClipboardWatcher* m_clipboard = nullptr;
};

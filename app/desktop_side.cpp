#include "app/desktop_side.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMimeData>
#include <QTimer>

#include "app/clipboard_watcher.h"
#include "app/run_off_countdown.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"
#include "app/window_host.h"
#include "app/window_layout.h"
#include "controls/clock_panel.h"
#include "controls/prompter.h"
#include "engine/transfer_meter.h"
#include "intake/add_form.h"
#include "intake/drop_basket.h"
#include "intake/option_form.h"
#include "intake/url_drop_target.h"
#include "settings/config.h"

TDesktopSide::TDesktopSide(QMainWindow& window, TMainWindowUi& ui, TWindowHost& host,
                           TTaskLists& lists, TFormAdd& dialog, TqmClockPanel& clock,
                           TTransferMeter& meter)
    : QObject(&window), m_window(window), m_ui(ui), m_host(host), m_lists(lists),
      m_dialog(dialog), m_clock(clock), m_meter(meter)
{
    WireOptions();
    WireBasket();
    WireClipboard();
    WireQueueEnd();
}

TDesktopSide::~TDesktopSide() = default;

void TDesktopSide::WireOptions()
{
    OptionFormHooks().PlaySound = [this](const std::string& name) { m_host.PlaySound(name); };
    connect(m_ui.Action("ToolsOptionAction"), &QAction::triggered, this, [this] {
        if (!RunOptionForm(&m_window))
            return;
        m_meter.LimitSpeed = Config.LimitSpeed;
        m_meter.MaxSpeed = Config.MaxSpeed;
        m_meter.AutoSaveBytes = std::int64_t(Config.AutoSave) * 1024;
        if (Changed)
            Changed();
    });
}

void TDesktopSide::WireBasket()
{
    const auto add = [this](const QString& url, const QString& title) {
        return AddUrl && AddUrl(url, title);
    };
    m_basket = std::make_unique<TDropForm>();
    m_basket->SetAddUrl(add);
    m_basket->SetOnShowMainWindow([this] {
        m_window.showNormal();
        m_window.raise();
        m_window.activateWindow();
    });
    QAction* basket = m_ui.Action("ToolsDropFormAction");
    connect(basket, &QAction::triggered, this, [this, basket] {
        m_basket->SetBasketVisible(!m_basket->isVisible());
        basket->setChecked(m_basket->isVisible());
    });
    m_host.SpeedShown = [this](std::int64_t bytesPerSecond, int tasks) {
        m_basket->ShowBasketSpeed(bytesPerSecond, tasks);
    };
    // A link dropped on the speed panel.
    new TDropURLTarget(&m_clock, [add](const QString& url, const QString& title) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        (void)add(url, title);
        QApplication::restoreOverrideCursor();
    });
}

void TDesktopSide::WireClipboard()
{
    m_clipboard = new TClipboardWatcher(m_dialog, nullptr, this);
    m_clipboard->ReadLink = [](const QMimeData* data, QString& url, QString& title) {
        return PasteFromMimeData(data, url, title);
    };
    m_clipboard->AddUrl = [this](const QString& url, const QString& title) {
        return AddUrl && AddUrl(url, title);
    };
    m_clipboard->SelectedTask = [this] { return m_ui.ListViewDown->CurrentTask(); };
    m_clipboard->CommentChanged = [this](TTaskInfo* task) {
        if (CommentChanged)
            CommentChanged(task);
    };
    m_clipboard->DialogInFront = [this] { return m_dialog.isActiveWindow(); };
}

void TDesktopSide::WireQueueEnd()
{
    QAction* shutDown = m_ui.Action("ToolsShutDownAction");
    connect(shutDown, &QAction::toggled, this, [this](bool on) {
        if (on)
            ShowMessage(&m_window, QStringLiteral("QuillMoth"),
                        QStringLiteral("为确保下载完成后关机成功，建议现在关闭其它应用程序"),
                        TPromptIcon::Information);
    });
    // Out of the scheduler's notice first: the countdown waits in an event loop of its own.
    m_host.QueueFinished = [this, shutDown] {
        QTimer::singleShot(0, this, [this, shutDown] {
            RunOffAfterQueue(&m_window, shutDown->isChecked(), Config.AutoHangUp,
                             [this] { SaveAll(); });
        });
    };
}

void TDesktopSide::SaveAll()
{
    if (CommitComment)
        CommitComment();
    m_lists.Save(m_lists.Queue);
    m_lists.Save(m_lists.Completed);
    (void)m_lists.Saver.WaitIdle(std::chrono::seconds(30));
    std::string why;
    (void)SaveConfig(m_lists.ProgramFolder + "Config.ini", &why);
}

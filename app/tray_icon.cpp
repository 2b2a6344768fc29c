#include "app/tray_icon.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/single_instance.h"
#include "app/window_actions.h"
#include "controls/clock_panel.h"
#include "controls/prompter.h"
#include "controls/status_icons.h"
#include "settings/config.h"

namespace {

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

const QString kTitle = QStringLiteral("QuillMoth");

// The tray menu after its first item, in order; nullptr is a separator.
const char* const kMenuItems[] = {
    "TaskStopAllAction",
    nullptr,
    "ToolsOptionAction",
    "ToolsDefaultPathAction",
    "ToolsDropFormAction",
    "ToolsAutoHangUpAction",
    "ToolsLimitSpeedAction",
    "ToolsDownNowAction",
    "ToolsQuickAddAction",
    nullptr,
    "ToolsDisplayDigitalAction",
    "ToolsDisplayChartAction",
    "ToolsDisplayChart2Action",
    "ToolsDisplaySysTimeAction",
    "ToolsDateTimeAction",
    nullptr,
    "FileExitAction",
};

}  // namespace

QString CloseTipText()
{
    // A close button cannot be right-clicked here: the text points to the exit command.
    return U("当前只是隐藏程序，要退出请用\"退出\"命令\r\r下次还显示这提示吗？");
}

TTrayIcon::TTrayIcon(QMainWindow& window, const TWindowActions& actions, TqmClockPanel& panel,
                     QWidget& taskDialog)
    : QObject(&window), TrayAvailable(&QSystemTrayIcon::isSystemTrayAvailable), m_window(window),
      m_panel(panel), m_taskDialog(taskDialog), m_programIcon(ProgramIcon())
{
    m_icon = new QSystemTrayIcon(m_programIcon, this);
    m_icon->setObjectName(QStringLiteral("TrayIcon"));
    SetToolTip(kTitle);
    BuildMenu(actions);
    m_icon->setContextMenu(m_menu);
    // A double click is two clicks here; only the first shows or hides the window.
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::Trigger)
                    return;
                ShowMainWindow(!m_window.isVisible());
                emit Clicked();
            });
    connect(&m_panel, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_menu->popup(m_panel.mapToGlobal(at)); });
    // A new display style shows at once (the speed panel has taken it by then).
    for (QAction* style : actions.ChartTypeGroup->actions())
        connect(style, &QAction::triggered, this, [this] { Refresh(); });
    ApplySettings();
    // Qt asks every window to close before the program quits: those requests are let through.
    QCoreApplication::instance()->installEventFilter(this);
}

TTrayIcon::~TTrayIcon()
{
    m_icon->setContextMenu(nullptr);
    m_icon->hide();
}

void TTrayIcon::BuildMenu(const TWindowActions& actions)
{
    m_menu = new QMenu(&m_window);
    m_menu->setObjectName(QStringLiteral("PopupMenuTray"));
    // The add command under the menu's own caption, enabled as the command is.
    QAction* add = actions.Action("TaskAddAction");
    auto* trayAdd = new QAction(U("添加..."), m_menu);
    trayAdd->setObjectName(QStringLiteral("TrayAddAction"));
    trayAdd->setEnabled(add->isEnabled());
    connect(add, &QAction::enabledChanged, trayAdd, &QAction::setEnabled);
    connect(trayAdd, &QAction::triggered, add, &QAction::trigger);
    m_menu->addAction(trayAdd);
    for (const char* name : kMenuItems) {
        if (name == nullptr)
            m_menu->addSeparator();
        else
            m_menu->addAction(actions.Action(name));
    }
    m_menu->setDefaultAction(actions.Action("ToolsDateTimeAction"));
}

void TTrayIcon::SetActive(bool active)
{
    m_active = active;
    if (active) {
        m_icon->setIcon(CurrentIcon());
        m_icon->show();
    } else {
        m_icon->hide();
    }
}

void TTrayIcon::ApplySettings()
{
    SetActive(Config.TrayIcon || Config.ShowChart);
}

void TTrayIcon::SetIcon(const QIcon& icon)
{
    m_programIcon = icon;
    if (m_active)
        m_icon->setIcon(CurrentIcon());
}

QIcon TTrayIcon::CurrentIcon() const
{
    if (!Config.ShowChart)
        return m_programIcon;
    return QIcon(m_panel.grab());
}

void TTrayIcon::SetToolTip(const QString& tip)
{
    m_tip = tip.left(kMaxTipLength);
    // A character outside the BMP is not cut in half.
    if (m_tip.size() == kMaxTipLength && m_tip.back().isHighSurrogate())
        m_tip.chop(1);
    m_icon->setToolTip(m_tip);
}

QString TTrayIcon::ToolTip() const
{
    return m_tip;
}

bool TTrayIcon::InTray() const
{
    return m_active && m_icon->isVisible() && TrayAvailable && TrayAvailable();
}

void TTrayIcon::ShowMainWindow(bool visible)
{
    if (m_taskDialog.isVisible())
        return;
    if (visible)
        RaiseWindow(&m_window);
    else
        m_window.hide();
}

bool TTrayIcon::WindowMinimised()
{
    if (!InTray() || m_taskDialog.isVisible() || !m_window.isVisible())
        return false;
    // Hidden once the window system has finished minimising; shown again, it comes back in the
    // state it had (normal or maximised).
    QTimer::singleShot(0, &m_window, [this] {
        if (!m_window.isMinimized() || m_taskDialog.isVisible())
            return;
        m_window.hide();
        m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    });
    return true;
}

void TTrayIcon::CloseRequested()
{
    if (Config.CloseTip)
        Config.CloseTip = AskYes(&m_window, kTitle, CloseTipText(), TPromptIcon::Question);
    if (InTray() && !m_taskDialog.isVisible())
        m_window.hide();
    else
        m_window.showMinimized();
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
        m_quitting = true;
    return QObject::eventFilter(watched, event);
}

void TTrayIcon::Refresh()
{
    if (m_active && Config.ShowChart)
        m_icon->setIcon(CurrentIcon());
}

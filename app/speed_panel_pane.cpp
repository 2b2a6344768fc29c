/*
 * Places a speed panel in one row with the window's menu bar, styles it from the settings, and
 * keeps its display style in step with the chart-type menu items. The constructor moves the menu
 * bar into a new row widget that becomes the window's menu widget, so the bar and the panel share
 * one horizontal layout. A click on the panel brings the window back up. The pane is a child of
 * the window and lives as long as it does.
 */
#include "app/speed_panel_pane.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>

#include "app/window_actions.h"
#include "controls/clock_panel.h"
#include "settings/config.h"

TSpeedPanelPane::TSpeedPanelPane(QMainWindow* window, const TWindowActions& actions)
    : QObject(window)
{
    QMenuBar* bar = window->menuBar();
    auto* row = new QWidget(window);
    row->setObjectName(QStringLiteral("MenuRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 2, 0);
    layout->setSpacing(0);
    m_panel = new TqmClockPanel(row);
    m_panel->setObjectName(QStringLiteral("ClockPanel"));
    m_panel->setFixedSize(64, 18);
    m_panel->SetBWidth(3);
    m_panel->SetBHeight(14);
    m_panel->SetBSpace(1);
    m_panel->SetBChart2Lines(35);
    // ChartType is clamped to 0..3 before the cast, so a stored value of 5 shows style 3 and -1
    // shows style 0.
    m_panel->SetDisplay(static_cast<TqmClockPanel::TDisplay>(std::clamp(Config.ChartType, 0, 3)));
    // ChartYMax is in units of 1024: a setting of 8 gives 8192. Zero or a negative setting falls
    // back to 6144.
    m_panel->SetBMaxSpeed(Config.ChartYMax > 0 ? Config.ChartYMax * 1024 : 6144);
    // The bar gets stretch 1 and fills the row, while the panel keeps its fixed 64 by 18 size at
    // the right end.
    layout->addWidget(bar, 1);
    layout->addWidget(m_panel, 0, Qt::AlignVCenter);
    window->setMenuWidget(row);
    (void)ShowInTaskbarClock(m_panel, Config.ShowChart);
    connect(m_panel, &TqmClockPanel::Clicked, window, [window] {
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
    });

    // Each item's data is its display style. A triggered item stores that style in Config and
    // shows it on the panel at once.
    for (QAction* item : actions.ChartTypeGroup->actions()) {
        item->setChecked(item->data().toInt() == Config.ChartType);
        connect(item, &QAction::triggered, this, [this, item] {
            Config.ChartType = item->data().toInt();
            m_panel->SetDisplay(static_cast<TqmClockPanel::TDisplay>(Config.ChartType));
        });
    }
}

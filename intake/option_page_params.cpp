/*
 * Builds the parameters page: one group holding the tray-icon and speed-chart check boxes. Load
 * and Save copy TrayIcon and ShowChart directly, and there is nothing to check.
 */
#include "intake/option_page_params.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "settings/config.h"

TOptionPageParams::TOptionPageParams(QWidget* parent)
    : TOptionPage(QStringLiteral("参数"), "TabSheetParams", parent)
{
    auto* root = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("配置参数"), this);
    group->setObjectName(QStringLiteral("GroupBoxParams"));
    group->setAccessibleName(QStringLiteral("配置参数"));
    root->addWidget(group);
    // The stretch keeps the group at the top of the page instead of spreading it over the whole
    // height.
    root->addStretch(1);
    auto* boxes = new QVBoxLayout(group);
    m_trayIcon = MakeOptionCheckBox(group, "CheckBoxTray", QStringLiteral("显示图标在系统托盘上"));
    m_showChart =
        MakeOptionCheckBox(group, "CheckBoxChart", QStringLiteral("显示速度图在系统时间上"));
    boxes->addWidget(m_trayIcon);
    boxes->addWidget(m_showChart);
}

void TOptionPageParams::Load(const TConfig& config)
{
    m_trayIcon->setChecked(config.TrayIcon);
    m_showChart->setChecked(config.ShowChart);
}

void TOptionPageParams::Save(TConfig& config) const
{
    config.TrayIcon = m_trayIcon->isChecked();
    config.ShowChart = m_showChart->isChecked();
}

/*
 * Ties the options menu's checkable actions to TConfig flags: each starts with its flag's value,
 * and each toggle writes the flag back. The speed limit action also updates the transfer meter and
 * its caption. QuickAdd and DownNow are re-read whenever the task dialog finishes.
 */
#include "app/setting_toggles.h"

#include <QAction>
#include <QDialog>

#include "app/window_actions.h"
#include "engine/transfer_meter.h"
#include "settings/config.h"

namespace {

// A number with one decimal and grouped thousands: 3.0, 1,234.5.
QString OneDecimal(double value)
{
    QString text = QString::number(value, 'f', 1);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const qsizetype digitsStart = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Commas go in every three digits left of the dot, never before the first digit or a minus
    // sign. Example: "-1234.5" has its dot at 5, so one comma goes in at 2, giving "-1,234.5".
    for (qsizetype i = dot - 3; i > digitsStart; i -= 3)
        text.insert(i, QLatin1Char(','));
    return text;
}

}  // namespace

TSettingToggles::TSettingToggles(const TWindowActions& actions, TTransferMeter& meter,
                                 QDialog& taskDialog, QObject* parent)
    : QObject(parent), m_actions(actions)
{
    // A pointer to member lets one lambda bind each action to its own Config field.
    const auto toggle = [this](const char* name, bool TConfig::*setting) {
        QAction* action = m_actions.Action(name);
        action->setChecked(Config.*setting);
        connect(action, &QAction::toggled, this, [setting](bool on) { Config.*setting = on; });
    };
    toggle("ToolsQuickAddAction", &TConfig::QuickAdd);
    toggle("ToolsDownNowAction", &TConfig::DownNow);
    toggle("ToolsUseClipBoardAction", &TConfig::UseClipBoard);
    toggle("ToolsAutoHangUpAction", &TConfig::AutoHangUp);

    QAction* limit = m_actions.Action("ToolsLimitSpeedAction");
    limit->setChecked(Config.LimitSpeed);
    // The meter is captured by reference, so it must outlive this object.
    connect(limit, &QAction::toggled, this, [this, &meter](bool on) {
        Config.LimitSpeed = on;
        meter.LimitSpeed = on;
        ShowSpeedLimit();
    });
    ShowSpeedLimit();

    // setChecked emits toggled, which writes the same value back into Config.
    connect(&taskDialog, &QDialog::finished, this, [this] {
        m_actions.Action("ToolsQuickAddAction")->setChecked(Config.QuickAdd);
        m_actions.Action("ToolsDownNowAction")->setChecked(Config.DownNow);
    });
}

void TSettingToggles::ShowSpeedLimit()
{
    // MaxSpeed is shown in units of 1024: 3072 reads as "3.0".
    m_actions.Action("ToolsLimitSpeedAction")
        ->setText(QStringLiteral("速度限制(&S) %1K").arg(OneDecimal(Config.MaxSpeed / 1024.0)));
}

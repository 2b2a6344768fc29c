#pragma once

#include <QObject>

class QDialog;
class TTransferMeter;
struct TWindowActions;

// The checkable items of the options menu that switch a setting on and off: quick add, start at
// once, clipboard watch, hang up when done, and the speed limit (its caption shows the limit's
// value; switching it reaches the transfer meter at once). The task dialog writes some of these
// settings itself: the check marks follow when it closes.
class TSettingToggles : public QObject {
    Q_OBJECT
public:
    TSettingToggles(const TWindowActions& actions, TTransferMeter& meter, QDialog& taskDialog,
                    QObject* parent);

private:
    void ShowSpeedLimit();

    const TWindowActions& m_actions;
};

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "intake/option_page_base.h"
#include "settings/config.h"

class QCheckBox;
class QComboBox;

// Page " 任务", group "任务参数": how many tasks run, errors per connection, the time-out, the
// auto-save amount, the chart's top, the sounds, the fastest-address choice, the speed limit
// and the HTTP user agent.
//
// The number boxes must hold integers (MaxTasks, MaxErrors, TimeOut and AutoSave with blanks
// around them allowed, MaxSpeed and ChartYMax without); a value of 0 or below is taken as "keep
// the old one"; a value above what the settings store keeps at its next load is refused as
// well, so that nothing OK accepts is silently replaced at the next start.
class TOptionPageTask : public TOptionPage {
    Q_OBJECT
public:
    explicit TOptionPageTask(QWidget* parent = nullptr);

    void Load(const TConfig& config) override;
    [[nodiscard]] TProblem Check() const override;
    void Save(TConfig& config) const override;

    // Ticking a sound box plays its sound, by this function (file name only); unset, silent.
    std::function<void(const std::string& fileName)> PlaySound;

private:
    struct TNumberBox {
        QComboBox* Box;
        int TConfig::*Field;
        bool Trim;
        int Max;
    };
    [[nodiscard]] std::vector<TNumberBox> NumberBoxes() const;

    QComboBox* m_maxTasks = nullptr;
    QComboBox* m_maxErrors = nullptr;
    QComboBox* m_timeOut = nullptr;
    QComboBox* m_autoSave = nullptr;
    QComboBox* m_chartMax = nullptr;
    QCheckBox* m_soundAdd = nullptr;
    QCheckBox* m_finishSound = nullptr;
    QCheckBox* m_speedOptimize = nullptr;
    QCheckBox* m_limitSpeed = nullptr;
    QComboBox* m_maxSpeed = nullptr;
    QComboBox* m_httpAgent = nullptr;
};

#pragma once

#include "intake/option_page_base.h"

class QCheckBox;

// Page "参数", group "配置参数": the tray icon and the small speed chart beside the clock.
class TOptionPageParams : public TOptionPage {
    Q_OBJECT
public:
    explicit TOptionPageParams(QWidget* parent = nullptr);

    void Load(const TConfig& config) override;
    [[nodiscard]] TProblem Check() const override { return {}; }
    void Save(TConfig& config) const override;

private:
    QCheckBox* m_trayIcon = nullptr;
    QCheckBox* m_showChart = nullptr;
};

#pragma once

#include <functional>

#include "intake/option_page_base.h"

class QCheckBox;
class QComboBox;
class QPushButton;

// Page " 拨号", group "拨号连接": hang up when all downloads are done, dial with the system's
// settings, the dial attempts (kept, never shown) and a button that opens the system's
// connection settings.
class TOptionPageDial : public TOptionPage {
    Q_OBJECT
public:
    explicit TOptionPageDial(QWidget* parent = nullptr);

    void Load(const TConfig& config) override;
    [[nodiscard]] TProblem Check() const override { return {}; }
    // DialRetry is 3 when its box holds no number the settings store keeps (1..1000).
    void Save(TConfig& config) const override;

    // Run by "连接设置...".
    std::function<void()> OpenDialSettings;

private:
    QCheckBox* m_autoHangUp = nullptr;
    QCheckBox* m_useAutoDial = nullptr;
    QComboBox* m_dialRetry = nullptr;
    QPushButton* m_dialSetup = nullptr;
};

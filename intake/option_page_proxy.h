#pragma once

#include <array>

#include "intake/option_page_base.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// Page " 代理": the HTTP proxy and the FTP proxy (host, port, user, password) and the kind of
// FTP proxy. Each proxy's boxes are enabled exactly when its check box is ticked; choosing
// "通过HTTP代理" while the FTP proxy is on turns the HTTP proxy on too.
//
// A port must be an integer from 1 to 65535. The port of a proxy that is switched off is not
// checked: a bad value there is dropped and the stored port stays.
class TOptionPageProxy : public TOptionPage {
    Q_OBJECT
public:
    explicit TOptionPageProxy(QWidget* parent = nullptr);

    void Load(const TConfig& config) override;
    [[nodiscard]] TProblem Check() const override;
    void Save(TConfig& config) const override;

private:
    struct TProxyBoxes {
        QCheckBox* Check = nullptr;
        QLineEdit* Host = nullptr;
        QLineEdit* Port = nullptr;
        QLineEdit* UserName = nullptr;
        QLineEdit* Password = nullptr;
        std::array<QLabel*, 4> Labels{};
    };

    void BuildProxy(TProxyBoxes& boxes, const char* prefix, const QString& caption,
                    const QString& name);
    void HttpCheckBoxClick();
    void FtpCheckBoxClick();
    void FtpProxyTypeRadioGroupClick(int index);
    static void EnableBoxes(const TProxyBoxes& boxes);
    // Whether the port box of `boxes` holds a port; `port` gets it.
    [[nodiscard]] static bool ReadPort(const TProxyBoxes& boxes, int& port);

    TProxyBoxes m_http;
    TProxyBoxes m_ftp;
    QGroupBox* m_ftpTypeGroup = nullptr;
    QButtonGroup* m_ftpTypes = nullptr;
};

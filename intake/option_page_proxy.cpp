/*
 * Builds the proxy page: two sets of host, port, user and password boxes, one per proxy, side by
 * side, and a group of five FTP proxy kinds. Each proxy's check box enables or disables its boxes
 * and labels. The FTP check box also gates the kind group, and picking the through-HTTP kind turns
 * the HTTP proxy on. Check validates only the ports of ticked proxies; Save stores a port only
 * when it parses and keeps the stored one otherwise.
 */
#include "intake/option_page_proxy.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "settings/config.h"

namespace {

// Maximum lengths for the edit boxes; five characters fit any port up to 65535.
constexpr int kHostChars = 128;
constexpr int kPortChars = 5;
constexpr int kUserNameChars = 32;
constexpr int kPasswordChars = 64;
// Id of the "通过HTTP代理" radio, the fifth entry in the kinds list the constructor builds.
constexpr int kFtpThroughHttp = 4;
constexpr int kMaxPort = 65535;

QString FromUtf8(const std::string& text)
{
    // QString::fromStdString reads the bytes as UTF-8.
    return QString::fromStdString(text);
}

std::string Trimmed(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

}  // namespace

TOptionPageProxy::TOptionPageProxy(QWidget* parent)
    : TOptionPage(QStringLiteral(" 代理"), "TabSheetProxy", parent)
{
    auto* root = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    root->addLayout(grid);
    BuildProxy(m_http, "Http", QStringLiteral("使用HTTP代理"), QStringLiteral("HTTP代理"));
    BuildProxy(m_ftp, "Ftp", QStringLiteral("使用FTP代理"), QStringLiteral("FTP代理"));
    // The two proxies side by side, their boxes in rows under their check boxes.
    int column = 0;
    // HTTP takes columns 0 and 1 and FTP columns 2 and 3. Row 0 holds the check box across both
    // columns, and rows 1 to 4 hold the label and box pairs, so Labels must keep the order host,
    // port, user, password.
    for (const TProxyBoxes* boxes : {&m_http, &m_ftp}) {
        grid->addWidget(boxes->Check, 0, column, 1, 2);
        const std::array<QLineEdit*, 4> edits = {boxes->Host, boxes->Port, boxes->UserName,
                                                 boxes->Password};
        for (size_t i = 0; i < edits.size(); ++i) {
            grid->addWidget(boxes->Labels[i], static_cast<int>(i) + 1, column);
            grid->addWidget(edits[i], static_cast<int>(i) + 1, column + 1);
        }
        grid->setColumnStretch(column + 1, 1);
        column += 2;
    }
    connect(m_http.Check, &QCheckBox::toggled, this, &TOptionPageProxy::HttpCheckBoxClick);
    connect(m_ftp.Check, &QCheckBox::toggled, this, &TOptionPageProxy::FtpCheckBoxClick);

    m_ftpTypeGroup = new QGroupBox(QStringLiteral("使用类型"), this);
    m_ftpTypeGroup->setObjectName(QStringLiteral("FtpProxyTypeRadioGroup"));
    m_ftpTypeGroup->setAccessibleName(QStringLiteral("使用类型"));
    auto* types = new QGridLayout(m_ftpTypeGroup);
    m_ftpTypes = new QButtonGroup(this);
    const QString items[] = {QStringLiteral("USER user@host"), QStringLiteral("OPEN host"),
                             QStringLiteral("SITE host"), QStringLiteral("SITE user@host"),
                             QStringLiteral("通过HTTP代理")};
    for (int i = 0; i < 5; ++i) {
        auto* radio = new QRadioButton(items[i], m_ftpTypeGroup);
        radio->setObjectName(QStringLiteral("FtpProxyType%1").arg(i));
        radio->setAccessibleName(items[i]);
        m_ftpTypes->addButton(radio, i);
        // Two radios per row: ids 0 to 4 land at rows 0, 0, 1, 1, 2 and columns 0, 1, 0, 1, 0.
        types->addWidget(radio, i / 2, i % 2);
    }
    // idClicked is sent for user clicks only, so Load's setChecked on a radio does not trigger the
    // HTTP switch.
    connect(m_ftpTypes, &QButtonGroup::idClicked, this,
            &TOptionPageProxy::FtpProxyTypeRadioGroupClick);
    root->addWidget(m_ftpTypeGroup);
    root->addStretch(1);
}

void TOptionPageProxy::BuildProxy(TProxyBoxes& boxes, const char* prefix, const QString& caption,
                                  const QString& name)
{
    // With prefix "Http", objectName("HostEdit") gives "HttpHostEdit"; the temporary string lives
    // until the helper call returns.
    const auto objectName = [prefix](const char* part) { return (std::string(prefix) + part); };
    boxes.Check = MakeOptionCheckBox(this, objectName("CheckBox").c_str(), caption);
    boxes.Host = MakeOptionEdit(this, objectName("HostEdit").c_str(), name + QStringLiteral("主机"),
                                kHostChars);
    boxes.Port = MakeOptionEdit(this, objectName("PortEdit").c_str(), name + QStringLiteral("端口"),
                                kPortChars);
    boxes.UserName = MakeOptionEdit(this, objectName("UserNameEdit").c_str(),
                                    name + QStringLiteral("用户"), kUserNameChars);
    boxes.Password = MakeOptionEdit(this, objectName("PasswordEdit").c_str(),
                                    name + QStringLiteral("密码"), kPasswordChars);
    boxes.Password->setEchoMode(QLineEdit::Password);
    // MakeOptionLabel names these labels "主机" and so on; the loop below prefixes the proxy name,
    // giving "HTTP代理主机".
    boxes.Labels = {MakeOptionLabel(this, QStringLiteral("主机："), boxes.Host),
                    MakeOptionLabel(this, QStringLiteral("端口："), boxes.Port),
                    MakeOptionLabel(this, QStringLiteral("用户："), boxes.UserName),
                    MakeOptionLabel(this, QStringLiteral("密码："), boxes.Password)};
    // The labels are read together with their proxy's boxes.
    for (QLabel* label : boxes.Labels)
        label->setAccessibleName(name + label->accessibleName());
}

void TOptionPageProxy::EnableBoxes(const TProxyBoxes& boxes)
{
    const bool on = boxes.Check->isChecked();
    for (QWidget* widget :
         {static_cast<QWidget*>(boxes.Host), static_cast<QWidget*>(boxes.Port),
          static_cast<QWidget*>(boxes.UserName), static_cast<QWidget*>(boxes.Password)})
        widget->setEnabled(on);
    for (QLabel* label : boxes.Labels)
        label->setEnabled(on);
}

void TOptionPageProxy::HttpCheckBoxClick()
{
    EnableBoxes(m_http);
}

void TOptionPageProxy::FtpCheckBoxClick()
{
    EnableBoxes(m_ftp);
    // The kind group follows the FTP check box only, never the HTTP one.
    m_ftpTypeGroup->setEnabled(m_ftp.Check->isChecked());
}

void TOptionPageProxy::FtpProxyTypeRadioGroupClick(int index)
{
    // Ticking the HTTP box fires toggled, which runs HttpCheckBoxClick and enables its boxes; if
    // the box is already ticked, nothing changes.
    if (m_ftp.Check->isChecked() && index == kFtpThroughHttp)
        m_http.Check->setChecked(true);
}

void TOptionPageProxy::Load(const TConfig& config)
{
    m_http.Check->setChecked(config.HttpCheck);
    m_http.Host->setText(FromUtf8(config.HttpHost));
    m_http.Port->setText(QString::number(config.HttpPort));
    m_http.UserName->setText(FromUtf8(config.HttpUserName));
    m_http.Password->setText(FromUtf8(config.HttpPassword));
    m_ftp.Check->setChecked(config.FtpCheck);
    m_ftp.Host->setText(FromUtf8(config.FtpHost));
    m_ftp.Port->setText(QString::number(config.FtpPort));
    m_ftp.UserName->setText(FromUtf8(config.FtpUserName));
    m_ftp.Password->setText(FromUtf8(config.FtpPassword));
    // An id outside 0 to 4 has no button, and the previous selection stays.
    if (QAbstractButton* type = m_ftpTypes->button(config.FtpProxyType))
        type->setChecked(true);
    // setChecked emits toggled only on a change, so the enabled states are set here explicitly to
    // match the loaded check boxes.
    HttpCheckBoxClick();
    FtpCheckBoxClick();
}

bool TOptionPageProxy::ReadPort(const TProxyBoxes& boxes, int& port)
{
    // Trimmed text is parsed: " 8080 " gives 8080, while "0", "65536" or an empty box all fail.
    return ParseOptionInt(boxes.Port->text(), true, port) && port >= 1 && port <= kMaxPort;
}

TOptionPage::TProblem TOptionPageProxy::Check() const
{
    // HTTP is checked before FTP, and only the first bad port is reported.
    for (const TProxyBoxes* boxes : {&m_http, &m_ftp}) {
        int port = 0;
        if (boxes->Check->isChecked() && !ReadPort(*boxes, port))
            return {boxes->Port, kBadPortMessage};
    }
    return {};
}

void TOptionPageProxy::Save(TConfig& config) const
{
    int port = 0;
    // An unusable port, possible here only for a proxy that is off, is dropped and the stored port
    // stays.
    if (ReadPort(m_http, port))
        config.HttpPort = port;
    if (ReadPort(m_ftp, port))
        config.FtpPort = port;
    // checkedId is -1 when no radio is checked, and the stored kind then stays.
    if (m_ftpTypes->checkedId() >= 0)
        config.FtpProxyType = m_ftpTypes->checkedId();
    config.HttpCheck = m_http.Check->isChecked();
    config.HttpHost = Trimmed(m_http.Host);
    config.HttpUserName = Trimmed(m_http.UserName);
    config.HttpPassword = Trimmed(m_http.Password);
    config.FtpCheck = m_ftp.Check->isChecked();
    config.FtpHost = m_ftp.Host->text().toStdString();
    config.FtpUserName = Trimmed(m_ftp.UserName);
    config.FtpPassword = Trimmed(m_ftp.Password);
}

/*
 * Builds the dial page: one group with two check boxes, a hidden editable box for the dial retry
 * count, and a button that hands off to OpenDialSettings. Load and Save copy AutoHangUp,
 * UseAutoDial and DialRetry. Check never finds a problem, so Save alone keeps DialRetry in range.
 */
#include "intake/option_page_dial.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/config.h"

namespace {

// The value Save stores when the retry box holds no usable number.
constexpr int kDialRetryWhenNoNumber = 3;
constexpr int kDialRetryLimit = 1000;

}  // namespace

TOptionPageDial::TOptionPageDial(QWidget* parent)
    : TOptionPage(QStringLiteral(" 拨号"), "TabSheetDial", parent)
{
    auto* root = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("拨号连接"), this);
    group->setObjectName(QStringLiteral("GroupBoxDial"));
    group->setAccessibleName(QStringLiteral("拨号连接"));
    root->addWidget(group);
    root->addStretch(1);
    auto* boxes = new QVBoxLayout(group);

    m_autoHangUp =
        MakeOptionCheckBox(group, "AutoHangUpCheckBox", QStringLiteral("所有的下载完成后自动挂断"));
    m_useAutoDial = MakeOptionCheckBox(group, "UseAutoDialCheckBox",
                                       QStringLiteral("使用系统设置进行拨号连接"));
    QStringList retries;
    for (const int count : {1, 3, 5, 8, 10, 99})
        retries << QString::number(count);
    m_dialRetry =
        MakeOptionComboBox(group, "DialRetryComboBox", QStringLiteral("拨号重试次数"), retries);
    // The box is never on screen yet still carries the loaded value, so Save writes back what Load
    // put in unless it is out of range.
    m_dialRetry->hide();
    m_dialSetup = new QPushButton(QStringLiteral("连接设置..."), group);
    m_dialSetup->setObjectName(QStringLiteral("DialSetupButton"));
    m_dialSetup->setAccessibleName(QStringLiteral("连接设置..."));
    m_dialSetup->setAutoDefault(false);
    // With no callback set, the button does nothing.
    connect(m_dialSetup, &QPushButton::clicked, this, [this] {
        if (OpenDialSettings)
            OpenDialSettings();
    });

    boxes->addWidget(m_autoHangUp);
    boxes->addWidget(m_useAutoDial);
    boxes->addWidget(m_dialRetry);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_dialSetup);
    buttonRow->addStretch(1);
    boxes->addLayout(buttonRow);
}

void TOptionPageDial::Load(const TConfig& config)
{
    m_autoHangUp->setChecked(config.AutoHangUp);
    m_useAutoDial->setChecked(config.UseAutoDial);
    m_dialRetry->setEditText(QString::number(config.DialRetry));
}

void TOptionPageDial::Save(TConfig& config) const
{
    config.AutoHangUp = m_autoHangUp->isChecked();
    config.UseAutoDial = m_useAutoDial->isChecked();
    int retry = 0;
    // Trimmed text is parsed, so " 5 " gives 5, while "0", "1001" or "abc" all give 3.
    if (!ParseOptionInt(m_dialRetry->currentText(), true, retry) || retry < 1 ||
        retry > kDialRetryLimit)
        retry = kDialRetryWhenNoNumber;
    config.DialRetry = retry;
}

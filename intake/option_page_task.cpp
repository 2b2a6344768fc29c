/*
 * Builds the task page: five number boxes with preset values, three check boxes for sounds and
 * address choice, the speed limit with its box, and the HTTP user agent. NumberBoxes is a table
 * that ties each number box to its settings field, to whether blanks may surround its text and to
 * its largest value, so Load, Check and Save walk the same list. Check refuses text that is no
 * integer or exceeds the limit; Save writes only values above zero. Ticking either sound box calls
 * PlaySound with its file name.
 */
#include "intake/option_page_task.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "settings/config.h"

namespace {

// The largest values the settings store keeps when it reads Config.ini.
constexpr int kMaxTasksLimit = 1000;
constexpr int kMaxErrorsLimit = 1000000;
constexpr int kTimeOutLimit = 86400;     // a day in seconds
constexpr int kAutoSaveLimit = 2097152;  // KB of a 2 GiB file
constexpr int kMaxSpeedLimit = 2147483647;
// Integer division gives 2097151.
constexpr int kChartYMaxLimit = 2147483647 / 1024;

// Turns the preset values into the text items the combo boxes offer.
QStringList Numbers(std::initializer_list<int> values)
{
    QStringList list;
    for (const int value : values)
        list << QString::number(value);
    return list;
}

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

TOptionPageTask::TOptionPageTask(QWidget* parent)
    : TOptionPage(QStringLiteral(" 任务"), "TabSheetTask", parent)
{
    auto* root = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("任务参数"), this);
    group->setObjectName(QStringLiteral("GroupBoxTask"));
    group->setAccessibleName(QStringLiteral("任务参数"));
    root->addWidget(group);
    root->addStretch(1);
    auto* grid = new QGridLayout(group);

    m_maxTasks =
        MakeOptionComboBox(group, "MaxTasksComboBox", QStringLiteral("最多同时执行的任务数"),
                           Numbers({1, 2, 3, 4, 5, 8, 10, 20}));
    m_maxErrors =
        MakeOptionComboBox(group, "MaxErrorsComboBox", QStringLiteral("每个线程最大错误数"),
                           Numbers({2, 5, 10, 20, 30, 50, 99}));
    m_timeOut =
        MakeOptionComboBox(group, "TimeOutComboBox", QStringLiteral("连接或接收数据超时(秒)"),
                           Numbers({5, 15, 20, 30, 60, 120}));
    m_autoSave =
        MakeOptionComboBox(group, "AutoSaveComboBox", QStringLiteral("多少数据后自动保存(KB)"),
                           Numbers({100, 200, 300, 400, 500, 600, 700, 800, 900}));
    m_chartMax =
        MakeOptionComboBox(group, "ComboBoxChartMax", QStringLiteral("速度图形纵轴最大值(KB)"),
                           Numbers({3, 5, 6, 8, 16}));
    int row = 0;
    for (QComboBox* box : {m_maxTasks, m_maxErrors, m_timeOut, m_autoSave, m_chartMax}) {
        // Each label takes its box's accessible name as its text, so it has no colon, unlike the
        // agent label below.
        grid->addWidget(MakeOptionLabel(group, box->accessibleName(), box), row, 0);
        grid->addWidget(box, row, 1);
        ++row;
    }

    m_soundAdd = MakeOptionCheckBox(group, "SoundAddCheckBox",
                                    QStringLiteral("Yes Sir！添加任务时声音提示"));
    m_finishSound =
        MakeOptionCheckBox(group, "CheckBoxFinish", QStringLiteral("所有任务停止时声音提示"));
    m_speedOptimize = MakeOptionCheckBox(group, "SpeedOptimizeCheckBox",
                                         QStringLiteral("从多地址中选出速度最快的进行下载"));
    for (QCheckBox* box : {m_soundAdd, m_finishSound, m_speedOptimize})
        grid->addWidget(box, row++, 0, 1, 2);

    m_limitSpeed =
        MakeOptionCheckBox(group, "CheckBoxLimitSpeed", QStringLiteral("速度限制-字节/秒"));
    // Shares its accessible name with the check box beside it, which stands in as its label.
    m_maxSpeed = MakeOptionComboBox(group, "ComboBoxMaxSpeed", QStringLiteral("速度限制-字节/秒"),
                                    Numbers({1024, 1536, 2048, 2560, 3072, 4096, 5120}));
    grid->addWidget(m_limitSpeed, row, 0);
    grid->addWidget(m_maxSpeed, row++, 1);

    m_httpAgent =
        MakeOptionComboBox(group, "HttpAgentComboBox", QStringLiteral("HTTP用户代理"),
                           {QStringLiteral("QuillMoth/1.0"),
                            QStringLiteral("Mozilla/2.0 (compatible; MSIE 3.02; Windows 95)"),
                            QStringLiteral("Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)"),
                            QStringLiteral("Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"),
                            QStringLiteral("Mozilla/3.04 (Win98; I)"),
                            QStringLiteral("Mozilla/4.05 [en] (Win98; I)")});
    m_httpAgent->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Keeps the agent box at least 24 characters wide, however long the chosen item is.
    m_httpAgent->setMinimumContentsLength(24);
    grid->addWidget(MakeOptionLabel(group, QStringLiteral("HTTP用户代理："), m_httpAgent), row, 0);
    grid->addWidget(m_httpAgent, row++, 1);
    grid->setColumnStretch(1, 1);

    // A sound plays when its box becomes ticked by the user (mouse or keyboard).
    const auto playWhenTicked = [this](QCheckBox* box, const char* fileName) {
        // clicked comes only from user action, not from Load's setChecked, so loading never plays
        // a sound, and unticking stays silent. The file name is a string literal and outlives the
        // connection.
        connect(box, &QCheckBox::clicked, this, [this, fileName](bool checked) {
            if (checked && PlaySound)
                PlaySound(fileName);
        });
    };
    playWhenTicked(m_soundAdd, "Add.wav");
    playWhenTicked(m_finishSound, "Stop.wav");
}

std::vector<TOptionPageTask::TNumberBox> TOptionPageTask::NumberBoxes() const
{
    // Trim is true only for the first four boxes; MaxSpeed and ChartYMax must be typed with no
    // blanks at all.
    return {
        {m_maxTasks, &TConfig::MaxTasks, true, kMaxTasksLimit},
        {m_maxErrors, &TConfig::MaxErrors, true, kMaxErrorsLimit},
        {m_timeOut, &TConfig::TimeOut, true, kTimeOutLimit},
        {m_autoSave, &TConfig::AutoSave, true, kAutoSaveLimit},
        {m_maxSpeed, &TConfig::MaxSpeed, false, kMaxSpeedLimit},
        {m_chartMax, &TConfig::ChartYMax, false, kChartYMaxLimit},
    };
}

void TOptionPageTask::Load(const TConfig& config)
{
    for (const TNumberBox& number : NumberBoxes())
        number.Box->setEditText(QString::number(config.*number.Field));
    m_soundAdd->setChecked(config.SoundAdd);
    m_finishSound->setChecked(config.FinishSound);
    m_speedOptimize->setChecked(config.SpeedOptimize);
    m_limitSpeed->setChecked(config.LimitSpeed);
    m_httpAgent->setEditText(FromUtf8(config.HttpAgent));
}

TOptionPage::TProblem TOptionPageTask::Check() const
{
    for (const TNumberBox& number : NumberBoxes()) {
        int value = 0;
        // "1001" in the tasks box fails the limit and " 2048" in the speed box fails for its
        // blank. "0" or "-5" pass here and are handled by Save.
        if (!ParseOptionInt(number.Box->currentText(), number.Trim, value) || value > number.Max)
            return {number.Box, kBadIntegerMessage};
    }
    return {};
}

void TOptionPageTask::Save(TConfig& config) const
{
    for (const TNumberBox& number : NumberBoxes()) {
        int value = 0;
        // A value of 0 or below leaves the stored field as it was.
        if (ParseOptionInt(number.Box->currentText(), number.Trim, value) && value > 0)
            config.*number.Field = value;
    }
    config.SoundAdd = m_soundAdd->isChecked();
    config.FinishSound = m_finishSound->isChecked();
    config.SpeedOptimize = m_speedOptimize->isChecked();
    config.LimitSpeed = m_limitSpeed->isChecked();
    // The agent is trimmed but otherwise kept as typed, whether or not it is one of the listed
    // items.
    config.HttpAgent = m_httpAgent->currentText().trimmed().toStdString();
}

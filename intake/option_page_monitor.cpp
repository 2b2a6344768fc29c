/*
 * Builds the monitor page on a three-column grid: the capture box, the watched extensions, the
 * virus-scan box, and the scanner's filter, program and arguments. The capture box reports through
 * CaptureChanged at once rather than through Save, and Load mutes that report. The "..." button
 * asks ChooseProgram for a path and puts a non-empty answer into the program box.
 */
#include "intake/option_page_monitor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "settings/config.h"

TOptionPageMonitor::TOptionPageMonitor(QWidget* parent)
    : TOptionPage(QStringLiteral(" 监视"), "TabSheetMonitor", parent)
{
    auto* grid = new QGridLayout(this);
    int row = 0;
    m_capture = MakeOptionCheckBox(this, "BrwClickCheckBox",
                                   QStringLiteral("监视浏览器链接/IE工具条中拖放篮"));
    // toggled also fires on setChecked, which is why Load blocks this box's signals.
    connect(m_capture, &QCheckBox::toggled, this, [this](bool on) {
        if (CaptureChanged)
            CaptureChanged(on);
    });
    grid->addWidget(m_capture, row++, 0, 1, 3);

    m_filterExt = MakeOptionEdit(this, "EditExt", QStringLiteral("监视的扩展名"));
    // Only typed text is upper-cased; text set by Load stays as stored until Save.
    MakeUpperCaseInput(m_filterExt);
    auto* extLabel = MakeOptionLabel(
        this,
        QStringLiteral(
            "支持IE和Netscape，按住“Ctrl+Alt+单击链接”也会出现添加窗口，监视有下面扩展名的文件："),
        m_filterExt);
    extLabel->setObjectName(QStringLiteral("LabelExt"));
    extLabel->setWordWrap(true);
    grid->addWidget(extLabel, row++, 0, 1, 3);
    grid->addWidget(m_filterExt, row++, 0, 1, 3);

    m_checkVirus = MakeOptionCheckBox(this, "CheckVirusCheckBox",
                                      QStringLiteral("任务完成后对符合过滤条件的文件扫描病毒"));
    grid->addWidget(m_checkVirus, row++, 0, 1, 3);

    m_virusFilter = MakeOptionEdit(this, "VirusFilterEdit", QStringLiteral("过滤"));
    MakeUpperCaseInput(m_virusFilter);
    grid->addWidget(MakeOptionLabel(this, QStringLiteral("过滤："), m_virusFilter), row, 0);
    grid->addWidget(m_virusFilter, row++, 1, 1, 2);

    m_virusProgram = MakeOptionEdit(this, "VirusProgramEdit", QStringLiteral("程序"));
    m_programButton = new QPushButton(QStringLiteral("..."), this);
    m_programButton->setObjectName(QStringLiteral("ProgramButton"));
    m_programButton->setAccessibleName(QStringLiteral("选择扫描程序"));
    m_programButton->setAutoDefault(false);
    // The button is kept 24 pixels wider than its text, so the program box beside it gets the rest
    // of the row.
    m_programButton->setMaximumWidth(
        m_programButton->fontMetrics().horizontalAdvance(m_programButton->text()) + 24);
    connect(m_programButton, &QPushButton::clicked, this, [this] {
        if (!ChooseProgram)
            return;
        const QString path = ChooseProgram();
        if (!path.isEmpty())
            m_virusProgram->setText(path);
    });
    grid->addWidget(MakeOptionLabel(this, QStringLiteral("程序："), m_virusProgram), row, 0);
    grid->addWidget(m_virusProgram, row, 1);
    grid->addWidget(m_programButton, row++, 2);

    m_virusArg = MakeOptionEdit(this, "VirusArgEdit", QStringLiteral("参数"));
    grid->addWidget(MakeOptionLabel(this, QStringLiteral("参数："), m_virusArg), row, 0);
    grid->addWidget(m_virusArg, row++, 1, 1, 2);
    // Column 1 holds the edit boxes and takes all extra width; the stretch on the row after the
    // last one keeps the rows packed at the top.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
}

void TOptionPageMonitor::Load(const TConfig& config)
{
    {
        // The blocker lives only for this scope, so CaptureChanged is not called for the loaded
        // state, but the box reports again as soon as the user changes it.
        const QSignalBlocker blocker(m_capture);
        m_capture->setChecked(config.EnableCatch);
    }
    m_filterExt->setText(QString::fromStdString(config.FilterExt));
    m_checkVirus->setChecked(config.CheckVirus);
    m_virusFilter->setText(QString::fromStdString(config.VirusFilter));
    m_virusProgram->setText(QString::fromStdString(config.VirusProgram));
    m_virusArg->setText(QString::fromStdString(config.VirusArg));
}

void TOptionPageMonitor::Save(TConfig& config) const
{
    // Upper-cased again because text set by Load never went through MakeUpperCaseInput; the virus
    // filter is saved as it reads.
    config.FilterExt = m_filterExt->text().toUpper().toStdString();
    config.CheckVirus = m_checkVirus->isChecked();
    config.VirusFilter = m_virusFilter->text().toStdString();
    config.VirusProgram = m_virusProgram->text().toStdString();
    config.VirusArg = m_virusArg->text().toStdString();
}

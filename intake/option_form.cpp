/*
 * Builds the Options dialog from five page objects, wires their callbacks to the program-wide
 * hooks, and puts the pages' values into Config only when every page passes its check. The
 * constructor builds the tabs before loading Config into them. OK runs TryOk, which checks the
 * pages in tab order, saves them all into one copy of Config and writes it to disk. The capture
 * box bypasses that path through BrwClickCheckBoxChange, which writes and saves at once.
 */
#include "intake/option_form.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

#include "controls/prompter.h"
#include "intake/option_page_dial.h"
#include "intake/option_page_monitor.h"
#include "intake/option_page_params.h"
#include "intake/option_page_proxy.h"
#include "intake/option_page_task.h"
#include "platform/paths.h"
#include "settings/catch_settings.h"
#include "settings/config.h"

namespace {

// Shown after every change of the capture box, whichever way it went.
const QString kCaptureMessage = QStringLiteral(
    "此选项直到您重新启动资源管理器/"
    "IE或Netscape浏览器才生效！\r\r注意：如果发现有\"NetSnare.dll\"问题，请禁用此功能");

void OpenDesktopNetworkSettings()
{
    // Tried in order: the first tool that is found on the PATH and starts detached ends the
    // search. When none starts, there is a beep.
    struct TTool {
        const char* Program;
        QStringList Arguments;
    };
    const TTool tools[] = {{"nm-connection-editor", {}},
                           {"gnome-control-center", {QStringLiteral("network")}},
                           {"systemsettings", {QStringLiteral("kcm_networkmanagement")}}};
    for (const TTool& tool : tools) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(tool.Program));
        if (!path.isEmpty() && QProcess::startDetached(path, tool.Arguments))
            return;
    }
    Prompter().Beep();
}

QString ChooseProgramFile(QWidget* parent)
{
    // Scanners here usually have no extension, so all files are offered after the programs.
    return QFileDialog::getOpenFileName(
        parent, QStringLiteral("程序"), QString(),
        QStringLiteral("程序文件 (*.exe *.com *.bat);;所有文件 (*)"));
}

}  // namespace

TOptionFormHooks& OptionFormHooks()
{
    // A function-local static: one hook set for the whole program, built on first use, so hooks
    // the main window sets reach every dialog made later.
    static TOptionFormHooks hooks;
    return hooks;
}

TOptionForm::TOptionForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("OptionForm"));
    setWindowTitle(QStringLiteral("选项"));
    setAccessibleName(windowTitle());
    // The pages must exist before LoadFromConfig fills them.
    BuildControls();
    LoadFromConfig();
}

TOptionForm::~TOptionForm() = default;

void TOptionForm::BuildControls()
{
    auto* root = new QVBoxLayout(this);
    m_pageControl = new QTabWidget(this);
    m_pageControl->setObjectName(QStringLiteral("PageControl"));
    m_pageControl->setAccessibleName(QStringLiteral("页面"));
    root->addWidget(m_pageControl);

    // Made without a parent; addTab hands each page to the tab widget, which deletes it with the
    // dialog.
    m_pageTask = new TOptionPageTask;
    m_pageParams = new TOptionPageParams;
    m_pageMonitor = new TOptionPageMonitor;
    m_pageDial = new TOptionPageDial;
    m_pageProxy = new TOptionPageProxy;
    // This order must match TPageIndex, since TryOk and ShowPage use one index for both m_pages
    // and the tab.
    m_pages = {m_pageTask, m_pageParams, m_pageMonitor, m_pageDial, m_pageProxy};
    for (TOptionPage* page : m_pages)
        m_pageControl->addTab(page, page->Title());

    // The hooks are read at each call, not when the dialog is built, so a hook set or changed
    // later is still used.
    m_pageTask->PlaySound = [](const std::string& fileName) {
        if (OptionFormHooks().PlaySound)
            OptionFormHooks().PlaySound(fileName);
    };
    m_pageMonitor->CaptureChanged = [this](bool on) { BrwClickCheckBoxChange(on); };
    // A set ChooseProgram hook replaces the file dialog entirely.
    m_pageMonitor->ChooseProgram = [this] {
        return OptionFormHooks().ChooseProgram ? OptionFormHooks().ChooseProgram(this)
                                               : ChooseProgramFile(this);
    };
    m_pageDial->OpenDialSettings = [] {
        if (OptionFormHooks().OpenDialSettings)
            OptionFormHooks().OpenDialSettings();
        else
            OpenDesktopNetworkSettings();
    };

    auto* buttons = new QHBoxLayout;
    m_okButton = new QPushButton(QStringLiteral("确 定"), this);
    m_okButton->setObjectName(QStringLiteral("Button1"));
    m_okButton->setAccessibleName(QStringLiteral("确 定"));
    // OK is the default and Cancel is kept from auto-default, so Enter in a page's control goes to
    // OK and therefore through TryOk.
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &TOptionForm::accept);
    m_cancelButton = new QPushButton(QStringLiteral("取 消"), this);
    m_cancelButton->setObjectName(QStringLiteral("Button2"));
    m_cancelButton->setAccessibleName(QStringLiteral("取 消"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &TOptionForm::reject);
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    root->addLayout(buttons);
}

void TOptionForm::ShowPage(int index)
{
    if (index >= 0 && index < PageCount)
        m_pageControl->setCurrentIndex(index);
}

int TOptionForm::CurrentPage() const
{
    return m_pageControl->currentIndex();
}

TOptionPage* TOptionForm::Page(int index) const
{
    return index >= 0 && index < PageCount ? m_pages[static_cast<size_t>(index)] : nullptr;
}

void TOptionForm::LoadFromConfig()
{
    for (TOptionPage* page : m_pages)
        page->Load(Config);
}

bool TOptionForm::TryOk()
{
    for (int index = 0; index < PageCount; ++index) {
        // The first problem in tab order stops the check, so one error is shown at a time and
        // nothing is stored.
        const TOptionPage::TProblem problem = m_pages[static_cast<size_t>(index)]->Check();
        if (problem.IsNone())
            continue;
        ShowPage(index);
        problem.Control->setFocus(Qt::OtherFocusReason);
        ShowMessage(this, windowTitle(), problem.Message, TPromptIcon::Error);
        return false;
    }

    // Every page writes into one copy, which replaces Config as a whole. The capture state is
    // the box's own business (it acted when it changed).
    TConfig edited = Config;
    for (const TOptionPage* page : m_pages)
        page->Save(edited);
    edited.EnableCatch = Config.EnableCatch;
    Config = edited;

    std::string error;
    // A failed write only warns: the values are already in Config, so OK still succeeds and the
    // dialog closes.
    if (!SaveConfig(ExeFolder() + "Config.ini", &error))
        ShowMessage(this, windowTitle(),
                    QStringLiteral("不能保存设置文件Config.ini：") + QString::fromStdString(error),
                    TPromptIcon::Warning);
    SaveCatchSettings();
    return true;
}

void TOptionForm::accept()
{
    // Without a successful TryOk the dialog stays open with the bad value in view.
    if (TryOk())
        QDialog::accept();
}

void TOptionForm::BrwClickCheckBoxChange(bool on)
{
    // Config is set and saved before the hook runs, so the hook sees the new value; cancelling the
    // dialog later does not undo it.
    Config.EnableCatch = on;
    SaveCatchSettings();
    if (OptionFormHooks().BrowserCaptureChanged)
        OptionFormHooks().BrowserCaptureChanged(on);
    ShowMessage(this, windowTitle(), kCaptureMessage, TPromptIcon::Information);
}

bool RunOptionForm(QWidget* parent, int page)
{
    TOptionForm form(parent);
    // An index outside 0..4 is ignored, which leaves the first tab shown.
    form.ShowPage(page);
    // Modal to the parent's window only: the drop basket, a window of its own, keeps taking
    // drops while the dialog is open.
    form.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Only accept, and so only a successful TryOk, gives Accepted.
    return form.exec() == QDialog::Accepted;
}

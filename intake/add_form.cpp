/*
 * Builds and runs the task dialog: a page of address boxes, thread count, comment, and folder and
 * file name, plus a login page. Open copies the record into m_task and fills the boxes. Every
 * non-spontaneous show then applies the per-show rules, which read settings and lock parts of the
 * dialog by Status and Received. TryClose checks the boxes and writes them into m_task and the
 * settings, and sets m_resultReady only when every check passes. Result copies the edited fields
 * out, and EditTask chains these steps around a modal exec.
 */
#include "intake/add_form.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include "controls/prompter.h"
#include "intake/folder_chooser.h"
#include "intake/folder_list_popup.h"
#include "net/url.h"
#include "platform/paths.h"
#include "settings/config.h"

namespace {

// Limits of the boxes, in characters; the record's fields also cut by stored bytes.
constexpr int kURLChars = 512;
constexpr int kRefererChars = 512;
constexpr int kCommentChars = 1024;
constexpr int kFileNameChars = 260;
constexpr int kUserNameChars = 32;
constexpr int kPasswordChars = 64;
// With three characters the largest count that can be typed is 999; every value in the list, up to
// 128, fits.
constexpr int kThreadsChars = 3;
// The thread count taken when the thread box holds no number, and the setting's value then.
constexpr int kThreadsWhenNoNumber = 3;
// When the box holds no number, the task gets kThreadsWhenNoNumber and the CustomThreads setting
// gets this value, so "abc" gives the task 3 threads and the setting 5.
constexpr int kCustomThreadsWhenNoNumber = 5;

// A label that runs an action when clicked (the address and comment labels empty their box).
// A disabled label gets no mouse events, so a locked box cannot be emptied through it.
class TClickLabel : public QLabel {
public:
    TClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
    {
        setCursor(Qt::PointingHandCursor);
    }
    // Runs on a left-button release inside the label; while empty, a click does nothing.
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base handler runs first, and the action fires only if the release lands inside the
        // label, so pressing and dragging off cancels it.
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            OnClick)
            OnClick();
    }
};

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string ToUtf8(const QString& text)
{
    return text.toStdString();
}

// The first `count` characters of `text`, never splitting a surrogate pair.
QString CutChars(const QString& text, qsizetype count)
{
    // Example: "ab😀" is four QChars ('a', 'b', high half, low half); with count 3, at(2) is the
    // high half, so count drops to 2 and "ab" is returned.
    if (text.size() <= count)
        return text;
    if (count > 0 && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

// The part of a local path after its last '/', and the part up to and including it.
QString NamePart(const QString& path)
{
    // With no '/' lastIndexOf gives -1, so NamePart returns the whole path and FolderPart returns
    // an empty string; for "/d/x.zip" they give "x.zip" and "/d/".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FolderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The file name proposed in `folder` for `source` (a URL path or a bare name): unique against
// the files and partial files already there.
QString ProposedName(const std::string& source, const QString& folder)
{
    // MakeLocalFileName gets the folder passed through WithTrailingSlash and an empty third
    // argument; only the part after the last '/' of its result goes into the name box.
    const std::string folderText = WithTrailingSlash(ToUtf8(folder));
    return NamePart(FromUtf8(MakeLocalFileName(source, folderText, {})));
}

// A name the dialog accepts for the local file. Besides the characters no file name may hold
// here or on the systems the job files travel to, control characters are refused (they make
// names nobody can type or see in a file manager), and so are "." and "..", which name folders.
bool IsLegalFileName(const QString& name)
{
    if (!IsValidFileName(ToUtf8(name)))
        return false;
    if (name == QStringLiteral(".") || name == QStringLiteral(".."))
        return false;
    for (const QChar c : name) {
        // Example: a name holding a tab (0x09) or DEL (0x7F) is refused here even when
        // IsValidFileName lets it through.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

// The comment is stored with CR LF line breaks; the memo works with LF.
QString StoredToMemo(QString text)
{
    // CR LF is replaced before lone CR, so one break does not become two; "a\r\nb\rc" becomes
    // "a\nb\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString MemoToStored(QString text)
{
    // Each LF becomes CR LF, so "a\nb" (3 characters) is stored as "a\r\nb" (4).
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

QString StripMnemonic(QString caption)
{
    // Removes the mnemonic marks and edge spaces for accessible names: "使用匿名(&A)  " gives
    // "使用匿名(A)".
    caption.remove(QLatin1Char('&'));
    return caption.trimmed();
}

}  // namespace

// Holds the working copy of the record, two flags and raw pointers to the widgets; it has no
// destructor of its own, so it deletes none of the widgets.
struct TFormAdd::TPrivate {
    // The record being edited; Open replaces it, the close rules compact its addresses and
    // fill its fields, Result copies them out.
    TTaskInfo m_task;
    // True after a close with OK passed every check on a record that was not running.
    bool m_resultReady = false;
    // Set while CommentMemoChange rewrites the memo, so the textChanged that its setPlainText
    // emits returns at once instead of cutting again.
    bool m_cuttingComment = false;

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetNormal = nullptr;
    QWidget* TabSheetLogin = nullptr;
    // UrlEdits[i] and UrlLabels[i] are the box and label of address i+1; BuildControls fills every
    // slot.
    std::array<QLineEdit*, kMaxSites> UrlEdits{};
    std::array<TClickLabel*, kMaxSites> UrlLabels{};
    QComboBox* ThreadsComboBox = nullptr;
    TClickLabel* CommentLabel = nullptr;
    QPlainTextEdit* CommentMemo = nullptr;
    QWidget* PanelPath = nullptr;
    QLineEdit* EditPath = nullptr;
    QLineEdit* EditFileName = nullptr;
    QPushButton* ButtonDir = nullptr;
    QPushButton* ButtonPath = nullptr;
    // The folder list of ButtonDir, made on first use.
    TFormDir* FormDir = nullptr;
    QCheckBox* LoginCheckBox = nullptr;
    QLabel* UserNameLabel = nullptr;
    QLineEdit* UserNameEdit = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* AnonymousSpeedButton = nullptr;
    QPushButton* ProxySpeedButton = nullptr;
    QGroupBox* RefererGroup = nullptr;
    QLineEdit* RefererEdit = nullptr;
    QCheckBox* DownNowCheckBox = nullptr;
    QCheckBox* DisplayAddCheckBox = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
};

namespace {

// Sets both names and returns the widget, so a widget can be created and named in one expression.
template <typename TWidget>
TWidget* Named(TWidget* widget, const char* objectName, const QString& accessibleName)
{
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

QLineEdit* MakeEdit(QWidget* parent, const char* objectName, const QString& accessibleName,
                    int maxLength)
{
    auto* edit = Named(new QLineEdit(parent), objectName, accessibleName);
    // maxLength also truncates text that code sets, not only typing; a 600-character address set
    // by Open keeps 512.
    edit->setMaxLength(maxLength);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& caption)
{
    auto* button = Named(new QPushButton(caption, parent), objectName, StripMnemonic(caption));
    // Only OK answers Enter, wherever the focus is.
    button->setAutoDefault(false);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text, parent);
    label->setAccessibleName(StripMnemonic(text));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// Builds every widget up front; nothing is filled in until Open.
TFormAdd::TFormAdd(QWidget* parent) : QDialog(parent), d(std::make_unique<TPrivate>())
{
    setObjectName(QStringLiteral("FormAdd"));
    setWindowTitle(QStringLiteral("添加窗口"));
    setAccessibleName(windowTitle());
    BuildControls();
}

TFormAdd::~TFormAdd() = default;

// Makes only the widget tree and the signal wiring; the contents come from Open and from the
// per-show rules.
void TFormAdd::BuildControls()
{
    auto* root = new QVBoxLayout(this);

    d->PageControl = Named(new QTabWidget(this), "PageControl", QStringLiteral("页面"));
    root->addWidget(d->PageControl);

    // Page "任务": addresses, threads, comment, local file.
    d->TabSheetNormal = Named(new QWidget, "TabSheetNormal", QStringLiteral("任务"));
    d->PageControl->addTab(d->TabSheetNormal, QStringLiteral("任务"));
    auto* normal = new QGridLayout(d->TabSheetNormal);
    int row = 0;
    // Row i holds address i+1, with its clickable label in column 0 and the box spanning columns 1
    // to 3.
    for (int i = 0; i < kMaxSites; ++i, ++row) {
        const QString caption = QStringLiteral("地址%1").arg(i + 1);
        const std::string name = "Url" + std::to_string(i + 1) + "Edit";
        QLineEdit* edit = MakeEdit(d->TabSheetNormal, name.c_str(), caption, kURLChars);
        auto* label = new TClickLabel(caption, d->TabSheetNormal);
        label->setObjectName(QStringLiteral("UrlLabel%1").arg(i + 1));
        label->setAccessibleName(caption);
        label->setToolTip(QStringLiteral("单击清空%1").arg(caption));
        label->setBuddy(edit);
        // Clearing address 1 this way also emits its textChanged, so the proposed file name
        // follows.
        label->OnClick = [edit] { edit->clear(); };
        d->UrlEdits[static_cast<size_t>(i)] = edit;
        d->UrlLabels[static_cast<size_t>(i)] = label;
        normal->addWidget(label, row, 0);
        normal->addWidget(edit, row, 1, 1, 3);
    }
    // Only address 1 drives the proposed file name; the other address boxes have no change
    // handler.
    connect(d->UrlEdits[0], &QLineEdit::textChanged, this, &TFormAdd::Url1EditChange);

    d->ThreadsComboBox =
        Named(new QComboBox(d->TabSheetNormal), "ThreadsComboBox", QStringLiteral("线程数"));
    d->ThreadsComboBox->setEditable(true);
    // NoInsert keeps typed counts out of the list; TryClose reads the typed text back with
    // currentText.
    d->ThreadsComboBox->setInsertPolicy(QComboBox::NoInsert);
    for (const int count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 32, 64, 128})
        d->ThreadsComboBox->addItem(QString::number(count));
    d->ThreadsComboBox->lineEdit()->setMaxLength(kThreadsChars);
    d->ThreadsComboBox->lineEdit()->setAccessibleName(QStringLiteral("线程数"));
    normal->addWidget(MakeLabel(d->TabSheetNormal, QStringLiteral("线程数"), d->ThreadsComboBox),
                      row, 0);
    normal->addWidget(d->ThreadsComboBox, row, 1);
    normal->setColumnStretch(3, 1);
    ++row;

    d->CommentMemo =
        Named(new QPlainTextEdit(d->TabSheetNormal), "CommentMemo", QStringLiteral("注 释"));
    // Tab moves the focus on instead of inserting a tab character into the comment.
    d->CommentMemo->setTabChangesFocus(true);
    d->CommentLabel = new TClickLabel(QStringLiteral("注 释"), d->TabSheetNormal);
    d->CommentLabel->setObjectName(QStringLiteral("CommentLabel"));
    d->CommentLabel->setAccessibleName(QStringLiteral("注 释"));
    d->CommentLabel->setToolTip(QStringLiteral("单击清空注释"));
    d->CommentLabel->setBuddy(d->CommentMemo);
    d->CommentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->CommentLabel->OnClick = [this] { d->CommentMemo->clear(); };
    connect(d->CommentMemo, &QPlainTextEdit::textChanged, this, &TFormAdd::CommentMemoChange);
    normal->addWidget(d->CommentLabel, row, 0);
    normal->addWidget(d->CommentMemo, row, 1, 1, 3);
    // The comment row takes the spare height when the dialog grows.
    normal->setRowStretch(row, 1);
    ++row;

    // The folder panel: locked as a whole once the task has data on disk.
    d->PanelPath = Named(new QWidget(d->TabSheetNormal), "PanelPath", QStringLiteral("保存位置"));
    auto* panel = new QGridLayout(d->PanelPath);
    panel->setContentsMargins(0, 0, 0, 0);
    d->EditPath = MakeEdit(d->PanelPath, "EditPath", QStringLiteral("保存到"), kFileNameChars);
    // The path box's tooltip always shows its whole text, which can be wider than the box.
    connect(d->EditPath, &QLineEdit::textChanged, d->EditPath, &QLineEdit::setToolTip);
    d->ButtonDir = MakeButton(d->PanelPath, "ButtonDir", QStringLiteral("目录"));
    d->ButtonDir->setToolTip(QStringLiteral("下载目录列表"));
    connect(d->ButtonDir, &QPushButton::clicked, this, &TFormAdd::ButtonDirClick);
    d->ButtonPath = MakeButton(d->PanelPath, "ButtonPath", QStringLiteral("浏览..."));
    connect(d->ButtonPath, &QPushButton::clicked, this, &TFormAdd::ButtonPathClick);
    d->ButtonPath->hide();
    d->EditFileName =
        MakeEdit(d->PanelPath, "EditFileName", QStringLiteral("文件名"), kFileNameChars);
    panel->addWidget(MakeLabel(d->PanelPath, QStringLiteral("保存到"), d->EditPath), 0, 0);
    panel->addWidget(d->EditPath, 0, 1);
    panel->addWidget(d->ButtonDir, 0, 2);
    panel->addWidget(d->ButtonPath, 0, 3);
    panel->addWidget(MakeLabel(d->PanelPath, QStringLiteral("文件名"), d->EditFileName), 1, 0);
    panel->addWidget(d->EditFileName, 1, 1, 1, 3);
    normal->addWidget(d->PanelPath, row, 0, 1, 4);

    // Page "登录": login of the task, and the referer group that stays hidden.
    d->TabSheetLogin = Named(new QWidget, "TabSheetLogin", QStringLiteral("登录"));
    d->PageControl->addTab(d->TabSheetLogin, QStringLiteral("登录"));
    auto* login = new QGridLayout(d->TabSheetLogin);
    d->LoginCheckBox = Named(new QCheckBox(QStringLiteral("使用登录服务器"), d->TabSheetLogin),
                             "LoginCheckBox", QStringLiteral("使用登录服务器"));
    // toggled also fires on a setChecked from code, so the enabled state follows whenever Open
    // changes the box.
    connect(d->LoginCheckBox, &QCheckBox::toggled, this, &TFormAdd::LoginCheckBoxChange);
    d->UserNameEdit =
        MakeEdit(d->TabSheetLogin, "UserNameEdit", QStringLiteral("用户名"), kUserNameChars);
    d->PasswordEdit =
        MakeEdit(d->TabSheetLogin, "PasswordEdit", QStringLiteral("密码"), kPasswordChars);
    d->PasswordEdit->setEchoMode(QLineEdit::Password);
    d->UserNameLabel = MakeLabel(d->TabSheetLogin, QStringLiteral("用户名"), d->UserNameEdit);
    d->PasswordLabel = MakeLabel(d->TabSheetLogin, QStringLiteral("密码"), d->PasswordEdit);
    d->AnonymousSpeedButton =
        MakeButton(d->TabSheetLogin, "AnonymousSpeedButton", QStringLiteral("使用匿名(&A)  "));
    connect(d->AnonymousSpeedButton, &QPushButton::clicked, this,
            &TFormAdd::AnonymousSpeedButtonClick);
    d->ProxySpeedButton =
        MakeButton(d->TabSheetLogin, "ProxySpeedButton", QStringLiteral("代理设置(&S).."));
    d->ProxySpeedButton->setToolTip(QStringLiteral("代理设置（尚未提供）"));
    d->ProxySpeedButton->setEnabled(false);

    d->RefererGroup = Named(new QGroupBox(QStringLiteral("引用页"), d->TabSheetLogin),
                            "RefererGroup", QStringLiteral("引用页"));
    auto* referer = new QHBoxLayout(d->RefererGroup);
    d->RefererEdit =
        MakeEdit(d->RefererGroup, "RefererEdit", QStringLiteral("引用页"), kRefererChars);
    referer->addWidget(d->RefererEdit);
    // Carried through unchanged; a caller may have set it.
    d->RefererGroup->hide();

    login->addWidget(d->LoginCheckBox, 0, 0, 1, 2);
    login->addWidget(d->UserNameLabel, 1, 0);
    login->addWidget(d->UserNameEdit, 1, 1);
    login->addWidget(d->PasswordLabel, 2, 0);
    login->addWidget(d->PasswordEdit, 2, 1);
    login->addWidget(d->AnonymousSpeedButton, 3, 1, Qt::AlignLeft);
    login->addWidget(d->ProxySpeedButton, 4, 1, Qt::AlignLeft);
    login->addWidget(d->RefererGroup, 5, 0, 1, 2);
    login->setRowStretch(6, 1);

    // Bottom row: start at once, quick add, OK, Cancel.
    auto* bottom = new QHBoxLayout;
    d->DownNowCheckBox = Named(new QCheckBox(QStringLiteral("立即下载"), this), "DownNowCheckBox",
                               QStringLiteral("立即下载"));
    d->DownNowCheckBox->setToolTip(QStringLiteral("确定后立即开始下载"));
    // clicked, unlike toggled, is not emitted by setChecked, so only a click by the user writes
    // DownNow and QuickAdd back; the per-show rules can set these boxes from the settings without
    // writing anything.
    connect(d->DownNowCheckBox, &QCheckBox::clicked, this, &TFormAdd::DownNowCheckBoxClick);
    d->DisplayAddCheckBox = Named(new QCheckBox(QStringLiteral("快速添加"), this),
                                  "DisplayAddCheckBox", QStringLiteral("快速添加"));
    d->DisplayAddCheckBox->setToolTip(QStringLiteral("在浏览器添加任务时，不显示本窗口而直接添加"));
    connect(d->DisplayAddCheckBox, &QCheckBox::clicked, this, &TFormAdd::DisplayAddCheckBoxClick);
    d->ButtonOk = MakeButton(this, "ButtonOk", QStringLiteral("确 定"));
    d->ButtonOk->setDefault(true);
    // OK and Cancel go through the overridden accept and reject, so the close rules run for both.
    connect(d->ButtonOk, &QPushButton::clicked, this, &TFormAdd::accept);
    d->ButtonCancel = MakeButton(this, "ButtonCancel", QStringLiteral("取 消"));
    connect(d->ButtonCancel, &QPushButton::clicked, this, &TFormAdd::reject);
    bottom->addWidget(d->DownNowCheckBox);
    bottom->addWidget(d->DisplayAddCheckBox);
    bottom->addStretch(1);
    bottom->addWidget(d->ButtonOk);
    bottom->addWidget(d->ButtonCancel);
    root->addLayout(bottom);

    // Puts the login widgets into the disabled state that matches the box, which starts unchecked.
    LoginCheckBoxChange();
    resize(520, 420);
}

bool TFormAdd::EditTask(TTaskInfo& record)
{
    Open(record);
    // exec shows the dialog, which runs the per-show rules, and returns only once accept or reject
    // let it close; m_resultReady is still false after Cancel or after an OK on a running task.
    if (exec() != QDialog::Accepted || !d->m_resultReady)
        return false;
    // The scheduler may have started a waiting task while the dialog was open; a running
    // task's addresses and file belong to its workers, so the edits are dropped.
    if (record.Status.load() == TTaskStatus::Running)
        return false;
    Result(record);
    return true;
}

void TFormAdd::AddCommentLine(const QString& text)
{
    // Empty text adds nothing, not even a line break.
    if (text.isEmpty())
        return;
    QString comment = d->CommentMemo->toPlainText();
    if (!comment.isEmpty() && !comment.endsWith(QLatin1Char('\n')))
        comment += QLatin1Char('\n');
    // Example: memo "a" plus "b" gives "a\nb", memo "a\n" gives "a\nb", and an empty memo gives
    // "b"; setPlainText fires CommentMemoChange, so the length cut applies.
    d->CommentMemo->setPlainText(comment + text);
}

bool TFormAdd::AddAddress(const QString& url)
{
    for (int i = 0; i < kMaxSites; ++i) {
        QLineEdit* edit = d->UrlEdits[static_cast<size_t>(i)];
        if (edit->text() == url)
            return false;
        if (IsAddressEmpty(i)) {
            edit->setText(url);
            return true;
        }
    }
    return false;
}

void TFormAdd::Open(const TTaskInfo& record)
{
    // The whole record is copied; the later rules read Status, Received, Comment and Referer from
    // this copy, not from the caller's record.
    d->m_task = record;
    // Cleared so that a Result call before the next accepted OK writes nothing.
    d->m_resultReady = false;

    // The folder box is set before the addresses so that the name proposed for address 1 is
    // made unique in the folder the file will go to.
    const QString fileName = FromUtf8(d->m_task.FileName.Get());
    // Emptied before the addresses go in, so an earlier name does not survive when the change rule
    // of address 1 is skipped because Received is above 0.
    d->EditFileName->clear();
    // Example: FileName "/d/a.zip" puts "/d/" here; an empty FileName puts the DefaultPath setting
    // here.
    d->EditPath->setText(fileName.isEmpty() ? FromUtf8(Config.DefaultPath) : FolderPart(fileName));

    for (int i = 0; i < kMaxSites; ++i) {
        QLineEdit* edit = d->UrlEdits[static_cast<size_t>(i)];
        const QString url = FromUtf8(d->m_task.URLs[static_cast<size_t>(i)].Get());
        // Emptied first, so that the change rule of address 1 runs even when the box already
        // held this text from the last use.
        {
            const QSignalBlocker blocker(edit);
            edit->clear();
        }
        edit->setText(url.isEmpty() ? QStringLiteral("http://") : url);
    }
    if (IsAddressEmpty(0)) {
        const QString clip = QGuiApplication::clipboard()->text();
        const QString head = clip.left(4).toLower();
        if (head == QStringLiteral("http") || head == QStringLiteral("ftp:"))
            d->UrlEdits[0]->setText(clip);
    }

    d->CommentMemo->setPlainText(StoredToMemo(FromUtf8(d->m_task.Comment.Get())));
    d->ThreadsComboBox->setEditText(QString::number(d->m_task.Threads));

    // A login counts as present only when the record's user name is non-empty; a password alone
    // does not turn it on.
    const bool hasLogin = !d->m_task.UserName.IsEmpty();
    d->LoginCheckBox->setChecked(hasLogin);
    LoginCheckBoxChange();

    // A stored file name replaces the name that was proposed while the addresses were being set.
    if (!fileName.isEmpty()) {
        d->EditPath->setText(FolderPart(fileName));
        d->EditFileName->setText(NamePart(fileName));
    }
    // Covers a stored FileName with no '/', whose folder part is empty.
    if (d->EditPath->text().isEmpty())
        d->EditPath->setText(FromUtf8(Config.DefaultPath));
    // Reached when no name was stored and the change rule was skipped (Received above 0) or
    // proposed an empty name.
    if (d->EditFileName->text().isEmpty())
        d->EditFileName->setText(ProposedName(ToUtf8(d->UrlEdits[0]->text()), d->EditPath->text()));

    // Without a task login, the boxes show the login settings, disabled until the box is ticked.
    if (hasLogin) {
        d->UserNameEdit->setText(FromUtf8(d->m_task.UserName.Get()));
        d->PasswordEdit->setText(FromUtf8(d->m_task.Password.Get()));
    } else {
        d->UserNameEdit->setText(FromUtf8(Config.UserName));
        d->PasswordEdit->setText(FromUtf8(Config.Password));
    }
}

void TFormAdd::ShowNonModal()
{
    // A dialog already on screen is only brought to the front; nothing is reloaded.
    if (isVisible()) {
        raise();
        activateWindow();
    } else {
        show();  // the show rules bring it to the front
    }
}

void TFormAdd::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimized window;
    // skipping them keeps the rules below from overwriting what the user has typed.
    if (!event->spontaneous())
        ApplyShowRules();
}

void TFormAdd::ApplyShowRules()
{
    raise();
    activateWindow();
    // Every show starts on the task page.
    d->PageControl->setCurrentWidget(d->TabSheetNormal);
    d->DownNowCheckBox->setChecked(Config.DownNow);
    d->ThreadsComboBox->setEditText(QString::number(Config.CustomThreads));
    d->DisplayAddCheckBox->setChecked(Config.QuickAdd);
    d->CommentMemo->setPlainText(StoredToMemo(FromUtf8(d->m_task.Comment.Get())));
    d->RefererEdit->setText(FromUtf8(d->m_task.Referer.Get()));

    // A complete task keeps address 1 read-only and its label disabled, so neither typing nor a
    // label click can change it, and the focus goes to the comment instead.
    const bool complete = d->m_task.Status.load() == TTaskStatus::Complete;
    d->UrlEdits[0]->setReadOnly(complete);
    d->UrlLabels[0]->setEnabled(!complete);
    // Any received byte locks the whole folder panel; TryClose keeps the stored FileName in that
    // case.
    d->PanelPath->setEnabled(d->m_task.Received.load() < 1);
    if (complete)
        d->CommentMemo->setFocus(Qt::OtherFocusReason);
    else
        d->UrlEdits[0]->setFocus(Qt::OtherFocusReason);
}

bool TFormAdd::TryClose(bool ok)
{
    // Written before any check, on Cancel and on a refused OK as well, so the typed folder is
    // always remembered; the file name below is built from this value.
    Config.DefaultPath = WithTrailingSlash(ToUtf8(d->EditPath->text()));
    d->m_resultReady = false;
    TTaskInfo& task = d->m_task;
    // Cancel, and an OK on a task the scheduler has started, close without checks and leave
    // m_resultReady false.
    if (!ok || task.Status.load() == TTaskStatus::Running)
        return true;

    const QString threadsText = d->ThreadsComboBox->currentText();
    bool isNumber = false;
    // toInt fails on empty or non-numeric text, and the task then gets kThreadsWhenNoNumber.
    int threads = threadsText.toInt(&isNumber);
    if (!isNumber)
        threads = kThreadsWhenNoNumber;

    // Filled boxes go to the slots in box order without gaps. This stays done when a check
    // below refuses the close.
    int sites = 0;
    for (int i = 0; i < kMaxSites; ++i) {
        if (IsAddressEmpty(i))
            continue;
        const QString url =
            CutChars(d->UrlEdits[static_cast<size_t>(i)]->text().trimmed(), kURLChars);
        // Example: with boxes 1 and 3 filled and box 2 blank, box 1 goes to slot 0, box 3 goes to
        // slot 1, and the next loop blanks slots 2 onward.
        SetURLField(task.URLs[static_cast<size_t>(sites++)], ToUtf8(url));
    }
    for (int i = sites; i < kMaxSites; ++i)
        task.URLs[static_cast<size_t>(i)].Set({});

    // Filled boxes are packed from slot 0, so an empty slot 0 means no box was filled or
    // SetURLField stored nothing for the first one.
    if (task.URLs[0].IsEmpty()) {
        Refuse(QStringLiteral("请正确输入URL！"));
        return false;
    }
    // The count must be positive, and the count times the filled addresses must be at most
    // kMaxBlocks; 3 addresses at 64 threads make 192. The product is taken in 64 bits so it cannot
    // overflow int.
    if (threads <= 0 || std::int64_t{sites} * threads > kMaxBlocks) {
        Refuse(QStringLiteral("  任务的线程总数 = 线程数 x 地址数\r\r  取值范围从1至") +
               QString::number(kMaxBlocks));
        return false;
    }
    const QString name = d->EditFileName->text();
    if (!IsLegalFileName(name)) {
        Refuse(QStringLiteral("非法文件名！请重新输入"));
        return false;
    }

    // Comment and referer are cut only after every check passes; the comment limit counts each CR
    // LF as two characters.
    task.Comment.Set(ToUtf8(CutChars(MemoToStored(d->CommentMemo->toPlainText()), kCommentChars)));
    task.Referer.Set(ToUtf8(CutChars(d->RefererEdit->text().trimmed(), kRefererChars)));
    // Once data is on disk the partial file carries this name: it stays as it is.
    if (task.Received.load() <= 0)
        SetFileNameField(task,
                         ToUtf8(CutChars(FromUtf8(Config.DefaultPath) + name, kFileNameChars)));
    task.Threads = threads;

    // The login settings follow the boxes on every accepted OK, even when the box is unticked; the
    // task keeps a user name and password only when it is ticked and is emptied otherwise.
    const bool useLogin = d->LoginCheckBox->isChecked();
    const QString userName = d->UserNameEdit->text().trimmed();
    const QString password = d->PasswordEdit->text().trimmed();
    Config.UseLogin = useLogin;
    Config.UserName = ToUtf8(userName);
    Config.Password = ToUtf8(password);
    task.UserName.Set(useLogin ? ToUtf8(CutChars(userName, kUserNameChars)) : std::string());
    task.Password.Set(useLogin ? ToUtf8(CutChars(password, kPasswordChars)) : std::string());

    // A typed count becomes CustomThreads, and LastThreads gets the count the task actually uses.
    Config.CustomThreads = isNumber ? threads : kCustomThreadsWhenNoNumber;
    Config.LastThreads = threads;
    // Only from here may Result copy m_task out.
    d->m_resultReady = true;
    return true;
}

void TFormAdd::Result(TTaskInfo& record) const
{
    // Does nothing unless the last TryClose accepted an OK, or when the caller's record is running
    // by now.
    if (!d->m_resultReady || record.Status.load() == TTaskStatus::Running)
        return;
    const TTaskInfo& task = d->m_task;
    // Only these seven fields are copied; the Status and Received of the caller's record stay as
    // they are.
    record.URLs = task.URLs;
    record.Threads = task.Threads;
    record.Referer = task.Referer;
    record.Comment = task.Comment;
    record.FileName = task.FileName;
    record.UserName = task.UserName;
    record.Password = task.Password;
}

void TFormAdd::accept()
{
    // A refused OK leaves the dialog open after Refuse has shown its message.
    if (TryClose(true))
        QDialog::accept();
}

void TFormAdd::reject()
{
    (void)TryClose(false);
    QDialog::reject();
}

void TFormAdd::Url1EditChange()
{
    // Once data is on disk the name is locked, so typing an address proposes nothing.
    if (d->m_task.Received.load() > 0)
        return;
    const std::string source = URLNameSource(ToUtf8(d->UrlEdits[0]->text()));
    // The proposal is made against the folder now in the path box; changing the folder afterwards
    // does not redo it.
    d->EditFileName->setText(ProposedName(source, d->EditPath->text()));
}

void TFormAdd::LoginCheckBoxChange()
{
    // Only enables or disables the four login widgets; their text is kept while the box is
    // unticked.
    const bool on = d->LoginCheckBox->isChecked();
    d->UserNameLabel->setEnabled(on);
    d->UserNameEdit->setEnabled(on);
    d->PasswordLabel->setEnabled(on);
    d->PasswordEdit->setEnabled(on);
}

void TFormAdd::CommentMemoChange()
{
    if (d->m_cuttingComment)
        return;
    // The limit counts a line break as the two characters it is stored as.
    QString stored = MemoToStored(d->CommentMemo->toPlainText());
    // Example: 1000 characters with 30 line breaks count as 1030 and are cut to 1024 stored
    // characters.
    if (stored.size() <= kCommentChars)
        return;
    stored = CutChars(stored, kCommentChars);
    // A cut between CR and LF leaves a lone CR, which StoredToMemo turns into a break that stores
    // as two characters and goes over the limit again, so it is dropped.
    if (stored.endsWith(QLatin1Char('\r')))
        stored.chop(1);
    d->m_cuttingComment = true;
    d->CommentMemo->setPlainText(StoredToMemo(stored));
    // The cursor is put back at the end after the rewrite.
    d->CommentMemo->moveCursor(QTextCursor::End);
    d->m_cuttingComment = false;
}

void TFormAdd::DownNowCheckBoxClick()
{
    Config.DownNow = d->DownNowCheckBox->isChecked();
}

void TFormAdd::DisplayAddCheckBoxClick()
{
    Config.QuickAdd = d->DisplayAddCheckBox->isChecked();
    // The tip appears only while QuickAddTips is on, and the answer is stored, so answering no
    // stops later tips.
    if (Config.QuickAddTips)
        Config.QuickAddTips =
            AskYes(this, windowTitle(),
                   QStringLiteral("快速添加：此选项在下载多文件时非常有用，\r\r在浏览器、拖放篮、"
                                  "剪贴板添加链接时，不显示添加窗口。\r\r以后再显示这提示吗？"));
}

void TFormAdd::AnonymousSpeedButtonClick()
{
    // Fills both boxes even while they are disabled; with the login box unticked, TryClose keeps
    // them only in the settings.
    d->UserNameEdit->setText(QStringLiteral("anonymous"));
    d->PasswordEdit->setText(QStringLiteral("guest@placeholder.test"));
}

void TFormAdd::ButtonDirClick()
{
    // Created on the first click and reused; each click toggles it.
    if (!d->FormDir)
        d->FormDir = new TFormDir(d->EditPath, d->ButtonDir, this);
    d->FormDir->Toggle(d->PanelPath);
}

void TFormAdd::ButtonPathClick()
{
    std::string path = ToUtf8(d->EditPath->text());
    // A cancelled choice changes neither the setting nor the box.
    if (!ChooseFolder(this, path, true))
        return;
    // The setting is written at once, before the dialog closes.
    Config.DefaultPath = WithTrailingSlash(path);
    d->EditPath->setText(FromUtf8(Config.DefaultPath));
}

bool TFormAdd::IsAddressEmpty(int index) const
{
    const QString text = d->UrlEdits[static_cast<size_t>(index)]->text().trimmed();
    return text.isEmpty() || text == QStringLiteral("http://");
}

void TFormAdd::Refuse(const QString& text)
{
    ShowMessage(this, windowTitle(), text, TPromptIcon::Error);
}

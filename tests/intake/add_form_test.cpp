#include "intake/add_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "intake/folder_chooser.h"
#include "intake/folder_list_popup.h"
#include "platform/paths.h"
#include "settings/config.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace {

const QString kThreadMessage =
    QStringLiteral("  任务的线程总数 = 线程数 x 地址数\r\r  取值范围从1至128");
const QString kUrlMessage = QStringLiteral("请正确输入URL！");
const QString kNameMessage = QStringLiteral("非法文件名！请重新输入");

// A dialog on a fresh record, with the settings reset, the save folder in a temporary folder,
// an empty clipboard and a prompter that records every message.
class AddFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Config = TConfig{};
        Config.DefaultPath = Folder();
        QGuiApplication::clipboard()->clear();
        InitTask(task);
    }
    void TearDown() override
    {
        form.hide();
        Config = TConfig{};
    }

    std::string Folder() const { return m_dir.Path().string() + "/"; }

    template <typename TWidget>
    TWidget* Get(const char* name)
    {
        auto* widget = form.findChild<TWidget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Edit(const char* name) { return Get<QLineEdit>(name); }
    QLineEdit* Url(int box) { return Edit(("Url" + std::to_string(box) + "Edit").c_str()); }
    void SetThreads(const QString& text) { Get<QComboBox>("ThreadsComboBox")->setEditText(text); }

    // As the program uses the dialog: hidden between uses, so every show runs the show rules.
    void OpenAndShow()
    {
        form.hide();
        form.Open(task);
        form.ShowNonModal();
    }
    // Runs OK; on success copies the result into `task`.
    bool Ok()
    {
        const bool closed = form.TryClose(true);
        if (closed)
            form.Result(task);
        return closed;
    }
    QString LastMessage() const
    {
        return prompter.Asked.empty() ? QString() : prompter.Asked.back().Text;
    }

    QApplication& m_app = TestApp();  // before any widget
    TTempDir m_dir;
    TScriptedPrompter prompter;
    TFormAdd form;
    TTaskInfo task;
};

TEST_F(AddFormTest, FilledBoxesAreCompactedIntoTheFirstSlots)
{
    OpenAndShow();
    Url(1)->setText(QStringLiteral("  "));
    Url(2)->setText(QStringLiteral(" http:// "));
    Url(3)->setText(QStringLiteral(" http://host/c.bin "));
    Url(4)->setText(QStringLiteral("ftp://"));
    ASSERT_TRUE(Ok());
    EXPECT_EQ(task.URLs[0].Get(), "http://host/c.bin");
    EXPECT_EQ(task.URLs[1].Get(), "ftp://") << "a bare scheme other than http:// is an address";
    for (int i = 2; i < kMaxSites; ++i)
        EXPECT_TRUE(task.URLs[static_cast<size_t>(i)].IsEmpty()) << i;
    EXPECT_TRUE(prompter.Asked.empty());
}

TEST_F(AddFormTest, ThreadCountsAreChecked)
{
    struct TCase {
        const char* question;
        int sites;
        const char* threads;
        bool accepted;
        int recordThreads;
        int customThreads;
    };
    const TCase cases[] = {
        {"are 5 x 26 threads refused?", 5, "26", false, 0, 0},
        {"are 5 x 25 threads accepted?", 5, "25", true, 25, 25},
        {"is 0 refused?", 1, "0", false, 0, 0},
        {"is a negative count refused?", 1, "-1", false, 0, 0},
        {"does a text count as 3 threads, and the setting become 5?", 1, "abc", true, 3, 5},
        {"is 1 x 128 accepted?", 1, "128", true, 128, 128},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        Config = TConfig{};
        Config.DefaultPath = Folder();
        prompter.Asked.clear();
        InitTask(task);
        OpenAndShow();
        for (int i = 1; i <= c.sites; ++i)
            Url(i)->setText(QStringLiteral("http://host/f%1.bin").arg(i));
        SetThreads(QString::fromUtf8(c.threads));
        EXPECT_EQ(Ok(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(prompter.Asked.empty());
            EXPECT_EQ(task.Threads, c.recordThreads);
            EXPECT_EQ(CountSites(task), c.sites);
            EXPECT_EQ(Config.CustomThreads, c.customThreads);
            EXPECT_EQ(Config.LastThreads, c.recordThreads);
        } else {
            ASSERT_EQ(prompter.Asked.size(), 1U);
            EXPECT_EQ(LastMessage(), kThreadMessage);
            EXPECT_EQ(prompter.Asked.back().Caption, QStringLiteral("添加窗口"));
            EXPECT_EQ(prompter.Asked.back().Icon, TPromptIcon::Error);
            EXPECT_EQ(prompter.Asked.back().Buttons, TPromptButtons::Ok);
        }
    }
}

TEST_F(AddFormTest, FileNamesAreChecked)
{
    struct TCase {
        const char* question;
        QString name;
        bool accepted;
    };
    const TCase cases[] = {
        {"is a colon refused?", QStringLiteral("a:b.txt"), false},
        {"is a vertical bar refused?", QStringLiteral("a|b"), false},
        {"is a slash refused?", QStringLiteral("a/b"), false},
        {"is a control character refused?", QStringLiteral("a\tb.txt"), false},
        {"is DEL refused?",
         QStringLiteral("a\x7f"
                        "b"),
         false},
        {"is \".\" refused?", QStringLiteral("."), false},
        {"is \"..\" refused?", QStringLiteral(".."), false},
        {"is an empty name refused?", QString(), false},
        {"is a Chinese name accepted?", QStringLiteral("中文文件.zip"), true},
        {"is Korean with an emoji accepted?", QStringLiteral("파일 😀.bin"), true},
        {"is a leading dot accepted?", QStringLiteral(".profile"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        prompter.Asked.clear();
        InitTask(task);
        OpenAndShow();
        Url(1)->setText(QStringLiteral("http://host/file.bin"));
        Edit("EditFileName")->setText(c.name);
        EXPECT_EQ(Ok(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(QString::fromStdString(task.FileName.Get()),
                      QString::fromStdString(Folder()) + c.name);
        } else {
            EXPECT_EQ(LastMessage(), kNameMessage);
        }
    }
}

TEST_F(AddFormTest, NoAddressIsRefused)
{
    OpenAndShow();
    EXPECT_FALSE(Ok());
    EXPECT_EQ(LastMessage(), kUrlMessage);
}

TEST_F(AddFormTest, CancelStillStoresTheFolderAndLeavesTheRecord)
{
    TTempDir other;
    task.Comment.Set("kept");
    OpenAndShow();
    Edit("EditPath")->setText(QString::fromStdString(other.Path().string()));
    EXPECT_EQ(Edit("EditPath")->toolTip(), Edit("EditPath")->text());
    Get<QPlainTextEdit>("CommentMemo")->setPlainText(QStringLiteral("changed"));
    Get<QPushButton>("ButtonCancel")->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(Config.DefaultPath, other.Path().string() + "/");
    form.Result(task);
    EXPECT_EQ(task.Comment.Get(), "kept");
}

TEST_F(AddFormTest, ATaskWithDataKeepsItsFileAndLocksTheFolderPanel)
{
    TTempDir other;
    const std::string fileName = other.Path().string() + "/part.bin";
    SetURLField(task.URLs[0], "http://host/part.bin");
    SetFileNameField(task, fileName);
    task.Received = 100;
    OpenAndShow();
    EXPECT_FALSE(Edit("EditPath")->isEnabled());
    EXPECT_FALSE(Edit("EditFileName")->isEnabled());
    EXPECT_FALSE(Get<QPushButton>("ButtonDir")->isEnabled());
    Url(1)->setText(QStringLiteral("http://host/other.bin"));
    EXPECT_EQ(Edit("EditFileName")->text(), QStringLiteral("part.bin"));
    ASSERT_TRUE(Ok());
    EXPECT_EQ(task.FileName.Get(), fileName);
    EXPECT_EQ(Config.DefaultPath, other.Path().string() + "/");
}

TEST_F(AddFormTest, ARunningTaskClosesAtOnceUnchanged)
{
    SetURLField(task.URLs[0], "http://host/run.bin");
    task.Threads = 7;
    task.Status = TTaskStatus::Running;
    const auto before = task.Encode();
    OpenAndShow();
    Url(1)->clear();
    SetThreads(QStringLiteral("0"));
    Get<QPushButton>("ButtonOk")->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(prompter.Asked.empty());
    form.Result(task);
    EXPECT_EQ(task.Encode(), before);
}

TEST_F(AddFormTest, ACompleteTaskLocksAddressOne)
{
    SetURLField(task.URLs[0], "http://host/done.bin");
    task.Status = TTaskStatus::Complete;
    OpenAndShow();
    EXPECT_TRUE(Url(1)->isReadOnly());
    EXPECT_FALSE(Get<QLabel>("UrlLabel1")->isEnabled());
    EXPECT_EQ(form.focusWidget(), Get<QPlainTextEdit>("CommentMemo"));

    InitTask(task);
    OpenAndShow();
    EXPECT_FALSE(Url(1)->isReadOnly());
    EXPECT_EQ(form.focusWidget(), Url(1));
}

TEST_F(AddFormTest, TheNameIsProposedFromAddressOne)
{
    OpenAndShow();
    Url(1)->setText(QStringLiteral("http://host/dir/%E4%B8%AD%E6%96%87%20a.zip"));
    EXPECT_EQ(Edit("EditFileName")->text(), QStringLiteral("中文 a.zip"));
    Url(1)->setText(QStringLiteral("http://host/get.php?file=/files/b.iso"));
    EXPECT_EQ(Edit("EditFileName")->text(), QStringLiteral("b.iso"));
    ASSERT_TRUE(WriteFileBytes(m_dir.File("b.iso"), "x"));
    Url(1)->setText(QStringLiteral("http://host/b.iso"));
    EXPECT_EQ(Edit("EditFileName")->text(), QStringLiteral("b[1].iso"));
}

TEST_F(AddFormTest, AddAddressFillsTheFirstEmptyBox)
{
    SetURLField(task.URLs[0], "http://host/a");
    OpenAndShow();
    EXPECT_FALSE(form.AddAddress(QStringLiteral("http://host/a")));
    EXPECT_TRUE(form.AddAddress(QStringLiteral("http://host/b")));
    EXPECT_EQ(Url(2)->text(), QStringLiteral("http://host/b"));
    EXPECT_FALSE(form.AddAddress(QStringLiteral("http://host/b")));
    for (int i = 3; i <= 5; ++i)
        EXPECT_TRUE(form.AddAddress(QStringLiteral("http://host/%1").arg(i)));
    EXPECT_FALSE(form.AddAddress(QStringLiteral("http://host/6"))) << "every box is full";
}

TEST_F(AddFormTest, OpenTakesALinkFromTheClipboardIntoAnEmptyAddressOne)
{
    struct TCase {
        const char* question;
        const char* stored;
        QString clipboard;
        QString box1;
    };
    const TCase cases[] = {
        {"is an HTTPS link taken?", "", QStringLiteral("HTTPS://host/x.zip"),
         QStringLiteral("HTTPS://host/x.zip")},
        {"is an FTP link taken?", "", QStringLiteral("ftp://host/y"),
         QStringLiteral("ftp://host/y")},
        {"is other text left?", "", QStringLiteral("ftpx"), QStringLiteral("http://")},
        {"is a stored address kept?", "http://host/z", QStringLiteral("http://host/clip"),
         QStringLiteral("http://host/z")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        InitTask(task);
        SetURLField(task.URLs[0], c.stored);
        QGuiApplication::clipboard()->setText(c.clipboard);
        form.Open(task);
        EXPECT_EQ(Url(1)->text(), c.box1);
    }
}

TEST_F(AddFormTest, EnterInAddressOneMeansOk)
{
    OpenAndShow();
    Url(1)->setText(QStringLiteral("http://host/enter.bin"));
    QTest::keyClick(Url(1), Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    form.Result(task);
    EXPECT_EQ(task.URLs[0].Get(), "http://host/enter.bin");
    EXPECT_EQ(task.FileName.Get(), Folder() + "enter.bin");
    EXPECT_EQ(task.Threads, Config.CustomThreads);
}

TEST_F(AddFormTest, EditTaskWritesTheRecordBackOnlyOnOk)
{
    SetURLField(task.URLs[0], "http://host/edit.bin");
    task.Comment.Set("before");
    const auto before = task.Encode();
    QTimer::singleShot(0, &form, [this] {
        Get<QPlainTextEdit>("CommentMemo")->setPlainText(QStringLiteral("after"));
        Get<QPushButton>("ButtonCancel")->click();
    });
    EXPECT_FALSE(form.EditTask(task));
    EXPECT_EQ(task.Encode(), before);

    QTimer::singleShot(0, &form, [this] {
        Get<QPlainTextEdit>("CommentMemo")->setPlainText(QStringLiteral("after"));
        Get<QPushButton>("ButtonOk")->click();
    });
    EXPECT_TRUE(form.EditTask(task));
    EXPECT_EQ(task.Comment.Get(), "after");
}

TEST_F(AddFormTest, EscapeCancels)
{
    OpenAndShow();
    QTest::keyClick(Url(1), Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(AddFormTest, LoginAndSettingsFollowTheBoxes)
{
    Config.UserName = "someone";
    OpenAndShow();
    EXPECT_EQ(Edit("UserNameEdit")->text(), QStringLiteral("someone"));
    EXPECT_FALSE(Edit("UserNameEdit")->isEnabled());
    Get<QCheckBox>("LoginCheckBox")->setChecked(true);
    EXPECT_TRUE(Edit("PasswordEdit")->isEnabled());
    EXPECT_EQ(Edit("PasswordEdit")->echoMode(), QLineEdit::Password);
    Get<QPushButton>("AnonymousSpeedButton")->click();
    Url(1)->setText(QStringLiteral("ftp://host/f"));
    ASSERT_TRUE(Ok());
    EXPECT_EQ(task.UserName.Get(), "anonymous");
    EXPECT_EQ(task.Password.Get(), "guest@placeholder.test");
    EXPECT_TRUE(Config.UseLogin);
    EXPECT_EQ(Config.Password, "guest@placeholder.test");

    // Opening the record again ticks the login box; clearing it empties the record's login.
    OpenAndShow();
    EXPECT_TRUE(Get<QCheckBox>("LoginCheckBox")->isChecked());
    Get<QCheckBox>("LoginCheckBox")->setChecked(false);
    ASSERT_TRUE(Ok());
    EXPECT_TRUE(task.UserName.IsEmpty());
    EXPECT_FALSE(Config.UseLogin);
}

TEST_F(AddFormTest, CheckBoxClicksWriteTheSettingsAtOnce)
{
    OpenAndShow();
    prompter.Answers = {TPromptAnswer::No};
    Get<QCheckBox>("DisplayAddCheckBox")->click();
    EXPECT_TRUE(Config.QuickAdd);
    EXPECT_FALSE(Config.QuickAddTips);
    ASSERT_EQ(prompter.Asked.size(), 1U);
    EXPECT_EQ(prompter.Asked[0].Buttons, TPromptButtons::YesNo);
    Get<QCheckBox>("DisplayAddCheckBox")->click();
    EXPECT_FALSE(Config.QuickAdd);
    EXPECT_EQ(prompter.Asked.size(), 1U) << "no tip once it was declined";

    Get<QCheckBox>("DownNowCheckBox")->click();
    EXPECT_FALSE(Config.DownNow);
    form.reject();
    EXPECT_FALSE(Config.DownNow) << "kept after Cancel";
}

TEST_F(AddFormTest, LabelsEmptyTheirBoxesAndCommentKeepsLineBreaks)
{
    OpenAndShow();
    Url(2)->setText(QStringLiteral("http://host/2"));
    QTest::mouseClick(Get<QLabel>("UrlLabel2"), Qt::LeftButton);
    EXPECT_TRUE(Url(2)->text().isEmpty());
    auto* memo = Get<QPlainTextEdit>("CommentMemo");
    memo->setPlainText(QStringLiteral("x"));
    QTest::mouseClick(Get<QLabel>("CommentLabel"), Qt::LeftButton);
    EXPECT_TRUE(memo->toPlainText().isEmpty());

    memo->setPlainText(QString(2000, QLatin1Char('c')));
    EXPECT_EQ(memo->toPlainText().size(), 1024);
    memo->setPlainText(QStringLiteral("one\ntwo"));
    Url(1)->setText(QStringLiteral("http://host/c"));
    ASSERT_TRUE(Ok());
    EXPECT_EQ(task.Comment.Get(), "one\r\ntwo");
}

TEST_F(AddFormTest, EveryControlHasAnAccessibleName)
{
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
    EXPECT_EQ(Get<QPushButton>("ButtonOk")->accessibleName(), QStringLiteral("确 定"));
    EXPECT_EQ(Url(5)->accessibleName(), QStringLiteral("地址5"));
}

TEST_F(AddFormTest, AFolderPickedInTheFolderListIsWhereTheFileGoes)
{
    const std::string root = m_dir.File("downloads") + "/";
    const std::string folder = root + "下载 Ünïcødé 😀";
    std::filesystem::create_directories(folder);
    Config.MyDownPath = root;
    OpenAndShow();
    Url(1)->setText(QStringLiteral("http://host/dir/file.zip"));
    Get<QPushButton>("ButtonDir")->click();
    auto* popup = form.findChild<TFormDir*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    const QModelIndex node = popup->NodeOf(QString::fromStdString(folder));
    ASSERT_TRUE(node.isValid());
    popup->Tree()->setCurrentIndex(node);
    QTest::keyClick(popup->Tree(), Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(Edit("EditPath")->text().toStdString(), folder + "/");
    ASSERT_TRUE(Ok());
    EXPECT_EQ(task.FileName.Get(), folder + "/file.zip");
    EXPECT_EQ(Config.DefaultPath, folder + "/");
}

TEST_F(AddFormTest, TheBrowseButtonSetsTheDefaultFolderFromTheChooser)
{
    std::filesystem::create_directory(m_dir.File("prog"));
    SetExeFolder(m_dir.File("prog"));
    const std::string chosen = m_dir.File("选中");
    std::filesystem::create_directory(chosen);
    OpenAndShow();
    for (const bool ok : {false, true}) {
        QTimer::singleShot(0, &form, [&] {
            auto* dialog = qobject_cast<TFormPathDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->FolderEdit()->text().toStdString(), Folder());
            dialog->FolderEdit()->setText(QString::fromStdString(chosen));
            (ok ? dialog->OkButton() : dialog->CancelButton())->click();
        });
        Get<QPushButton>("ButtonPath")->click();
        const std::string expected = ok ? chosen + "/" : Folder();
        EXPECT_EQ(Config.DefaultPath, expected);
        EXPECT_EQ(Edit("EditPath")->text().toStdString(), expected);
    }
    SetExeFolder("");
}

}  // namespace

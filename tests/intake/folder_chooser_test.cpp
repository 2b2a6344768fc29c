#include "intake/folder_chooser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QAction>
#include <QFileSystemModel>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "platform/paths.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

using TList = std::vector<std::string>;

// A program folder of its own (History.txt lives there) and a few folders to choose.
class FolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(m_dir.File("prog"));
        SetExeFolder(m_dir.File("prog"));
        for (const char* name : {"a", "b", "下载"})
            std::filesystem::create_directory(m_dir.File(name));
    }
    void TearDown() override { SetExeFolder(""); }

    std::string HistoryFile() const { return m_dir.File("prog") + "/History.txt"; }
    std::string Dir(const std::string& name) const { return m_dir.File(name); }

    QApplication& m_app = TestApp();
    TTempDir m_dir;
};

TEST(FolderHistoryTest, NewestFirstAtMostTenADuplicateMovesToTheTop)
{
    struct TCase {
        TList Before;
        std::string Added;
        TList After;
    };
    const TCase cases[] = {
        {{}, "/a", {"/a"}},
        {{"/a", "/b"}, "/c/", {"/c/", "/a", "/b"}},
        {{"/a", "/b", "/c"}, "/b/", {"/b/", "/a", "/c"}},
        {{"/a/", "/b"}, "/a", {"/a", "/b"}},
        {{"/A", "/b"}, "/a", {"/a", "/A", "/b"}}, // letter case counts
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "11",
         {"11", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "10",
         {"10", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    };
    for (const TCase& c : cases) {
        TList history = c.Before;
        AddFolderHistory(history, c.Added);
        EXPECT_EQ(history, c.After) << c.Added;
    }
}

TEST_F(FolderChooserTest, TheHistoryFileIsCodePage936AndReadNewestFirst)
{
    // "/x/下载", a blank line, LF and CR LF ends, more than ten entries.
    std::string bytes = "/x/\xCF\xC2\xD4\xD8\r\n\n/y\n";
    for (int i = 0; i < 12; ++i)
        bytes += "/z" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(WriteFileBytes(HistoryFile(), bytes));
    const TList history = LoadFolderHistory(HistoryFile());
    ASSERT_EQ(history.size(), kFolderHistoryLimit);
    EXPECT_EQ(history[0], "/x/下载");
    EXPECT_EQ(history[1], "/y");
    EXPECT_EQ(history[9], "/z7");
    EXPECT_TRUE(LoadFolderHistory(m_dir.File("missing.txt")).empty());

    ASSERT_TRUE(SaveFolderHistory(HistoryFile(), {"/x/下载", "/y"}));
    EXPECT_EQ(ReadFileBytes(HistoryFile()), "/x/\xCF\xC2\xD4\xD8\r\n/y\r\n");
}

TEST_F(FolderChooserTest, OkPutsAnExistingFolderOnTopAndWritesTheHistory)
{
    ASSERT_TRUE(WriteFileBytes(HistoryFile(), Dir("a") + "\r\n" + Dir("b") + "\r\n"));
    TFormPathDialog dialog(nullptr, Dir("a"), true);
    EXPECT_EQ(dialog.History(), (TList{Dir("a"), Dir("b")}));
    EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), Dir("a"));
    dialog.Accept(Dir("下载") + "/");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Path(), Dir("下载") + "/");
    EXPECT_EQ(ReadFileBytes(HistoryFile()),
              Dir("") + "\xCF\xC2\xD4\xD8/\r\n" + Dir("a") + "\r\n" + Dir("b") + "\r\n");

    // Chosen again: moved to the top, not listed twice.
    TFormPathDialog again(nullptr, Dir("a"), false);
    again.Accept(Dir("b"));
    EXPECT_EQ(again.History(), (TList{Dir("b"), Dir("下载") + "/", Dir("a")}));
    EXPECT_EQ(LoadFolderHistory(HistoryFile()), again.History());
}

TEST_F(FolderChooserTest, AFolderThatDoesNotExistIsChosenButNotRemembered)
{
    TFormPathDialog dialog(nullptr, Dir("nowhere"), true);
    EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), Dir("nowhere"));
    dialog.Accept(Dir("nowhere"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Path(), Dir("nowhere"));
    EXPECT_TRUE(dialog.History().empty());
    EXPECT_EQ(ReadFileBytes(HistoryFile()), "");
}

TEST_F(FolderChooserTest, CancelWritesTheHistoryBackToo)
{
    ASSERT_TRUE(WriteFileBytes(HistoryFile(), "/a\n/b\n"));
    TFormPathDialog dialog(nullptr, Dir("a"), false);
    dialog.FolderEdit()->setText(QString::fromStdString(Dir("b")));
    dialog.CancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(ReadFileBytes(HistoryFile()), "/a\r\n/b\r\n");
}

TEST_F(FolderChooserTest, ChooseFolderGivesTheFolderOnOkAndLeavesThePathOnCancel)
{
    for (const bool ok : {true, false}) {
        std::string path = Dir("a");
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TFormPathDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("文件夹"));
            dialog->FolderEdit()->setText(QString::fromStdString(Dir("b")));
            (ok ? dialog->OkButton() : dialog->CancelButton())->click();
        });
        EXPECT_EQ(ChooseFolder(nullptr, path, true), ok);
        EXPECT_EQ(path, ok ? Dir("b") : Dir("a"));
    }
}

TEST_F(FolderChooserTest, TheHistoryPopupFillsTheFolderBox)
{
    ASSERT_TRUE(WriteFileBytes(HistoryFile(), Dir("a") + "\r\n/x/\xCF\xC2\xD4\xD8\r\n"));
    TFormPathDialog dialog(nullptr, Dir("b"), true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QListWidget* popup = dialog.HistoryPopup();
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    QTest::mouseClick(dialog.DropButton(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return popup->isVisible(); }, 10));
    ASSERT_EQ(popup->count(), 2);
    EXPECT_EQ(popup->item(1)->text(), QStringLiteral("/x/下载"));
    const QRect rect = popup->visualItemRect(popup->item(1));
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_TRUE(PumpUntil([&] { return !popup->isVisible(); }, 10));
    EXPECT_EQ(dialog.FolderEdit()->text(), QStringLiteral("/x/下载"));

    // The button shows and hides it.
    dialog.ToggleHistory();
    EXPECT_TRUE(popup->isVisible());
    dialog.ToggleHistory();
    EXPECT_FALSE(popup->isVisible());
    dialog.reject();
}

TEST_F(FolderChooserTest, TheTreeFillsTheFolderBoxAndShowsNoDotFolders)
{
    TFormPathDialog dialog(nullptr, Dir("a"), true);
    auto* model = qobject_cast<QFileSystemModel*>(dialog.Tree()->model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->filePath(dialog.Tree()->currentIndex()).toStdString(), Dir("a"));
    EXPECT_FALSE(model->filter().testFlag(QDir::Hidden));
    EXPECT_FALSE(model->filter().testFlag(QDir::Files));
    dialog.Tree()->setCurrentIndex(model->index(QString::fromStdString(Dir("下载"))));
    EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), Dir("下载"));

    // "新文件夹" makes a folder under the selected one and selects it.
    dialog.NewButton()->click();
    EXPECT_TRUE(DirectoryExists(Dir("下载") + "/新建文件夹"));
    EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), Dir("下载") + "/新建文件夹");
    dialog.NewButton()->click();
    EXPECT_TRUE(DirectoryExists(Dir("下载") + "/新建文件夹/新建文件夹"));

    // The menu: its entries; "删除" takes an empty folder only.
    QStringList texts;
    for (QAction* action : dialog.TreeMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("新建"), QStringLiteral("删除"),
                                  QStringLiteral("重命名"), QStringLiteral("刷新")}));
    QAction* remove = dialog.TreeMenu()->actions().at(1);
    dialog.Tree()->setCurrentIndex(model->index(QString::fromStdString(Dir("下载"))));
    remove->trigger();
    EXPECT_TRUE(DirectoryExists(Dir("下载") + "/新建文件夹/新建文件夹"));
    dialog.Tree()->setCurrentIndex(
        model->index(QString::fromStdString(Dir("下载") + "/新建文件夹/新建文件夹")));
    remove->trigger();
    EXPECT_FALSE(DirectoryExists(Dir("下载") + "/新建文件夹/新建文件夹"));
    EXPECT_TRUE(DirectoryExists(Dir("下载") + "/新建文件夹"));
    dialog.reject();
}

TEST_F(FolderChooserTest, TheGivenFolderIsOpenedSelectedAndScrolledIntoViewWhenShown)
{
    // Sixty folders sort before it: it is below the first screenful of the tree.
    for (int i = 0; i < 60; ++i)
        std::filesystem::create_directory(Dir("f" + std::to_string(100 + i)));
    TFormPathDialog dialog(nullptr, Dir("下载") + "/", true);
    auto* model = qobject_cast<QFileSystemModel*>(dialog.Tree()->model());
    ASSERT_NE(model, nullptr);
    dialog.show();
    QTreeView* tree = dialog.Tree();
    const auto shown = [&] {
        return model->filePath(tree->currentIndex()).toStdString() == Dir("下载") &&
               tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()));
    };
    EXPECT_TRUE(PumpUntil(shown, 5));
    // Still there once the listing settled, and the folder box as it was given.
    PumpUntil([] { return false; }, 1);
    EXPECT_TRUE(shown());
    EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), Dir("下载") + "/");
    dialog.reject();
}

TEST_F(FolderChooserTest, EveryWidgetHasAnAccessibleName)
{
    TFormPathDialog dialog(nullptr, Dir("a"), true);
    EXPECT_FALSE(dialog.accessibleName().isEmpty());
    const QList<QWidget*> widgets = {dialog.Tree(),         dialog.FolderEdit(),
                                     dialog.DropButton(),   dialog.HistoryPopup(),
                                     dialog.OkButton(),     dialog.CancelButton(),
                                     dialog.NewButton(),    dialog.TreeMenu(),
                                     dialog.findChild<QLabel*>()};
    for (QWidget* widget : widgets) {
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("取消"));
    dialog.reject();
}

} // namespace

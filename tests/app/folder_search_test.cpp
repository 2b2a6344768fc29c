// The search window of a folder: patterns and texts over names beyond GBK, a new search replacing
// the results of the one before (also while it still runs), a link back to the folder not
// followed, the limit on the results, and opening a result.
#include "app/folder_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

template <typename TWidget>
TWidget* Named(const QWidget& dialog, const char* accessibleName)
{
    for (TWidget* widget : dialog.findChildren<TWidget*>())
        if (widget->accessibleName() == U(accessibleName))
            return widget;
    return nullptr;
}

QPushButton* Button(const QWidget& dialog, const char* text)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == U(text))
            return button;
    return nullptr;
}

// The names in the results, sorted, joined by " | ".
QString Found(const QTreeWidget& results)
{
    QStringList names;
    for (int row = 0; row < results.topLevelItemCount(); ++row)
        names.push_back(results.topLevelItem(row)->text(0));
    names.sort();
    return names.join(QStringLiteral(" | "));
}

// A folder of six files in three levels, one folder named in Chinese, one beyond GBK, and a link
// back to the folder itself that a walk following links would loop through.
class FolderSearchTest : public ::testing::Test {
    // Before the window's parent below.
    QApplication& m_app = TestApp();

protected:
    void SetUp() override
    {
        Root = m_dir.Path() / "下载";
        const fs::path chinese = Root / "中文目录";
        const fs::path beyondGbk = chinese / "Ünïcødé 😀";
        fs::create_directories(beyondGbk);
        for (const fs::path& file :
             {Root / "a.txt", Root / "b.dat", chinese / "笔记.TXT", chinese / "readme.md",
              beyondGbk / "ünï 😀.txt", beyondGbk / "txt"})
            ASSERT_TRUE(WriteFileBytes(file.string(), "text"));
        fs::create_directory_symlink(Root, chinese / "loop");

        ShowFolderSearch(&m_parent, QString::fromStdString(Root.string()));
        Dialog = m_parent.findChild<TFolderSearchDialog*>();
        ASSERT_NE(Dialog, nullptr);
        Name = Named<QLineEdit>(*Dialog, "名称包含");
        Results = Named<QTreeWidget>(*Dialog, "查找结果");
        Status = Named<QLabel>(*Dialog, "查找状态");
        Start = Button(*Dialog, "开始查找");
        ASSERT_TRUE(Name && Results && Status && Start);
    }

    // Types `text` into the name box and starts with Return (the default button).
    void Type(const char* text)
    {
        Name->setText(U(text));
        QTest::keyClick(Name, Qt::Key_Return);
    }

    bool WaitForEnd()
    {
        return PumpUntil([&] { return !Dialog->Searching(); }, 5);
    }

    fs::path Root;
    QPointer<TFolderSearchDialog> Dialog;
    QLineEdit* Name = nullptr;
    QTreeWidget* Results = nullptr;
    QLabel* Status = nullptr;
    QPushButton* Start = nullptr;

private:
    TTempDir m_dir;
    QWidget m_parent;
};

TEST_F(FolderSearchTest, FindsByPatternOrTextIgnoringCaseAndReplacesTheResults)
{
    EXPECT_EQ(Dialog->windowTitle(), U("查找 - 下载"));
    const struct {
        const char* Text;
        const char* Found;
        int Count;
    } cases[] = {
        {"*.txt", "a.txt | ünï 😀.txt | 笔记.TXT", 3},
        {"ÜNÏ", "ünï 😀.txt", 1},
        {"txt", "a.txt | txt | ünï 😀.txt | 笔记.TXT", 4},
        {"?.dat", "b.dat", 1},
        {"笔记", "笔记.TXT", 1},
        {"*.zip", "", 0},
    };
    for (const auto& c : cases) {
        Type(c.Text);
        ASSERT_TRUE(WaitForEnd()) << c.Text;
        EXPECT_EQ(Found(*Results), U(c.Found)) << c.Text;
        EXPECT_EQ(Status->text(), U("找到 %1 个文件").arg(c.Count)) << c.Text;
    }

    // The row of the file beyond GBK names its folder.
    Type("ünï");
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(Results->topLevelItemCount(), 1);
    EXPECT_EQ(Results->topLevelItem(0)->text(1),
              QString::fromStdString((Root / "中文目录" / "Ünïcødé 😀").string()));
}

TEST_F(FolderSearchTest, ASearchStartedOverARunningOneShowsOnlyItsOwnResults)
{
    // No event is handled between the two: the first search's results are all still pending.
    Type("*");
    QTest::mouseClick(Start, Qt::LeftButton);
    Name->setText(U("*.md"));
    QTest::mouseClick(Start, Qt::LeftButton);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Found(*Results), U("readme.md"));
    EXPECT_EQ(Status->text(), U("找到 1 个文件"));
}

TEST_F(FolderSearchTest, ListsAtMostTenThousandFilesAndSaysSo)
{
    const fs::path many = Root / "many";
    fs::create_directory(many);
    for (int file = 0; file <= TFolderSearchDialog::kMaxResults; ++file)
        std::ofstream(many / ("f" + std::to_string(file)));
    Type("f*");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Results->topLevelItemCount(), TFolderSearchDialog::kMaxResults);
    EXPECT_EQ(Status->text(), U("找到的文件超过 10,000 个，只列出前 10,000 个"));
}

TEST_F(FolderSearchTest, ActivatingAResultOpensItsFile)
{
    QUrl opened;
    Dialog->SetOpener([&](const QUrl& file) {
        opened = file;
        return true;
    });
    Type("b.dat");
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(Results->topLevelItemCount(), 1);
    const QRect cell = Results->visualItemRect(Results->topLevelItem(0));
    // As a widget receives a double click: press, release, then the double click itself.
    QTest::mouseClick(Results->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(Results->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString((Root / "b.dat").string())));

    Dialog->close();
    EXPECT_TRUE(PumpUntil([&] { return Dialog.isNull(); }, 5)) << "freed when closed";
}

} // namespace

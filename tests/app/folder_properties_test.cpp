// The properties window of a folder: the size text, the final figures of a folder with names
// beyond GBK, and closing the window while a large folder is still being counted.
#include "app/folder_properties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Converts a UTF-8 literal to a QString. The Chinese and beyond-GBK text in this file is written
// as UTF-8, so every comparison with dialog text goes through this.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// The value label the accessibility layer announces as `field`.
QString Field(const QWidget& dialog, const char* field)
{
    // The first label whose accessible name matches wins. When none matches, the result is a
    // marker naming the missing field, so a failed EXPECT_EQ shows which field was absent rather
    // than comparing against an empty string.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->accessibleName() == U(field))
            return label->text();
    return QStringLiteral("<no field ") + U(field) + QLatin1Char('>');
}

// Units step by 1024, and the shown figure keeps three digits, cut rather than rounded. For
// example, 1234567 / 1048576 = 1.1773 becomes 1.17 MB, and 1024000 / 1024 = 1000 KB has four
// digits, so it becomes 1024000 / 1048576 = 0.976, shown as 0.97 MB.
TEST(FolderPropertiesTest, SizeTextCutsToThreeDigitsAndGivesTheExactBytes)
{
    const struct {
        std::int64_t Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 字节"},
        {1023, "1,023 字节"},
        {1536, "1.5 KB (1,536 字节)"},
        {1572864, "1.5 MB (1,572,864 字节)"},
        {1234567, "1.17 MB (1,234,567 字节)"},         // 1.177: cut, not rounded
        {1023999, "999 KB (1,023,999 字节)"},          // 999.99 KB
        {1024000, "0.97 MB (1,024,000 字节)"},         // 1000 KB moves up a unit
        {10737418240, "10 GB (10,737,418,240 字节)"},  // trailing zeros dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderSizeText(c.Bytes), U(c.Text)) << c.Bytes;
}

// The tree holds 1000 + 2000 + 1048576 = 1051576 bytes in 3 files and 2 subfolders. Since 1051576
// / 1048576 = 1.0029, the text cuts to "1 MB", with trailing zeros dropped.
TEST(FolderPropertiesTest, CountsFilesAndFoldersBeneathWithTheirTotalSize)
{
    TestApp();
    TTempDir dir;
    const fs::path root = dir.Path() / "下载";
    const fs::path chinese = root / "中文目录";
    const fs::path beyondGbk = root / "Ünïcødé 😀";
    fs::create_directories(chinese);
    fs::create_directories(beyondGbk);
    ASSERT_TRUE(WriteFileBytes((root / "a.bin").string(), std::string(1000, 'a')));
    ASSERT_TRUE(WriteFileBytes((chinese / "说明.txt").string(), std::string(2000, 'b')));
    ASSERT_TRUE(WriteFileBytes((beyondGbk / "😀.dat").string(), std::string(1048576, 'c')));

    QWidget parent;
    // A trailing separator is appended. The name and location checks below expect the same result
    // as without it.
    const QString path = QString::fromStdString(root.string()) + QLatin1Char('/');
    ShowFolderProperties(&parent, path);
    // A QPointer becomes null when the dialog is deleted, which the final wait relies on; a raw
    // pointer would dangle.
    QPointer<TFolderPropertiesDialog> dialog = parent.findChild<TFolderPropertiesDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), U("下载 属性"));
    EXPECT_EQ(Field(*dialog, "名称"), U("下载"));
    EXPECT_EQ(Field(*dialog, "位置"), QString::fromStdString(dir.Path().string()));
    EXPECT_EQ(Field(*dialog, "修改时间"),
              QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));

    // The totals in the fields below are final only once counting has ended.
    ASSERT_TRUE(PumpUntil([&] { return !dialog->Counting(); }, 5));
    EXPECT_EQ(Field(*dialog, "包含"), U("3 个文件，2 个文件夹"));
    EXPECT_EQ(Field(*dialog, "大小"), U("1 MB (1,051,576 字节)"));

    dialog->close();
    EXPECT_TRUE(PumpUntil([&] { return dialog.isNull(); }, 5)) << "freed when closed";
}

// 20 folders of 1000 empty files each give 20000 entries, so the walk is still running at the
// first check.
TEST(FolderPropertiesTest, ClosingWhileCountingALargeFolderEndsTheWalk)
{
    TestApp();
    TTempDir dir;
    const fs::path root = dir.Path() / "big";
    for (int folder = 0; folder < 20; ++folder) {
        const fs::path sub = root / ("d" + std::to_string(folder));
        fs::create_directories(sub);
        for (int file = 0; file < 1000; ++file)
            std::ofstream(sub / ("f" + std::to_string(file)));
    }

    QWidget parent;
    ShowFolderProperties(&parent, QString::fromStdString(root.string()));
    QPointer<TFolderPropertiesDialog> dialog = parent.findChild<TFolderPropertiesDialog*>();
    ASSERT_NE(dialog, nullptr);
    // No event has been handled yet, so the window cannot have seen the walk end.
    ASSERT_TRUE(dialog->Counting());
    // While counting, both figures end with an ellipsis.
    EXPECT_TRUE(Field(*dialog, "包含").endsWith(U("…")));
    EXPECT_TRUE(Field(*dialog, "大小").endsWith(U("…")));

    // Closing mid-walk must still let the dialog be deleted within the wait.
    dialog->close();
    EXPECT_TRUE(PumpUntil([&] { return dialog.isNull(); }, 5)) << "freed when closed";
}

} // namespace

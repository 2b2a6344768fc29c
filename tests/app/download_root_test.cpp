#include "app/download_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/paths.h"
#include "settings/config.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kCategories[] = {"(未分类)", "常用工具", "驱动程序", "音乐影片",
                                   "电子书籍", "游戏人生", "编程技巧"};
// "保存从网上下载的文件" in code page 936.
const std::string kTipBytes =
    "\xB1\xA3\xB4\xE6\xB4\xD3\xCD\xF8\xC9\xCF\xCF\xC2\xD4\xD8\xB5\xC4\xCE\xC4\xBC\xFE";
const QString kRequestText = QStringLiteral("“我的下载”为管理下载文件的根目录，请设置...");

// A temporary home with the program folder in it; Config starts with a root that is missing.
class DownloadRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Config = TConfig{};
        std::filesystem::create_directory(m_dir.File("prog"));
        SetExeFolder(m_dir.File("prog"));
        Config.MyDownPath = Home() + "My Downloads/";
    }
    void TearDown() override
    {
        SetExeFolder("");
        Config = TConfig{};
    }
    std::string Home() const { return m_dir.Path().string() + "/home/"; }
    std::string Prog() const { return m_dir.Path().string() + "/prog/"; }

    QApplication& m_app = TestApp();
    TTempDir m_dir;
};

void ExpectRoot(const std::string& root, const std::string& icon)
{
    ASSERT_TRUE(DirectoryExists(root)) << root;
    for (const std::string& category : kCategories)
        EXPECT_TRUE(DirectoryExists(root + category)) << category;
    EXPECT_EQ(Config.MyDownPath, root);
    EXPECT_TRUE(IsFileSystem(root));
    EXPECT_FALSE(IsFileHidden(root));
    EXPECT_EQ(GetFileAttributesOf(root + "Desktop.ini") & (kFileAttrHidden | kFileAttrSystem),
              kFileAttrHidden | kFileAttrSystem);
    EXPECT_EQ(ReadFileBytes(root + ".directory"),
              "[Desktop Entry]\nIcon=" + icon + "\nComment=保存从网上下载的文件\n");
}

TEST_F(DownloadRootTest, MakesTheRootWithItsParentsCategoriesDesktopIniAndMarks)
{
    const std::string root = Home() + "a/b/我的下载/";
    std::string why;
    ASSERT_TRUE(SetMyDownPath(root, why)) << why;
    ExpectRoot(root, "folder-download");
    EXPECT_EQ(ReadFileBytes(root + "Desktop.ini"),
              "[.ShellClassInfo]\r\nIconFile=" + Prog() + "MyDowns.ico\r\nIconIndex=0\r\nInfoTip=" +
                  kTipBytes + "\r\n");
}

TEST_F(DownloadRootTest, TheProgramsIconWhenInstalledAndATrailingSlashAdded)
{
    ASSERT_TRUE(WriteFileBytes(Prog() + "MyDowns.ico", "icon"));
    const std::string root = Home() + "root";
    std::string why;
    ASSERT_TRUE(SetMyDownPath(root, why)) << why;
    ExpectRoot(root + "/", Prog() + "MyDowns.ico");
}

TEST_F(DownloadRootTest, KeepsWhatIsThereAndUnmarksThePreviousRoot)
{
    const std::string first = Home() + "first/";
    const std::string second = Home() + "second/";
    std::filesystem::create_directories(first + "常用工具");
    ASSERT_TRUE(WriteFileBytes(first + "常用工具/x.bin", "data"));
    ASSERT_TRUE(WriteFileBytes(first + ".directory", "[Desktop Entry]\nName=Mine\n"));
    ASSERT_TRUE(WriteFileBytes(first + "Desktop.ini", "[Other]\r\nKey=1\r\n"));
    std::string why;
    ASSERT_TRUE(SetMyDownPath(first, why)) << why;
    EXPECT_EQ(ReadFileBytes(first + "常用工具/x.bin"), "data");
    EXPECT_EQ(ReadFileBytes(first + ".directory"),
              "[Desktop Entry]\nName=Mine\nIcon=folder-download\nComment=保存从网上下载的文件\n");
    const std::string ini = ReadFileBytes(first + "Desktop.ini");
    EXPECT_EQ(ini.substr(0, 16), "[Other]\r\nKey=1\r\n");
    EXPECT_NE(ini.find("[.ShellClassInfo]\r\nIconFile="), std::string::npos) << ini;

    ASSERT_TRUE(SetMyDownPath(second, why)) << why;
    ExpectRoot(second, "folder-download");
    EXPECT_FALSE(IsFileSystem(first));
    EXPECT_EQ(ReadFileBytes(first + ".directory"), "[Desktop Entry]\nName=Mine\n");

    // A root whose .directory held only our keys loses the file.
    ASSERT_TRUE(SetMyDownPath(first, why)) << why;
    EXPECT_FALSE(std::filesystem::exists(second + ".directory"));
    EXPECT_FALSE(IsFileSystem(second));
}

TEST_F(DownloadRootTest, AFolderThatCannotBeMadeLeavesTheRootAlone)
{
    ASSERT_TRUE(WriteFileBytes(m_dir.File("file"), "x"));
    const std::string before = Config.MyDownPath;
    for (const std::string& path : {m_dir.File("file") + "/inner/", m_dir.File("file"),
                                    std::string()}) {
        std::string why;
        EXPECT_FALSE(SetMyDownPath(path, why)) << path;
        EXPECT_FALSE(why.empty()) << path;
        EXPECT_EQ(Config.MyDownPath, before);
    }
}

TEST_F(DownloadRootTest, AnExistingRootAsksNothing)
{
    std::filesystem::create_directories(Config.MyDownPath);
    TScriptedPrompter prompter;
    int chooser = 0;
    EXPECT_TRUE(RequestDownloadRoot(nullptr, [&](std::string&) { return ++chooser, true; }));
    EXPECT_TRUE(prompter.Asked.empty());
    EXPECT_EQ(chooser, 0);
}

TEST_F(DownloadRootTest, TheRequestAsksAgainUntilTheFolderExists)
{
    ASSERT_TRUE(WriteFileBytes(m_dir.File("file"), "x"));
    const std::string blocked = m_dir.File("file") + "/inner/";
    const std::string good = Home() + "new/我的下载";
    TScriptedPrompter prompter;
    std::vector<std::string> offered;
    const std::vector<std::string> answers = {blocked, blocked, good};
    ASSERT_TRUE(RequestDownloadRoot(nullptr, [&](std::string& path) {
        offered.push_back(path);
        path = answers[offered.size() - 1];
        return true;
    }));
    EXPECT_EQ(offered, (std::vector<std::string>{Home() + "My Downloads/", blocked, blocked}));
    ExpectRoot(good + "/", "folder-download");
    ASSERT_EQ(prompter.Asked.size(), 3u);
    EXPECT_EQ(prompter.Asked[0].Text, kRequestText);
    EXPECT_EQ(prompter.Asked[0].Icon, TPromptIcon::Information);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(prompter.Asked[i].Icon, TPromptIcon::Error);
        EXPECT_TRUE(prompter.Asked[i].Text.contains(QString::fromStdString(blocked)));
    }
}

TEST_F(DownloadRootTest, CancelEndsTheRequest)
{
    TScriptedPrompter prompter;
    int chooser = 0;
    const std::string before = Config.MyDownPath;
    EXPECT_FALSE(RequestDownloadRoot(nullptr, [&](std::string& path) {
        ++chooser;
        path = "/elsewhere/";
        return false;
    }));
    EXPECT_EQ(chooser, 1);
    EXPECT_EQ(prompter.Asked.size(), 1u);
    EXPECT_EQ(Config.MyDownPath, before);
    EXPECT_FALSE(DirectoryExists(before));
}

} // namespace

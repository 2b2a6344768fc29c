/*
 * Tests the engine's file helpers: unique temporary names, folder creation, a restart-time rename
 * list kept as WININIT.INI in the program folder and applied on the next start, desktop-entry
 * shortcuts, and helpers over the registry store. Each test runs in its own temporary folder,
 * which the fixture makes the program folder and the home of the registry store. Settings are
 * replaced in SetUp and put back in TearDown, so no test leaves them pointing at a removed folder.
 */
#include "engine/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace
{

// A temporary program folder and registry store for each test.
class FileHelpers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetExeFolder(m_dir.Path().string());
        // The store's current folder is kept before it is redirected, so TearDown can restore it
        // for later tests.
        m_savedRegistry = Registry().Folder();
        Registry().SetFolder(m_dir.File("registry"));
    }
    void TearDown() override
    {
        // Restored in the reverse order of SetUp.
        Registry().SetFolder(m_savedRegistry);
        SetExeFolder("");
    }
    // Reads the rename list from the program folder set in SetUp.
    std::string Ini() const { return ReadFileBytes(m_dir.File("WININIT.INI")); }

    TTempDir m_dir;
    std::string m_savedRegistry;
};

} // namespace

TEST_F(FileHelpers, UniqueNamesCountInBase32AfterTheStart)
{
    // Digits run 0-9 then A-V, zero-padded to five: 31 is "0000V" and 32 carries to "00010".
    EXPECT_EQ(UniqueNameDigits(0), "00000");
    EXPECT_EQ(UniqueNameDigits(31), "0000V");
    EXPECT_EQ(UniqueNameDigits(32), "00010");
    // 2^25 - 1 is the largest five-digit base-32 value, so every digit is V.
    EXPECT_EQ(UniqueNameDigits((1u << 25) - 1), "VVVVV");

    const std::string folder = m_dir.Path().string(); // no trailing '/': one is added
    ASSERT_TRUE(WriteFileBytes(folder + "/is-00011.tmp", ""));
    fs::create_directory(folder + "/is-00012.tmp"); // a folder takes the name too
    // The first candidate is the one after the start: 32 + 1 = 33 is "00011" and taken, 34 is
    // "00012" (a folder) and taken, so 35, "00013", is returned.
    EXPECT_EQ(MakeUniqueNameFrom(folder, ".tmp", 32), folder + "/is-00013.tmp");
    // From the largest value the count wraps to "00000", and the trailing '/' is not doubled.
    EXPECT_EQ(MakeUniqueNameFrom(folder + "/", ".tmp", (1u << 25) - 1), folder + "/is-00000.tmp");

    const std::string random = MakeUniqueName(folder, ".tmp");
    // The added part is "/is-" plus five digits plus ".tmp": 4 + 5 + 4 = 13 characters.
    ASSERT_EQ(random.size(), folder.size() + 13);
    EXPECT_EQ(random.rfind(folder + "/is-", 0), 0u);
    // Only a name is chosen; nothing is created under it.
    EXPECT_FALSE(fs::exists(random));
}

TEST_F(FileHelpers, MakeFolderCreatesParentsFirstAndAcceptsTheRoot)
{
    // The root counts as made, while an empty path is refused.
    EXPECT_TRUE(MakeFolder("/"));
    EXPECT_FALSE(MakeFolder(""));
    const std::string deep = m_dir.File("a/b/c");
    // A trailing '/' is accepted and the missing parents a and b are made first.
    EXPECT_TRUE(MakeFolder(deep + "/"));
    EXPECT_TRUE(fs::is_directory(deep));
    // A folder that already exists counts as success.
    EXPECT_TRUE(MakeFolder(deep));
    ASSERT_TRUE(WriteFileBytes(m_dir.File("file"), ""));
    // A parent that is a plain file makes the call fail.
    EXPECT_FALSE(MakeFolder(m_dir.File("file/sub")));
}

TEST_F(FileHelpers, ReplaceAtRestartEditsTheRenameSection)
{
    // No list yet: a new one with the section and a deletion line.
    ASSERT_TRUE(ReplaceAtRestart("/opt/qm/LinkTrap.dll", ""));
    // A new list gets CRLF line endings, and NUL as the target marks a deletion.
    EXPECT_EQ(Ini(), "[rename]\r\nNUL=/opt/qm/LinkTrap.dll\r\n");

    // The entry goes to the end of the rename section, before the next section's header.
    ASSERT_TRUE(
        WriteFileBytes(m_dir.File("WININIT.INI"), "; note\n[Rename]\nNUL=/a\n[other]\nx=1\n"));
    ASSERT_TRUE(ReplaceAtRestart("/opt/qm/is-00001.tmp", "/opt/qm/QuillMoth"));
    // The [Rename] header is matched without regard to case, the comment line is kept, every line
    // is rewritten with CRLF, and the entry is written as target=source.
    EXPECT_EQ(Ini(), "; note\r\n[Rename]\r\nNUL=/a\r\n/opt/qm/QuillMoth=/opt/qm/is-00001.tmp\r\n"
                     "[other]\r\nx=1\r\n");

    // Without a rename section: the section and the entry after all lines.
    ASSERT_TRUE(WriteFileBytes(m_dir.File("WININIT.INI"), "[other]\r\nx=1\r\n"));
    ASSERT_TRUE(ReplaceAtRestart("/s", "/t"));
    // With no rename section, a lowercase header and the entry are appended after the last line.
    EXPECT_EQ(Ini(), "[other]\r\nx=1\r\n[rename]\r\n/t=/s\r\n");

    // Paths that cannot be written as such a line are refused and the list stays as it was.
    std::string error;
    // A '=' in the target would split the line wrongly, so the call fails and fills the error
    // text.
    EXPECT_FALSE(ReplaceAtRestart("/s", "/a=b", &error));
    EXPECT_FALSE(error.empty());
    // A newline in the source is refused, as is an empty source below.
    EXPECT_FALSE(ReplaceAtRestart("/s\n[x]", "/t"));
    EXPECT_FALSE(ReplaceAtRestart("", "/t"));
    // None of the refused calls changed the list.
    EXPECT_EQ(Ini(), "[other]\r\nx=1\r\n[rename]\r\n/t=/s\r\n");

    // The rewrite of the list leaves no .tmp file behind in the folder.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
        files += entry.path().extension() == ".tmp" ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

TEST_F(FileHelpers, PendingReplacementsAreAppliedOnceAtTheNextStart)
{
    const std::string exe = m_dir.File("QuillMoth");
    const std::string fresh = m_dir.File("is-00007.tmp");
    const std::string stale = m_dir.File("LinkTrap.dll");
    ASSERT_TRUE(WriteFileBytes(exe, "old"));
    ASSERT_TRUE(WriteFileBytes(fresh, "new"));
    ASSERT_TRUE(WriteFileBytes(stale, "x"));
    ASSERT_TRUE(ReplaceAtRestart(fresh, exe));
    ASSERT_TRUE(ReplaceAtRestart(stale, ""));
    ASSERT_TRUE(ReplaceAtRestart(m_dir.File("never-existed"), ""));

    // Two is counted: the move over the program and the deletion; the entry for a file that never
    // existed is not counted.
    EXPECT_EQ(ApplyPendingReplacements(), 2);
    EXPECT_EQ(ReadFileBytes(exe), "new");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(m_dir.File("WININIT.INI")));
    // The list is gone and a WININIT.BAK is there, so the second call finds nothing to do and
    // returns 0.
    EXPECT_TRUE(fs::exists(m_dir.File("WININIT.BAK")));
    EXPECT_EQ(ApplyPendingReplacements(), 0);
}

TEST_F(FileHelpers, ShortcutsAreDesktopEntries)
{
    // The space in the folder name exercises quoting in Exec and %20 in URL.
    const std::string app = m_dir.File("My Apps");
    fs::create_directory(app);
    const std::string exe = app + "/QuillMoth";
    ASSERT_TRUE(WriteFileBytes(exe, "#!/bin/sh\n"));
    // The program is made executable for its owner; Readme.txt is left as written.
    fs::permissions(exe, fs::perms::owner_all);
    ASSERT_TRUE(WriteFileBytes(app + "/Readme.txt", "text"));

    const std::string group = m_dir.File("group");
    ASSERT_TRUE(MakeFolder(group));
    ASSERT_TRUE(
        CreateShortcut(group, exe, "卸载QuillMoth", 0, app + "/Uninst.ico", "/UNINSTALL", ""));
    // Exec quotes the program and appends the arguments, Path is the program's folder with a
    // trailing '/', and the icon is written as given.
    EXPECT_EQ(ReadFileBytes(group + "/卸载QuillMoth.desktop"),
              "[Desktop Entry]\nType=Application\nName=卸载QuillMoth\nExec=\"" + exe +
                  "\" /UNINSTALL\nPath=" + app + "/\nTerminal=false\nIcon=" + app +
                  "/Uninst.ico\n");
    // The desktop entry itself is executable for its owner.
    EXPECT_NE(fs::status(group + "/卸载QuillMoth.desktop").permissions() & fs::perms::owner_exec,
              fs::perms::none);

    ASSERT_TRUE(CreateShortcut(group, app + "/Readme.txt", "Readme", 0, "", "", ""));
    // The text file becomes a Link entry whose file URL encodes the space as %20.
    EXPECT_EQ(ReadFileBytes(group + "/Readme.desktop"),
              "[Desktop Entry]\nType=Link\nName=Readme\nURL=file://" + m_dir.Path().string() +
                  "/My%20Apps/Readme.txt\n");

    // A name with '/' is refused, and so is a group folder that does not exist.
    EXPECT_FALSE(CreateShortcut(group, exe, "a/b", 0, "", "", ""));
    EXPECT_FALSE(CreateShortcut(m_dir.File("missing"), exe, "x", 0, "", "", ""));
}

TEST_F(FileHelpers, RegistryHelpersOverTheStore)
{
    const auto hkcu = TRegRoot::CurrentUser;
    // Keys are written with backslashes, and the non-ASCII name is stored as given.
    const std::string menu = "Software\\Microsoft\\Internet Explorer\\MenuExt\\添加到QuillMoth(&Z)";
    ASSERT_TRUE(WriteRegString(hkcu, menu, "", "/opt/qm/AddUrl.htm"));
    ASSERT_TRUE(WriteRegInteger(hkcu, menu, "Contexts", 34));
    // Writing two levels deeper makes the missing keys in between.
    ASSERT_TRUE(WriteRegString(hkcu, menu + "\\Deeper\\Still", "x", "y"));
    int32_t contexts = 0;
    ASSERT_TRUE(Registry().ReadInteger(hkcu, menu, "Contexts", contexts));
    EXPECT_EQ(contexts, 34);

    // Deleting the key removes its subkeys too, while the parent stays.
    EXPECT_TRUE(DeleteRegKey(hkcu, menu));
    EXPECT_FALSE(Registry().KeyExists(hkcu, menu + "\\Deeper"));
    EXPECT_FALSE(Registry().KeyExists(hkcu, menu));
    EXPECT_TRUE(Registry().KeyExists(hkcu, "Software\\Microsoft\\Internet Explorer\\MenuExt"));
    // A key that is already gone makes a second deletion return false.
    EXPECT_FALSE(DeleteRegKey(hkcu, menu));

    // With no ProgramFilesDir value in the store, the result is empty.
    EXPECT_EQ(ProgramFilesFolder(), "");
    ASSERT_TRUE(Registry().WriteString(TRegRoot::LocalMachine,
                                       "Software\\Microsoft\\Windows\\CurrentVersion",
                                       "ProgramFilesDir", "/opt/", true));
    EXPECT_EQ(ProgramFilesFolder(), "/opt/");
    // The temporary folder always ends with '/'.
    EXPECT_EQ(TempFolder().back(), '/');
}

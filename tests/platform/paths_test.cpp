/*
 * Tests folder lookup: XDG base and user folders from the environment and user-dirs.dirs, the rule
 * that picks the program's state folder, the executable-folder override, and DirectoryExists.
 * TEnvScope sets variables for one test and restores them when the scope ends, in reverse order of
 * creation.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace
{

namespace fs = std::filesystem;

// Sets an environment variable for the scope of the object.
class TEnvScope
{
public:
    // m_name keeps the caller's pointer, so the name must outlive the object; string literals do.
    TEnvScope(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    // Restores the old value, or unsets the variable if none existed before.
    ~TEnvScope()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    // Separates "was unset" from "was set to empty".
    bool m_had = false;
};

} // namespace

TEST(Paths, XdgFoldersFollowTheEnvironmentAndUserDirs)
{
    TTempDir dir;
    const std::string home = dir.Path().string();
    TEnvScope homeScope("HOME", home);
    TEnvScope configScope("XDG_CONFIG_HOME", home + "/cfg");
    // A relative XDG_DATA_HOME is ignored, so the data folder falls back to $HOME/.local/share.
    TEnvScope dataScope("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(HomeFolder(), home + "/");
    EXPECT_EQ(XdgConfigHome(), home + "/cfg/");
    EXPECT_EQ(XdgDataHome(), home + "/.local/share/");
    EXPECT_EQ(XdgApplicationsFolder(), home + "/.local/share/applications/");
    // With no user-dirs.dirs, the download and desktop folders fall back to their default names
    // under $HOME.
    EXPECT_EQ(XdgDownloadFolder(), home + "/Downloads/");
    EXPECT_EQ(XdgDesktopFolder(), home + "/Desktop/");

    std::filesystem::create_directories(home + "/cfg");
    // The file is read from under XDG_CONFIG_HOME, and $HOME in its values is expanded.
    ASSERT_TRUE(WriteFileBytes(home + "/cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                             "XDG_DESKTOP_DIR=\"$HOME/\"\n"
                                                             "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"));
    EXPECT_EQ(XdgDownloadFolder(), home + "/下载/");
    EXPECT_EQ(XdgDesktopFolder(), home + "/Desktop/"); // "$HOME/" means switched off
}

TEST(Paths, ProgramFolderRule)
{
    TTempDir dir;
    const std::string exe = dir.File("bin");
    const std::string data = dir.File("data");
    fs::create_directories(exe);
    const std::string xdg = data + "/QuillMoth/";
    struct TCase {
        const char* question;
        std::string home;      // $QUILLMOTH_HOME
        const char* present;   // a file in the executable's folder, or ""
        std::string expected;
    };
    const TCase cases[] = {
        {"a build tree keeps the user's state out of it", "", "", xdg},
        {"an installed copy holds its settings", "", "Config.ini", exe + "/"},
        {"an installed copy holds its queue", "", "QuillMoth.job", exe + "/"},
        {"QUILLMOTH_HOME names it, even beside an installed copy", dir.File("home"), "Config.ini",
         dir.File("home") + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // Each case starts from an empty executable folder, so an earlier case's marker file
        // cannot leak into it.
        fs::remove_all(exe);
        fs::create_directories(exe);
        if (*c.present) {
            ASSERT_TRUE(WriteFileBytes(exe + "/" + c.present, ""));
        }
        // An explicit home wins. Otherwise Config.ini or the .job file beside the executable
        // selects that folder. Otherwise the folder under the data path is used.
        EXPECT_EQ(ChooseProgramFolder(c.home, exe, data), c.expected);
        EXPECT_TRUE(DirectoryExists(c.expected)) << "the folder is made when missing";
    }
}

TEST(Paths, ProgramFolderOverrideAndDirectoryExists)
{
    TTempDir dir;
    const std::string automatic = ExeFolder();
    ASSERT_FALSE(automatic.empty());
    EXPECT_EQ(automatic.back(), '/');
    // The override gains a trailing '/', and an empty string restores the automatic value.
    SetExeFolder(dir.Path().string());
    EXPECT_EQ(ExeFolder(), dir.Path().string() + "/");
    SetExeFolder("");
    EXPECT_EQ(ExeFolder(), automatic);

    EXPECT_TRUE(DirectoryExists(dir.Path().string()));
    EXPECT_TRUE(DirectoryExists(dir.Path().string() + "/"));
    ASSERT_TRUE(WriteFileBytes(dir.File("f"), ""));
    EXPECT_FALSE(DirectoryExists(dir.File("f")));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_FALSE(DirectoryExists(dir.File("none")));
}

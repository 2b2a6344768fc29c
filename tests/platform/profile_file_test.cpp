/*
 * Tests TProfileFile, an INI-style store with case-insensitive names that edits lines in place and
 * writes code page 936 text. It covers read defaults and the value length cut, integer, bool and
 * float forms, refusal of names or values that would break the line format, deletes, and saving by
 * atomic replacement with a chosen mode. The one-call free functions load, change and save a file
 * on each call.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/codepage.h"
#include "tests/support/temp_dir.h"

namespace
{

std::string Crlf(std::initializer_list<const char*> lines)
{
    // Every line, the last included, ends in CRLF.
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

} // namespace

TEST(ProfileFile, NamesIgnoreLetterCaseAndUpdatesKeepTheRestOfTheFile)
{
    TTempDir dir;
    const std::string path = dir.File("Config.ini");
    ASSERT_TRUE(
        WriteFileBytes(path, Crlf({"; kept comment", "[Program]", "TimeOut=120", "  MaxTasks = 5  ",
                                   "", "[QuillMothForm]", "Left=10", ""})));
    TProfileFile profile;
    ASSERT_TRUE(profile.Load(path));
    EXPECT_EQ(profile.ReadInteger("PROGRAM", "timeout", 0), 120);
    EXPECT_EQ(profile.ReadInteger("program", "MAXTASKS", 0), 5);

    ASSERT_TRUE(profile.WriteInteger("program", "TIMEOUT", 60));   // replaced where it stands
    ASSERT_TRUE(profile.WriteString("Program", "HttpAgent", "x")); // after the last entry
    ASSERT_TRUE(profile.WriteString("New", "Key", "v"));           // new section at the end
    ASSERT_TRUE(profile.Save(path, TProfileAccess::Shared));

    // A new key goes right after its section's last entry, before the blank line. A new section is
    // appended with no blank line after it.
    EXPECT_EQ(ReadFileBytes(path),
              Crlf({"; kept comment", "[Program]", "TimeOut=60", "  MaxTasks = 5  ", "HttpAgent=x",
                    "", "[QuillMothForm]", "Left=10", "", "[New]", "Key=v"}));
    // Names keep the case they were first written with, not the case used in later lookups.
    EXPECT_EQ(profile.SectionNames(),
              (std::vector<std::string>{"Program", "QuillMothForm", "New"}));
    EXPECT_EQ(profile.SectionKeys("PROGRAM"),
              (std::vector<std::string>{"TimeOut", "MaxTasks", "HttpAgent"}));
}

TEST(ProfileFile, TextIsGbkOnDiskAndDoubleByteCharactersAreNeverFolded)
{
    TTempDir dir;
    const std::string path = dir.File("p.ini");
    TProfileFile profile;
    // 丄 (81 41) and 乤 (81 61) differ only in a trail byte that looks like 'A' / 'a';
    // 乚 (81 5D) has a trail byte that looks like ']'.
    ASSERT_TRUE(profile.WriteString("节乚", "丄", "一"));
    ASSERT_TRUE(profile.WriteString("节乚", "乤", "二"));
    ASSERT_TRUE(profile.WriteString("节乚", "Path", "/home/用户/我的下载/"));
    ASSERT_TRUE(profile.Save(path, TProfileAccess::Shared));

    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes,
              Utf8ToCodePage(Crlf({"[节乚]", "丄=一", "乤=二", "Path=/home/用户/我的下载/"})));
    EXPECT_NE(bytes.find("\xCE\xD2\xB5\xC4\xCF\xC2\xD4\xD8"), std::string::npos); // 我的下载

    // Names and values GBK lacks keep their four-byte form and are matched byte for byte.
    ASSERT_TRUE(profile.WriteString("섹션", "Schlüssel", "다운로드 😀"));
    ASSERT_TRUE(profile.Save(path, TProfileAccess::Shared));

    TProfileFile again;
    ASSERT_TRUE(again.Load(path));
    // ASCII letters fold while ü is compared byte for byte, and ß is not matched to "ss".
    EXPECT_EQ(again.ReadString("섹션", "SCHLüSSEL", ""), "다운로드 😀");
    EXPECT_EQ(again.ReadString("섹션", "Schlüßel", "none"), "none");
    EXPECT_EQ(again.ReadString("节乚", "丄", ""), "一");
    EXPECT_EQ(again.ReadString("节乚", "乤", ""), "二");
    EXPECT_EQ(again.ReadString("节乚", "path", ""), "/home/用户/我的下载/");
}

TEST(ProfileFile, ReadsFollowTheProfileFunctionsDefaultRules)
{
    TProfileFile profile;
    ASSERT_TRUE(profile.WriteString("S", "Empty", ""));
    ASSERT_TRUE(profile.WriteString("S", "Quoted", "\"a b\""));
    ASSERT_TRUE(profile.WriteString("S", "Single", "'x'"));
    ASSERT_TRUE(profile.WriteString("S", "Half", "\"x"));
    ASSERT_TRUE(profile.WriteString("S", "Long", std::string(3000, 'z')));

    EXPECT_EQ(profile.ReadString("S", "Empty", "dflt"), ""); // present but empty: not the default
    EXPECT_EQ(profile.ReadString("S", "Absent", "dflt  "), "dflt"); // default loses trailing blanks
    EXPECT_EQ(profile.ReadString("None", "Key", "d"), "d");
    EXPECT_EQ(profile.ReadString("S", "Quoted", ""), "a b");
    EXPECT_EQ(profile.ReadString("S", "Single", ""), "x");
    EXPECT_EQ(profile.ReadString("S", "Half", ""), "\"x");
    // ASCII values are cut at the limit in plain bytes.
    EXPECT_EQ(profile.ReadString("S", "Long", "").size(), kProfileValueLimit);

    // The 2047-byte cut never splits a double-byte character: "a" + 1100 x 中 is 2201 bytes
    // in GBK; the cut keeps "a" and 1023 characters (2047 bytes).
    std::string chinese = "a";
    for (int i = 0; i < 1100; ++i)
        chinese += "中";
    ASSERT_TRUE(profile.WriteString("S", "LongChinese", chinese));
    std::string read = profile.ReadString("S", "LongChinese", "");
    EXPECT_EQ(Utf8ToCodePage(read).size(), 2047u);
    // No '?' means no half character was left to decode.
    EXPECT_EQ(read.find('?'), std::string::npos);

    // Nor a four-byte one: "a" + 600 x 다 is 2401 bytes; the cut keeps "a" and 511 characters.
    std::string korean = "a";
    for (int i = 0; i < 600; ++i)
        korean += "다";
    ASSERT_TRUE(profile.WriteString("S", "LongKorean", korean));
    read = profile.ReadString("S", "LongKorean", "");
    // In GBK, "a" plus 511 characters of four bytes is 1 + 2044 = 2045 bytes. One more would make
    // 2049, past 2047. The UTF-8 size is used here because the read value is UTF-8.
    EXPECT_EQ(read, korean.substr(0, 1 + 511 * std::string("다").size()));
}

TEST(ProfileFile, IntegerFloatAndBoolForms)
{
    struct TIntCase {
        const char* question;
        const char* text;
        int expected;
    };
    // Decimal with an optional sign, or 0x/0X hex read as a 32-bit pattern, after trimming.
    // Anything malformed or out of 32-bit range returns the default.
    const TIntCase cases[] = {
        {"plain decimal", "120", 120},
        {"blanks around are trimmed", "  42 ", 42},
        {"negative", "-5", -5},
        {"explicit plus", "+7", 7},
        {"hex with 0x", "0x1F", 31},
        {"hex with 0X", "0X10", 16},
        {"hex is the 32-bit pattern", "0xFFFFFFFF", -1},
        {"bare 0x is malformed", "0x", -99},
        {"trailing junk", "12abc", -99},
        {"beyond 32 bits", "2147483648", -99},
        {"hex beyond 32 bits", "0x100000000", -99},
        {"empty", "", -99},
        {"plus minus", "+-1", -99},
    };
    TProfileFile profile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        ASSERT_TRUE(profile.WriteString("S", "K", c.text));
        EXPECT_EQ(profile.ReadInteger("S", "K", -99), c.expected);
    }
    ASSERT_TRUE(profile.WriteString("S", "B", "0x10"));
    // Bool reads take the integer form, so 0x10 is nonzero and true. "yes" is no integer, so the
    // default comes back.
    EXPECT_TRUE(profile.ReadBool("S", "B", false));
    ASSERT_TRUE(profile.WriteString("S", "B", "yes"));
    EXPECT_TRUE(profile.ReadBool("S", "B", true)); // malformed: the default

    struct TFloatCase {
        double value;
        const char* text;
    };
    // Integral values up to 123456789012345 are written plain. Larger ones, like 1e20, and small
    // ones, like -2.5e-7, take an uppercase exponent, while 0.00002 stays plain.
    const TFloatCase floats[] = {
        {0, "0"},
        {1.5, "1.5"},
        {5e9, "5000000000"},
        {123456789012345.0, "123456789012345"},
        {1e20, "1E20"},
        {-2.5e-7, "-2.5E-7"},
        {0.00002, "0.00002"},
    };
    for (const auto& f : floats) {
        SCOPED_TRACE(f.text);
        ASSERT_TRUE(profile.WriteFloat("S", "F", f.value));
        EXPECT_EQ(profile.ReadString("S", "F", ""), f.text);
        EXPECT_DOUBLE_EQ(profile.ReadFloat("S", "F", -1), f.value);
    }
    // Non-finite and malformed text give the default.
    for (const char* bad : {"abc", "1.5x", "inf", "nan", ""}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(profile.WriteString("S", "F", bad));
        EXPECT_EQ(profile.ReadFloat("S", "F", 7.0), 7.0);
    }
}

TEST(ProfileFile, NamesAndValuesThatWouldBreakTheLineFormatAreRefused)
{
    TProfileFile profile;
    ASSERT_TRUE(profile.WriteString("S", "K", "old"));
    // The text snapshot shows that each refused write left nothing behind.
    const std::string before = profile.Text();
    EXPECT_FALSE(profile.WriteString("S", "K", "a\r\nTimeOut=1"));
    EXPECT_FALSE(profile.WriteString("S", "K", "a\nb"));
    EXPECT_FALSE(profile.WriteString("S", "a=b", "v"));
    EXPECT_FALSE(profile.WriteString("S", "[x", "v"));
    EXPECT_FALSE(profile.WriteString("S", "", "v"));
    EXPECT_FALSE(profile.WriteString("a]b", "K", "v"));
    EXPECT_EQ(profile.Text(), before);
}

TEST(ProfileFile, DeleteKeyAndSection)
{
    TProfileFile profile;
    ASSERT_TRUE(profile.WriteString("A", "x", "1"));
    ASSERT_TRUE(profile.WriteString("A", "y", "2"));
    ASSERT_TRUE(profile.WriteString("B", "z", "3"));
    // Deleting an absent key reports false.
    EXPECT_TRUE(profile.DeleteKey("a", "X"));
    EXPECT_FALSE(profile.DeleteKey("a", "X"));
    EXPECT_TRUE(profile.DeleteSection("a"));
    // Removing section A takes its header and remaining key, leaving only B.
    EXPECT_EQ(profile.Text(), Crlf({"[B]", "z=3"}));
}

TEST(ProfileFile, SaveReplacesAtomicallyWithTheRequestedMode)
{
    TTempDir dir;
    const std::string path = dir.File("Config.ini");
    ASSERT_TRUE(WriteFileBytes(path, "[S]\nK=1\n"));
    // The file starts at 0644, so the 0600 check shows Save applied the requested mode.
    chmod(path.c_str(), 0644);
    TProfileFile profile;
    ASSERT_TRUE(profile.Load(path));
    ASSERT_TRUE(profile.WriteString("S", "Password", "c2VjcmV0"));
    ASSERT_TRUE(profile.Save(path, TProfileAccess::Private));
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileBytes(path), "[S]\nK=1\nPassword=c2VjcmV0\n"); // LF file stays LF
    // A single directory entry means no temporary file was left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    // A folder that does not exist: a clear failure, nothing left behind.
    std::string error;
    // The error text names the path that failed.
    EXPECT_FALSE(profile.Save(dir.File("missing/Config.ini"), TProfileAccess::Private, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(ProfileFile, OneCallFormsNeverReplaceAFileTheyCannotRead)
{
    TTempDir dir;
    const std::string path = dir.File("Desktop.ini");
    // The file does not exist yet, so the first write creates it.
    ASSERT_TRUE(WriteProfileString(path, ".ShellClassInfo", "IconIndex", "0"));
    ASSERT_TRUE(WriteProfileString(path, ".ShellClassInfo", "InfoTip", "保存从网上下载的文件"));
    EXPECT_EQ(ReadProfileString(path, ".shellclassinfo", "infotip", ""), "保存从网上下载的文件");
    EXPECT_EQ(ReadProfileInteger(path, ".ShellClassInfo", "IconIndex", 5), 0);
    EXPECT_TRUE(DeleteProfileKey(path, ".ShellClassInfo", "IconIndex"));
    EXPECT_EQ(ReadProfileKeys(path, ".ShellClassInfo"), std::vector<std::string>{"InfoTip"});

    const std::string folder = dir.File("folder.ini");
    std::filesystem::create_directory(folder);
    // A directory cannot be read as a profile, so the write fails and the directory is left in
    // place.
    EXPECT_FALSE(WriteProfileString(folder, "S", "K", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

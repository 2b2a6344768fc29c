/*
 * Exercises the file operations: naming a new folder, moving to the trash, and TFileTransfer
 * copies and moves with their overwrite question, progress callback and the remark entries that
 * travel with each file, plus renames and moving finished files. Each test builds its folders
 * under a temporary directory, runs one operation, then checks the bytes on disk and the remarks
 * through RemarkOf or the raw remark file. Small RAII helpers set and undo environment variables
 * and the forced cross-file-system switch, so no test leaves that state to the next. Korean, emoji
 * and Chinese names check that non-ASCII paths pass through unchanged.
 */
#include "app/file_operations.h"

#include <gtest/gtest.h>

#include <QStorageInfo>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "net/remark_file.h"
#include "tests/support/remarks.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Names outside ASCII and outside GBK (Korean, an emoji), beside plain ones.
const std::string kKorean = "보고서 한글.txt";
// Has no extension, so numbered copies put " (n)" at the very end of the name, as the paste test
// checks.
const std::string kEmoji = "😀 notes";

// Folder paths in these tests end in "/" so a file name can be joined by plain concatenation, e.g.
// "/t/src" becomes "/t/src/" and then "/t/src/a.txt".
std::string Slash(const fs::path& path)
{
    return path.string() + "/";
}

// Takes a folder that ends in "/"; reading the raw text lets a test check that an entry's URL is
// really gone from the old remark file, not just unreachable by name.
std::string RemarkFileText(const std::string& folder)
{
    return ReadFileBytes(folder + std::string(kRemarkFileName));
}

// Two folders with a file each, the first with a remark.
struct TTwoFolders {
    TTempDir dir;
    // src and dst read dir's path, which works only because members are initialized in declaration
    // order and dir is declared first.
    std::string src = Slash(dir.Path() / "src");
    std::string dst = Slash(dir.Path() / "dst");
    TTwoFolders()
    {
        fs::create_directories(src);
        fs::create_directories(dst);
    }
};

// A fresh folder on another file system than the system's temporary folder, removed at the end.
class TOtherFileSystemDir {
public:
    // On Linux /dev/shm is normally a tmpfs, so it usually lies on a file system other than the
    // temporary folder; the random suffix keeps runs apart. When there is no /dev/shm or the
    // folder cannot be made, Path() stays empty and the cross-file-system test stops on that.
    TOtherFileSystemDir()
    {
        std::random_device random;
        const fs::path shm = fs::path("/dev") / "shm";
        std::error_code ec;
        if (fs::is_directory(shm, ec)) {
            m_path = shm / ("qm-fileops-" + std::to_string(random()));
            // create_directory also returns false when the folder already exists, so clearing the
            // path keeps the destructor from removing a folder this object did not make.
            if (!fs::create_directory(m_path, ec))
                m_path.clear();
        }
    }
    // Removes only a folder the constructor made; errors go into ec so the destructor never
    // throws.
    ~TOtherFileSystemDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Sets the environment variable for the life of the object.
class TEnvironment {
public:
    // Keeps the previous value, or none, so the destructor can put back exactly what was there;
    // the last setenv argument of 1 replaces an existing value.
    TEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvironment()
    {
        // A variable that was unset before is unset again instead of being left as an empty
        // string.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Holds the caller's pointer, not a copy, so the name must outlive the object; the tests pass
    // string literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

class TForceCrossFileSystem {
public:
    // Switches the transfer onto its cross-file-system path for the object's life; the destructor
    // always turns it off rather than restoring an earlier setting, so these objects must not be
    // nested.
    explicit TForceCrossFileSystem(bool force) { TFileTransfer::ForceCrossFileSystemForTests(force); }
    ~TForceCrossFileSystem() { TFileTransfer::ForceCrossFileSystemForTests(false); }
};

// Returns false as soon as any entry name contains ".qm-copy", so a cancelled or replacing copy
// must have removed its working file.
bool NoCopyLeftovers(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".qm-copy") != std::string::npos)
            return false;
    }
    return true;
}

// Names are "New Folder", then "New Folder(1)", "New Folder(2)" with no space; a plain file also
// takes a name, and a gap is filled: with "New Folder" and "New Folder(2)" present the answer is
// "New Folder(1)".
TEST(FileOperations, NewFolderTakesTheFirstFreeNumber)
{
    struct TCase {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::string expected;
    };
    const TCase cases[] = {
        {{}, {}, "New Folder"},
        {{"New Folder"}, {}, "New Folder(1)"},
        {{"New Folder(1)"}, {"New Folder"}, "New Folder(2)"},
        {{"New Folder", "New Folder(2)"}, {}, "New Folder(1)"},
    };
    for (const TCase& c : cases) {
        TTempDir dir;
        for (const std::string& folder : c.folders)
            fs::create_directory(dir.Path() / folder);
        for (const std::string& file : c.files)
            ASSERT_TRUE(WriteFileBytes(dir.File(file), "x"));
        // UniqueNewFolderName gets the folder without a trailing slash and MakeNewFolder the
        // slashed form; both must give the same name.
        EXPECT_EQ(UniqueNewFolderName(dir.Path().string()), dir.File(c.expected));
        std::string made;
        ASSERT_TRUE(MakeNewFolder(Slash(dir.Path()), made));
        EXPECT_EQ(made, dir.File(c.expected));
        EXPECT_TRUE(fs::is_directory(made));
    }
    // A parent that is missing is made first.
    TTempDir dir;
    std::string made;
    // "a/b" exists nowhere yet; MakeNewFolder makes both levels and then "New Folder" inside.
    ASSERT_TRUE(MakeNewFolder(dir.File("a/b"), made));
    EXPECT_EQ(made, dir.File("a/b/New Folder"));
    EXPECT_TRUE(fs::is_directory(made));
}

TEST(FileOperations, TrashReceivesFileAndFolderWithTheirRecordsWhenNoTrashExistedYet)
{
    TTempDir dir;
    // Neither the data folder nor a Trash exists yet; home and data lie on the file's file
    // system, so the home Trash takes the file.
    const std::string dataHome = dir.File("home/.local/share");
    // Both variables must be set before MoveToTrash reads them; their destructors restore the real
    // values at the end of the test.
    const TEnvironment home("HOME", dir.File("home"));
    const TEnvironment data("XDG_DATA_HOME", dataHome);
    fs::create_directories(dir.Path() / "home");
    fs::create_directories(dir.Path() / "work" / "子目录");
    const std::string file = dir.File("work/" + kKorean);
    ASSERT_TRUE(WriteFileBytes(file, "report"));

    // A file and a folder go through the same checks: the original path is gone, files/<name>
    // exists, and info/<name>.trashinfo starts with the header and has Path= and DeletionDate=
    // lines.
    for (const std::string& path : {file, dir.File("work/子目录")}) {
        const std::string name = fs::path(path).filename().string();
        std::string why;
        ASSERT_TRUE(MoveToTrash(path, why)) << why;
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::exists(dataHome + "/Trash/files/" + name)) << name;
        const std::string info = ReadFileBytes(dataHome + "/Trash/info/" + name + ".trashinfo");
        // rfind from position 0 returns 0 only when the text begins with the header.
        EXPECT_EQ(info.rfind("[Trash Info]", 0), 0u) << info;
        EXPECT_NE(info.find("\nPath="), std::string::npos) << info;
        EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
    }
    EXPECT_EQ(ReadFileBytes(dataHome + "/Trash/files/" + kKorean), "report");
    std::string why;
    // A path that does not exist fails and must fill why with a reason.
    EXPECT_FALSE(MoveToTrash(dir.File("work/gone"), why));
    EXPECT_FALSE(why.empty());
}

TEST(FileOperations, OverwriteAnswersYesNoCancel)
{
    struct TCase {
        TFileTransfer::TMode mode;
        TOverwriteAnswer answer;
        TTransferResult result;
        int questions;
        // Contents of the target's a.txt and b.txt afterwards, whether the sources remain,
        // and the remark of a.txt in the target.
        std::string targetA, targetB;
        bool sourcesRemain;
        std::string targetRemarkA;
    };
    using M = TFileTransfer::TMode;
    using A = TOverwriteAnswer;
    using R = TTransferResult;
    // With Yes, Move carries the source remark to the target while Copy leaves the target's old
    // remark on the replaced file. No asks about each file and skips both; Cancel asks once and
    // stops the whole run, so both outcomes are Cancelled.
    const TCase cases[] = {
        {M::Move, A::Yes, R::Done, 2, "new a", "new b", false, "http://h/a|new"},
        {M::Copy, A::Yes, R::Done, 2, "new a", "new b", true, "http://old/a|old"},
        {M::Move, A::No, R::Skipped, 2, "old a", "old b", true, "http://old/a|old"},
        {M::Copy, A::No, R::Skipped, 2, "old a", "old b", true, "http://old/a|old"},
        {M::Move, A::Cancel, R::Cancelled, 1, "old a", "old b", true, "http://old/a|old"},
        {M::Copy, A::Cancel, R::Cancelled, 1, "old a", "old b", true, "http://old/a|old"},
    };
    for (const TCase& c : cases) {
        // Answer times ten plus mode gives each case a distinct number in failure output.
        SCOPED_TRACE(static_cast<int>(c.answer) * 10 + static_cast<int>(c.mode));
        TTwoFolders f;
        for (const char* name : {"a.txt", "b.txt"}) {
            ASSERT_TRUE(WriteFileBytes(f.src + name, std::string("new ") + name[0]));
            ASSERT_TRUE(WriteFileBytes(f.dst + name, std::string("old ") + name[0]));
        }
        ASSERT_TRUE(SetRemark(f.src, "a.txt", "http://h/a", "new"));
        ASSERT_TRUE(SetRemark(f.dst, "a.txt", "http://old/a", "old"));

        TFileTransfer transfer(c.mode);
        std::vector<std::string> asked;
        transfer.SetQuestion([&](const std::string& text, const std::string& target) {
            asked.push_back(text);
            // The question text is the target path, two carriage returns, then the fixed question,
            // and the second argument is that same target path.
            EXPECT_EQ(text, target + "\r\r文件已经存在，覆盖吗？");
            return c.answer;
        });
        const auto outcomes = transfer.Run({f.src + "a.txt", f.src + "b.txt"}, f.dst);
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0].Result, c.result);
        EXPECT_EQ(outcomes[1].Result, c.result);
        EXPECT_EQ(static_cast<int>(asked.size()), c.questions);
        // The first question always concerns a.txt, the first source in the list.
        EXPECT_EQ(asked.front(), f.dst + "a.txt\r\r文件已经存在，覆盖吗？");
        EXPECT_EQ(ReadFileBytes(f.dst + "a.txt"), c.targetA);
        EXPECT_EQ(ReadFileBytes(f.dst + "b.txt"), c.targetB);
        EXPECT_EQ(fs::exists(f.src + "a.txt"), c.sourcesRemain);
        EXPECT_EQ(fs::exists(f.src + "b.txt"), c.sourcesRemain);
        EXPECT_EQ(RemarkOf(f.dst, "a.txt"), c.targetRemarkA);
        if (c.sourcesRemain)
            EXPECT_EQ(RemarkOf(f.src, "a.txt"), "http://h/a|new");
        else
            EXPECT_EQ(RemarkFileText(f.src).find("http://h/a"), std::string::npos);
        EXPECT_TRUE(NoCopyLeftovers(f.dst));
    }
}

TEST(FileOperations, OverwritingAFileWithItselfIsRefusedAndKeepsIt)
{
    for (const auto mode : {TFileTransfer::TMode::Move, TFileTransfer::TMode::Copy}) {
        TTwoFolders f;
        // One file under two names: a hard link in the target folder.
        ASSERT_TRUE(WriteFileBytes(f.src + kKorean, "only copy"));
        // A hard link puts one file under two names, so the transfer must see that they are the
        // same file; comparing paths would not.
        fs::create_hard_link(f.src + kKorean, f.dst + kKorean);
        ASSERT_TRUE(SetRemark(f.src, kKorean, "http://h/k", "keep"));
        // Both the same-file-system path and the forced copy path must refuse before touching the
        // data.
        for (const bool crossFileSystem : {false, true}) {
            const TForceCrossFileSystem force(crossFileSystem);
            TFileTransfer transfer(mode);
            int asked = 0;
            transfer.SetQuestion([&](const std::string&, const std::string&) {
                ++asked;
                return TOverwriteAnswer::Yes;
            });
            const auto outcomes = transfer.Run({f.src + kKorean}, f.dst);
            // Refused without asking, so asked stays 0, and the Reason names the same-file
            // condition.
            EXPECT_EQ(outcomes.at(0).Result, TTransferResult::Refused);
            EXPECT_NE(outcomes[0].Reason.find("同一个文件"), std::string::npos);
            EXPECT_EQ(asked, 0);
            EXPECT_EQ(ReadFileBytes(f.src + kKorean), "only copy");
            EXPECT_EQ(ReadFileBytes(f.dst + kKorean), "only copy");
            EXPECT_EQ(RemarkOf(f.src, kKorean), "http://h/k|keep");
        }
    }
    // The target folder reached through a link: the same folder, so a move changes nothing.
    TTwoFolders f;
    ASSERT_TRUE(WriteFileBytes(f.src + "a.txt", "only copy"));
    // "link" points at src, so a move into it targets the file's own folder and must report
    // Unchanged with the file intact.
    fs::create_directory_symlink(f.src, f.dir.File("link"));
    TFileTransfer move(TFileTransfer::TMode::Move);
    const auto outcomes = move.Run({f.src + "a.txt"}, f.dir.File("link"));
    EXPECT_EQ(outcomes.at(0).Result, TTransferResult::Unchanged);
    EXPECT_EQ(ReadFileBytes(f.src + "a.txt"), "only copy");
}

TEST(FileOperations, PasteIntoTheSameFolderMakesNumberedCopiesWithTheRemarks)
{
    TTempDir dir;
    const std::string folder = Slash(dir.Path());
    ASSERT_TRUE(WriteFileBytes(folder + "a.txt", "a"));
    ASSERT_TRUE(WriteFileBytes(folder + kEmoji, "e"));
    ASSERT_TRUE(WriteFileBytes(folder + "a (1).txt", "taken"));
    ASSERT_TRUE(SetRemark(folder, "a.txt", "http://h/a", "first\r\nline\ttwo"));
    // An empty URL makes RemarkOf return "|emoji", showing its form of URL, "|", text.
    ASSERT_TRUE(SetRemark(folder, kEmoji, "", "emoji"));

    TFileTransfer copy(TFileTransfer::TMode::Copy);
    // The second run sees the first run's copy, so "a (1).txt" being taken gives "a (2).txt" and
    // then "a (3).txt".
    for (const std::string& expected : {std::string("a (2).txt"), std::string("a (3).txt")}) {
        const auto outcomes = copy.Run({folder + "a.txt", folder + kEmoji}, folder);
        ASSERT_EQ(outcomes.at(0).Result, TTransferResult::Done) << outcomes[0].Reason;
        EXPECT_EQ(outcomes[0].Target, folder + expected);
        EXPECT_EQ(ReadFileBytes(folder + expected), "a");
        // The remark text keeps its CR LF and tab exactly.
        EXPECT_EQ(RemarkOf(folder, expected), "http://h/a|first\r\nline\ttwo");
        EXPECT_EQ(outcomes.at(1).Result, TTransferResult::Done);
    }
    EXPECT_EQ(ReadFileBytes(folder + kEmoji + " (1)"), "e");
    EXPECT_EQ(ReadFileBytes(folder + kEmoji + " (2)"), "e");
    EXPECT_EQ(RemarkOf(folder, kEmoji + " (2)"), "|emoji");
    // The sources as they were.
    EXPECT_EQ(ReadFileBytes(folder + "a.txt"), "a");
    EXPECT_EQ(ReadFileBytes(folder + "a (1).txt"), "taken");
    EXPECT_EQ(RemarkOf(folder, "a.txt"), "http://h/a|first\r\nline\ttwo");
    EXPECT_EQ(RemarkOf(folder, kEmoji), "|emoji");
    EXPECT_EQ(RemarkOf(folder, "a (1).txt"), "");
}

TEST(FileOperations, RemarksFollowMovesAndCopiesFromSeveralFolders)
{
    TTwoFolders f;
    const std::string other = Slash(f.dir.Path() / "other");
    fs::create_directories(other);
    ASSERT_TRUE(WriteFileBytes(f.src + kKorean, "k"));
    ASSERT_TRUE(WriteFileBytes(f.src + "plain.bin", "p"));
    ASSERT_TRUE(WriteFileBytes(other + kEmoji, "e"));
    ASSERT_TRUE(SetRemark(f.src, kKorean, "http://h/k", "韩文"));
    ASSERT_TRUE(SetRemark(other, kEmoji, "ftp://h/e", "emoji"));

    TFileTransfer copy(TFileTransfer::TMode::Copy);
    // The sources come from two folders, so each remark must be read from its own source folder;
    // plain.bin has none and gets none.
    auto outcomes = copy.Run({f.src + kKorean, other + kEmoji, f.src + "plain.bin"}, f.dst);
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.Result, TTransferResult::Done) << outcome.Source << outcome.Reason;
    EXPECT_EQ(RemarkOf(f.dst, kKorean), "http://h/k|韩文");
    EXPECT_EQ(RemarkOf(f.dst, kEmoji), "ftp://h/e|emoji");
    EXPECT_EQ(RemarkOf(f.dst, "plain.bin"), "");
    EXPECT_EQ(RemarkOf(f.src, kKorean), "http://h/k|韩文");
    EXPECT_EQ(RemarkOf(other, kEmoji), "ftp://h/e|emoji");

    // Moving on: the entries leave their old remark files.
    const std::string third = Slash(f.dir.Path() / "third");
    fs::create_directories(third);
    TFileTransfer move(TFileTransfer::TMode::Move);
    // Both entries leave dst; since they were its only remarks, dst's remark file is gone
    // afterwards.
    outcomes = move.Run({f.dst + kKorean, f.dst + kEmoji}, third);
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.Result, TTransferResult::Done) << outcome.Source << outcome.Reason;
    EXPECT_EQ(ReadFileBytes(third + kKorean), "k");
    EXPECT_FALSE(fs::exists(f.dst + kKorean));
    EXPECT_EQ(RemarkOf(third, kKorean), "http://h/k|韩文");
    EXPECT_EQ(RemarkOf(third, kEmoji), "ftp://h/e|emoji");
    EXPECT_FALSE(fs::exists(f.dst + std::string(kRemarkFileName)));

    // A rename carries the entry; a taken name is refused.
    std::string why;
    // RenameWithRemark takes the folder, the old name and the new name, and moves the remark entry
    // under the new name.
    ASSERT_TRUE(RenameWithRemark(third, kKorean, "새 이름 😀.txt", why)) << why;
    EXPECT_EQ(ReadFileBytes(third + "새 이름 😀.txt"), "k");
    EXPECT_EQ(RemarkOf(third, "새 이름 😀.txt"), "http://h/k|韩文");
    EXPECT_EQ(RemarkFileText(third).find(kKorean), std::string::npos);
    // A new name that is already taken fails and leaves both files and the remark as they were.
    EXPECT_FALSE(RenameWithRemark(third, "새 이름 😀.txt", kEmoji, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ReadFileBytes(third + kEmoji), "e");
    EXPECT_EQ(RemarkOf(third, "새 이름 😀.txt"), "http://h/k|韩文");
    // A missing old name fails, and so does a new name holding "/".
    EXPECT_FALSE(RenameWithRemark(third, "missing", "x", why));
    EXPECT_FALSE(RenameWithRemark(third, kEmoji, "a/b", why));
}

TEST(FileOperations, MoveAcrossFileSystemsCopiesWithProgressThenDeletes)
{
    TTempDir dir;
    TOtherFileSystemDir otherDir;
    ASSERT_FALSE(otherDir.Path().empty()) << "no writable /dev/shm";
    // When QStorageInfo finds both folders on one file system, the first case forces the copy path
    // instead.
    const bool realOther = QStorageInfo(QString::fromStdString(dir.Path().string())) !=
                           QStorageInfo(QString::fromStdString(otherDir.Path().string()));
    // Another file system, or the same folders with the copy path forced.
    struct TCase {
        std::string source, target;
        bool force;
    };
    const TCase cases[] = {
        {Slash(dir.Path() / "s1"), Slash(otherDir.Path() / "t1"), !realOther},
        {Slash(dir.Path() / "s2"), Slash(dir.Path() / "t2"), true},
    };
    // 3 MiB plus 17 bytes is large enough for at least four progress reports and, being odd, is
    // not a multiple of any power-of-two block size.
    const std::string content = PatternBytes(3 * 1024 * 1024 + 17);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.target);
        fs::create_directories(c.source);
        fs::create_directories(c.target);
        const TForceCrossFileSystem force(c.force);
        ASSERT_TRUE(WriteFileBytes(c.source + kKorean, content));
        ASSERT_TRUE(WriteFileBytes(c.target + kKorean, "old target"));
        ASSERT_TRUE(SetRemark(c.source, kKorean, "http://h/big", "big"));

        // Cancelled during the copy: the old target and the source stay whole.
        TFileTransfer transfer(TFileTransfer::TMode::Move);
        transfer.SetQuestion([](const std::string&, const std::string&) {
            return TOverwriteAnswer::Yes;
        });
        // The first progress report cancels; the move must stop with Cancelled while the old
        // target, the source, its remark and the target folder stay as before.
        transfer.SetProgress([](std::int64_t, std::int64_t, bool& cancel) { cancel = true; });
        auto outcomes = transfer.Run({c.source + kKorean}, c.target);
        EXPECT_EQ(outcomes.at(0).Result, TTransferResult::Cancelled);
        EXPECT_EQ(ReadFileBytes(c.target + kKorean), "old target");
        EXPECT_EQ(ReadFileBytes(c.source + kKorean), content);
        EXPECT_TRUE(NoCopyLeftovers(c.target));
        EXPECT_EQ(RemarkOf(c.source, kKorean), "http://h/big|big");

        // The same transfer object runs again with a new progress callback; its question handler
        // still answers Yes.
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
        transfer.SetProgress([&](std::int64_t done, std::int64_t total, bool&) {
            reports.emplace_back(done, total);
        });
        outcomes = transfer.Run({c.source + kKorean}, c.target);
        ASSERT_EQ(outcomes.at(0).Result, TTransferResult::Done) << outcomes[0].Reason;
        EXPECT_EQ(ReadFileBytes(c.target + kKorean), content);
        EXPECT_FALSE(fs::exists(c.source + kKorean));
        // At least four reports, each with more bytes done than the last, and the final one equal
        // to (size, size).
        ASSERT_GE(reports.size(), 4u);
        const auto size = static_cast<std::int64_t>(content.size());
        EXPECT_EQ(reports.back(), std::make_pair(size, size));
        for (std::size_t i = 1; i < reports.size(); ++i)
            EXPECT_GT(reports[i].first, reports[i - 1].first);
        EXPECT_TRUE(NoCopyLeftovers(c.target));
        EXPECT_EQ(RemarkOf(c.target, kKorean), "http://h/big|big");
        EXPECT_EQ(RemarkFileText(c.source).find("http://h/big"), std::string::npos);
    }
}

TEST(FileOperations, FinishedFilesMoveAndAMissingOneGivesTheErrorText)
{
    TTwoFolders f;
    ASSERT_TRUE(WriteFileBytes(f.src + kKorean, "k"));
    ASSERT_TRUE(WriteFileBytes(f.src + "deleted.zip", "d"));
    ASSERT_TRUE(WriteFileBytes(f.src + "taken.zip", "mine"));
    ASSERT_TRUE(WriteFileBytes(f.dst + "taken.zip", "theirs"));
    ASSERT_TRUE(SetRemark(f.src, kKorean, "http://h/k", "done"));
    // Written and then removed, so deleted.zip is a source that no longer exists.
    fs::remove(f.src + "deleted.zip");

    struct TCase {
        std::string file;
        bool moves;
    };
    const TCase cases[] = {
        {f.src + kKorean, true},
        {f.src + "deleted.zip", false},
        {f.src + "taken.zip", false},
    };
    for (const TCase& c : cases) {
        std::string newFileName;
        std::string why;
        // A move fills newFileName with the target path and leaves why empty; a missing source or
        // a taken target gives the fixed text, two carriage returns and the source path, with
        // newFileName empty.
        EXPECT_EQ(MoveFinishedFile(c.file, f.dst, newFileName, why), c.moves) << c.file;
        if (c.moves) {
            EXPECT_EQ(newFileName, f.dst + fs::path(c.file).filename().string());
            EXPECT_TRUE(why.empty());
        } else {
            EXPECT_EQ(why, "不能移动文件: 原因可能源文件已删除或目的路径已存在相同的文件\r\r" + c.file);
            EXPECT_TRUE(newFileName.empty());
        }
    }
    EXPECT_EQ(ReadFileBytes(f.dst + kKorean), "k");
    EXPECT_EQ(RemarkOf(f.dst, kKorean), "http://h/k|done");
    // A taken target makes neither file change.
    EXPECT_EQ(ReadFileBytes(f.src + "taken.zip"), "mine");
    EXPECT_EQ(ReadFileBytes(f.dst + "taken.zip"), "theirs");
}

TEST(FileOperations, AListWithAFolderOrAMissingTargetCopiesNothing)
{
    TTwoFolders f;
    ASSERT_TRUE(WriteFileBytes(f.src + "a.txt", "a"));
    fs::create_directories(f.src + "sub");
    TFileTransfer copy(TFileTransfer::TMode::Copy);
    // A list holding a folder is refused as a whole, so even a.txt is not copied.
    auto outcomes = copy.Run({f.src + "a.txt", f.src + "sub"}, f.dst);
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.Result, TTransferResult::Refused);
    EXPECT_FALSE(fs::exists(f.dst + "a.txt"));

    // A target folder that does not exist makes every entry fail, whether its source exists or
    // not.
    outcomes = copy.Run({f.src + "a.txt", f.src + "gone.txt"}, f.dir.File("nowhere"));
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.Result, TTransferResult::Failed);
    // A missing source gives Missing only for itself; the rest of the list still copies.
    outcomes = copy.Run({f.src + "gone.txt", f.src + "a.txt"}, f.dst);
    EXPECT_EQ(outcomes.at(0).Result, TTransferResult::Missing);
    EXPECT_EQ(outcomes.at(1).Result, TTransferResult::Done);
    EXPECT_EQ(ReadFileBytes(f.dst + "a.txt"), "a");
}

}  // namespace

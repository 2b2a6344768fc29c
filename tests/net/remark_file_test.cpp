#include "net/remark_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/codepage.h"
#include "platform/file_attributes.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string Golden()
{
    return ReadFileBytes(std::string(QM_TEST_DATA_DIR) + "/golden_remark.cmt");
}

std::string Header()
{
    return std::string(kRemarkHeader);
}

void Touch(const TTempDir& dir, const std::string& name, const std::string& content = "data")
{
    ASSERT_TRUE(WriteFileBytes(dir.File(name), content));
}

TFileItem Entry(const std::string& name, const std::string& date, const std::string& url,
                const std::string& remark)
{
    TFileItem item;
    item.FileName = name;
    item.Date = date;
    item.URL = url;
    item.Remark = remark;
    return item;
}

// Runs `body` with the rights of an ordinary user, so that permission bits apply: in a child
// process that gives up root when the test runs as root. True when `body` returned true.
bool RunWithoutPrivileges(const std::function<bool()>& body)
{
    if (geteuid() != 0)
        return body();
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && body();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(RemarkFile, SavesTheGoldenFileAndReadsItBack)
{
    TTempDir dir;
    for (const char* name : {"a.txt", "b.zip", "c.dat", "中文.txt"})
        Touch(dir, name);
    {
        TFileMgr manager;
        manager.SetFolder(dir.Path().string());
        ASSERT_EQ(manager.Count(), 4);
        EXPECT_EQ(manager.Folder(), dir.Path().string() + "/");
        manager.SetItemRemark(
            Entry("a.txt", "2024-01-02", "http://example.com/a.txt", "line1\r\nline2\tX"));
        manager.SetItemRemark(Entry("b.zip", "2024-01-03", "ftp://example.com/b.zip", ""));
        manager.SetItemRemark(Entry("中文.txt", "2024-01-04", "", "中文备注"));
        ASSERT_TRUE(manager.Modified);
    }  // the manager saves when it ends
    const std::string cmt = dir.File("QuillMoth.cmt");
    EXPECT_EQ(ReadFileBytes(cmt), Golden());
    EXPECT_TRUE(IsFileHidden(cmt));
    EXPECT_TRUE(IsFileSystem(cmt));

    TFileMgr reader;
    reader.SetFolder(dir.Path().string());
    EXPECT_FALSE(reader.Modified);
    ASSERT_EQ(reader.Count(), 4);  // the remark file itself is not listed
    EXPECT_EQ(reader.Get(0)->FileName, "a.txt");
    EXPECT_EQ(reader.Get(0)->Remark, "line1\r\nline2\tX");
    EXPECT_EQ(reader.Get(0)->URL, "http://example.com/a.txt");
    EXPECT_EQ(reader.Get(0)->Date, "2024-01-02");
    EXPECT_EQ(reader.Get(0)->Size, 4);
    EXPECT_EQ(reader.Get(0)->IconIndex, -1);
    EXPECT_EQ(reader.Find("B.zip")->URL, "ftp://example.com/b.zip");
    EXPECT_EQ(reader.Find("c.dat")->URL, "");
    EXPECT_EQ(reader.Find("中文.txt")->Remark, "中文备注");
}

TEST(RemarkFile, LinesAreEscapedAndSplitByTheirTabs)
{
    struct TCase {
        const char* question;
        const char* remark;
        const char* written;
        const char* readBack;
    };
    const TCase cases[] = {
        {"are tabs and CR LF escaped?", "a\tb\r\nc", "a<TAB>b<BR>c", "a\tb\r\nc"},
        {"does a lone line feed not split the line?", "a\nb\rc", "a<BR>b<BR>c", "a\r\nb\r\nc"},
        {"does escaped text in a remark read as what it names?", "x<BR>y<TAB>", "x<BR>y<TAB>",
         "x\r\ny\t"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        const std::string line =
            TFileMgr::FormatRemarkLine(Entry("f.txt", "2024-05-06", "http://h/f", c.remark));
        EXPECT_EQ(line, std::string("f.txt\t0\t2024-05-06\thttp://h/f\t") + c.written);
        const TFileItem parsed = TFileMgr::ParseRemarkLine(line);
        EXPECT_EQ(parsed.FileName, "f.txt");
        EXPECT_EQ(parsed.Date, "2024-05-06");
        EXPECT_EQ(parsed.URL, "http://h/f");
        EXPECT_EQ(parsed.Remark, c.readBack);
    }
    // Short lines fill the columns they have; a remark keeps later tabs of the line.
    const TFileItem shortLine = TFileMgr::ParseRemarkLine("g.txt\t7\t2024-01-01");
    EXPECT_EQ(shortLine.FileName, "g.txt");
    EXPECT_EQ(shortLine.Date, "2024-01-01");
    EXPECT_EQ(shortLine.URL, "");
    EXPECT_EQ(TFileMgr::ParseRemarkLine("h\tx\td\tu\tr1\tr2").Remark, "r1\tr2");
    EXPECT_EQ(TFileMgr::ParseRemarkLine("only").FileName, "only");
}

TEST(RemarkFile, NothingWorthWritingLeavesNoFile)
{
    TTempDir dir;
    Touch(dir, "keep.txt");
    Touch(dir, "gone.txt");
    Touch(dir, ".hidden");
    fs::create_directory(dir.Path() / "sub");
    // A remark file as another writer left it: a line for a file since deleted, a name in
    // other letter case, an empty line, a malformed line.
    const std::string existing = Header() + "GONE.TXT\t0\t2020-01-01\thttp://g/\tr\r\n\r\n" +
                                 "KEEP.txt\t0\t2021-02-03\thttp://k/\t" + Utf8ToCodePage("备注") +
                                 "\r\nbroken line\r\n";
    ASSERT_TRUE(WriteFileBytes(dir.File("QuillMoth.cmt"), existing));
    fs::remove(dir.Path() / "gone.txt");

    TFileMgr manager;
    manager.SetFolder(dir.Path().string());
    ASSERT_EQ(manager.Count(), 1);  // no folder, no hidden file, no remark file
    EXPECT_EQ(manager.Get(0)->Remark, "备注");
    EXPECT_EQ(manager.Get(0)->Date, "2021-02-03");
    ASSERT_TRUE(manager.Save());
    // The deleted file's line is gone.
    EXPECT_EQ(ReadFileBytes(dir.File("QuillMoth.cmt")),
              Header() + "keep.txt\t0\t2021-02-03\thttp://k/\t" + Utf8ToCodePage("备注") + "\r\n");

    manager.Get(0)->URL.clear();
    manager.Get(0)->Remark.clear();
    manager.Modified = true;
    EXPECT_TRUE(manager.Save());
    EXPECT_FALSE(fs::exists(dir.File("QuillMoth.cmt")));
    EXPECT_FALSE(manager.Modified);

    // Names are keys without regard to letter case.
    EXPECT_EQ(manager.Add(Entry("Keep.TXT", "", "", "")), -1);
    EXPECT_EQ(manager.Add(Entry("new.txt", "", "", "")), 1);
    manager.Delete(7);
    EXPECT_EQ(manager.Count(), 2);
    manager.Remove(manager.Find("NEW.txt"));
    EXPECT_EQ(manager.Count(), 1);

    // An empty folder has nothing to keep either.
    TTempDir empty;
    ASSERT_TRUE(WriteFileBytes(empty.File("QuillMoth.cmt"), Header()));
    TFileMgr emptyManager;
    emptyManager.SetFolder(empty.Path().string());
    EXPECT_FALSE(emptyManager.Save());
    EXPECT_FALSE(fs::exists(empty.File("QuillMoth.cmt")));
}

TEST(RemarkFile, MovingAFileCarriesItsRemark)
{
    TTempDir dir;
    const fs::path source = dir.Path() / "from";
    const fs::path target = dir.Path() / "to";
    fs::create_directories(source);
    fs::create_directories(target);
    ASSERT_TRUE(WriteFileBytes((source / "f.bin").string(), "payload"));
    ASSERT_TRUE(WriteFileBytes((source / "other.bin").string(), "x"));
    ASSERT_TRUE(WriteFileBytes((target / "taken.bin").string(), "old"));
    ASSERT_TRUE(WriteFileBytes((source / "taken.bin").string(), "new"));
    {
        TFileMgr manager;
        manager.SetFolder(source.string());
        manager.SetItemRemark(Entry("f.bin", "2024-02-02", "http://f/", "remark f"));
        manager.SetItemRemark(Entry("taken.bin", "2024-02-03", "http://t/", "remark t"));
    }

    // Its own folder, a name already taken, a missing file or folder: nothing changes.
    EXPECT_FALSE(MoveFileKeepingRemark((source / "f.bin").string(), source.string() + "/"));
    EXPECT_FALSE(MoveFileKeepingRemark((source / "taken.bin").string(), target.string()));
    EXPECT_EQ(ReadFileBytes((target / "taken.bin").string()), "old");
    EXPECT_FALSE(MoveFileKeepingRemark((source / "none.bin").string(), target.string()));
    EXPECT_FALSE(MoveFileKeepingRemark((source / "f.bin").string(), (dir.Path() / "no").string()));
    EXPECT_FALSE(fs::exists(target / "QuillMoth.cmt"));

    ASSERT_TRUE(MoveFileKeepingRemark((source / "f.bin").string(), target.string()));
    EXPECT_FALSE(fs::exists(source / "f.bin"));
    EXPECT_EQ(ReadFileBytes((target / "f.bin").string()), "payload");

    TFileMgr sourceView;
    sourceView.SetFolder(source.string());
    EXPECT_EQ(sourceView.Find("f.bin"), nullptr);
    EXPECT_EQ(sourceView.Find("taken.bin")->Remark, "remark t");
    TFileMgr targetView;
    targetView.SetFolder(target.string());
    ASSERT_NE(targetView.Find("f.bin"), nullptr);
    EXPECT_EQ(targetView.Find("f.bin")->Remark, "remark f");
    EXPECT_EQ(targetView.Find("f.bin")->URL, "http://f/");
    EXPECT_EQ(targetView.Find("taken.bin")->Remark, "");
}

TEST(RemarkFile, NamesAndRemarksOutsideGbkSurvive)
{
    TTempDir dir;
    const fs::path folder = dir.Path() / "다운로드 jörg";
    fs::create_directories(folder);
    const char* names[] = {"다운로드.zip", "jörg.txt", "😀.bin", "中文.txt"};
    for (const char* name : names)
        ASSERT_TRUE(WriteFileBytes((folder / name).string(), "x"));
    {
        TFileMgr manager;
        manager.SetFolder(folder.string());
        ASSERT_EQ(manager.Count(), 4);
        for (const char* name : names)
            manager.SetItemRemark(Entry(name, "2024-03-04", std::string("http://h/") + name,
                                        std::string("remark of ") + name + " — ☃"));
    }
    const std::string bytes = ReadFileBytes((folder / "QuillMoth.cmt").string());
    // Every line is there in code page 936, GBK characters in their GBK bytes.
    EXPECT_NE(bytes.find(Utf8ToCodePage("中文.txt\t0\t2024-03-04\thttp://h/中文.txt\t")),
              std::string::npos);
    EXPECT_NE(bytes.find("\xD6\xD0\xCE\xC4.txt\t"), std::string::npos);
    EXPECT_EQ(bytes.find('?'), std::string::npos);

    TFileMgr reader;
    reader.SetFolder(folder.string());
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const TFileItem* item = reader.Find(name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->URL, std::string("http://h/") + name);
        EXPECT_EQ(item->Remark, std::string("remark of ") + name + " — ☃");
    }
}

TEST(RemarkFile, AFolderOrRemarkFileThatCannotBeReadKeepsItsRemarkFile)
{
    // Each case leaves the manager unable to know what the remark file holds; saving must then
    // leave whatever stands at the remark file's place as it was.
    struct TCase {
        const char* question;
        std::function<void(const fs::path& folder)> spoil;
    };
    const TCase cases[] = {
        {"a folder in place of the remark file",
         [](const fs::path& folder) {
             fs::remove(folder / "QuillMoth.cmt");
             fs::create_directory(folder / "QuillMoth.cmt");
         }},
        {"a remark file that is a link to itself",
         [](const fs::path& folder) {
             fs::remove(folder / "QuillMoth.cmt");
             fs::create_symlink("QuillMoth.cmt", folder / "QuillMoth.cmt");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        TTempDir dir;
        Touch(dir, "a.txt");
        ASSERT_TRUE(WriteFileBytes(dir.File("QuillMoth.cmt"), Header()));
        c.spoil(dir.Path());
        const auto before = fs::symlink_status(dir.File("QuillMoth.cmt")).type();
        {
            TFileMgr manager;
            manager.SetFolder(dir.Path().string());
            EXPECT_FALSE(manager.IsComplete());
            EXPECT_EQ(manager.Count(), 1);  // the files are still listed
            manager.SetItemRemark(Entry("a.txt", "2024-01-01", "http://a/", "new"));
            EXPECT_FALSE(manager.Save());
            EXPECT_TRUE(manager.Modified);
        }  // nor does the save at the end
        EXPECT_EQ(fs::symlink_status(dir.File("QuillMoth.cmt")).type(), before);
    }

    // A path that is not a folder cannot be listed either.
    TTempDir dir;
    Touch(dir, "plain");
    TFileMgr manager;
    manager.SetFolder(dir.File("plain"));
    EXPECT_FALSE(manager.IsComplete());
    EXPECT_EQ(manager.Count(), 0);
    manager.SetItemRemark(Entry("x", "2024-01-01", "http://x/", "x"));
    EXPECT_FALSE(manager.Save());
    EXPECT_EQ(ReadFileBytes(dir.File("plain")), "data");
}

TEST(RemarkFile, AFolderThatCannotBeListedNeverHasItsRemarkFileRewritten)
{
    // The folder may be written and its remark file read, but it cannot be listed: without the
    // listing every remark would look like one of a deleted file.
    TTempDir dir;
    const fs::path folder = dir.Path() / "locked";
    fs::create_directory(folder);
    ASSERT_TRUE(WriteFileBytes((folder / "a.txt").string(), "a"));
    ASSERT_TRUE(WriteFileBytes((folder / "b.txt").string(), "b"));
    const std::string remarks = Header() + "a.txt\t0\t2024-01-01\thttp://a/\tra\r\n" +
                                "b.txt\t0\t2024-01-02\thttp://b/\trb\r\n";
    ASSERT_TRUE(WriteFileBytes((folder / "QuillMoth.cmt").string(), remarks));
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0300), 0);  // write and search, no listing

    const bool refused = RunWithoutPrivileges([&folder] {
        TFileMgr manager;
        manager.SetFolder(folder.string());
        if (manager.IsComplete() || manager.Count() != 0)
            return false;
        manager.SetItemRemark(Entry("new.txt", "2024-01-03", "http://n/", "rn"));
        return !manager.Save();
    });
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    EXPECT_TRUE(refused);
    EXPECT_EQ(ReadFileBytes((folder / "QuillMoth.cmt").string()), remarks);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 3);  // no temporary file left
}

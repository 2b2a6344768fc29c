#include "engine/task_mgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/task_runtime.h"
#include "settings/config.h"
#include "tests/support/temp_dir.h"

namespace {

// Three records written byte by byte from the documented layout by tests/data/
// make_golden_job.py: a Running task with a bare file name, two addresses and a block table; a
// Waiting task with a Chinese path and an unknown size; a Complete task.
std::string GoldenJob()
{
    return ReadFileBytes(std::string(QM_TEST_DATA_DIR) + "/golden_tasks.job");
}

class TaskMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedConfig = Config;
        Config.DefaultPath = "/downloads/";
        Config.WriteThrough = false;
    }
    void TearDown() override { Config = m_savedConfig; }

    std::string Job(const std::string& name) const { return m_dir.File(name); }

    TTempDir m_dir;
    TConfig m_savedConfig;
};

TTaskInfo Record(const std::string& url)
{
    TTaskInfo task;
    SetURLField(task.URLs[0], url);
    task.Threads = 1;
    return task;
}

} // namespace

TEST_F(TaskMgrTest, LoadAppliesTheRestartRules)
{
    const std::string golden = GoldenJob();
    ASSERT_EQ(golden.size(), 3u * kTaskInfoSize);
    ASSERT_TRUE(WriteFileBytes(Job("QuillMoth.job"), golden));

    TTaskMgr list;
    ASSERT_TRUE(list.LoadFromFile(Job("QuillMoth.job")));
    EXPECT_EQ(list.JobFile, Job("QuillMoth.job"));
    ASSERT_EQ(list.Count(), 3);

    TTaskInfo* first = list.Items(0);
    EXPECT_EQ(first->URLs[0].Get(), "http://example.com/a.zip");
    EXPECT_EQ(CountSites(*first), 2);
    EXPECT_EQ(first->Status, TTaskStatus::Stopped);  // was Running
    EXPECT_EQ(first->FileName.Get(), "/downloads/a.zip");
    EXPECT_EQ(first->Comment.Get(), "中文备注\r\n第二行");
    EXPECT_EQ(first->UserName.Get(), "user");
    EXPECT_EQ(first->Password.Get(), "pass");
    EXPECT_EQ(first->FileSize, 10240);
    EXPECT_EQ(first->Received, 4096);
    EXPECT_EQ(first->CreateTime, 45000.5);
    const std::int64_t ranges[3][2] = {{1000, 3412}, {4413, 6825}, {6826, 10239}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first->Blocks[static_cast<std::size_t>(i)].Active, 0);
        EXPECT_EQ(first->Blocks[static_cast<std::size_t>(i)].Start, ranges[i][0]);
        EXPECT_EQ(first->Blocks[static_cast<std::size_t>(i)].End, ranges[i][1]);
    }
    ASSERT_NE(first->Info, nullptr);
    EXPECT_EQ(first->Info->Task, first);
    EXPECT_EQ(first->Info->BestSite, -1);
    EXPECT_EQ(first->ListItem, nullptr);

    TTaskInfo* second = list.Items(1);
    EXPECT_EQ(second->Status, TTaskStatus::Stopped);  // was Waiting
    EXPECT_EQ(second->FileName.Get(), "/data/下载/b.bin");  // a full path is kept
    EXPECT_EQ(second->FileSize, -1);
    EXPECT_EQ(list.Items(2)->Status, TTaskStatus::Complete);
    EXPECT_EQ(list.Items(3), nullptr);
    EXPECT_EQ(list.CountRunning(), 0);
    EXPECT_EQ(list.CountActive(), 0);
}

TEST_F(TaskMgrTest, SaveWritesTheRecordsAsLoaded)
{
    ASSERT_TRUE(WriteFileBytes(Job("in.job"), GoldenJob()));
    TTaskMgr list;
    ASSERT_TRUE(list.LoadFromFile(Job("in.job")));
    ASSERT_TRUE(list.SaveToFile(Job("out.job")));

    // Identical to the input but for what loading changes: the status of Running and Waiting
    // tasks, Active bytes, the run-time words and the bare file name.
    std::string expected = GoldenJob();
    auto at = [&](int record, int offset) -> char& {
        return expected[static_cast<std::size_t>(record * kTaskInfoSize + offset)];
    };
    at(0, 4376) = 0;
    at(1, 4376) = 0;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < kMaxBlocks; ++i)
            at(r, 4648 + 12 * i) = 0;
        std::memset(&at(r, 6188), 0, 8);
    }
    const std::string path = "/downloads/a.zip";
    std::memcpy(&at(0, 4110), path.data(), path.size());
    EXPECT_EQ(ReadFileBytes(Job("out.job")), expected);

    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(Job("out.job")).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
}

TEST_F(TaskMgrTest, NamesOutsideGbkSurviveAJobFile)
{
    // A download folder and file names that GBK cannot hold: written in their GB18030 form, they
    // read back as the very path, so the finished file is found under its real name.
    struct TCase {
        const char* what;
        std::string fileName;
    };
    const TCase cases[] = {
        {"a Korean download folder", "downloads/다운로드/file.zip"},
        {"a home folder with an accented letter", "jörg/Downloads/a.bin"},
        {"an emoji in the file name", "data/下载/photo 😀.jpg"},
        {"a bare name under a default folder outside GBK", "바탕.txt"},
    };
    Config.DefaultPath = "jörg/다운로드/";
    TTaskMgr list;
    int n = 0;
    for (const TCase& c : cases) {
        TTaskInfo task = Record("http://example.com/" + std::to_string(n++) + "/ö");
        SetFileNameField(task, c.fileName);
        task.Comment.Set(std::string("comment of ") + c.what + " ☃");
        ASSERT_NE(list.Add(task), nullptr);
    }
    ASSERT_TRUE(list.SaveToFile(Job("names.job")));
    const std::string bytes = ReadFileBytes(Job("names.job"));
    ASSERT_EQ(bytes.size(), std::size(cases) * kTaskInfoSize);
    EXPECT_EQ(bytes.find('?'), std::string::npos);

    TTaskMgr loaded;
    ASSERT_TRUE(loaded.LoadFromFile(Job("names.job")));
    ASSERT_EQ(loaded.Count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < loaded.Count(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.what);
        const TTaskInfo* task = loaded.Items(i);
        const bool bare = c.fileName.find('/') == std::string::npos;
        EXPECT_EQ(task->FileName.Get(), bare ? Config.DefaultPath + c.fileName : c.fileName);
        EXPECT_EQ(task->Comment.Get(), std::string("comment of ") + c.what + " ☃");
        EXPECT_EQ(task->URLs[0].Get(), "http://example.com/" + std::to_string(i) + "/ö");
        EXPECT_EQ(loaded.Find(task->URLs[0].Get()), task);
    }
}

TEST_F(TaskMgrTest, DuplicatesAndCutOffRecordsAreDropped)
{
    const std::string golden = GoldenJob();
    const std::string first = golden.substr(0, kTaskInfoSize);
    const std::string second = golden.substr(kTaskInfoSize, kTaskInfoSize);

    // The second record repeats the main address of the first.
    ASSERT_TRUE(WriteFileBytes(Job("dup.job"), first + first + second));
    TTaskMgr list;
    ASSERT_TRUE(list.LoadFromFile(Job("dup.job")));
    EXPECT_EQ(list.Count(), 2);

    // A last record cut short loads the whole ones before it and reports the damage.
    for (std::size_t cut : {std::size_t{1}, std::size_t{100}, std::size_t{kTaskInfoSize - 1}}) {
        ASSERT_TRUE(WriteFileBytes(Job("cut.job"), first + second + second.substr(0, cut)));
        TTaskMgr damaged;
        EXPECT_FALSE(damaged.LoadFromFile(Job("cut.job")));
        EXPECT_EQ(damaged.Count(), 2) << "cut at " << cut;
    }
}

TEST_F(TaskMgrTest, MissingFilesAndEmptyLists)
{
    TTaskMgr neverLoaded;
    ASSERT_NE(neverLoaded.Add(Record("http://a/")), nullptr);
    EXPECT_TRUE(neverLoaded.Save());  // no job file: nothing written
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));

    TTaskMgr list;
    EXPECT_TRUE(list.LoadFromFile(Job("missing.job")));
    EXPECT_EQ(list.Count(), 0);
    ASSERT_TRUE(list.Save());
    EXPECT_TRUE(std::filesystem::exists(Job("missing.job")));
    EXPECT_EQ(std::filesystem::file_size(Job("missing.job")), 0u);

    // A save replaces the file whole and leaves no temporary file behind.
    ASSERT_NE(list.Add(Record("http://b/")), nullptr);
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(std::filesystem::file_size(Job("missing.job")), std::uintmax_t{kTaskInfoSize});
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        ++files;
    EXPECT_EQ(files, 1);

    // A folder in the way of the job file: the save fails and says so.
    std::filesystem::create_directory(Job("blocked.job"));
    EXPECT_FALSE(list.SaveToFile(Job("blocked.job")));
}

TEST_F(TaskMgrTest, IdentityIsTheExactMainAddress)
{
    TTaskMgr queue;
    TTaskMgr completed;
    TTaskInfo* task = queue.Add(Record("http://Example.com/File.zip"));
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(queue.Add(Record("http://Example.com/File.zip")), nullptr);
    EXPECT_EQ(queue.Find("http://example.com/file.zip"), nullptr);
    ASSERT_NE(queue.Add(Record("http://example.com/file.zip")), nullptr);
    EXPECT_EQ(queue.Find("http://Example.com/File.zip"), task);
    EXPECT_EQ(queue.Count(), 2);

    // Moving a task keeps the record and its run-time state.
    TTaskInfo2* info = task->Info.get();
    ASSERT_NE(completed.Add(Record("http://Example.com/File.zip")), nullptr);
    std::unique_ptr<TTaskInfo> moving = queue.RemoveByURL("http://Example.com/File.zip");
    ASSERT_EQ(moving.get(), task);
    EXPECT_EQ(completed.Append(moving), nullptr);  // already there: refused, still ours
    ASSERT_EQ(moving.get(), task);
    EXPECT_EQ(completed.Count(), 1);
    EXPECT_EQ(queue.Count(), 1);

    EXPECT_NE(completed.Remove(completed.Items(0)), nullptr);
    EXPECT_EQ(completed.Append(moving), task);
    EXPECT_EQ(moving, nullptr);
    EXPECT_EQ(task->Info.get(), info);
    EXPECT_EQ(info->Task, task);
    EXPECT_EQ(completed.IndexOf(task), 0);
    EXPECT_EQ(queue.Remove(task), nullptr);
    EXPECT_EQ(queue.RemoveByURL("http://nowhere/"), nullptr);

    task->Status = TTaskStatus::Running;
    queue.Items(0)->Status = TTaskStatus::Waiting;
    EXPECT_EQ(completed.CountRunning(), 1);
    EXPECT_EQ(queue.CountRunning(), 0);
    EXPECT_EQ(queue.CountActive(), 1);
}

TEST_F(TaskMgrTest, ATaskInUseIsNeverHandedOutOrFreed)
{
    // A stand-in for a live connection: the list only counts its entries.
    int connection = 0;
    auto* thread = reinterpret_cast<TTaskThread*>(&connection);
    struct TCase {
        const char* what;
        std::function<void(TTaskInfo2&)> hold;
        std::function<void(TTaskInfo2&)> release;
    };
    const TCase cases[] = {
        {"a run holds it", [](TTaskInfo2& info) { info.RunActive = true; },
         [](TTaskInfo2& info) { info.RunActive = false; }},
        {"a connection is still listed", [&](TTaskInfo2& info) { info.ThreadList.Add(thread); },
         [&](TTaskInfo2& info) { (void)info.ThreadList.Remove(thread); }},
    };
    ASSERT_TRUE(WriteFileBytes(Job("in.job"), GoldenJob()));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTaskMgr list;
        TTaskInfo* busy = list.Add(Record("http://example.com/a.zip"));
        ASSERT_NE(busy, nullptr);
        ASSERT_NE(list.Add(Record("http://idle/")), nullptr);
        c.hold(*busy->Info);

        EXPECT_EQ(list.Remove(busy), nullptr);
        EXPECT_EQ(list.RemoveByURL("http://example.com/a.zip"), nullptr);
        EXPECT_EQ(list.IndexOf(busy), 0);
        EXPECT_FALSE(list.Clear());
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items(0), busy);
        // A load keeps it in front and drops the file's record with its address.
        ASSERT_TRUE(list.LoadFromFile(Job("in.job")));
        ASSERT_EQ(list.Count(), 3);
        EXPECT_EQ(list.Items(0), busy);
        EXPECT_EQ(busy->Threads, 1);

        c.release(*busy->Info);
        std::unique_ptr<TTaskInfo> taken = list.RemoveByURL("http://example.com/a.zip");
        EXPECT_EQ(taken.get(), busy);
        EXPECT_EQ(list.Count(), 2);
        EXPECT_EQ(list.Append(taken), busy);
        EXPECT_TRUE(list.Clear());
        EXPECT_EQ(list.Count(), 0);
    }
}

/*
 * Runs the command-line downloader as a child process against a local nginx that serves generated
 * files, then checks the bytes written, the exit code, the stderr text and which files are left in
 * the folder. The paced locations make a run slow enough to be killed partway through.
 * SavedReceived reads the progress that a job file records, so a test can confirm progress was
 * saved before it restarts the run and expects it to resume. Other tests cover TLS trust, a failed
 * write, a list of tasks with mirrors, job files planted by hand, and writing over an existing
 * file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/block_table.h"
#include "engine/task_info.h"
#include "tests/support/get_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_certificates.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls every 20 ms until the file exists and has at least minSize bytes, or until the seconds run
// out. The error_code overloads keep a missing or vanishing file from throwing.
bool WaitForFile(const std::string& path, size_t minSize, int seconds)
{
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        std::error_code ec;
        if (fs::exists(path, ec) && fs::file_size(path, ec) >= minSize)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Bytes of the job file's record that say how much was received (offset 4384).
int32_t SavedReceived(const std::string& jobFile)
{
    std::string job = ReadFileBytes(jobFile);
    // A record shorter than the four bytes at 4384..4387 has not been written that far yet, which
    // gives -1.
    if (job.size() < 4388)
        return -1;
    int32_t value = 0;
    // Little-endian: the byte at 4387 ends up highest. For example, bytes 00 10 00 00 give 0x1000
    // = 4096.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(job[4384 + i]);
    return value;
}

class QuillmothGetTest : public ::testing::Test {
protected:
    // Every test talks to this server, so a server that failed to start stops the test here.
    void SetUp() override { ASSERT_TRUE(m_nginx.Started()); }
    TTempDir m_dir;
    // limit_rate paces each connection to 512 KiB/s. max_ranges 0 turns off byte-range replies for
    // /slowplain/. The 302 sends /go/red.bin to a file with a different name.
    TNginxServer m_nginx{"location /slow/ { limit_rate 512k; }\n"
                         "location /slowplain/ { limit_rate 512k; max_ranges 0; }\n"
                         "location = /go/red.bin { return 302 /slow/red.bin; }\n"};
};

// Starts `args` in `folder`, kills it once its job file `jobFile` has been saved with some
// progress, and returns how much the job file says was received.
int32_t KillAfterProgress(const std::string& folder, const std::vector<std::string>& args,
                          const std::string& jobFile)
{
    TGetProcess first(folder, args);
    // The job file must first reach this size. Only then is its received field polled every 50 ms,
    // for up to 30 s, until it is above zero.
    EXPECT_TRUE(WaitForFile(jobFile, 6716, 30)) << first.Stderr();
    auto until = Clock::now() + std::chrono::seconds(30);
    while (SavedReceived(jobFile) <= 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // SIGKILL gives the process no chance to save at exit, so the returned value is what was saved
    // while it ran.
    first.Signal(SIGKILL);
    // The expected status is 128 plus the signal number.
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    return SavedReceived(jobFile);
}

TEST_F(QuillmothGetTest, KilledRunResumesFromItsJobFileAndFinishesWithTheRightBytes)
{
    // At 512 KiB/s per connection, 4 MiB takes about 2 s even on four connections, so the kill
    // after about 700 ms lands partway through.
    const std::string data = m_nginx.PutPatternFile("slow/file.bin", 4 * 1024 * 1024, 8);
    const std::string url = m_nginx.Url("/slow/file.bin");
    const std::string target = m_dir.File("file.bin");
    {
        TGetProcess first(m_dir.Path().string(), {"-q", "-n", "4", url});
        ASSERT_TRUE(WaitForFile(target + ".job", 6716, 30)) << first.Stderr();
        // Let it save progress at least once more, then kill it without warning.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        first.Signal(SIGKILL);
        EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    }
    // The partial data lives in the target name with "%" appended until the download completes.
    ASSERT_TRUE(fs::exists(target + "%"));
    const int32_t saved = SavedReceived(target + ".job");
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, static_cast<int32_t>(data.size()));

    // Leaving out -q lets the second run print "resuming", which is checked below.
    TGetProcess second(m_dir.Path().string(), {"-n", "4", url});
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    EXPECT_EQ(ReadFileBytes(target), data);
    EXPECT_FALSE(fs::exists(target + ".job")) << "the job file goes once the file is complete";
    EXPECT_FALSE(fs::exists(target + "%"));
    EXPECT_NE(second.Stderr().find("resuming"), std::string::npos) << second.Stderr();
}

TEST_F(QuillmothGetTest, RedirectedDownloadKeepsItsNameAndResumesAfterAKill)
{
    const std::string data = m_nginx.PutPatternFile("slow/red.bin", 3 * 1024 * 1024, 14);
    const std::string url = m_nginx.Url("/go/red.bin");
    struct TCase {
        const char* question;
        const char* output;   // -o, or "" for none
        const char* fileName; // the file it must end as
    };
    const TCase cases[] = {
        {"with -o the file keeps the name given", "mine.bin", "mine.bin"},
        {"without -o the file takes the redirect's name", "", "red.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // Each case gets its own folder, so the final listing sees only that case's files.
        const fs::path folder = m_dir.Path() / (std::string("case-") + c.fileName);
        fs::create_directory(folder);
        std::vector<std::string> args = {"-q", "-n", "2"};
        if (*c.output)
            args.insert(args.end(), {"-o", c.output});
        args.push_back(url);
        const std::string target = (folder / c.fileName).string();
        const int32_t saved = KillAfterProgress(folder.string(), args, target + ".job");
        EXPECT_GT(saved, 0);
        EXPECT_LT(saved, static_cast<int32_t>(data.size()));

        // Dropping the leading "-q" keeps the remaining arguments, including -o, exactly as in the
        // killed run.
        args.erase(args.begin());  // not quiet: it says that it resumes
        TGetProcess second(folder.string(), args);
        EXPECT_EQ(second.Wait(), 0) << second.Stderr();
        EXPECT_NE(second.Stderr().find("resuming"), std::string::npos) << second.Stderr();
        EXPECT_TRUE(ReadFileBytes(target) == data);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        // The expected listing is the single finished file plus stderr.txt, the same pair the
        // other tests expect.
        EXPECT_EQ(left, (std::vector<std::string>{c.fileName, "stderr.txt"}))
            << "no second copy and no job or partial file are left";
    }
}

TEST_F(QuillmothGetTest, KilledSingleStreamStartsOverAndCompletes)
{
    // /slowplain/ answers without ranges, so no resume is possible. The test only asks that
    // progress was saved and that a fresh run completes with the right bytes.
    const std::string data = m_nginx.PutPatternFile("slowplain/one.bin", 3 * 1024 * 1024, 15);
    const std::string url = m_nginx.Url("/slowplain/one.bin");
    const std::string target = m_dir.File("one.bin");
    EXPECT_GT(KillAfterProgress(m_dir.Path().string(), {"-q", url}, target + ".job"), 0);
    TGetProcess second(m_dir.Path().string(), {"-q", url});
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    EXPECT_TRUE(ReadFileBytes(target) == data);
}

TEST_F(QuillmothGetTest, ResumedJobTakesTheMirrorsOfTheNewCommandLine)
{
    const std::string data = m_nginx.PutPatternFile("slow/m.bin", 3 * 1024 * 1024, 16);
    m_nginx.PutFile("slow/mirror-old.bin", data);
    m_nginx.PutFile("slow/mirror-new.bin", data);
    const std::string url = m_nginx.Url("/slow/m.bin");
    const std::string target = m_dir.File("m.bin");
    // The killed run names mirror-old as its mirror. The resumed run names only mirror-new.
    EXPECT_GT(KillAfterProgress(m_dir.Path().string(),
                                {"-q", "-n", "1", url, m_nginx.Url("/slow/mirror-old.bin")},
                                target + ".job"),
              0);
    // nginx logs a request of the killed run only when it notices the closed connection, at
    // its next paced write: wait until the log has been still for a second.
    size_t logBefore = m_nginx.AccessLog().size();
    // Up to 40 rounds of 250 ms. The loop ends after four quiet rounds in a row, that is one
    // second with no log growth. logBefore then marks where the second run's requests begin.
    for (int quiet = 0, round = 0; quiet < 4 && round < 40; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const size_t now = m_nginx.AccessLog().size();
        quiet = now == logBefore ? quiet + 1 : 0;
        logBefore = now;
    }
    TGetProcess second(m_dir.Path().string(),
                       {"-q", "-n", "1", url, m_nginx.Url("/slow/mirror-new.bin")});
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    EXPECT_TRUE(ReadFileBytes(target) == data);
    // Only log lines written after the quiet point are searched, so requests from the killed run
    // cannot count against the new mirror.
    const std::string log = m_nginx.AccessLog().substr(logBefore);
    EXPECT_EQ(log.find("mirror-old.bin"), std::string::npos) << "the dropped mirror is not asked";
    EXPECT_NE(log.find("mirror-new.bin"), std::string::npos) << "the new mirror is";
}

TEST_F(QuillmothGetTest, SpeedLimitedDownloadFinishesWhole)
{
    // 400 KiB at 300000 bytes/s takes well over a second. The test checks only that the run ends
    // whole.
    const std::string data = m_nginx.PutPatternFile("files/limited.bin", 400 * 1024, 17);
    TGetProcess run(m_dir.Path().string(),
                    {"-q", "-n", "4", "--max-speed", "300000", m_nginx.Url("/files/limited.bin")});
    EXPECT_EQ(run.Wait(), 0) << run.Stderr();
    EXPECT_TRUE(ReadFileBytes(m_dir.File("limited.bin")) == data);
}

TEST_F(QuillmothGetTest, InterruptedRunSavesAndExitsAndFailuresSayWhy)
{
    const std::string data = m_nginx.PutPatternFile("slow/stop.bin", 4 * 1024 * 1024, 9);
    const std::string target = m_dir.File("stop.bin");
    {
        TGetProcess run(m_dir.Path().string(), {"-q", "-o", target, m_nginx.Url("/slow/stop.bin")});
        ASSERT_TRUE(WaitForFile(target + ".job", 6716, 30)) << run.Stderr();
        run.Signal(SIGINT);
        // 130 is 128 plus SIGINT's number 2. Unlike SIGKILL, the interrupt lets the run save its
        // job file before it exits.
        EXPECT_EQ(run.Wait(), 130) << run.Stderr();
    }
    EXPECT_GT(SavedReceived(target + ".job"), 0);

    TGetProcess missing(m_dir.Path().string(), {"-q", m_nginx.Url("/nothing-here.bin")});
    // A file the server does not have ends with status 1 and the expected message on stderr.
    EXPECT_EQ(missing.Wait(), 1);
    EXPECT_NE(missing.Stderr().find("找不到此文件！"), std::string::npos) << missing.Stderr();

    TGetProcess bad(m_dir.Path().string(), {"-n", "0", m_nginx.Url("/x")});
    // "-n 0" is refused with status 2, the same status a missing CA file gets below.
    EXPECT_EQ(bad.Wait(), 2);
}

TEST_F(QuillmothGetTest, HttpsTrustsTheSystemStoreAndTheCaGivenForTheRun)
{
    TTlsCertificates pki;
    ASSERT_TRUE(pki.Made());
    // The server certificate comes from the test's own CA, so no system store trusts it.
    TNginxServer secure(TNginxTls{pki.ServerCert(), pki.ServerKey()});
    ASSERT_TRUE(secure.Started());
    const std::string data = secure.PutPatternFile("s.bin", 500'000, 4);

    // A private CA is in no store: refused, with the cause.
    TGetProcess refused(m_dir.Path().string(), {"-q", "-o", m_dir.File("no.bin"), secure.Url("/s.bin")});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.Stderr().find("证书验证失败"), std::string::npos) << refused.Stderr();
    // A refused handshake must leave no output file behind.
    EXPECT_FALSE(fs::exists(m_dir.File("no.bin")));

    TGetProcess trusted(m_dir.Path().string(), {"-q", "--ca-certificate", pki.Ca(), "-o",
                                                m_dir.File("yes.bin"), secure.Url("/s.bin")});
    EXPECT_EQ(trusted.Wait(), 0) << trusted.Stderr();
    EXPECT_TRUE(ReadFileBytes(m_dir.File("yes.bin")) == data);

    TGetProcess missing(m_dir.Path().string(), {"--ca-certificate", m_dir.File("none.pem"),
                                                secure.Url("/s.bin")});
    EXPECT_EQ(missing.Wait(), 2);
}

TEST_F(QuillmothGetTest, FullDiskFailsTheTaskWithItsReasonAndNoFinishedFile)
{
    m_nginx.PutPatternFile("files/big.bin", 2 * 1024 * 1024, 12);
    // The 1 MiB passed to TGetProcess is half the 2 MiB file. With one retry, the run must end
    // with status 1, give the reason on stderr, and leave no finished file.
    TGetProcess run(m_dir.Path().string(), {"-q", "--retries", "1", m_nginx.Url("/files/big.bin")},
                    1024 * 1024);
    EXPECT_EQ(run.Wait(), 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find("文件创建失败: SetEndOfFile"), std::string::npos) << run.Stderr();
    EXPECT_FALSE(fs::exists(m_dir.File("big.bin")));
}

TEST_F(QuillmothGetTest, ListOfTasksWithMirrorsRunsThroughTheQueue)
{
    std::string list;
    std::vector<std::string> contents;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "files/f" + std::to_string(i) + ".bin";
        // Sizes of 100 KiB plus i and distinct seeds make each file's contents differ, so a file
        // written under the wrong name shows up.
        contents.push_back(m_nginx.PutPatternFile(name, 100 * 1024 + i, 30 + i));
        m_nginx.PutFile("mirror/f" + std::to_string(i) + ".bin", contents.back());
        list += m_nginx.Url("/" + name) + " " + m_nginx.Url("/mirror/f" + std::to_string(i) + ".bin") +
                "\n";
    }
    ASSERT_TRUE(WriteFileBytes(m_dir.File("list.txt"), list));
    fs::create_directory(m_dir.Path() / "out");
    // Two tasks at a time and two connections each. Every line of list.txt holds an address
    // followed by its mirror.
    TGetProcess run(m_dir.Path().string(), {"-q", "-j", "2", "-n", "2", "-o", "out", "-i", "list.txt"});
    EXPECT_EQ(run.Wait(), 0) << run.Stderr();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadFileBytes(m_dir.File("out/f" + std::to_string(i) + ".bin")), contents[i]);
}

// A job file as a hand or another program may leave it: the record of a download of `address`,
// begun into `fileName`, that names `comment` where the console keeps the address of its
// command line.
void PlantJob(const std::string& path, const std::string& address, const std::string& comment,
              const std::string& fileName)
{
    // The record describes a 300 KiB file split into two blocks, with 1000 bytes marked done in
    // the first block, so it looks resumable.
    constexpr int64_t kSize = 300 * 1024;
    TTaskInfo task;
    InitTask(task);
    SetURLField(task.URLs[0], address);
    task.Comment.Set(comment);
    SetFileNameField(task, fileName);
    task.Threads = 2;
    task.FileSize = kSize;
    SplitBlocks(2, kSize, 0, task.Blocks);
    task.Blocks[0].Start = 1000;
    task.Received = 1000;
    const auto bytes = task.Encode();
    ASSERT_TRUE(WriteFileBytes(path, std::string(reinterpret_cast<const char*>(bytes.data()),
                                                 bytes.size())));
}

std::vector<std::string> FolderList(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(QuillmothGetTest, APlantedJobFileNeverSteersTheDownload)
{
    TNginxServer other;
    ASSERT_TRUE(other.Started());
    // The bait lives on a second server. Any request the downloader made for it would appear in
    // that server's log.
    other.PutPatternFile("bait.bin", 300 * 1024, 41);
    const std::string data = m_nginx.PutPatternFile("files/right.bin", 300 * 1024, 40);
    const std::string url = m_nginx.Url("/files/right.bin");
    struct TCase {
        const char* question;
        const char* output;    // -o, or "" for none
        const char* jobName;   // the planted job file
        const char* fileName;  // the file its record names
        const char* written;   // the file the download ends as
        const char* message;   // what stderr says about the planted file, "" for nothing
        bool jobLeft;          // whether the planted file is still there, unchanged
    };
    // Each case states the outcome it expects. When the job file is left alone it must stay
    // byte-for-byte unchanged; otherwise only the written file and stderr.txt may remain.
    const TCase cases[] = {
        {"is a job file naming a file outside the folder passed over?", "", "x.job",
         "../outside/x", "right.bin", "x.job: not used, it names another file (../outside/x)",
         true},
        {"is the job file of the -o file passed over when it names another?", "mine.bin",
         "mine.bin.job", "../outside/x", "mine.bin",
         "mine.bin.job: not used, it names another file (../outside/x)", false},
        {"does a job file of its own file resume from the command's address only?", "", "x.job",
         "x", "x", "", false},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // The download runs in root/out, so anything written through "../outside" would appear in
        // root's listing.
        const fs::path root = m_dir.Path() / ("case" + std::to_string(++number));
        fs::create_directories(root);
        const fs::path folder = root / "out";
        fs::create_directory(folder);
        const std::string jobPath = (folder / c.jobName).string();
        // Another server's address in the record, the command's address in its comment.
        PlantJob(jobPath, other.Url("/bait.bin"), url, c.fileName);
        const std::string planted = ReadFileBytes(jobPath);

        std::vector<std::string> args = {"-n", "2"};
        if (*c.output)
            args.insert(args.end(), {"-o", c.output});
        args.push_back(url);
        TGetProcess run(folder.string(), args);
        EXPECT_EQ(run.Wait(), 0) << run.Stderr();
        EXPECT_TRUE(ReadFileBytes((folder / c.written).string()) == data);
        EXPECT_EQ(other.AccessLog().find("bait.bin"), std::string::npos)
            << "the planted address is never asked";
        // root must hold nothing but "out": the planted "../outside" name was never followed.
        EXPECT_EQ(FolderList(root), std::vector<std::string>{"out"})
            << "nothing is written outside the output folder";
        if (*c.message) {
            EXPECT_NE(run.Stderr().find(c.message), std::string::npos) << run.Stderr();
        }
        std::vector<std::string> expected = {c.written, "stderr.txt"};
        if (c.jobLeft) {
            EXPECT_EQ(ReadFileBytes(jobPath), planted) << "left alone";
            expected.push_back(c.jobName);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderList(folder), expected) << "no job or partial file of this download";
    }
}

TEST_F(QuillmothGetTest, OutputOverAnExistingFileReplacesItAtTheEndAndLeavesNoJobFile)
{
    const std::string url = m_nginx.Url("/files/new.bin");
    const std::string target = m_dir.File("new.bin");
    // A first run, then two runs over the file the previous one left, each for new content.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const std::string data =
            m_nginx.PutPatternFile("files/new.bin", 200 * 1024 + 7 * run, 50 + run);
        TGetProcess get(m_dir.Path().string(), {"-q", "-n", "2", "-o", "new.bin", url});
        EXPECT_EQ(get.Wait(), 0) << get.Stderr();
        EXPECT_TRUE(ReadFileBytes(target) == data);
        // Each run replaces new.bin in place: no numbered copy, no job file and no partial file.
        EXPECT_EQ(FolderList(m_dir.Path()), (std::vector<std::string>{"new.bin", "stderr.txt"}))
            << "one file: no new.bin[1], no job file, no partial file";
    }
    // Without -o the file keeps the rule of fresh names, and leaves no job file either.
    const std::string data = m_nginx.PutPatternFile("files/new.bin", 100 * 1024, 60);
    TGetProcess get(m_dir.Path().string(), {"-q", "-n", "2", url});
    EXPECT_EQ(get.Wait(), 0) << get.Stderr();
    const auto names = FolderList(m_dir.Path());
    // The fresh-name rule gives three entries: the old new.bin, stderr.txt and the new download
    // under another name, none of them a job or partial file.
    EXPECT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        EXPECT_EQ(name.find(".job"), std::string::npos) << name;
        EXPECT_EQ(name.find('%'), std::string::npos) << name;
    }
}

} // namespace

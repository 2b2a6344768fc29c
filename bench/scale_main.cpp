// Scale figures of the task lists: how long a long queue takes to load, how long a save keeps
// the caller's thread, and how long the saver thread then works.
//
// Usage: qm-bench-scale [tasks] [folder]
//   tasks   records in the queue (default 10000, a 67 MB job file)
//   folder  parent of the temporary working folder (default: the system's temporary folder);
//           the job file and the partial files are written there, so its disk is what the
//           save times measure
// The working folder is removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/job_saver.h"
#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "engine/task_mgr.h"
#include "engine/task_runtime.h"
#include "settings/config.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

struct TStats {
    std::vector<double> Samples;
    void Add(double ms) { Samples.push_back(ms); }
    double Median() const
    {
        std::vector<double> sorted = Samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double Max() const
    {
        return Samples.empty() ? 0 : *std::max_element(Samples.begin(), Samples.end());
    }
};

// A working folder removed with its content when the object ends.
class TWorkDir {
public:
    explicit TWorkDir(const std::filesystem::path& parent)
    {
        std::random_device random;
        m_path = parent / ("qm-bench-scale-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TWorkDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TWorkDir(const TWorkDir&) = delete;
    TWorkDir& operator=(const TWorkDir&) = delete;
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A plausible queue entry: two addresses, a path, a comment, a block table of eight ranges.
TTaskInfo MakeRecord(int i)
{
    TTaskInfo task;
    InitTask(task);
    const std::string n = std::to_string(i);
    SetURLField(task.URLs[0], "http://mirror" + std::to_string(i % 50) +
                                  ".example.com/pub/releases/" + n + "/archive-" + n + ".tar.gz");
    SetURLField(task.URLs[1], "ftp://ftp.example.org/pub/archive-" + n + ".tar.gz");
    SetFileNameField(task, "Downloads/archive-" + n + ".tar.gz");
    task.Comment.Set("queued from the link harvest of page " + n);
    task.Threads = 8;
    task.Status = i % 3 == 0 ? TTaskStatus::Stopped : TTaskStatus::Waiting;
    task.FileSize = 800'000'000;
    task.Received = 1'000'000 + i;
    for (int b = 0; b < 8; ++b) {
        task.Blocks[static_cast<std::size_t>(b)].Start = b * 100'000'000 + 1000;
        task.Blocks[static_cast<std::size_t>(b)].End = (b + 1) * 100'000'000 - 1;
    }
    return task;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const std::filesystem::path parent =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    TWorkDir dir(parent);
    const std::string job = dir.File("QuillMoth.job");
    constexpr int kRuns = 7;
    constexpr int kOpenFiles = 8;
    constexpr std::size_t kDirtyBytes = 8u << 20;
    Config.WriteThrough = true;

    std::printf("tasks %d, job file %.1f MB, folder %s\n", count,
                static_cast<double>(count) * kTaskInfoSize / 1e6, parent.string().c_str());

    // The job file, written the synchronous way (the caller waits for the disk).
    {
        TTaskMgr list;
        std::vector<TTaskInfo> records(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            records[static_cast<std::size_t>(i)] = MakeRecord(i);
        auto start = TClock::now();
        for (const TTaskInfo& record : records)
            (void)list.Add(record);
        std::printf("list built by Add (a scan of the list per record, as loading did): %.1f ms\n",
                    MsSince(start));
        start = TClock::now();
        if (!list.SaveToFile(job)) {
            std::fprintf(stderr, "cannot write %s\n", job.c_str());
            return 1;
        }
        std::printf("synchronous save, no open partial file: %.1f ms\n", MsSince(start));
    }

    // Load, from the page cache.
    TTaskMgr list;
    TStats load;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = TClock::now();
        if (!list.LoadFromFile(job) || list.Count() != count) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        load.Add(MsSince(start));
    }
    std::printf("load: median %.1f ms, max %.1f ms (in memory: %zu + %zu bytes per task)\n",
                load.Median(), load.Max(), sizeof(TTaskInfo), sizeof(TTaskInfo2));

    // Some tasks "running": their partial files are open and hold unflushed data before every
    // save, so each save has flushing to do.
    std::vector<char> piece(kDirtyBytes, 'x');
    auto dirtyTheFiles = [&] {
        for (int f = 0; f < kOpenFiles; ++f) {
            const TFileHandle handle = list.Items(f)->Info->FileHandle.load();
            if (!WritePartialFile(handle, piece.data(), static_cast<int64_t>(piece.size()), 0))
                std::fprintf(stderr, "cannot write a partial file\n");
        }
    };
    for (int f = 0; f < kOpenFiles; ++f) {
        list.Items(f)->Info->FileHandle =
            OpenPartialFile(dir.File("part" + std::to_string(f) + "%"), true);
    }

    // What copying the records costs at the least: 67 MB into a fresh buffer.
    const std::size_t bytes = static_cast<std::size_t>(count) * kTaskInfoSize;
    const std::vector<std::uint8_t> source(bytes, 7);
    TStats copy;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = TClock::now();
        auto target = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        std::memcpy(target.get(), source.data(), bytes);
        copy.Add(MsSince(start));
        if (target[bytes - 1] != 7)
            return 1;
    }
    std::printf("baseline, memcpy into a fresh buffer: median %.1f ms\n", copy.Median());

    TStats snapshot;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = TClock::now();
        TJobSnapshot image = list.Snapshot();
        snapshot.Add(MsSince(start));
        if (image.Size() != bytes)
            return 1;
    }
    std::printf("snapshot into fresh storage: median %.1f ms, max %.1f ms\n",
                snapshot.Median(), snapshot.Max());

    // Asynchronous saves: the caller's share (snapshot and hand-over), the saver's share, and
    // how long the host waits for the list lock while the saver writes.
    // Storage prepared on the saver thread, as a host does after loading its lists.
    TJobSaver saver;
    saver.PrepareStorage(bytes);
    (void)saver.WaitIdle(std::chrono::seconds(10));
    TStats request;
    TStats saverTime;
    TStats lockWait;
    for (int run = 0; run < kRuns; ++run) {
        dirtyTheFiles();
        auto start = TClock::now();
        list.RequestSaveTo(saver, job);
        request.Add(MsSince(start));
        start = TClock::now();
        double worst = 0;
        while (!saver.WaitIdle(std::chrono::milliseconds(0))) {
            const auto asked = TClock::now();
            const int n = list.Count();
            (void)list.Items(n - 1)->Status.load();
            worst = std::max(worst, MsSince(asked));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        saverTime.Add(MsSince(start));
        lockWait.Add(worst);
    }
    std::printf("asynchronous save, %d open partial files with %zu MiB unflushed each:\n",
                kOpenFiles, kDirtyBytes >> 20);
    std::printf("  caller's thread (snapshot + hand-over): median %.1f ms, max %.1f ms; runs:",
                request.Median(), request.Max());
    for (double ms : request.Samples)
        std::printf(" %.1f", ms);
    std::printf("\n");
    std::printf("  saver thread (flush, write, fsync, rename): median %.1f ms, max %.1f ms\n",
                saverTime.Median(), saverTime.Max());
    std::printf("  longest list access on the host meanwhile: %.3f ms\n", lockWait.Max());
    if (saver.FailureCount() != 0)
        std::printf("  failures: %s\n", saver.LastFailure().c_str());

    TStats sync;
    for (int run = 0; run < kRuns; ++run) {
        dirtyTheFiles();
        const auto start = TClock::now();
        if (!list.SaveToFile(job))
            std::fprintf(stderr, "synchronous save failed\n");
        sync.Add(MsSince(start));
    }
    std::printf("synchronous save of the same (the caller waits): median %.1f ms, max %.1f ms\n",
                sync.Median(), sync.Max());
    return 0;
}

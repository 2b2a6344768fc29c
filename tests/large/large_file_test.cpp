#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ftp_server.h"
#include "tests/support/get_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/sparse_file.h"
#include "tests/support/temp_dir.h"

// Files past 4 GiB through the console front end: offsets and sizes that no longer fit 31 or 32
// bits, over HTTP and FTP, and a job file that must carry them across a kill. Each download
// writes a little over 4 GiB to the temporary folder and removes it again.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kGiB = int64_t(1) << 30;
// A little over 4 GiB, and odd, so that no block boundary falls on a round number.
constexpr int64_t kBigSize = 4 * kGiB + 65536 + 123;
// Seconds one whole download may take on a slow disk; a healthy run needs well under a minute.
constexpr int kDownloadSeconds = 240;

// Data where a 32-bit size or offset goes wrong: the first bytes, across 2^31 (which with four
// connections also holds the boundary between the second and third block, near kBigSize / 2),
// across 2^32, and the last bytes.
std::vector<TSparsePiece> BigPieces()
{
    return {
        {0, PatternBytes(64 * 1024, 41)},
        {2 * kGiB - 48 * 1024, PatternBytes(96 * 1024, 42)},
        {4 * kGiB - 20000, PatternBytes(40000, 43)},
        {kBigSize - 16 * 1024, PatternBytes(16 * 1024, 44)},
    };
}

// The sum of the body bytes of the requests in `log` (nginx's default access log format, the
// byte count after the status).
int64_t BodyBytesSent(const std::string& log)
{
    int64_t total = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('"');
        const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        int status = 0;
        int64_t bytes = 0;
        if (rest >> status >> bytes)
            total += bytes;
    }
    return total;
}

// Waits until nginx has logged every request of a killed run: it logs one only when it notices
// the closed connection. Returns the log's size then.
size_t QuietAccessLogSize(const TNginxServer& nginx)
{
    size_t size = nginx.AccessLog().size();
    for (int quiet = 0, round = 0; quiet < 4 && round < 40; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const size_t now = nginx.AccessLog().size();
        quiet = now == size ? quiet + 1 : 0;
        size = now;
    }
    return size;
}

class LargeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_nginx.Started());
        ASSERT_TRUE(WriteSparseFile(m_nginx.DocRoot() + "/big.bin", kBigSize, m_pieces));
    }

    const std::vector<TSparsePiece> m_pieces = BigPieces();
    TTempDir m_dir;
    TNginxServer m_nginx;
};

TEST_F(LargeFileTest, FourConnectionsFetchAFilePast4GiBByteForByteOverHttpAndFtp)
{
    TFtpServer ftp;
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    ASSERT_TRUE(ftp.PutSparseFile("pub/big.bin", kBigSize, m_pieces));
    struct TCase {
        const char* question;
        std::string url;
    };
    const TCase cases[] = {
        {"does nginx's file arrive whole?", m_nginx.Url("/big.bin")},
        {"does the FTP server's file arrive whole?", ftp.Url("pub/big.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const std::string target = m_dir.File("big.bin");
        TGetProcess run(m_dir.Path().string(),
                    {"-q", "-n", "4", "--no-write-through", "-o", target, c.url});
        EXPECT_EQ(run.Wait(kDownloadSeconds), 0) << run.Stderr();
        EXPECT_TRUE(SparseFileMatches(target, kBigSize, m_pieces));
        EXPECT_FALSE(fs::exists(target + ".job"));
        std::error_code ec;
        fs::remove(target, ec);  // one copy on the disk at a time
    }
}

TEST_F(LargeFileTest, RunKilledPast2GiBResumesFromItsJobFile)
{
    const std::string url = m_nginx.Url("/big.bin");
    const std::string target = m_dir.File("big.bin");
    {
        // The limit keeps well over a second between the kill and the end on any machine.
        TGetProcess first(m_dir.Path().string(),
                      {"-q", "-n", "4", "--no-write-through", "--max-speed", "1000000000", url});
        // Past 2 GiB with room to spare, then a few of the job file's 100 ms saves.
        const auto until = Clock::now() + std::chrono::seconds(kDownloadSeconds);
        const int64_t enough = 2 * kGiB + 256 * 1024 * 1024;
        int64_t written = 0;
        while (written < enough && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            written = first.BytesWritten();
            ASSERT_GE(written, 0) << "ended early, or no /proc io count:\n" << first.Stderr();
        }
        ASSERT_GE(written, enough) << "the first run did not get past 2 GiB in time";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first.Signal(SIGKILL);
        ASSERT_EQ(first.Wait(30), 128 + SIGKILL) << "it finished before the kill";
    }
    ASSERT_TRUE(fs::exists(target + ".job"));
    const size_t logBefore = QuietAccessLogSize(m_nginx);
    const int64_t firstRunBytes = BodyBytesSent(m_nginx.AccessLog().substr(0, logBefore));

    TGetProcess second(m_dir.Path().string(), {"-n", "4", "--no-write-through", url});
    EXPECT_EQ(second.Wait(kDownloadSeconds), 0) << second.Stderr();
    EXPECT_NE(second.Stderr().find("resuming"), std::string::npos) << second.Stderr();
    EXPECT_TRUE(SparseFileMatches(target, kBigSize, m_pieces));
    EXPECT_FALSE(fs::exists(target + ".job"));
    // Resumed, the second run fetches what the first one had not saved (under 2 GiB, plus what
    // the server had sent past a block's end when it was closed); started over, all of it.
    const int64_t secondRunBytes = BodyBytesSent(m_nginx.AccessLog().substr(logBefore));
    EXPECT_LT(secondRunBytes, kBigSize - 3 * kGiB / 2)
        << "the second run fetched " << secondRunBytes << " bytes (the first one " << firstRunBytes
        << ") of " << kBigSize;
}

}  // namespace

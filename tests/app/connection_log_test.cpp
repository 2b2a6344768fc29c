#include "app/connection_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/task_mgr.h"
#include "engine/task_runtime.h"
#include "platform/codepage.h"
#include "tests/support/temp_dir.h"

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

TEST(ConnectionLog, TwoAddressesOfThreeConnectionsInOrderWithEverySecretMasked)
{
    TTaskMgr list;
    TTaskInfo record;
    InitTask(record);
    SetURLField(record.URLs[0], "ftp://jörg:s3cret@127.0.0.1:2121/파일.bin");
    SetURLField(record.URLs[1], "http://127.0.0.1:8080/파일.bin");
    record.Threads = 3;
    TTaskInfo* task = list.Add(record);
    ASSERT_NE(task, nullptr);
    for (int k = 0; k < 6; ++k)
        task->Info->Logs[size_t(k)] = "\r\n2026-12-13 10:00:0" + std::to_string(k) + " 连接" +
                                      std::to_string(k);
    task->Info->Logs[0] += "\r\n2026-12-13 10:00:01 USER jörg\r\n2026-12-13 10:00:01 PASS s3cret";
    task->Info->Logs[3] += "\r\n2026-12-13 10:00:02 GET /파일.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Authorization: Basic am9yZzpzM2NyZXQ=\r\nCookie: sid=abc123\r\n";
    task->Info->Logs[4] += "\r\n2026-12-13 10:00:03 重定向到：http://u:pw@127.0.0.1/x";

    const std::string text = ConnectionLogText(*task);
    EXPECT_EQ(Count(text, "■ 地址"), 2u);
    EXPECT_EQ(Count(text, "\r\n线程"), 6u);
    EXPECT_EQ(Count(text, std::string(70, '-')), 6u);
    EXPECT_EQ(text.find("\r\n\r\n■ 地址1：ftp://jörg:****@127.0.0.1:2121/파일.bin\r\n"), 0u);
    // Connections 0 to 5 in order: address 1 threads 1-3, then address 2 threads 1-3.
    size_t last = 0;
    for (int k = 0; k < 6; ++k) {
        const size_t at = text.find("连接" + std::to_string(k));
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GT(at, last) << k;
        last = at;
    }
    EXPECT_LT(text.find("■ 地址2"), text.find("连接3"));
    EXPECT_GT(text.find("■ 地址2"), text.find("连接2"));
    for (const char* secret : {"s3cret", "am9yZzpzM2NyZXQ=", "abc123", ":pw@"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("PASS ****"), std::string::npos);
    EXPECT_NE(text.find("USER jörg"), std::string::npos) << "what is no secret stays readable";

    TTempDir dir;
    const std::string path = dir.File("Log.txt");
    ASSERT_TRUE(WriteFileBytes(path, "an older, longer log that was readable by everyone"));
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(WriteConnectionLog(path, text));
    const std::string stored = ReadFileBytes(path);
    EXPECT_EQ(stored, Utf8ToCodePage(text)) << "code page 936 (GB18030) text";
    EXPECT_EQ(CodePageToUtf8(stored), text) << "Korean and accents survive";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConnectionLog, MaskLeavesAddressesWithoutPasswordsAlone)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"http://127.0.0.1:8080/a@b", "http://127.0.0.1:8080/a@b"},
        {"ftp://anonymous@host/x", "ftp://anonymous@host/x"},
        {"ftp://u:p@host/x and http://v:q@h2", "ftp://u:****@host/x and http://v:****@h2"},
        {"PASS guest@placeholder.test", "PASS ****"},
        {"no address here", "no address here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskLogSecrets(c.In), c.Out) << c.In;
}

} // namespace

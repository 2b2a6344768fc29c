/*
 * Tests ReportError, which appends one record to Error.log in the program folder, asks through a
 * prompt hook whether to quit, and calls a quit hook when the answer is yes. The fixture points
 * the program folder at a temporary directory and afterwards resets both hooks and the folder, so
 * no hook carries over into another test. The log is read back as raw bytes and converted from the
 * code page to UTF-8 before it is compared. Further cases cover reports made while the question is
 * still open, a hook that throws, a log that cannot be written, and the stderr path used when
 * there is no hook.
 */
#include "net/error_log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace
{

// Points the program folder at a temporary folder and removes every hook afterwards.
class ErrorLog : public ::testing::Test
{
protected:
    void SetUp() override { SetExeFolder(m_dir.Path().string()); }
    void TearDown() override
    {
        SetErrorPromptHook({});
        SetErrorQuitHook({});
        SetExeFolder("");
    }
    // Raw bytes of Error.log, still in the code page they were written in.
    std::string Log() const { return ReadFileBytes(m_dir.File("Error.log")); }
    TTempDir m_dir;
};

// CR LF and a local time "yyyy-mm-dd hh:nn:ss".
bool IsRecordStart(const std::string& text)
{
    // Each '0' stands for any digit and every other character must match exactly, over exactly 2 +
    // 19 = 21 characters.
    const std::string shape = "\r\n0000-00-00 00:00:00";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '0' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

} // namespace

TEST_F(ErrorLog, AppendsOneGbkRecordPerErrorAndAsksWhetherToQuit)
{
    std::string asked;
    int quits = 0;
    SetErrorPromptHook([&](const std::string& text) {
        asked = text;
        return true;
    });
    SetErrorQuitHook([&] { ++quits; });

    // An exception is recorded under its type name; the two-argument form gives the type and the
    // message directly.
    ReportError(std::runtime_error("磁盘已满"));
    ReportError("EAccessViolation", "bad\r\naddress");

    const std::string log = CodePageToUtf8(Log());
    const std::string first = "std::runtime_error  磁盘已满";
    const std::string second = "EAccessViolation  bad  address"; // one line per record
    // Each record is CR LF and a 19-character time, followed right away by the type, two blanks
    // and the message, with nothing after it: 2 × 21 characters plus both texts.
    ASSERT_EQ(log.size(), 2 * (2 + 19) + first.size() + second.size()) << log;
    EXPECT_TRUE(IsRecordStart(log.substr(0, 21))) << log;
    EXPECT_EQ(log.substr(21, first.size()), first);
    EXPECT_TRUE(IsRecordStart(log.substr(21 + first.size(), 21))) << log;
    EXPECT_EQ(log.substr(42 + first.size()), second);
    // The file holds the message in the code page, so the converted bytes are found in the raw
    // log.
    EXPECT_NE(Log().find(Utf8ToCodePage("磁盘已满")), std::string::npos);
    // The question shows the message as it was given, CR LF kept, between fixed lines that are
    // separated by bare CRs.
    EXPECT_EQ(asked, "程序发生了错误：\r\rbad\r\naddress\r\r请把这信息和您系统版本报告作者\r\r"
                     "是否终止程序的运行？");
    // The hook answered yes to both reports, so the quit hook ran twice.
    EXPECT_EQ(quits, 2);
}

TEST_F(ErrorLog, ErrorsWhileTheQuestionIsOpenAreDropped)
{
    int quits = 0;
    SetErrorQuitHook([&] { ++quits; });
    SetErrorPromptHook([](const std::string&) {
        // Raised on the same thread while the question is open: dropped, not logged.
        ReportError("Inner", "raised while the box is open");
        // Raised on another thread in the meantime: dropped as well, so the guard is not kept per
        // thread.
        std::thread other([] { ReportError("Worker", "from another thread"); });
        other.join();
        return false; // No: the program goes on
    });
    ReportError("Outer", "first");
    const std::string log = Log();
    EXPECT_NE(log.find("Outer  first"), std::string::npos);
    EXPECT_EQ(log.find("Inner"), std::string::npos);
    EXPECT_EQ(log.find("Worker"), std::string::npos);
    // The hook answered no, so the quit hook never ran.
    EXPECT_EQ(quits, 0);

    // The flag is cleared afterwards, also when the box itself fails.
    SetErrorPromptHook([](const std::string&) -> bool { throw std::runtime_error("no box"); });
    // The hook's exception passes on out of ReportError.
    EXPECT_THROW(ReportError("Second", "x"), std::runtime_error);
    SetErrorPromptHook({});
    ::testing::internal::CaptureStderr();
    // With no hook the text goes to stderr; that this report is logged shows the guard was cleared
    // after the throw.
    ReportError("Third", "y");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("错误提示"), std::string::npos);
    EXPECT_NE(Log().find("Third  y"), std::string::npos);
}

TEST_F(ErrorLog, TheQuestionIsAskedWhenTheLogCannotBeWritten)
{
    ASSERT_TRUE(WriteFileBytes(m_dir.File("file"), ""));
    SetExeFolder(m_dir.File("file")); // a plain file: Error.log cannot be created below it
    bool asked = false;
    // Records that it was called and answers no.
    SetErrorPromptHook([&](const std::string&) { return asked = true, false; });
    ReportError("E", "m");
    EXPECT_TRUE(asked);
}

TEST_F(ErrorLog, WithoutAQuestionBoxTheTextGoesToStderrAndTheProgramGoesOn)
{
    int quits = 0;
    SetErrorQuitHook([&] { ++quits; });
    ::testing::internal::CaptureStderr();
    ReportError("E", "message");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("message"), std::string::npos);
    // The stderr text has no CR, unlike the question given to the hook.
    EXPECT_EQ(err.find('\r'), std::string::npos);
    // With no question there is no yes, so the program goes on.
    EXPECT_EQ(quits, 0);
}

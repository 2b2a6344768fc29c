// One stored task record (6716 bytes; a shorter input is padded with zeroes, a longer one cut)
// decoded, read through every accessor, and encoded again. A record written from a decoded one
// must read back to the same record: its encoding is stable after one decode.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/task_info.h"
#include "fuzz/fuzz_support.h"

namespace
{

void ReadEveryField(const TTaskInfo& task)
{
    for (const TURLField& url : task.URLs) {
        QM_FUZZ_CHECK(fuzz::IsValidUtf8(url.Get()));
        (void)url.GetBytes();
    }
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(task.Referer.Get()));
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(task.Comment.Get()));
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(task.FileName.Get()));
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(task.UserName.Get()));
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(task.Password.Get()));
    QM_FUZZ_CHECK(task.UserName.GetBytes().size() <= task_layout::kUserNameChars);
    QM_FUZZ_CHECK(task.Password.GetBytes().size() <= task_layout::kPasswordChars);
    (void)task.ETag.GetBytes();
    (void)task.LastModified.GetBytes();
    const int sites = CountSites(task);
    QM_FUZZ_CHECK(sites >= 0 && sites <= kMaxSites);
    (void)task.FitsStoredSizes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::array<std::uint8_t, kTaskInfoSize> stored{};
    std::memcpy(stored.data(), data, std::min<std::size_t>(size, stored.size()));

    TTaskInfo task;
    task.Decode(stored);
    ReadEveryField(task);
    const std::array<std::uint8_t, kTaskInfoSize> once = task.Encode();

    TTaskInfo again;
    again.Decode(once);
    ReadEveryField(again);
    QM_FUZZ_CHECK(again.Encode() == once);

    const TTaskInfo copy(task);
    QM_FUZZ_CHECK(copy.Encode() == once);
    return 0;
}

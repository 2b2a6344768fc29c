#include "engine/overlap_check.h"

#include <algorithm>

#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "engine/task_runtime.h"

namespace {

static_assert(kOverlapBytes <= 64, "one bit of TOverlapCheck::Pending per byte");

// Whether some open range of the table still has byte `at` to fetch.
bool StillToFetch(const TBlockTable& blocks, std::int64_t at)
{
    for (const TBlockRec& block : blocks) {
        const std::int64_t end = block.End.load();
        if (end > 0 && block.Start.load() <= at && at <= end)
            return true;
    }
    return false;
}

} // namespace

std::int64_t OverlapBefore(std::int64_t start)
{
    return std::clamp<std::int64_t>(start, 0, kOverlapBytes);
}

bool CheckOverlap(TTaskInfo2& info, std::int64_t at, std::string_view bytes)
{
    const auto count = static_cast<std::int64_t>(std::min<std::size_t>(bytes.size(), kOverlapBytes));
    if (count == 0)
        return true;
    std::string onDisk(static_cast<std::size_t>(count), '\0');
    bool read = false;
    TOverlapCheck check{at, std::string(bytes.substr(0, static_cast<std::size_t>(count))), 0};
    for (std::int64_t i = 0; i < count; ++i) {
        if (StillToFetch(info.Task->Blocks, at + i)) {
            check.Pending |= std::uint64_t(1) << i;
            continue;
        }
        if (!read) {
            if (!ReadPartialFile(info.FileHandle.load(), onDisk.data(), count, at))
                return false;
            read = true;
        }
        if (onDisk[static_cast<std::size_t>(i)] != check.Bytes[static_cast<std::size_t>(i)])
            return false;
    }
    if (check.Pending != 0)
        info.OverlapChecks.push_back(std::move(check));
    return true;
}

bool VerifyWrittenPiece(TTaskInfo2& info, std::int64_t at, const char* data, std::int64_t count)
{
    bool same = true;
    auto& checks = info.OverlapChecks;
    for (TOverlapCheck& check : checks) {
        const auto size = static_cast<std::int64_t>(check.Bytes.size());
        const std::int64_t from = std::max(at, check.At);
        const std::int64_t to = std::min(at + count, check.At + size);
        for (std::int64_t p = from; p < to; ++p) {
            const std::int64_t i = p - check.At;
            const std::uint64_t bit = std::uint64_t(1) << i;
            if ((check.Pending & bit) == 0)
                continue;
            check.Pending &= ~bit;
            if (data[p - at] != check.Bytes[static_cast<std::size_t>(i)])
                same = false;
        }
    }
    std::erase_if(checks, [](const TOverlapCheck& check) { return check.Pending == 0; });
    return same;
}

void ClearOverlapChecks(TTaskInfo2& info)
{
    info.OverlapChecks.clear();
}

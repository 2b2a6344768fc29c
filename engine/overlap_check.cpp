/*
 * Checks that the bytes a server sends before a range's start match what the partial file holds.
 * CheckOverlap compares the bytes already on disk at once and stores the positions still being
 * fetched as a TOverlapCheck in the task's OverlapChecks. VerifyWrittenPiece compares those
 * positions as connections write them, clearing their bits and dropping checks with none left.
 */
#include "engine/overlap_check.h"

#include <algorithm>

#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "engine/task_runtime.h"

namespace {

// Pending is one 64-bit mask, so more overlap bytes than 64 would shift past its width.
static_assert(kOverlapBytes <= 64, "one bit of TOverlapCheck::Pending per byte");

// The bytes of [at, at + count) (count <= 64) that some open range of the table still has to
// fetch, as bits: bit i for byte at + i.
std::uint64_t StillToFetch(const TBlockTable& blocks, std::int64_t at, std::int64_t count)
{
    std::uint64_t bits = 0;
    for (const TBlockRec& block : blocks) {
        const std::int64_t end = block.End.load();
        // A block whose End is not positive is skipped as not open.
        if (end <= 0)
            continue;
        const std::int64_t from = std::max(at, block.Start.load());
        // End counts as inclusive: at=1000, count=64, Start=1030, End=5000 sets bits 30..63.
        const std::int64_t to = std::min(at + count - 1, end);
        for (std::int64_t p = from; p <= to; ++p)
            bits |= std::uint64_t(1) << (p - at);
    }
    return bits;
}

}  // namespace

std::int64_t OverlapBefore(std::int64_t start)
{
    // Start 10 asks for 10 bytes before it, start 1000 for 64; start 0 for none.
    return std::clamp<std::int64_t>(start, 0, kOverlapBytes);
}

bool CheckOverlap(TTaskInfo2& info, std::int64_t at, std::string_view bytes)
{
    const auto count =
        static_cast<std::int64_t>(std::min<std::size_t>(bytes.size(), kOverlapBytes));
    if (count == 0)
        return true;
    TOverlapCheck check{at, std::string(bytes.substr(0, static_cast<std::size_t>(count))),
                        StillToFetch(info.Task->Blocks, at, count)};
    // A mask of count low bits; 64 is taken apart because shifting by 64 is undefined.
    const std::uint64_t all = count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
    if (check.Pending != all) {
        // Some of the bytes are on disk already: they must be the same.
        std::string onDisk(static_cast<std::size_t>(count), '\0');
        if (!ReadPartialFile(info.FileHandle.load(), onDisk.data(), count, at))
            return false;
        for (std::int64_t i = 0; i < count; ++i) {
            const bool pending = (check.Pending >> i) & 1;
            if (!pending &&
                onDisk[static_cast<std::size_t>(i)] != check.Bytes[static_cast<std::size_t>(i)])
                return false;
        }
    }
    // Only checks with bytes still to come are kept.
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
            // The bit is cleared even on a difference, so each byte is compared once.
            check.Pending &= ~bit;
            if (data[p - at] != check.Bytes[static_cast<std::size_t>(i)])
                same = false;
        }
    }
    // Checks whose every byte was compared are forgotten.
    std::erase_if(checks, [](const TOverlapCheck& check) { return check.Pending == 0; });
    return same;
}

void ClearOverlapChecks(TTaskInfo2& info)
{
    info.OverlapChecks.clear();
}

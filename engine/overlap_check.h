#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TTaskInfo2;

// A range that does not begin at byte 0 is asked for from a few bytes before its own start.
// Those bytes are someone else's: data an earlier run or another connection fetched. When they
// differ from what the partial file holds (or will hold) there, the server is sending other data
// than before: the file changed, or the server only pretended to restart at the offset. Nothing
// of such a range may stay in the file.

// Bytes asked for before a range's start.
inline constexpr std::int64_t kOverlapBytes = 64;

// The server's bytes from `At` that are still to be compared: bit i of Pending stands for byte
// At + i, which no connection has written yet.
struct TOverlapCheck {
    std::int64_t At = 0;
    std::string Bytes;
    std::uint64_t Pending = 0;
};

// How many bytes before `start` a request for a range from `start` asks for.
[[nodiscard]] std::int64_t OverlapBefore(std::int64_t start);

// Compares `bytes`, what the server sent from `at`, with the partial file where the file holds
// those positions already (no open range of the block table covers them), and keeps the rest to
// compare when a connection writes them. False on a difference (or when the file cannot be
// read). The caller holds the task lock.
[[nodiscard]] bool CheckOverlap(TTaskInfo2& info, std::int64_t at, std::string_view bytes);

// Compares a piece just written at `at` with the kept bytes it covers and forgets what it
// compared. False on a difference. The caller holds the task lock.
[[nodiscard]] bool VerifyWrittenPiece(TTaskInfo2& info, std::int64_t at, const char* data,
                                      std::int64_t count);

// Forgets every kept comparison (a new run, or a fresh layout of the file). The caller holds
// the task lock.
void ClearOverlapChecks(TTaskInfo2& info);

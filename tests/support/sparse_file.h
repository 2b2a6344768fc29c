#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Files of several GiB for the large-file tests, without holding them in memory: zero
// everywhere but for a few pieces of data. On a file system with holes the zeros take no disk.

// `Data` placed at byte `Offset` of the file.
struct TSparsePiece {
    int64_t Offset = 0;
    std::string Data;
};

// Creates (or replaces) `path` as a file of `size` bytes: the pieces at their offsets, zero
// elsewhere. Pieces must lie inside the file; a later piece overwrites an earlier one where they
// overlap. Returns false when the file could not be created, sized or written, or a piece lies
// outside it.
[[nodiscard]] bool WriteSparseFile(const std::string& path, int64_t size,
                                   const std::vector<TSparsePiece>& pieces);

// Success when `path` holds exactly what WriteSparseFile(path, size, pieces) writes. Reads the
// file once, 1 MiB at a time; the failure message names the size found or the first differing
// offset.
::testing::AssertionResult SparseFileMatches(const std::string& path, int64_t size,
                                             const std::vector<TSparsePiece>& pieces);

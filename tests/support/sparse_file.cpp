/*
 * Writes and checks large test files made of zeros with a few data pieces at given offsets.
 * WriteSparseFile sizes the file with ftruncate, leaving holes, and then writes each piece with
 * pwrite. SparseFileMatches checks the size, then reads the file in 1 MiB chunks and compares each
 * against a chunk rebuilt by ExpectedChunk from the same piece list. Pieces are applied in list
 * order in both places, so a later piece wins where pieces overlap. TFd closes the descriptor on
 * every return.
 */
#include "tests/support/sparse_file.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 1024 * 1024;

// Closes the descriptor on every way out.
class TFd {
public:
    explicit TFd(int fd) : m_fd(fd) {}
    ~TFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Compares against size - Offset instead of adding Offset + length, so a huge offset cannot
// overflow. With size 100, a piece at 90 with 10 bytes fits and one with 11 bytes does not.
bool PieceFits(const TSparsePiece& piece, int64_t size)
{
    return piece.Offset >= 0 && piece.Offset <= size &&
           static_cast<int64_t>(piece.Data.size()) <= size - piece.Offset;
}

// Fills `chunk` with the expected bytes of [start, start + chunk.size()).
void ExpectedChunk(int64_t start, const std::vector<TSparsePiece>& pieces, std::string& chunk)
{
    // Starts from zeros, which stand for the holes and for every part outside the pieces.
    std::fill(chunk.begin(), chunk.end(), '\0');
    const int64_t end = start + static_cast<int64_t>(chunk.size());
    for (const auto& piece : pieces) {
        // The piece's overlap with the chunk. With the chunk at 1048576 and a 1000-byte piece at
        // 1048000, from is 1048576 and to is 1049000, so 424 bytes are copied from index 576 of
        // the piece to the start of the chunk.
        const int64_t from = std::max(start, piece.Offset);
        const int64_t to = std::min(end, piece.Offset + static_cast<int64_t>(piece.Data.size()));
        if (from < to)
            std::memcpy(chunk.data() + (from - start), piece.Data.data() + (from - piece.Offset),
                        static_cast<size_t>(to - from));
    }
}

}  // namespace

bool WriteSparseFile(const std::string& path, int64_t size, const std::vector<TSparsePiece>& pieces)
{
    // All pieces are checked before the file is opened, so a piece outside the file leaves any
    // existing file at path untouched.
    if (size < 0 || !std::all_of(pieces.begin(), pieces.end(),
                                 [size](const TSparsePiece& p) { return PieceFits(p, size); }))
        return false;
    TFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // ftruncate on the freshly truncated file gives size zero bytes without writing them.
    if (fd.Get() < 0 || ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
        return false;
    for (const auto& piece : pieces) {
        size_t done = 0;
        while (done < piece.Data.size()) {
            // pwrite may write less than asked, so the loop continues from the first byte not yet
            // written.
            const ssize_t n = pwrite(fd.Get(), piece.Data.data() + done, piece.Data.size() - done,
                                     static_cast<off_t>(piece.Offset + static_cast<int64_t>(done)));
            // A return of 0 also counts as failure, since retrying it could loop forever.
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
    }
    return true;
}

::testing::AssertionResult SparseFileMatches(const std::string& path, int64_t size,
                                             const std::vector<TSparsePiece>& pieces)
{
    TFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0)
        return ::testing::AssertionFailure() << path << " cannot be opened";
    if (info.st_size != size)
        return ::testing::AssertionFailure()
               << path << " holds " << info.st_size << " bytes, expected " << size;
    // A big file is read once from start to end; tell the kernel so it reads ahead and does not
    // keep it cached for nothing.
    (void)posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::string actual(kChunk, '\0');
    std::string expected(kChunk, '\0');
    for (int64_t at = 0; at < size;) {
        // The last chunk is shorter: a file of 1048576 + 10 bytes is read as one full chunk and
        // then 10 bytes.
        const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size - at));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = pread(fd.Get(), actual.data() + got, want - got,
                                    static_cast<off_t>(at + static_cast<int64_t>(got)));
            if (n <= 0)
                return ::testing::AssertionFailure()
                       << path << " cannot be read at offset " << at + static_cast<int64_t>(got);
            got += static_cast<size_t>(n);
        }
        // ExpectedChunk fills the whole string, so it must be cut to the bytes actually read.
        expected.resize(want);
        ExpectedChunk(at, pieces, expected);
        if (std::memcmp(actual.data(), expected.data(), want) != 0) {
            size_t i = 0;
            // Stops within want, because memcmp has just found a difference in that range.
            while (actual[i] == expected[i])
                ++i;
            return ::testing::AssertionFailure()
                   << path << " differs first at offset " << at + static_cast<int64_t>(i)
                   << ": byte " << (static_cast<unsigned char>(actual[i]) + 0) << ", expected "
                   << (static_cast<unsigned char>(expected[i]) + 0);
        }
        at += static_cast<int64_t>(want);
    }
    return ::testing::AssertionSuccess();
}

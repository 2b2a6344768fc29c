#include "engine/partial_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

struct stat StatOf(TFileHandle handle)
{
    struct stat st {};
    EXPECT_EQ(::fstat(handle, &st), 0);
    return st;
}

TEST(PartialFile, SizingReservesTheSpaceOfTheWholeFile)
{
    TTempDir dir;
    const TFileHandle handle = OpenPartialFile(dir.File("big.bin%"), true);
    ASSERT_GE(handle, 0);
    constexpr int64_t kSize = 48LL << 20;
    ASSERT_TRUE(SizePartialFile(handle, kSize));
    const struct stat st = StatOf(handle);
    EXPECT_EQ(st.st_size, kSize);
    // The temporary folder's file system reserves space (ext4, tmpfs, xfs, btrfs do): the
    // blocks are there before any byte arrives.
    EXPECT_GE(int64_t(st.st_blocks) * 512, kSize) << "space not reserved";

    // An unknown size leaves the file alone; a file may also be sized to nothing.
    ASSERT_TRUE(SizePartialFile(handle, -1));
    EXPECT_EQ(StatOf(handle).st_size, kSize);
    ASSERT_TRUE(SizePartialFile(handle, 0));
    EXPECT_EQ(StatOf(handle).st_size, 0);
    ::close(handle);
}

} // namespace

/*
 * Tests DOS-style attributes kept in the user.DOSATTRIB extended attribute. Hidden and system
 * marks are written in the text form, and the binary form is read and updated with its other bytes
 * kept. A leading dot counts as hidden, directories report the directory bit, and a missing file
 * reports all ones. The second test shows modification times kept to the millisecond.
 */
#include "platform/file_attributes.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include "tests/support/temp_dir.h"

TEST(FileAttributes, HiddenAndSystemMarksInTheSambaAttribute)
{
    TTempDir dir;
    const std::string file = dir.File("Desktop.ini");
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    // A fresh file has no attribute yet and reads as 0.
    EXPECT_EQ(GetFileAttributesOf(file), 0u);
    ASSERT_TRUE(SetFileHidden(file, true));
    ASSERT_TRUE(SetFileSystem(file, true));
    EXPECT_TRUE(IsFileHidden(file));
    EXPECT_TRUE(IsFileSystem(file));
    char raw[32] = {};
    ASSERT_GT(getxattr(file.c_str(), "user.DOSATTRIB", raw, sizeof(raw)), 0);
    // Hidden and system together are written as text: 0x2 | 0x4 = "0x6".
    EXPECT_STREQ(raw, "0x6");
    ASSERT_TRUE(SetFileHidden(file, false));
    EXPECT_FALSE(IsFileHidden(file));
    EXPECT_TRUE(IsFileSystem(file));

    // A newer Samba's binary form (version 5, valid-fields 0x11, attribute 0x20 = archive)
    // is read, and a change keeps its other fields.
    const unsigned char blob[] = {0,    0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0, 0,
                                  0x20, 0, 0, 0, 1, 2, 3, 4, 5,    6, 7, 8};
    ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", blob, sizeof(blob), 0), 0);
    EXPECT_EQ(GetFileAttributesOf(file), kFileAttrArchive);
    ASSERT_TRUE(SetFileSystem(file, true));
    unsigned char after[64] = {};
    // The size is unchanged, so the update keeps the binary layout rather than switching to text.
    ASSERT_EQ(getxattr(file.c_str(), "user.DOSATTRIB", after, sizeof(after)),
              static_cast<ssize_t>(sizeof(blob)));
    // Byte 12 held 0x20. SetFileSystem added 0x04 and kept archive, and the last byte shows the
    // trailing fields were copied through.
    EXPECT_EQ(after[12], 0x24);
    EXPECT_EQ(after[23], 8);

    const std::string dotFile = dir.File(".hidden");
    ASSERT_TRUE(WriteFileBytes(dotFile, ""));
    // The leading dot alone makes it hidden, with no attribute set.
    EXPECT_TRUE(IsFileHidden(dotFile));
    EXPECT_EQ(GetFileAttributesOf(dir.Path().string()) & kFileAttrDirectory, kFileAttrDirectory);
    EXPECT_EQ(GetFileAttributesOf(dir.File("missing")), 0xFFFFFFFFu);
    EXPECT_FALSE(SetFileHidden(dir.File("missing"), true));
}

TEST(FileAttributes, ModificationTimeToTheMillisecond)
{
    TTempDir dir;
    const std::string file = dir.File("a.bin");
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    const TDateTime when = EncodeDateTime(2006, 12, 6, 10, 55, 37, 750);
    ASSERT_TRUE(SetFileModifiedTime(file, when));
    TDateTime read = 0;
    ASSERT_TRUE(GetFileModifiedTime(file, read));
    EXPECT_EQ(DateTimeToText(read), "2006-12-06 10:55:37");
    // DateTimeToText drops milliseconds, so the 750 is checked through the decoded parts.
    EXPECT_EQ(DecodeDateTime(read).Millisecond, 750);
    EXPECT_FALSE(SetFileModifiedTime(dir.File("missing"), when));
}

#include "engine/task_remark.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/task_info.h"
#include "net/remark_file.h"
#include "platform/date_time.h"
#include "tests/support/temp_dir.h"

TEST(TaskRemark, AFinishedTaskLeavesItsRemarkInItsFolder)
{
    TTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("song.mp3"), "music"));
    TTaskInfo task;
    SetURLField(task.URLs[0], "http://example.com/song.mp3");
    SetFileNameField(task, dir.File("song.mp3"));
    task.Comment.Set("好听\r\n第二行");
    task.CreateTime = EncodeDateTime(2023, 7, 9, 23, 59);
    task.FileSize = 5;

    RecordTaskRemark(task);
    TFileMgr manager;
    manager.SetFolder(dir.Path().string());
    const TFileItem* item = manager.Find("song.mp3");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->URL, "http://example.com/song.mp3");
    EXPECT_EQ(item->Remark, "好听\r\n第二行");
    EXPECT_EQ(item->Date, "2023-07-09");

    // A second finish of the same file replaces the entry instead of adding one.
    task.Comment.Set("新");
    AddTaskRemark(manager, task);
    EXPECT_EQ(manager.Count(), 1);
    EXPECT_EQ(manager.Find("song.mp3")->Remark, "新");
    EXPECT_TRUE(manager.Modified);
}

TEST(TaskRemark, AFileNamedOutsideGbkKeepsItsRemark)
{
    // Neither the folder nor the file name fits GBK: the record keeps the real path, so the
    // remark lands beside the real file and reads back under its name.
    TTempDir dir;
    const std::string folder = dir.File("다운로드 jörg");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string file = folder + "/노래 😀.mp3";
    ASSERT_TRUE(WriteFileBytes(file, "music"));
    TTaskInfo task;
    SetURLField(task.URLs[0], "http://example.com/%EB%85%B8%EB%9E%98.mp3");
    SetFileNameField(task, file);
    ASSERT_EQ(task.FileName.Get(), file);
    task.Comment.Set("좋은 노래 — ☃");
    task.CreateTime = EncodeDateTime(2024, 2, 29, 12, 0);

    RecordTaskRemark(task);
    TFileMgr manager;
    manager.SetFolder(folder);
    ASSERT_EQ(manager.Count(), 1);
    const TFileItem* item = manager.Find("노래 😀.mp3");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Remark, "좋은 노래 — ☃");
    EXPECT_EQ(item->URL, "http://example.com/%EB%85%B8%EB%9E%98.mp3");
    EXPECT_EQ(item->Date, "2024-02-29");
}

// Drops on the folder tree and files on the clipboard, in the window: finished downloads,
// files and folders dragged onto a folder; copy and paste with the remarks.
#include "app/folder_drops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTreeWidget>

#include "app/category_tree_pane.h"
#include "app/file_list_pane.h"
#include "app/file_operations.h"
#include "app/folder_nodes.h"
#include "app/main_window.h"
#include "app/task_list_pane.h"
#include "engine/file_helpers.h"
#include "engine/task_info.h"
#include "platform/paths.h"
#include "settings/config.h"
#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/remarks.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using TSource = TFolderDrops::TSource;

// Converts UTF-8 test strings into the QString the window's methods take.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A window over a download root with the folders and files each test makes.
class FolderDropsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Config goes back to its defaults first; the root name holds Chinese, ü and an emoji, and
        // both config paths point at it so the window opened later shows it as the download root.
        TestApp();
        Config = TConfig{};
        home = m_dir.File("home/");
        root = m_dir.File("下载 ü😀/");
        fs::create_directories(home);
        fs::create_directories(root);
        SetExeFolder(home);
        Config.MyDownPath = root;
        Config.DefaultPath = root;
    }
    void TearDown() override
    {
        // The form goes first, while the executable folder and Config it was built with are still
        // set.
        form.reset();
        SetExeFolder("");
        Config = TConfig{};
    }

    void Open()
    {
        // Tests make their files before Open so the tree and panels find them when the window is
        // built.
        form = std::make_unique<TQuillMothForm>(home);
        form->show();
        QApplication::setActiveWindow(form.get());
    }

    // A file `name` of `folder` holding `text`, with a remark when `remark` is not empty.
    void File(const std::string& folder, const std::string& name, const std::string& text,
              const std::string& remark = "")
    {
        fs::create_directories(folder);
        ASSERT_TRUE(WriteFileBytes(folder + name, text));
        if (!remark.empty()) {
            ASSERT_TRUE(SetRemark(folder, name, "http://h/" + name, remark));
        }
    }

    // Makes `folder` the tree's current node (the file panel shows it); its node.
    QTreeWidgetItem* Choose(const std::string& folder)
    {
        // Reveal returns null for a folder it cannot show; the EXPECT records the failure and the
        // null return lets the caller's ASSERT stop the test.
        QTreeWidgetItem* node = Folders().Reveal(Q(folder));
        EXPECT_NE(node, nullptr) << folder;
        if (node)
            form->Ui().DownTree->setCurrentItem(node);
        return node;
    }

    TFolderNodes& Folders() { return *form->Ui().Tree->Folders; }
    TFileListPane& Files() { return *form->Ui().ListViewFile; }
    TFolderDrops& Drops() { return form->FolderDrops(); }

    TTempDir m_dir;
    std::string home;
    std::string root;
    // Answers are handed out in order; Asked records each question's text and buttons.
    TScriptedPrompter prompter;
    std::unique_ptr<TQuillMothForm> form;
};

TEST_F(FolderDropsTest, FinishedDownloadsDroppedOnAFolderMoveWithTheirRemarksAndLeaveTheList)
{
    const std::string target = root + "音乐影片/";
    fs::create_directories(target);
    for (const char* name : {"a.bin", "b 😀.bin", "c.bin"})
        File(root, name, std::string("data of ") + name, std::string("remark of ") + name);
    Open();
    for (const char* name : {"a.bin", "b 😀.bin", "c.bin"}) {
        auto task = std::make_unique<TTaskInfo>();
        InitTask(*task);
        SetURLField(task->URLs[0], std::string("http://h/") + name);
        SetFileNameField(*task, root + name);
        task->Status = TTaskStatus::Complete;
        ASSERT_NE(form->Completed().Append(task), nullptr);
    }
    // One file went before the drop: its task stays, named in the error; the others move.
    fs::remove(root + "c.bin");
    form->Ui().Tree->ShowView(TViewKind::Recycle);
    TTaskListPane* list = form->Ui().ListViewRecycle;
    list->SelectAllRows(false);
    // A drag of the rows carries their files, one per row (also out to a file manager).
    QStringList dragged;
    const std::unique_ptr<QMimeData> data(
        list->model()->mimeData(list->selectionModel()->selectedIndexes()));
    ASSERT_NE(data, nullptr);
    // A drag of the rows yields one path per row, in row order, with the Copy effect.
    EXPECT_EQ(ReadFiles(data.get(), dragged), TDropEffect::Copy);
    EXPECT_EQ(dragged, (QStringList{Q(root + "a.bin"), Q(root + "b 😀.bin"), Q(root + "c.bin")}));
    QTreeWidgetItem* node = Folders().Reveal(Q(target));
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(Drops().CanDropOnTree(TSource::Completed, node));
    Drops().DropOnTree(TSource::Completed, node);

    for (const char* name : {"a.bin", "b 😀.bin"}) {
        EXPECT_EQ(ReadFileBytes(target + name), std::string("data of ") + name);
        EXPECT_FALSE(fs::exists(root + name)) << name;
        EXPECT_EQ(RemarkOf(target, name), std::string("http://h/") + name + "|remark of " + name);
    }
    // Only the failed file's task stays in the list, and a single message names it.
    ASSERT_EQ(form->Completed().Count(), 1);
    EXPECT_EQ(form->Completed().Items(0)->FileName.Get(), root + "c.bin");
    EXPECT_EQ(list->RowCount(), 1);
    ASSERT_EQ(prompter.Asked.size(), 1u);
    EXPECT_EQ(prompter.Asked[0].Text, Q(CannotMoveFileText(root + "c.bin")));
    // The program's own nodes take no drop.
    EXPECT_FALSE(Drops().CanDropOnTree(TSource::Completed, form->Ui().QueueNode));
}

TEST_F(FolderDropsTest, FilesDroppedOnAFolderAskBeforeReplacingYesNoAndCancel)
{
    const std::string from = root + "A/";
    const std::string to = root + "B/";
    File(from, "x.txt", "new x", "x");
    File(from, "y.txt", "new y", "new");
    File(from, "z.txt", "new z");
    File(to, "y.txt", "old y", "old");
    File(to, "z.txt", "old z");
    Open();
    QTreeWidgetItem* target = Folders().Reveal(Q(to));
    ASSERT_NE(Choose(from), nullptr);
    ASSERT_EQ(Files().RowCount(), 3);
    // Dropped on its own folder, nothing is to do.
    EXPECT_FALSE(Drops().CanDropOnTree(TSource::Files, form->Ui().DownTree->currentItem()));

    // The last selected file is asked about first; Cancel ends the drop before anything moved.
    Files().selectAll();
    // Cancel on the first question must leave every row and file in place.
    prompter.Answers = {TPromptAnswer::Cancel};
    Drops().DropOnTree(TSource::Files, target);
    ASSERT_EQ(prompter.Asked.size(), 1u);
    EXPECT_EQ(prompter.Asked[0].Text, Q(to + "z.txt\r\r文件已经存在，覆盖吗？"));
    EXPECT_EQ(prompter.Asked[0].Buttons, TPromptButtons::YesNoCancel);
    EXPECT_EQ(Files().RowCount(), 3);
    EXPECT_EQ(ReadFileBytes(to + "z.txt"), "old z");

    // No keeps both files of z; Yes replaces y and carries its remark; x just moves.
    Files().selectAll();
    // z is asked first and answered No, then y is answered Yes; x has no clash and moves without a
    // question.
    prompter.Answers = {TPromptAnswer::No, TPromptAnswer::Yes};
    Drops().DropOnTree(TSource::Files, target);
    EXPECT_EQ(ReadFileBytes(to + "z.txt"), "old z");
    EXPECT_EQ(ReadFileBytes(from + "z.txt"), "new z");
    EXPECT_EQ(ReadFileBytes(to + "y.txt"), "new y");
    EXPECT_EQ(RemarkOf(to, "y.txt"), "http://h/y.txt|new");
    EXPECT_EQ(ReadFileBytes(to + "x.txt"), "new x");
    EXPECT_EQ(RemarkOf(to, "x.txt"), "http://h/x.txt|x");
    EXPECT_FALSE(fs::exists(from + "x.txt"));
    EXPECT_FALSE(fs::exists(from + "y.txt"));
    ASSERT_EQ(Files().RowCount(), 1) << "the rows of the files that went are gone";
    // Moving y removes its remark from the source folder.
    EXPECT_EQ(RemarkOf(from, "y.txt"), "");
}

TEST_F(FolderDropsTest, CopyAndPasteCarryTheRemarksAlsoIntoTheSameFolder)
{
    const std::string from = root + "A/";
    const std::string to = root + "B/";
    File(from, "p 😀.txt", "p", "from p");
    File(from, "q.txt", "q", "from q");
    File(to, "q.txt", "old q", "keep");
    Open();
    ASSERT_NE(Choose(from), nullptr);
    Files().selectAll();

    // A drag of the panel's rows carries their files.
    QStringList dragged;
    const std::unique_ptr<QMimeData> data(
        Files().model()->mimeData(Files().selectionModel()->selectedIndexes()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ReadFiles(data.get(), dragged), TDropEffect::Copy);
    EXPECT_EQ(dragged.size(), 2);

    Drops().CopyFilesToClipboard();
    ASSERT_NE(Choose(to), nullptr);
    ASSERT_TRUE(Drops().PasteFromClipboard());
    EXPECT_EQ(ReadFileBytes(to + "p 😀.txt"), "p");
    EXPECT_EQ(RemarkOf(to, "p 😀.txt"), "http://h/p 😀.txt|from p");
    EXPECT_EQ(ReadFileBytes(to + "q.txt"), "q") << "replaced after the question";
    // Replacing a file by a copy keeps the target's existing remark, not the source's.
    EXPECT_EQ(RemarkOf(to, "q.txt"), "http://h/q.txt|keep") << "the target's remark stays";
    EXPECT_EQ(Files().RowCount(), 2);

    // Into the folder the files are in: numbered copies, the sources as they were.
    ASSERT_NE(Choose(from), nullptr);
    // No numbered copies exist yet, so both files get " (1)" and the panel shows four rows.
    ASSERT_TRUE(Drops().PasteFromClipboard());
    EXPECT_EQ(ReadFileBytes(from + "p 😀 (1).txt"), "p");
    EXPECT_EQ(RemarkOf(from, "p 😀 (1).txt"), "http://h/p 😀.txt|from p");
    EXPECT_EQ(RemarkOf(from, "q (1).txt"), "http://h/q.txt|from q");
    EXPECT_EQ(RemarkOf(from, "q.txt"), "http://h/q.txt|from q");
    EXPECT_EQ(Files().RowCount(), 4);

    // A list with a folder pastes nothing; files a file manager cut are moved.
    CopyFilesToClipboard({Q(from + "q.txt"), Q(to)});
    EXPECT_FALSE(Drops().PasteFromClipboard());
    EXPECT_FALSE(fs::exists(from + "q (2).txt"));
    File(home, "cut.txt", "cut");
    CutFilesToClipboard({Q(home + "cut.txt")});
    ASSERT_TRUE(Drops().PasteFromClipboard());
    EXPECT_EQ(ReadFileBytes(from + "cut.txt"), "cut");
    EXPECT_FALSE(fs::exists(home + "cut.txt"));
}

TEST_F(FolderDropsTest, AFolderMovesAfterTheQuestionAndTheDownloadRootNeverMoves)
{
    fs::create_directories(root + "F 😀/inner");
    fs::create_directories(root + "G");
    File(root + "F 😀/", "f.txt", "f");
    Open();
    QTreeWidgetItem* target = Folders().Reveal(Q(root + "G"));
    ASSERT_NE(target, nullptr);

    // The download root cannot be dragged, nor dropped into itself.
    form->Ui().DownTree->setCurrentItem(Folders().DownloadRootNode());
    // The download root can be neither dragged nor moved into another folder.
    EXPECT_FALSE(Folders().DownloadRootNode()->flags() & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(Drops().CanDropOnTree(TSource::Tree, target));
    QTreeWidgetItem* dragged = Choose(root + "F 😀");
    ASSERT_NE(dragged, nullptr);
    EXPECT_TRUE(dragged->flags() & Qt::ItemIsDragEnabled);
    // A folder cannot be dropped into its own subfolder.
    EXPECT_FALSE(Drops().CanDropOnTree(TSource::Tree, Folders().Reveal(Q(root + "F 😀/inner"))));
    ASSERT_TRUE(Drops().CanDropOnTree(TSource::Tree, target));

    prompter.Answers = {TPromptAnswer::No};
    Drops().DropOnTree(TSource::Tree, target);
    EXPECT_TRUE(fs::exists(root + "F 😀/f.txt"));
    EXPECT_EQ(prompter.Asked.back().Text, Q("确实要移动文件夹吗？\r\r" + root + "F 😀"));

    // With the scripted answers used up, the second drop goes ahead and moves the folder.
    Drops().DropOnTree(TSource::Tree, target);
    EXPECT_TRUE(fs::exists(root + "G/F 😀/f.txt"));
    EXPECT_FALSE(fs::exists(root + "F 😀"));
    // The tree follows the moved folder to its new path and drops the node for the old one.
    EXPECT_EQ(form->Ui().Tree->CurrentPath(), Q(root + "G/F 😀"));
    EXPECT_EQ(Files().RowCount(), 1) << "the file panel shows the folder where it is now";
    EXPECT_EQ(Folders().FindNode(Q(root + "F 😀")), nullptr);
}

TEST_F(FolderDropsTest, TheSavedFolderOfAFinishedDownloadIsShownInTheTree)
{
    const std::string folder = root + "电子书籍/深处 ü/";
    File(folder, "book.pdf", "pdf");
    Open();
    auto task = std::make_unique<TTaskInfo>();
    InitTask(*task);
    SetURLField(task->URLs[0], "http://h/book.pdf");
    SetFileNameField(*task, folder + "book.pdf");
    task->Status = TTaskStatus::Complete;
    ASSERT_NE(form->Completed().Append(task), nullptr);
    form->Ui().Tree->ShowView(TViewKind::Recycle);
    TTaskListPane* list = form->Ui().ListViewRecycle;
    list->Select(list->TaskAtRow(0));
    list->setFocus();
    form->UpdateActionStates();
    ASSERT_TRUE(form->Ui().Action("TaskGoPathAction")->isEnabled());
    form->Ui().Action("TaskGoPathAction")->trigger();
    // CurrentPath has no trailing slash, so the expected folder loses its last character.
    EXPECT_EQ(form->Ui().Tree->CurrentPath(), Q(folder).chopped(1));
    EXPECT_EQ(Files().RowCount(), 1);
}

}  // namespace

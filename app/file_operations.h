#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The folder and file commands of the download folder tree and the file view, without widgets:
// new folder, delete to the Trash, rename, and copying or moving files between folders (also
// finished downloads dragged onto a folder) with their remark entries carried along. The
// callers show the questions and the progress; everything here runs on the calling thread
// (the main thread, like the remark managers it uses). Paths are UTF-8; a folder may be given
// with or without its trailing '/'.
//
// Where the plain rules of the commands could lose a file or a remark, these are kept instead:
// - Overwriting first checks that source and target are not the same file (the same path
//   after resolving links, or the same device and inode, as a hard link or a second mount
//   gives). Such an overwrite is refused with a reason: deleting the target would delete the
//   only copy.
// - A replaced target is never deleted first. The new content goes to a temporary file in the
//   target's folder, reaches the disk, and is then renamed over the target; a copy that fails
//   or is cancelled leaves the old target as it was. A move within one file system is a
//   rename; across file systems it is a copy as above followed by deleting the source, and the
//   source goes only once the copy is complete and flushed.
// - The remark entry (URL, remark, date) goes with its file: from the remark file of the
//   file's own folder to the target folder's; a moved file's entry leaves the source's remark
//   file. Files of several folders each take their entry from their own folder. A replacing
//   move carries the source's entry over the target's; a replacing copy keeps a target entry
//   that has a URL or a remark (the paste rule) and otherwise takes the source's.
// - Copying into the folder the files are already in makes copies under fresh names, as file
//   managers do: "name (1).ext", "name (2).ext", ...; the sources stay as they are. Moving
//   files onto their own folder changes nothing.
// - A rename carries the file's remark entry to the new name.

// "New Folder" in `parent`, made unique by "(1)", "(2)", ... while a file or folder of that
// name exists. The full path, without a trailing '/'.
[[nodiscard]] std::string UniqueNewFolderName(const std::string& parent);
// Creates the folder UniqueNewFolderName(parent) (and `parent` first when missing). True with
// its path in `made`; false with `made` empty.
bool MakeNewFolder(const std::string& parent, std::string& made);

// Moves the file or folder `path` to the user's Trash (the freedesktop Trash of its file
// system, with its .trashinfo record), creating the Trash and the data folder that holds it
// when there are none yet. False with the reason in `why`.
bool MoveToTrash(const std::string& path, std::string& why);

// Renames the file `oldName` of `folder` to `newName` and files its remark entry under the
// new name. True when the names are equal (nothing to do). False, with nothing changed and the
// reason in `why`, when a name is empty or holds a '/', the file is missing or not an ordinary
// file, a file or folder named `newName` exists, or the rename fails.
bool RenameWithRemark(const std::string& folder, const std::string& oldName,
                      const std::string& newName, std::string& why);

// Answers to "overwrite?".
enum class TOverwriteAnswer { Yes, No, Cancel };

// What became of one source of a transfer.
enum class TTransferResult {
    Done,       // copied or moved; Target names the file
    Skipped,    // the target existed and the answer was No
    Unchanged,  // moved onto its own folder: nothing to do
    Cancelled,  // Cancel was answered or the progress asked to stop; later files untouched
    Refused,    // an overwrite of the file by itself, or a folder among the sources
    Missing,    // the source does not exist (or is not an ordinary file)
    Failed,     // the copy, move or replacement failed; nothing lost (see Reason)
};

struct TTransferOutcome {
    std::string Source;
    // The file that was (or would have been) written.
    std::string Target;
    TTransferResult Result = TTransferResult::Failed;
    // Empty when Done; else a text for the user.
    std::string Reason;
};

// Copies or moves files into one folder, carrying their remark entries.
class TFileTransfer {
public:
    enum class TMode { Copy, Move };
    // What to do when the target folder already holds a file of the name.
    enum class TExisting { Ask, Refuse };

    // Asked for each existing target: the text of the question (the target's path followed by
    // "\r\r文件已经存在，覆盖吗？") and the target path. Without one, existing targets are skipped.
    using TQuestion = std::function<TOverwriteAnswer(const std::string& text,
                                                     const std::string& target)>;
    // Called while file data is copied (not for renames): bytes copied so far of all files of
    // the run and the bytes the run copies at most. Setting `cancel` stops the run: the file
    // being copied is left as it was (its temporary copy removed) and later files are untouched.
    using TProgress = std::function<void(std::int64_t done, std::int64_t total, bool& cancel)>;

    explicit TFileTransfer(TMode mode) : m_mode(mode) {}

    void SetQuestion(TQuestion question) { m_question = std::move(question); }
    void SetProgress(TProgress progress) { m_progress = std::move(progress); }
    void SetExisting(TExisting existing) { m_existing = existing; }

    // Transfers every file of `sources` into `targetFolder`, in order, and returns one outcome
    // per source in the same order. A target folder that does not exist fails every source. A
    // list that names a folder transfers nothing (folders are not pasted): every outcome is
    // Refused. The remark files of the folders involved are saved once at the end.
    std::vector<TTransferOutcome> Run(const std::vector<std::string>& sources,
                                      const std::string& targetFolder);

    // Tests only: treat every pair of folders as lying on different file systems, so that a
    // move takes the copy-then-delete path.
    static void ForceCrossFileSystemForTests(bool force);

private:
    class TRun;

    TMode m_mode;
    TExisting m_existing = TExisting::Ask;
    TQuestion m_question;
    TProgress m_progress;
};

// The error text shown when a finished download cannot be moved: "不能移动文件: 原因可能源文件已删除或
// 目的路径已存在相同的文件\r\r" followed by the file name.
[[nodiscard]] std::string CannotMoveFileText(const std::string& fileName);

// Moves the file of a finished download (`fileName`, its full path) into `targetFolder` with
// its remark entry, never replacing a file there; a long copy across file systems reports to
// `progress` when given. True with the new full path in `newFileName` (the caller sets the
// task's FileName to it); false with CannotMoveFileText(fileName) in `why` when the file no
// longer exists, the target folder holds a file of that name already, the target is the file's
// own folder, or the move fails.
bool MoveFinishedFile(const std::string& fileName, const std::string& targetFolder,
                      std::string& newFileName, std::string& why,
                      const TFileTransfer::TProgress& progress = {});

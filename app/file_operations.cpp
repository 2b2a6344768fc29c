#include "app/file_operations.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "net/remark_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_forceCrossFileSystem{false};

// Bytes read and written at a time while copying; the progress is reported after each piece.
constexpr qint64 kCopyPiece = 1 << 20;

QString Q(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part with its trailing '/'; "./" for a bare name.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// `path` without trailing '/' (the root stays "/").
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// True when something (a file, a folder, even a dangling link) is at `path`.
bool Occupied(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool ValidName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool HasRemark(const TFileItem& item)
{
    return !item.URL.empty() || !item.Remark.empty();
}

// The entry of exactly `name`, else the one Find gives (names are compared without regard to
// letter case, while this file system tells "a.txt" from "A.txt").
TFileItem* EntryOf(TFileMgr& manager, const std::string& name)
{
    for (int i = 0; i < manager.Count(); ++i) {
        if (TFileItem* item = manager.Get(i); item->FileName == name)
            return item;
    }
    return manager.Find(name);
}

// Whether the folders `a` and `b` lie on one file system, so that a rename moves between them.
bool SameFileSystem(const std::string& a, const std::string& b)
{
    if (g_forceCrossFileSystem.load())
        return false;
    const QStorageInfo first(Q(a));
    const QStorageInfo second(Q(b));
    return first.isValid() && second.isValid() && first == second;
}

// "name (n).ext" for the first n from 1 on that is free in `folder` (with its '/'). A leading
// dot is part of the name, not an extension.
std::string FreshCopyName(const std::string& folder, const std::string& name)
{
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    for (int n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!Occupied(folder + candidate))
            return candidate;
    }
}

const char* const kOverwriteQuestion = "\r\r文件已经存在，覆盖吗？";

}  // namespace

std::string UniqueNewFolderName(const std::string& parent)
{
    const std::string base = WithTrailingSlash(parent) + "New Folder";
    std::string candidate = base;
    for (int n = 1; Occupied(candidate); ++n)
        candidate = base + "(" + std::to_string(n) + ")";
    return candidate;
}

bool MakeNewFolder(const std::string& parent, std::string& made)
{
    made.clear();
    std::error_code ec;
    if (!DirectoryExists(parent)) {
        fs::create_directories(parent, ec);
        if (!DirectoryExists(parent))
            return false;
    }
    // Another program may take the name between the look and the creation: then the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = UniqueNewFolderName(parent);
        if (fs::create_directory(candidate, ec)) {
            made = candidate;
            return true;
        }
        if (!Occupied(candidate))
            return false;
    }
    return false;
}

bool MoveToTrash(const std::string& path, std::string& why)
{
    why.clear();
    if (path.empty() || !Occupied(path)) {
        why = "文件不存在: " + path;
        return false;
    }
    // Qt builds the home Trash inside the data folder; when that folder is missing it reports
    // success and moves the file to a relative "Trash" below the working folder instead.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome)) {
        why = "不能创建回收站: " + dataHome.toStdString();
        return false;
    }
    QString inTrash;
    if (!QFile::moveToTrash(Q(WithoutTrailingSlash(path)), &inTrash)) {
        why = "不能移到回收站: " + path;
        return false;
    }
    return true;
}

bool RenameWithRemark(const std::string& folder, const std::string& oldName,
                      const std::string& newName, std::string& why)
{
    why.clear();
    if (!ValidName(oldName) || !ValidName(newName)) {
        why = "文件名无效";
        return false;
    }
    if (oldName == newName)
        return true;
    const std::string dir = WithTrailingSlash(folder);
    const std::string from = dir + oldName;
    const std::string to = dir + newName;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(from, ec)) && !fs::is_symlink(from, ec)) {
        why = "文件不存在: " + from;
        return false;
    }
    // A name that differs only in letter case names the same file on a file system that does
    // not tell them apart: that rename is allowed.
    const bool sameFile = SameFile(from, to);
    if (Occupied(to) && !sameFile) {
        why = "已经存在同名的文件或文件夹: " + to;
        return false;
    }

    TFileMgr manager;
    manager.SetFolder(dir);
    bool renamed = false;
    if (sameFile) {
        fs::rename(from, to, ec);
        renamed = !ec;
    } else {
        renamed = MoveFileNoReplace(from, to);
    }
    if (!renamed) {
        why = "不能重命名文件: " + from;
        manager.Modified = false;
        return false;
    }
    if (TFileItem* entry = EntryOf(manager, oldName); entry && entry->FileName == oldName) {
        entry->FileName = newName;
        manager.Modified = true;
        manager.Save();
    }
    manager.Modified = false;
    return true;
}

// One run of a transfer: the remark managers of the folders involved, the progress, and the
// steps of one file.
class TFileTransfer::TRun {
public:
    TRun(const TFileTransfer& owner, std::string target) : m_owner(owner), m_target(std::move(target)) {}

    ~TRun()
    {
        for (auto& [folder, manager] : m_managers) {
            if (manager->Modified)
                manager->Save();
            manager->Modified = false;
        }
    }

    void Start(const std::vector<std::string>& sources)
    {
        // The target's listing is read before anything arrives, so that an arriving file's
        // entry is added rather than found empty.
        (void)Manager(m_target);
        std::error_code ec;
        for (const std::string& source : sources) {
            if (!fs::is_regular_file(source, ec))
                continue;
            if (m_owner.m_mode == TMode::Move && SameFileSystem(FolderOf(source), m_target))
                continue;
            const auto size = fs::file_size(source, ec);
            if (!ec)
                m_total += static_cast<std::int64_t>(size);
        }
    }

    bool Cancelled() const { return m_cancelled; }

    TTransferOutcome Transfer(const std::string& source);

private:
    enum class TCopied { Ok, Failed, Cancelled };

    TFileMgr& Manager(const std::string& folder);
    TCopied CopyData(const std::string& from, const std::string& to, bool replace,
                     std::string& why);
    void CarryRemark(const std::string& sourceFolder, const std::string& name,
                     const std::string& targetName, bool replaced, bool moved);

    const TFileTransfer& m_owner;
    std::string m_target;
    std::vector<std::pair<std::string, std::unique_ptr<TFileMgr>>> m_managers;
    std::int64_t m_done = 0;
    std::int64_t m_total = 0;
    bool m_cancelled = false;
};

TFileMgr& TFileTransfer::TRun::Manager(const std::string& folder)
{
    for (auto& [known, manager] : m_managers) {
        if (known == folder || SameFile(known, folder))
            return *manager;
    }
    auto manager = std::make_unique<TFileMgr>();
    manager->SetFolder(folder);
    m_managers.emplace_back(folder, std::move(manager));
    return *m_managers.back().second;
}

TFileTransfer::TRun::TCopied TFileTransfer::TRun::CopyData(const std::string& from,
                                                           const std::string& to, bool replace,
                                                           std::string& why)
{
    QFile in(Q(from));
    if (!in.open(QIODevice::ReadOnly)) {
        why = "不能读源文件: " + from;
        return TCopied::Failed;
    }
    // The copy grows under a hidden name beside the target and takes the target's name only
    // when it is whole and on the disk.
    const std::string base = FolderOf(to) + "." + NameOf(to) + ".qm-copy";
    QFile out;
    std::string temporary;
    for (int n = 0; n < 1000 && !out.isOpen(); ++n) {
        temporary = n == 0 ? base : base + std::to_string(n);
        out.setFileName(Q(temporary));
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !Occupied(temporary))
            break;
    }
    if (!out.isOpen()) {
        why = "不能写目标文件: " + to;
        return TCopied::Failed;
    }
    auto discard = [&](TCopied result) {
        out.close();
        std::error_code ec;
        fs::remove(temporary, ec);
        return result;
    };

    QByteArray piece;
    while (!in.atEnd()) {
        piece = in.read(kCopyPiece);
        if (piece.isEmpty() && in.error() != QFileDevice::NoError) {
            why = "不能读源文件: " + from;
            return discard(TCopied::Failed);
        }
        if (out.write(piece) != piece.size()) {
            why = "不能写目标文件: " + to;
            return discard(TCopied::Failed);
        }
        m_done += piece.size();
        if (m_owner.m_progress) {
            bool cancel = false;
            m_owner.m_progress(m_done, std::max(m_total, m_done), cancel);
            if (cancel) {
                m_cancelled = true;
                why = "已取消";
                return discard(TCopied::Cancelled);
            }
        }
    }
    out.setPermissions(in.permissions());
    if (!out.flush() || !SyncFileData(out.handle())) {
        why = "不能写目标文件: " + to;
        return discard(TCopied::Failed);
    }
    out.close();
    std::error_code ec;
    const auto modified = fs::last_write_time(from, ec);
    if (!ec)
        fs::last_write_time(temporary, modified, ec);
    bool placed = false;
    if (replace) {
        fs::rename(temporary, to, ec);
        placed = !ec;
    } else {
        placed = MoveFileNoReplace(temporary, to);
    }
    if (!placed) {
        why = "不能写目标文件: " + to;
        fs::remove(temporary, ec);
        return TCopied::Failed;
    }
    // The new name is on the disk too before a move deletes its source.
    SyncFolder(FolderOf(to));
    return TCopied::Ok;
}

void TFileTransfer::TRun::CarryRemark(const std::string& sourceFolder, const std::string& name,
                                      const std::string& targetName, bool replaced, bool moved)
{
    TFileMgr& sourceMgr = Manager(sourceFolder);
    TFileMgr& targetMgr = Manager(m_target);
    TFileItem* sourceEntry = EntryOf(sourceMgr, name);
    if (sourceEntry && sourceEntry->FileName != name)
        sourceEntry = nullptr;
    TFileItem* targetEntry = EntryOf(targetMgr, targetName);
    if (targetEntry && targetEntry->FileName != targetName)
        targetEntry = nullptr;

    const bool isCopy = m_owner.m_mode == TMode::Copy;
    if (sourceEntry) {
        TFileItem item = *sourceEntry;
        item.FileName = targetName;
        if (!targetEntry) {
            (void)targetMgr.Add(item);
        } else if (!(isCopy && HasRemark(*targetEntry))) {
            // A replacing move carries the source's entry; a replacing copy keeps a target
            // entry that says something.
            *targetEntry = item;
            targetMgr.Modified = true;
        }
        if (moved) {
            sourceMgr.Remove(sourceEntry);
        }
    } else if (replaced && targetEntry && !isCopy) {
        // The old file went, and what was said about it with it.
        targetEntry->URL.clear();
        targetEntry->Remark.clear();
        targetMgr.Modified = true;
    }
}

TTransferOutcome TFileTransfer::TRun::Transfer(const std::string& source)
{
    TTransferOutcome outcome;
    outcome.Source = source;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        outcome.Result = TTransferResult::Missing;
        outcome.Reason = "源文件不存在: " + source;
        return outcome;
    }
    const std::string name = NameOf(source);
    const std::string sourceFolder = FolderOf(source);
    const bool isMove = m_owner.m_mode == TMode::Move;
    // The remarks of the source folder are read while the file is still there.
    (void)Manager(sourceFolder);

    if (SameFile(sourceFolder, m_target)) {
        if (isMove) {
            outcome.Target = source;
            outcome.Result = TTransferResult::Unchanged;
            return outcome;
        }
        // Pasting where the files are: a copy under a fresh name.
        const std::string fresh = FreshCopyName(m_target, name);
        outcome.Target = m_target + fresh;
        const TCopied copied = CopyData(source, outcome.Target, false, outcome.Reason);
        if (copied != TCopied::Ok) {
            outcome.Result = copied == TCopied::Cancelled ? TTransferResult::Cancelled
                                                          : TTransferResult::Failed;
            return outcome;
        }
        CarryRemark(sourceFolder, name, fresh, false, false);
        outcome.Result = TTransferResult::Done;
        return outcome;
    }

    const std::string target = m_target + name;
    outcome.Target = target;
    bool replace = false;
    if (Occupied(target)) {
        if (SameFile(source, target)) {
            outcome.Result = TTransferResult::Refused;
            outcome.Reason = "不能覆盖：源文件和目标文件是同一个文件\r\r" + target;
            return outcome;
        }
        if (fs::is_directory(target, ec)) {
            outcome.Result = TTransferResult::Refused;
            outcome.Reason = "目的路径已存在同名的文件夹\r\r" + target;
            return outcome;
        }
        if (m_owner.m_existing == TExisting::Refuse) {
            outcome.Result = TTransferResult::Failed;
            outcome.Reason = "目的路径已存在相同的文件\r\r" + target;
            return outcome;
        }
        const TOverwriteAnswer answer = m_owner.m_question
                                            ? m_owner.m_question(target + kOverwriteQuestion,
                                                                 target)
                                            : TOverwriteAnswer::No;
        if (answer == TOverwriteAnswer::No) {
            outcome.Result = TTransferResult::Skipped;
            return outcome;
        }
        if (answer == TOverwriteAnswer::Cancel) {
            m_cancelled = true;
            outcome.Result = TTransferResult::Cancelled;
            outcome.Reason = "已取消";
            return outcome;
        }
        replace = true;
    }

    if (isMove && SameFileSystem(sourceFolder, m_target)) {
        bool moved = false;
        bool otherFileSystem = false;
        if (replace) {
            fs::rename(source, target, ec);
            moved = !ec;
            otherFileSystem = ec == std::errc::cross_device_link;
        } else {
            moved = MoveFileNoReplace(source, target);
        }
        if (moved) {
            CarryRemark(sourceFolder, name, name, replace, true);
            outcome.Result = TTransferResult::Done;
            return outcome;
        }
        if (!otherFileSystem) {
            outcome.Result = TTransferResult::Failed;
            outcome.Reason = "不能移动文件: " + source;
            return outcome;
        }
        // Two mounts of one file system: copy as between file systems.
    }

    const TCopied copied = CopyData(source, target, replace, outcome.Reason);
    if (copied != TCopied::Ok) {
        outcome.Result = copied == TCopied::Cancelled ? TTransferResult::Cancelled
                                                      : TTransferResult::Failed;
        return outcome;
    }
    if (isMove && !fs::remove(source, ec)) {
        // The copy is whole; the source stays, and so does its entry.
        CarryRemark(sourceFolder, name, name, replace, false);
        outcome.Result = TTransferResult::Failed;
        outcome.Reason = "已复制到目的路径，但不能删除源文件: " + source;
        return outcome;
    }
    CarryRemark(sourceFolder, name, name, replace, isMove);
    outcome.Result = TTransferResult::Done;
    return outcome;
}

std::vector<TTransferOutcome> TFileTransfer::Run(const std::vector<std::string>& sources,
                                                 const std::string& targetFolder)
{
    std::vector<TTransferOutcome> outcomes(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        outcomes[i].Source = sources[i];

    auto refuseAll = [&](TTransferResult result, const std::string& reason) {
        for (TTransferOutcome& outcome : outcomes) {
            outcome.Result = result;
            outcome.Reason = reason;
        }
        return outcomes;
    };
    if (!DirectoryExists(targetFolder))
        return refuseAll(TTransferResult::Failed, "目标文件夹不存在: " + targetFolder);
    std::error_code ec;
    for (const std::string& source : sources) {
        if (fs::is_directory(source, ec))
            return refuseAll(TTransferResult::Refused, "不能复制或移动文件夹: " + source);
    }

    TRun run(*this, WithTrailingSlash(targetFolder));
    run.Start(sources);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (run.Cancelled()) {
            outcomes[i].Result = TTransferResult::Cancelled;
            outcomes[i].Reason = "已取消";
            continue;
        }
        outcomes[i] = run.Transfer(sources[i]);
    }
    return outcomes;
}

void TFileTransfer::ForceCrossFileSystemForTests(bool force)
{
    g_forceCrossFileSystem.store(force);
}

std::string CannotMoveFileText(const std::string& fileName)
{
    return "不能移动文件: 原因可能源文件已删除或目的路径已存在相同的文件\r\r" + fileName;
}

bool MoveFinishedFile(const std::string& fileName, const std::string& targetFolder,
                      std::string& newFileName, std::string& why,
                      const TFileTransfer::TProgress& progress)
{
    newFileName.clear();
    why.clear();
    TFileTransfer transfer(TFileTransfer::TMode::Move);
    transfer.SetExisting(TFileTransfer::TExisting::Refuse);
    transfer.SetProgress(progress);
    const std::vector<TTransferOutcome> outcomes = transfer.Run({fileName}, targetFolder);
    if (outcomes.front().Result != TTransferResult::Done) {
        why = CannotMoveFileText(fileName);
        return false;
    }
    newFileName = outcomes.front().Target;
    return true;
}

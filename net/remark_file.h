#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Remark files: every folder of the download tree may hold a hidden file "QuillMoth.cmt" that
// keeps, for each file of the folder, the address it came from and a free-text remark.
//
// File format (code page 936, no byte-order mark, lines ended by CR LF): the 130-byte header
// below, then one line per entry that has a URL or a remark, in list order, with five columns
// separated by single tabs: file name, the digit "0", date "yyyy-mm-dd", URL, and the remark with
// every tab written as "<TAB>" and every line break as "<BR>". The file carries the hidden and
// system marks; a folder with nothing worth writing has no remark file. Readers skip empty
// lines and lines starting with ';', and ignore the second column.
//
// Texts are UTF-8 in memory. Main (user-interface) thread only.

inline constexpr std::string_view kRemarkFileName = "QuillMoth.cmt";
inline constexpr std::string_view kRemarkHeader =
    ";Version=0.3 QuillMoth Remark\r\n"
    "; WARNNING: DON'T DELETE THIS FILE !\r\n"
    "; ---------------------------------------------------------\r\n";
static_assert(kRemarkHeader.size() == 130);

// One file of a folder.
struct TFileItem {
    // Name within the folder, no folder part. The key; compared without regard to letter case.
    std::string FileName;
    // "yyyy-mm-dd".
    std::string Date;
    // Free text; may hold tabs and line breaks.
    std::string Remark;
    // Address the file came from; empty when none was recorded.
    std::string URL;
    std::int64_t Size = 0;
    // The file's small icon in the view's image list; -1 for none. The list itself leaves it
    // -1: icons belong to the view.
    std::int32_t IconIndex = -1;
};

// The remark file of one folder in memory: the folder's files merged with what the remark file
// says about them.
class TFileMgr {
public:
    // Set by every change of the list or of an entry made through this class; callers that
    // change an entry through Get or Find set it themselves. Cleared by Load and Save.
    bool Modified = false;
    // When true, SetFolder saves the previous folder's remarks before switching.
    bool AutoSave = true;

    TFileMgr() = default;
    // Saves when Modified.
    ~TFileMgr();
    TFileMgr(const TFileMgr&) = delete;
    TFileMgr& operator=(const TFileMgr&) = delete;

    // The folder with a trailing '/'; empty when none is set.
    [[nodiscard]] const std::string& Folder() const { return m_folder; }
    // Folder + "QuillMoth.cmt"; empty when no folder is set.
    [[nodiscard]] const std::string& RemarkFile() const { return m_remarkFile; }

    // Saves first when AutoSave is on and a folder is set (whether or not anything changed).
    // Then a non-empty `folder` becomes the folder and is loaded; an empty one frees every entry
    // and leaves no folder set.
    void SetFolder(const std::string& folder);
    // Lists the folder's ordinary files (not folders, not hidden or system files, not the
    // remark file itself), sorted by name without regard to letter case, and merges in the URL,
    // remark and date of the remark file's lines for listed files; lines for files no longer
    // there are dropped. A folder that cannot be listed gives an empty list; a remark file that
    // exists but cannot be read gives the files without remarks. Either leaves the manager
    // incomplete (see IsComplete) until the next Load. Modified := false.
    void Load();
    // False after a Load that could not list the folder or read its remark file: the list then
    // does not know what the remark file holds, and Save leaves the file alone.
    [[nodiscard]] bool IsComplete() const { return m_complete; }
    // Rewrites the remark file. False, with the file untouched and Modified kept, when the last
    // Load was incomplete. False, with the old file removed and Modified kept, when the list is
    // empty or the file cannot be written. When no entry has a URL or a remark the file is
    // removed. Otherwise the file is replaced whole (a crash never leaves half a file) and given
    // the hidden and system marks. True when the folder's remark file now says what the list
    // says.
    bool Save();

    // Appends a copy of `item`; -1, and nothing added, when an entry of the same name (ignoring
    // letter case) exists. Otherwise its index.
    int Add(const TFileItem& item);
    // The first entry whose FileName equals `name` ignoring letter case; nullptr when none.
    [[nodiscard]] TFileItem* Find(std::string_view name);
    [[nodiscard]] int IndexOf(const TFileItem* item) const;
    // nullptr outside the list.
    [[nodiscard]] TFileItem* Get(int index);
    [[nodiscard]] int Count() const { return static_cast<int>(m_items.size()); }
    // An index outside the list is ignored.
    void Delete(int index);
    // An entry not in the list is ignored.
    void Remove(const TFileItem* item);
    // Deletes every entry, from the last to the first.
    void Clear();

    // Replaces every field of the entry named like `item` by those of `item`, or adds `item` when
    // there is none. Modified := true. (The finished-download path builds `item` from its task.)
    void SetItemRemark(const TFileItem& item);

    // Splits a record line (UTF-8, without its line end): file name, an ignored number, date,
    // URL, and everything after the fourth tab as the remark, unescaped. Missing columns stay
    // empty.
    [[nodiscard]] static TFileItem ParseRemarkLine(std::string_view line);
    // The five-column line of `item`, without its line end.
    [[nodiscard]] static std::string FormatRemarkLine(const TFileItem& item);

private:
    std::vector<std::unique_ptr<TFileItem>> m_items;
    std::string m_folder;
    std::string m_remarkFile;
    // Whether the last Load listed the folder and read its remark file (or found none).
    bool m_complete = true;
};

// Moves `file` into `targetFolder` and carries its remark entry along. False, with nothing
// changed, unless the file exists, the target is an existing folder other than the file's own,
// and no file of that name is there yet (or the move itself fails).
[[nodiscard]] bool MoveFileKeepingRemark(const std::string& file, const std::string& targetFolder);

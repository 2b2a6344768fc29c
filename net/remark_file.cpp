/*
 * Keeps per-folder notes (URL, date, free-text remark) on the files of a download folder, stored
 * as tab-separated lines in a remark file inside that folder. SetFolder leads to Load, which lists
 * the folder's plain visible files sorted case-insensitively and then lays the remark file's lines
 * over the matching entries. Save writes back one line per entry that has a URL or remark,
 * converted to the code page. m_complete, set by Load, blocks Save whenever the listing or the
 * read failed. MoveFileKeepingRemark moves a file and lets two managers carry its entry over,
 * saving in their destructors.
 */
#include "net/remark_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/file_attributes.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/profile_file.h"

namespace fs = std::filesystem;

namespace {

// Permission bits of a remark file: an ordinary file of the user's download folder.
constexpr unsigned kRemarkFileMode = 0644;

char FoldCase(char c)
{
    // Folds ASCII letters only; every other byte, including those of multi-byte UTF-8 names,
    // compares as it stands.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    const bool less = std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) {
            return static_cast<unsigned char>(FoldCase(x)) <
                   static_cast<unsigned char>(FoldCase(y));
        });
    // Names equal apart from case are ordered by their exact bytes, so the order is strict:
    // "B.txt" sorts before "b.txt" and neither ties.
    if (less || !SameTextIgnoringCase(a, b))
        return less;
    return a < b;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Resumes after the inserted text, so a replacement is never searched again; "a<BR>b"
        // becomes "a\r\nb" in one pass.
        pos += to.size();
    }
}

std::string EscapeRemark(std::string_view remark)
{
    std::string out;
    out.reserve(remark.size());
    for (std::size_t i = 0; i < remark.size(); ++i) {
        const char c = remark[i];
        if (c == '\t') {
            out += "<TAB>";
        } else if (c == '\r' && i + 1 < remark.size() && remark[i + 1] == '\n') {
            out += "<BR>";
            ++i;
        } else if (c == '\r' || c == '\n') {
            // A lone CR or LF would end the line in the file and cut the remark off; it is
            // written as the line break it stands for and reads back as CR LF.
            out += "<BR>";
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeRemark(std::string_view escaped)
{
    std::string out(escaped);
    // Neither replacement produces the other marker, so the two passes may run in either order.
    ReplaceAll(out, "<TAB>", "\t");
    ReplaceAll(out, "<BR>", "\r\n");
    return out;
}

// A column the format cannot carry: a tab or a line end would shift or split the line.
bool HasLineBreakOrTab(std::string_view text)
{
    return text.find_first_of("\t\r\n") != std::string_view::npos;
}

std::string FileNamePart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads the whole remark file into `content`. A missing file reads as empty; false when the file
// exists but cannot be read (no rights, not a file, an I/O error).
bool ReadRemarkFile(const std::string& path, std::string& content)
{
    content.clear();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return true;
    if (ec || !fs::is_regular_file(status))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        content.append(buffer, n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    // Half-read content is dropped so the caller never merges a partial file; Load then marks the
    // list incomplete.
    if (!ok)
        content.clear();
    return ok;
}

} // namespace

TFileMgr::~TFileMgr()
{
    if (Modified)
        (void)Save();
}

void TFileMgr::SetFolder(const std::string& folder)
{
    // The old folder's remarks are written while m_remarkFile still names that folder's file.
    if (AutoSave && !m_remarkFile.empty())
        (void)Save();
    if (!folder.empty()) {
        m_folder = WithTrailingSlash(folder);
        m_remarkFile = m_folder + std::string(kRemarkFileName);
        Load();
    } else {
        m_items.clear();
        m_folder.clear();
        m_remarkFile.clear();
        // With no folder, m_remarkFile stays empty, so Save refuses until a folder is set.
        m_complete = true;
    }
}

void TFileMgr::Load()
{
    Clear();
    m_complete = true;
    std::error_code ec;
    std::vector<TFileItem> listed;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        std::error_code statError;
        // The remark file itself is never listed as one of the folder's files.
        if (!it->is_regular_file(statError) || SameTextIgnoringCase(name, kRemarkFileName))
            continue;
        const std::uint32_t attributes = GetFileAttributesOf(path);
        // Files whose attribute word is all ones, or that carry hidden, system or directory marks,
        // get no entry.
        if (attributes == 0xFFFFFFFF ||
            (attributes & (kFileAttrHidden | kFileAttrSystem | kFileAttrDirectory)) != 0)
            continue;
        TFileItem item;
        item.FileName = name;
        const auto size = it->file_size(statError);
        // A size that cannot be read is kept as 0 rather than skipping the file.
        item.Size = statError ? 0 : static_cast<std::int64_t>(size);
        TDateTime modified = 0;
        if (GetFileModifiedTime(path, modified))
            item.Date = DateToText(modified);
        listed.push_back(std::move(item));
    }
    if (ec) {
        // Half a listing would make the next Save drop the remarks of the files not seen.
        listed.clear();
        m_complete = false;
    }
    // Add appends and turns away case-only duplicates, so sorting first fixes both the list order
    // and which spelling wins: of "A.txt" and "a.txt", "A.txt".
    std::sort(listed.begin(), listed.end(), [](const TFileItem& a, const TFileItem& b) {
        return LessIgnoringCase(a.FileName, b.FileName);
    });
    for (const TFileItem& item : listed)
        (void)Add(item);

    std::string content;
    if (!ReadRemarkFile(m_remarkFile, content))
        m_complete = false;
    // Lines starting with ';' are skipped. A remark line whose file is not listed is dropped here,
    // so the next Save writes it no more.
    for (const std::string& raw : SplitTextLines(content)) {
        if (raw.empty() || raw.front() == ';')
            continue;
        const TFileItem parsed = ParseRemarkLine(CodePageToUtf8(raw));
        TFileItem* item = Find(parsed.FileName);
        if (item == nullptr)
            continue;
        item->URL = parsed.URL;
        item->Remark = parsed.Remark;
        // A date stored in the remark line replaces the one taken from the file's modification
        // time.
        if (!parsed.Date.empty())
            item->Date = parsed.Date;
    }
    // Load's own Add calls set Modified; clearing it means loading alone never causes a save.
    Modified = false;
}

bool TFileMgr::Save()
{
    // After a failed listing or read the list does not say what the file holds: replacing the
    // file would lose the remarks of every file the list does not know.
    if (m_remarkFile.empty() || !m_complete)
        return false;
    std::error_code ec;
    // An empty list removes the remark file, yet reports false and leaves Modified as it was.
    if (m_items.empty()) {
        fs::remove(m_remarkFile, ec);
        return false;
    }
    std::string content(kRemarkHeader);
    bool anyLine = false;
    for (const auto& item : m_items) {
        // An entry with neither URL nor remark writes no line.
        if (item->URL.empty() && item->Remark.empty())
            continue;
        if (HasLineBreakOrTab(item->FileName) || HasLineBreakOrTab(item->URL) ||
            HasLineBreakOrTab(item->Date))
            continue;
        // An entry "a.zip" with date D, URL U and remark "x\ty" becomes the line
        // "a.zip\t0\tD\tU\tx<TAB>y".
        content += Utf8ToCodePage(FormatRemarkLine(*item));
        content += "\r\n";
        anyLine = true;
    }
    if (!anyLine) {
        fs::remove(m_remarkFile, ec);
        Modified = false;
        return true;
    }
    // On failure the file is removed and Modified stays true, so the destructor tries to save
    // again.
    if (!ReplaceFileDurably(m_remarkFile, content, kRemarkFileMode)) {
        fs::remove(m_remarkFile, ec);
        return false;
    }
    // A file system without extended attributes keeps no marks; the remarks are saved anyway.
    (void)SetFileAttributesOf(m_remarkFile, kFileAttrHidden | kFileAttrSystem);
    Modified = false;
    return true;
}

int TFileMgr::Add(const TFileItem& item)
{
    // Name matching ignores case; a duplicate returns -1 and leaves the list and Modified
    // untouched.
    if (Find(item.FileName) != nullptr)
        return -1;
    m_items.push_back(std::make_unique<TFileItem>(item));
    Modified = true;
    return static_cast<int>(m_items.size()) - 1;
}

TFileItem* TFileMgr::Find(std::string_view name)
{
    for (const auto& item : m_items) {
        if (SameTextIgnoringCase(item->FileName, name))
            return item.get();
    }
    return nullptr;
}

int TFileMgr::IndexOf(const TFileItem* item) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == item)
            return static_cast<int>(i);
    }
    return -1;
}

TFileItem* TFileMgr::Get(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

void TFileMgr::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    m_items.erase(m_items.begin() + index);
    Modified = true;
}

void TFileMgr::Remove(const TFileItem* item)
{
    Delete(IndexOf(item));
}

void TFileMgr::Clear()
{
    // Deleting from the back keeps the remaining indices valid; every deletion sets Modified.
    for (int i = Count() - 1; i >= 0; --i)
        Delete(i);
}

void TFileMgr::SetItemRemark(const TFileItem& item)
{
    // The whole entry is replaced, the stored spelling of the name included.
    if (TFileItem* existing = Find(item.FileName))
        *existing = item;
    else
        (void)Add(item);
    Modified = true;
}

TFileItem TFileMgr::ParseRemarkLine(std::string_view line)
{
    TFileItem item;
    // The second column is read past. A line with fewer tabs fills only the columns it has:
    // "a.zip\t0\tD" gives a name and date with empty URL and remark.
    std::string* columns[] = {&item.FileName, nullptr, &item.Date, &item.URL};
    for (std::string* column : columns) {
        const auto tab = line.find('\t');
        const std::string_view text = line.substr(0, tab);
        if (column != nullptr)
            column->assign(text);
        if (tab == std::string_view::npos)
            return item;
        line.remove_prefix(tab + 1);
    }
    item.Remark = UnescapeRemark(line);
    return item;
}

std::string TFileMgr::FormatRemarkLine(const TFileItem& item)
{
    // The second column is always written as "0"; ParseRemarkLine never reads it.
    return item.FileName + "\t0\t" + item.Date + '\t' + item.URL + '\t' + EscapeRemark(item.Remark);
}

bool MoveFileKeepingRemark(const std::string& file, const std::string& targetFolder)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !DirectoryExists(targetFolder))
        return false;
    const std::string name = FileNamePart(file);
    std::string source = FolderPart(file);
    // A bare file name refers to the current folder.
    if (source.empty())
        source = "./";
    const std::string target = WithTrailingSlash(targetFolder);
    // The same folder by identity, whatever spelling or link leads to it.
    if (fs::equivalent(source, target, ec) || ec)
        return false;

    TFileMgr sourceMgr;
    TFileMgr targetMgr;
    // Both folders are loaded before the move, so the source list still holds the file and the
    // target list does not yet.
    sourceMgr.SetFolder(source);
    targetMgr.SetFolder(target);
    if (!MoveFileNoReplace(file, target + name))
        return false;
    // The entry follows only a file that really moved.
    if (TFileItem* entry = sourceMgr.Find(name)) {
        TFileItem moved = *entry;
        // The entry takes the file's actual spelling, since Find matched it without regard to
        // case.
        moved.FileName = name;
        (void)targetMgr.Add(moved);
        // Add and Remove set Modified on both managers, so their destructors save both remark
        // files when the function returns.
        sourceMgr.Remove(entry);
    }
    return true;
}

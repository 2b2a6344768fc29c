/*
 * Reads and writes INI-style profile files whose text is in code page 936, while the interface
 * takes and returns UTF-8. TProfileFile keeps the file as lines without their breaks, plus the
 * line break found in the file. Every lookup reparses lines with ParseLine, so comments, blank
 * lines and entry order survive a save. Names match ignoring ASCII case, and the first matching
 * section and key win. Save writes a temporary file beside the target and renames it over the
 * target, and the one-call functions load, change and save under a process-wide mutex.
 */
#include "platform/profile_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"

namespace
{

// Load refuses anything larger than 16 MiB, checked against both the stat size and the bytes
// actually read.
constexpr off_t kMaxProfileSize = 16 * 1024 * 1024;

// Length of the code page 936 character at `i`: 1, 2 or 4 bytes.
size_t CharLen(std::string_view s, size_t i)
{
    return CodePageCharLength(s, i);
}

// Position of the single-byte character `c`, skipping the later bytes of multi-byte characters
// (which may look like '[', ']', '=', letters or digits).
size_t FindChar(std::string_view s, char c)
{
    for (size_t i = 0; i < s.size(); i += CharLen(s, i)) {
        if (s[i] == c && CharLen(s, i) == 1)
            return i;
    }
    return std::string_view::npos;
}

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NamesEqual(std::string_view a, std::string_view b)
{
    // Equal sizes are required first, so index i stays valid in both names. Multi-byte characters
    // must match exactly and single bytes match with ASCII case folded, so "Main" equals "MAIN".
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size();) {
        size_t len = CharLen(a, i);
        if (CharLen(b, i) != len)
            return false;
        if (len > 1) {
            if (a.substr(i, len) != b.substr(i, len))
                return false;
        } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
        i += len;
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

enum class TLineKind { Other, Section, Entry };

struct TLine {
    TLineKind kind = TLineKind::Other;
    std::string_view name;
    std::string_view value;
};

// Blank lines and lines starting with ';' are Other. A line starting with '[' is a Section even
// without ']', so "[Main" names "Main". Otherwise the first single-byte '=' splits name from
// value, both trimmed, and a line with no '=' or an empty name is Other. The returned views point
// into `line`.
TLine ParseLine(std::string_view line)
{
    TLine result;
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';')
        return result;
    if (text.front() == '[') {
        text.remove_prefix(1);
        size_t close = FindChar(text, ']');
        result.kind = TLineKind::Section;
        result.name = Trim(text.substr(0, close));
        return result;
    }
    size_t eq = FindChar(text, '=');
    if (eq == std::string_view::npos)
        return result;
    result.name = Trim(text.substr(0, eq));
    if (result.name.empty())
        return result;
    result.kind = TLineKind::Entry;
    result.value = Trim(text.substr(eq + 1));
    return result;
}

bool HasLineBreak(std::string_view s)
{
    // The explicit length 3 makes NUL one of the characters searched for.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidSection(std::string_view stored)
{
    // A stored section name must not contain ']', so that ParseLine reads the written header back
    // whole.
    return !stored.empty() && !HasLineBreak(stored) &&
           FindChar(stored, ']') == std::string_view::npos;
}

bool ValidKey(std::string_view stored)
{
    // A key starting with '[' or ';', or containing '=', would be written as a line that parses as
    // a header, a comment or a different split.
    return !stored.empty() && !HasLineBreak(stored) && stored.front() != '[' &&
           stored.front() != ';' && FindChar(stored, '=') == std::string_view::npos;
}

// Cuts `s` to at most `limit` bytes without splitting a multi-byte character.
std::string_view CutAt(std::string_view s, size_t limit)
{
    return s.substr(0, CodePageCutPoint(s, limit));
}

bool ParseInt32(std::string_view text, int& value)
{
    // Hex "0x..." is read as 32 unsigned bits and converted, so "0xFFFFFFFF" gives -1. Decimal
    // text takes one leading '+' but not "+-5", and trailing text such as "12abc" fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = text.substr(2);
        uint32_t bits = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
        if (ec != std::errc() || end != digits.data() + digits.size())
            return false;
        value = static_cast<int>(bits);
        return true;
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-')
            return false;
    }
    int parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return false;
    value = parsed;
    return true;
}

// General notation with up to 15 significant digits; the exponent has no '+' and no leading
// zeros ("1E20", "1.5E-7"). Fixed notation is kept down to 0.00001.
std::string FormatFloat(double value)
{
    if (!std::isfinite(value))
        return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.15G", value);
    std::string text(buffer);
    size_t e = text.find('E');
    if (e == std::string::npos)
        return text;
    // %.15G writes exponents such as "E+20" or "E-07"; atoi reads the number back and to_string
    // writes it without sign padding.
    int exponent = std::atoi(text.c_str() + e + 1);
    // %G switches to exponent form at -5, so those values are rewritten in fixed notation with
    // trailing zeros removed: 1.5E-05 becomes "0.000015".
    if (exponent == -5) {
        std::snprintf(buffer, sizeof(buffer), "%.19f", value);
        text = buffer;
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        return text;
    }
    return text.substr(0, e + 1) + std::to_string(exponent);
}

bool WriteAll(int fd, const std::string& data)
{
    // Retries after EINTR and short writes until every byte is written.
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void SetError(std::string* error, const std::string& what, const std::string& path, int code)
{
    // A null `error` leaves nothing to fill; the message reads "<what> <path>: <system text>".
    if (error != nullptr)
        *error = what + " " + path + ": " + std::strerror(code);
}

std::mutex g_fileCallMutex; // serialises the one-call forms within this process

} // namespace

bool TProfileFile::Load(const std::string& path)
{
    // Clearing first means a failed load leaves an empty profile with "\r\n" breaks.
    Clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st {
    };
    // A non-regular file, an oversized file or a read error makes Load return false.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxProfileSize;
    std::string data;
    if (ok) {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            data.append(buffer, static_cast<size_t>(n));
            if (data.size() > static_cast<size_t>(kMaxProfileSize)) {
                ok = false;
                break;
            }
        }
    }
    close(fd);
    if (!ok)
        return false;
    size_t firstBreak = data.find('\n');
    // The first line's break decides the break Save uses for every line; a file without '\n' keeps
    // "\r\n" from Clear.
    if (firstBreak != std::string::npos)
        m_newline = (firstBreak > 0 && data[firstBreak - 1] == '\r') ? "\r\n" : "\n";
    m_lines = SplitTextLines(data);
    return true;
}

std::string TProfileFile::Text() const
{
    std::string text;
    // Every line, the last included, is followed by m_newline, so a file that ended without a
    // break gains one.
    for (const auto& line : m_lines) {
        text += line;
        text += m_newline;
    }
    return text;
}

bool TProfileFile::Save(const std::string& path, TProfileAccess access, std::string* error) const
{
    std::string target = path;
    struct stat st {
    };
    bool exists = lstat(path.c_str(), &st) == 0;
    // A symbolic link is resolved so its target is replaced and the link stays. If realpath fails,
    // the link path itself is used and the rename replaces the link.
    if (exists && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        exists = stat(target.c_str(), &st) == 0;
    }
    // Private always gives 0600; otherwise an existing file keeps its permission bits and a new
    // file gets 0644.
    mode_t mode = 0644;
    if (access == TProfileAccess::Private)
        mode = 0600;
    else if (exists)
        mode = st.st_mode & 07777;

    std::string temp = target + ".XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file exclusively in the target's folder, so the
    // rename stays on one file system.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        SetError(error, "cannot create a file beside", target, errno);
        return false;
    }
    std::string data = Text();
    bool ok = WriteAll(fd, data) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // errno is taken before close can change it, so the reported code belongs to the first
    // failure.
    int code = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        // On any failure the temporary file is removed and the target keeps its old content.
        unlink(temp.c_str());
        SetError(error, "cannot write", target, code);
    }
    return ok;
}

void TProfileFile::Clear()
{
    m_lines.clear();
    m_newline = "\r\n";
}

namespace
{

// Index of the header of the first section named `section` (code page 936), or -1.
long FindSection(const std::vector<std::string>& lines, std::string_view section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        TLine line = ParseLine(lines[i]);
        if (line.kind == TLineKind::Section && NamesEqual(line.name, section))
            return static_cast<long>(i);
    }
    return -1;
}

// One past the last line of the section whose header is at `header`.
size_t SectionEnd(const std::vector<std::string>& lines, size_t header)
{
    // A section runs up to the next header or the end of the file; comments and blank lines inside
    // it belong to it.
    size_t i = header + 1;
    while (i < lines.size() && ParseLine(lines[i]).kind != TLineKind::Section)
        ++i;
    return i;
}

// Index of the key's line in the first matching section, or -1.
long FindKey(const std::vector<std::string>& lines, std::string_view section, std::string_view key)
{
    // Only the first section with the name is searched, so a key in a later duplicate section is
    // never found.
    long header = FindSection(lines, section);
    if (header < 0)
        return -1;
    size_t end = SectionEnd(lines, static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
        TLine line = ParseLine(lines[i]);
        if (line.kind == TLineKind::Entry && NamesEqual(line.name, key))
            return static_cast<long>(i);
    }
    return -1;
}

std::string CodePageName(std::string_view utf8)
{
    // Blanks are trimmed before and after conversion, so " Main " and "Main" name the same
    // section.
    return std::string(Trim(Utf8ToCodePage(Trim(utf8))));
}

} // namespace

std::string TProfileFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) const
{
    long index = FindKey(m_lines, CodePageName(section), CodePageName(key));
    if (index < 0) {
        // Only trailing spaces are removed from the default, not tabs or leading spaces.
        while (!defaultValue.empty() && defaultValue.back() == ' ')
            defaultValue.remove_suffix(1);
        return std::string(defaultValue);
    }
    std::string_view value = ParseLine(m_lines[static_cast<size_t>(index)]).value;
    // One pair of matching quotes, double or single, is stripped, so "a b" in quotes reads as a b;
    // a lone quote stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value.remove_prefix(1);
        value.remove_suffix(1);
    }
    // The value is cut to kProfileValueLimit bytes at a character boundary before conversion to
    // UTF-8.
    return CodePageToUtf8(CutAt(value, kProfileValueLimit));
}

int TProfileFile::ReadInteger(std::string_view section, std::string_view key,
                              int defaultValue) const
{
    // A missing key reads as "", which fails to parse and so gives the default, just as "abc"
    // does.
    std::string text = ReadString(section, key, "");
    int value = defaultValue;
    return ParseInt32(Trim(text), value) ? value : defaultValue;
}

bool TProfileFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    // Any non-zero integer is true; text such as "true" does not parse and gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TProfileFile::ReadFloat(std::string_view section, std::string_view key,
                               double defaultValue) const
{
    std::string text = ReadString(section, key, "");
    std::string_view digits = Trim(text);
    // One leading '+' is dropped because from_chars refuses it; infinities, NaN and trailing text
    // give the default.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value))
        return defaultValue;
    return value;
}

bool TProfileFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value)
{
    std::string storedSection = CodePageName(section);
    std::string storedKey = CodePageName(key);
    // Names are checked after conversion and trimming; a refused name, or a value holding a line
    // break or NUL, leaves the profile unchanged.
    if (!ValidSection(storedSection) || !ValidKey(storedKey) || HasLineBreak(value))
        return false;
    std::string storedValue = Utf8ToCodePage(value);
    long header = FindSection(m_lines, storedSection);
    if (header < 0) {
        m_lines.push_back("[" + storedSection + "]");
        m_lines.push_back(storedKey + "=" + storedValue);
        return true;
    }
    long index = FindKey(m_lines, storedSection, storedKey);
    if (index >= 0) {
        std::string& line = m_lines[static_cast<size_t>(index)];
        // The name keeps its spelling from the file, so writing "Mode" over "mode = 1" gives
        // "mode=<value>", with the spaces around '=' dropped.
        line = std::string(ParseLine(line).name) + "=" + storedValue;
        return true;
    }
    size_t end = SectionEnd(m_lines, static_cast<size_t>(header));
    size_t insertAt = end;
    // Backs over blank lines at the section's end so the gap before the next header stays: "[A]",
    // "x=1", "", "[B]" gets the new key at index 2.
    while (insertAt > static_cast<size_t>(header) + 1 && Trim(m_lines[insertAt - 1]).empty())
        --insertAt;
    m_lines.insert(m_lines.begin() + static_cast<long>(insertAt), storedKey + "=" + storedValue);
    return true;
}

bool TProfileFile::WriteInteger(std::string_view section, std::string_view key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

bool TProfileFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    return WriteString(section, key, value ? "1" : "0");
}

bool TProfileFile::WriteFloat(std::string_view section, std::string_view key, double value)
{
    return WriteString(section, key, FormatFloat(value));
}

bool TProfileFile::SectionExists(std::string_view section) const
{
    return FindSection(m_lines, CodePageName(section)) >= 0;
}

bool TProfileFile::KeyExists(std::string_view section, std::string_view key) const
{
    return FindKey(m_lines, CodePageName(section), CodePageName(key)) >= 0;
}

std::vector<std::string> TProfileFile::SectionNames() const
{
    std::vector<std::string_view> seen;
    std::vector<std::string> names;
    for (const auto& text : m_lines) {
        TLine line = ParseLine(text);
        if (line.kind != TLineKind::Section)
            continue;
        // Headers that match ignoring ASCII case are listed once, in the spelling and position of
        // their first occurrence.
        bool known = std::any_of(seen.begin(), seen.end(),
                                 [&](std::string_view s) { return NamesEqual(s, line.name); });
        if (!known) {
            seen.push_back(line.name);
            names.push_back(CodePageToUtf8(line.name));
        }
    }
    return names;
}

std::vector<std::string> TProfileFile::SectionKeys(std::string_view section) const
{
    std::vector<std::string> keys;
    long header = FindSection(m_lines, CodePageName(section));
    if (header < 0)
        return keys;
    size_t end = SectionEnd(m_lines, static_cast<size_t>(header));
    // Lists the entries of the first matching section in file order, duplicates included.
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
        TLine line = ParseLine(m_lines[i]);
        if (line.kind == TLineKind::Entry)
            keys.push_back(CodePageToUtf8(line.name));
    }
    return keys;
}

bool TProfileFile::DeleteKey(std::string_view section, std::string_view key)
{
    long index = FindKey(m_lines, CodePageName(section), CodePageName(key));
    if (index < 0)
        return false;
    // Only the first matching line is removed; a duplicate later in the section stays.
    m_lines.erase(m_lines.begin() + index);
    return true;
}

bool TProfileFile::DeleteSection(std::string_view section)
{
    std::string storedSection = CodePageName(section);
    bool removed = false;
    // Removes every section with the name, each header with its lines up to the next header. The
    // search restarts after each erase because the indexes shift.
    for (long header = FindSection(m_lines, storedSection); header >= 0;
         header = FindSection(m_lines, storedSection)) {
        size_t end = SectionEnd(m_lines, static_cast<size_t>(header));
        m_lines.erase(m_lines.begin() + header, m_lines.begin() + static_cast<long>(end));
        removed = true;
    }
    return removed;
}

std::string ReadProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue)
{
    std::scoped_lock lock(g_fileCallMutex);
    TProfileFile profile;
    (void)profile.Load(file);
    return profile.ReadString(section, key, defaultValue);
}

int ReadProfileInteger(const std::string& file, std::string_view section, std::string_view key,
                       int defaultValue)
{
    std::scoped_lock lock(g_fileCallMutex);
    TProfileFile profile;
    (void)profile.Load(file);
    return profile.ReadInteger(section, key, defaultValue);
}

std::vector<std::string> ReadProfileSections(const std::string& file)
{
    std::scoped_lock lock(g_fileCallMutex);
    TProfileFile profile;
    (void)profile.Load(file);
    return profile.SectionNames();
}

std::vector<std::string> ReadProfileKeys(const std::string& file, std::string_view section)
{
    std::scoped_lock lock(g_fileCallMutex);
    TProfileFile profile;
    (void)profile.Load(file);
    return profile.SectionKeys(section);
}

bool WriteProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value, TProfileAccess access)
{
    std::scoped_lock lock(g_fileCallMutex);
    TProfileFile profile;
    // A missing file loads as empty and is created by Save. A load error stops before writing, so
    // an unreadable file is never overwritten.
    return profile.Load(file) && profile.WriteString(section, key, value) &&
           profile.Save(file, access);
}

bool DeleteProfileKey(const std::string& file, std::string_view section, std::string_view key)
{
    std::scoped_lock lock(g_fileCallMutex);
    TProfileFile profile;
    if (!profile.Load(file))
        return false;
    // A key that is not present counts as success, and the file is not rewritten.
    if (!profile.DeleteKey(section, key))
        return true;
    // Shared keeps the mode of the file being replaced.
    return profile.Save(file, TProfileAccess::Shared);
}

bool DeleteProfileSection(const std::string& file, std::string_view section)
{
    std::scoped_lock lock(g_fileCallMutex);
    TProfileFile profile;
    if (!profile.Load(file))
        return false;
    if (!profile.DeleteSection(section))
        return true;
    return profile.Save(file, TProfileAccess::Shared);
}

std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits at '\n' and drops one '\r' before it; a final break adds no empty line. "a\r\nb\n"
    // gives "a" and "b", while "a\n\nb" gives "a", "", "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

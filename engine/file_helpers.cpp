/*
 * Setup and uninstall helpers for a POSIX file system: unique names, a pending list of moves and
 * deletions, folders, desktop-entry shortcuts and registry writes. ReplaceAtRestart appends
 * entries to the list and ApplyPendingReplacements carries them out once at start-up, then renames
 * the list away. When a list already exists, ReplaceAtRestart writes the whole merged text to a
 * unique temporary file and renames it over the list. A failed write therefore leaves the previous
 * list as it was. Registry work goes through the Registry() store. The folder queries return fixed
 * paths or the XDG and TMPDIR lookups.
 */
#include "engine/file_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/profile_file.h"

namespace fs = std::filesystem;

namespace
{

// 2^25 is every value five base-32 digits can express (32^5).
constexpr uint32_t kUniqueNameCount = 1u << 25;

bool PathExists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as taken. An error
    // while asking makes the path count as free.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool HasLineBreak(std::string_view s)
{
    // The explicit length 3 keeps the NUL byte in the set, which a plain literal would cut off.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The lines of a text file without their line ends; false when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reads the whole file at once; SplitTextLines does the line splitting.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    lines = SplitTextLines(data);
    return true;
}

void SetError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

// Moves `source` onto `target`, replacing it, also across file systems.
bool MoveReplacing(const std::string& source, const std::string& target)
{
    std::error_code ec;
    fs::rename(source, target, ec);
    if (!ec)
        return true;
    // Only a cross-device rename falls back to copy and remove; any other rename error is a
    // failure.
    if (ec != std::errc::cross_device_link)
        return false;
    if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec))
        return false;
    // False when the source could not be removed, even though the target has already been
    // overwritten.
    return fs::remove(source, ec);
}

// One argument of a desktop entry's Exec key, quoted where the entry format needs it.
std::string ExecArgument(const std::string& arg)
{
    std::string out;
    // Empty arguments and ones holding shell-special characters are quoted. A '%' is doubled in
    // every case, because the Exec key reads '%' as the start of a field code.
    bool quote = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    for (char c : arg) {
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += std::string("\\") + c;
        else
            out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

// A desktop entry string value: backslashes and control characters escaped.
std::string EntryValue(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string FileUrl(const std::string& path)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // Each byte outside the unreserved set becomes '%' and two upper-case hex digits, high
            // nibble first; a space becomes %20.
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

bool IsExecutableFile(const std::string& path)
{
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || st.type() != fs::file_type::regular)
        return false;
    // Any execute bit (owner, group or others) counts; whether the current user may run the file
    // is not checked.
    return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                fs::perms::others_exec)) != fs::perms::none;
}

} // namespace

std::vector<std::string> SplitArguments(std::string_view text)
{
    std::vector<std::string> args;
    std::string current;
    // `any` marks that an argument has started. A pair of quotes with nothing between yields an
    // empty argument, while runs of blanks yield none. Example: a "" b gives "a", "", "b".
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}

std::string UniqueNameDigits(uint32_t i)
{
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string out(5, '0');
    // Fills from the last character, five bits at a time. Example: 33 puts '1' at index 4, then 1
    // puts '1' at index 3, giving "00011".
    for (int k = 4; k >= 0; --k) {
        out[static_cast<size_t>(k)] = kDigits[i & 31];
        i >>= 5;
    }
    return out;
}

std::string MakeUniqueNameFrom(const std::string& folder, const std::string& ext, uint32_t start)
{
    const std::string base = WithTrailingSlash(folder);
    start %= kUniqueNameCount;
    uint32_t i = start;
    for (;;) {
        // Incrementing before the test means `start` itself is never a candidate; the loop ends
        // when the count wraps back to it.
        i = (i + 1) % kUniqueNameCount;
        if (i == start)
            return {}; // every name is taken: "Too Many file in directory!"
        std::string candidate = base + "is-" + UniqueNameDigits(i) + ext;
        if (!PathExists(candidate))
            return candidate;
    }
}

std::string MakeUniqueName(const std::string& folder, const std::string& ext)
{
    // One generator per thread, seeded once, so concurrent callers share no generator state.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> pick(0, kUniqueNameCount - 1);
    return MakeUniqueNameFrom(folder, ext, pick(generator));
}

std::string PendingReplacementsFile()
{
    return ExeFolder() + "WININIT.INI";
}

bool ReplaceAtRestart(const std::string& source, const std::string& target, std::string* error)
{
    // Checked before anything is written. A line break would split the entry into two lines. An
    // '=' in the target would move the point where ApplyPendingReplacements splits destination
    // from source.
    if (source.empty() || HasLineBreak(source) || HasLineBreak(target) ||
        target.find('=') != std::string::npos) {
        SetError(error,
                 "cannot schedule a replacement of \"" + source + "\" by \"" + target + "\"");
        return false;
    }
    const std::string ini = PendingReplacementsFile();
    // Without a list the new one is created directly at its own path. With one, the merged text
    // first goes to a unique .tmp file in the same folder.
    const bool reading = PathExists(ini);
    std::vector<std::string> lines;
    std::string temp = ini;
    if (reading) {
        temp = MakeUniqueName(ExeFolder(), ".tmp");
        if (temp.empty() || !ReadLines(ini, lines)) {
            SetError(error, "cannot read " + ini);
            return false;
        }
    }
    // The "x" mode makes fopen fail when the file already exists instead of truncating it.
    std::FILE* out = std::fopen(temp.c_str(), "wbx");
    if (out == nullptr) {
        SetError(error, "cannot create " + temp);
        return false;
    }
    std::string text;
    size_t next = 0;
    bool sawRename = false, inRename = false;
    std::string heldHeader;
    bool held = false;
    // Copies lines up to the first header after [rename]; that header is held back so the new
    // entry lands at the end of the [rename] section. Example: "[a]", "[rename]", "x=y", "[b]"
    // gives [a], [rename], x=y, the new entry, then [b]. A list without [rename] is copied whole
    // and the section added after it.
    for (; next < lines.size(); ++next) {
        std::string_view trimmed = Trim(lines[next]);
        if (!trimmed.empty() && trimmed.front() == '[') {
            if (inRename) {
                // The post-increment makes the second loop start after the held header, so it is
                // not written twice.
                heldHeader = lines[next++];
                held = true;
                break;
            }
            if (EqualsNoCase(trimmed, "[rename]"))
                inRename = sawRename = true;
        }
        text += lines[next] + "\r\n";
    }
    if (!sawRename)
        text += "[rename]\r\n";
    // An empty target is written as NUL, which ApplyPendingReplacements reads as a deletion of the
    // source.
    text += (target.empty() ? std::string("NUL") : ShortPath(target)) + "=" + ShortPath(source) +
            "\r\n";
    if (held)
        text += heldHeader + "\r\n";
    for (; next < lines.size(); ++next)
        text += lines[next] + "\r\n";

    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fflush and fclose run even after a failed fwrite, so the file is always closed; `ok` keeps
    // any earlier failure.
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (ok && reading) {
        std::error_code ec;
        // The rename puts the merged list in place of the old one in a single step.
        fs::rename(temp, ini, ec);
        ok = !ec;
    }
    if (!ok) {
        std::error_code ec;
        fs::remove(temp, ec); // also a list this call created from nothing
        SetError(error, "cannot write " + ini);
    }
    return ok;
}

int ApplyPendingReplacements()
{
    const std::string ini = PendingReplacementsFile();
    std::vector<std::string> lines;
    if (!PathExists(ini) || !ReadLines(ini, lines))
        return 0;
    int done = 0;
    bool inRename = false;
    for (const auto& line : lines) {
        std::string_view trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // Each header switches the state. Only lines inside a [rename] section that hold an
            // '=' are acted on.
            inRename = EqualsNoCase(trimmed, "[rename]");
            continue;
        }
        size_t eq = trimmed.find('=');
        if (!inRename || eq == std::string_view::npos)
            continue;
        // The split is at the first '=', so a source may contain '=' but a destination cannot.
        std::string target(Trim(trimmed.substr(0, eq)));
        std::string source(Trim(trimmed.substr(eq + 1)));
        if (source.empty())
            continue;
        std::error_code ec;
        // A failed entry is skipped and counts nothing; it is not retried, because the list is
        // moved away below.
        bool ok =
            EqualsNoCase(target, "NUL") ? fs::remove(source, ec) : MoveReplacing(source, target);
        if (ok)
            ++done;
    }
    std::error_code ec;
    // An existing WININIT.BAK is replaced by the rename.
    fs::rename(ini, ExeFolder() + "WININIT.BAK", ec);
    if (ec)
        fs::remove(ini, ec); // never apply the same list twice
    return done;
}

std::string ShortPath(const std::string& path)
{
    return path;
}

bool MakeFolder(const std::string& path)
{
    if (path.empty())
        return false;
    std::string folder = path;
    // Trailing slashes are trimmed but a lone "/" is kept, so "/a/b//" becomes "/a/b".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder == "/" || DirectoryExists(folder))
        return true;
    size_t slash = folder.rfind('/');
    // Parents are created first by recursion. `slash > 0` stops at a top-level folder, whose
    // parent "/" always exists.
    if (slash != std::string::npos && slash > 0 && !MakeFolder(folder.substr(0, slash)))
        return false;
    std::error_code ec;
    fs::create_directory(folder, ec);
    // Success means the folder exists afterwards, so one created meanwhile by another process also
    // counts.
    return DirectoryExists(folder);
}

std::string WindowsFolder()
{
    return "/";
}

std::string SystemFolder()
{
    return "/usr/lib/";
}

std::string TempFolder()
{
    const char* value = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored.
    if (value != nullptr && value[0] == '/')
        return WithTrailingSlash(value);
    return "/tmp/";
}

std::string ProgramFilesFolder()
{
    std::string value;
    if (!Registry().ReadString(TRegRoot::LocalMachine,
                               "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                               value))
        return {};
    return value;
}

std::string ProgramsFolder()
{
    return XdgApplicationsFolder();
}

std::string DesktopFolder()
{
    return XdgDesktopFolder();
}

bool CreateShortcut(const std::string& folder, const std::string& target, const std::string& name,
                    int /*iconIndex*/, const std::string& iconFile, const std::string& arguments,
                    const std::string& workDir)
{
    // A '/' in the name would place the file outside `folder`; a line break in the target would
    // break the entry's line structure.
    if (name.empty() || name.find('/') != std::string::npos || HasLineBreak(target))
        return false;
    std::string entry = "[Desktop Entry]\n";
    if (IsExecutableFile(target)) {
        std::string exec = ExecArgument(target);
        for (const auto& arg : SplitArguments(arguments))
            exec += " " + ExecArgument(arg);
        std::string dir = workDir;
        if (dir.empty()) {
            // With no workDir, the target's folder is used with its trailing slash; a target
            // without '/' gets no Path key.
            size_t slash = target.rfind('/');
            dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        }
        entry += "Type=Application\n";
        entry += "Name=" + EntryValue(name) + "\n";
        entry += "Exec=" + EntryValue(exec) + "\n";
        if (!dir.empty())
            entry += "Path=" + EntryValue(dir) + "\n";
        entry += "Terminal=false\n";
    } else {
        entry += "Type=Link\n";
        entry += "Name=" + EntryValue(name) + "\n";
        entry += "URL=" + FileUrl(target) + "\n";
    }
    if (!iconFile.empty())
        entry += "Icon=" + EntryValue(iconFile) + "\n";

    // The file is truncated, so an existing shortcut of the same name is replaced.
    const std::string path = WithTrailingSlash(folder) + name + ".desktop";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << entry;
        out.flush();
        if (!out)
            return false;
    }
    std::error_code ec;
    // A failure to set the mode is ignored; the shortcut still counts as written.
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    return true;
}

bool WriteRegString(TRegRoot root, const std::string& key, const std::string& name,
                    const std::string& value)
{
    // WriteString is not tried when CreateKey fails.
    return Registry().CreateKey(root, key) && Registry().WriteString(root, key, name, value);
}

bool WriteRegInteger(TRegRoot root, const std::string& key, const std::string& name, int32_t value)
{
    return Registry().CreateKey(root, key) && Registry().WriteInteger(root, key, name, value);
}

bool DeleteRegKey(TRegRoot root, const std::string& key)
{
    TRegistryStore& registry = Registry();
    // An absent key gives false without touching anything.
    if (!registry.KeyExists(root, key))
        return false;
    // A key with subkeys cannot be deleted directly: each subkey goes first. One that cannot be
    // deleted stays, and then so does this key.
    for (const auto& subKey : registry.SubKeyNames(root, key))
        (void)DeleteRegKey(root, key + "\\" + subKey);
    return registry.DeleteKey(root, key);
}

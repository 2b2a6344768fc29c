/*
 * Stores a registry-like tree of keys and typed values, with one text file per root named after
 * the root plus ".reg" inside a folder. Each public call loads the whole root file under an
 * advisory lock file and works on a TRootData built by Parse. Changes are then written back
 * through Serialise, to a temporary file that is renamed over the old one. Modify and Inspect wrap
 * this load, act and save cycle; m_mutex guards m_folder and also serialises these calls within
 * the process. Key paths are normalised and compared without regard to ASCII case, and each method
 * calls Folder() before taking m_mutex, because Folder() takes it too.
 */
#include "platform/registry_store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace
{

// A root file larger than this counts as unreadable: Modify then refuses to change it and Inspect
// treats the root as empty.
constexpr size_t kMaxStoreSize = 64 * 1024 * 1024;

// One value of a key; an empty name is the key's default value, written as "@". Integer values use
// `number` and the two string types use `text`.
struct TRegValue {
    std::string name;
    TRegValueType type = TRegValueType::String;
    std::string text;
    int32_t number = 0;
};

// Parse and SetValue keep value names unique within a key, case-insensitively; values stay in file
// order.
struct TRegKey {
    std::string path; // relative to the root, names joined by '\', "" is the root
    std::vector<TRegValue> values;
};

// Only 'A' to 'Z' change, so the bytes of multi-byte characters are compared unchanged.
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NamesEqual(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

bool HasLineBreak(std::string_view s)
{
    // The explicit length 3 makes the view include the NUL byte, which a plain literal would end
    // at. Used to refuse key paths and value names holding CR, LF or NUL.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "\A\\B\" -> "A\B": empty names between separators are dropped.
std::string NormaliseKey(std::string_view key)
{
    std::string result;
    size_t i = 0;
    while (i < key.size()) {
        size_t next = key.find('\\', i);
        if (next == std::string_view::npos)
            next = key.size();
        if (next > i) {
            if (!result.empty())
                result += '\\';
            result.append(key.substr(i, next - i));
        }
        // Steps over the separator; repeated separators give next == i, so nothing is appended for
        // them, e.g. "A\\\\B" gives "A\B".
        i = next + 1;
    }
    return result;
}

std::string ParentOf(const std::string& path)
{
    // "A\B\C" gives "A\B"; a top-level key "A" gives "", the root.
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The keys of one root, in file order. Every parent of a listed key is listed too.
class TRootData
{
public:
    // Pointers and references from Find or Ensure stay valid only until the next key is added,
    // since push_back may reallocate.
    std::vector<TRegKey> Keys;

    // Linear scan that returns the first key whose path matches without regard to case.
    TRegKey* Find(std::string_view path)
    {
        for (auto& key : Keys)
            if (NamesEqual(key.path, path))
                return &key;
        return nullptr;
    }

    // Creates missing parents first, so a parent always comes before its children. For example,
    // Ensure("A\B") on an empty root adds "", "A" and "A\B" in that order.
    TRegKey& Ensure(const std::string& path)
    {
        if (TRegKey* key = Find(path))
            return *key;
        if (!path.empty())
            Ensure(ParentOf(path));
        Keys.push_back(TRegKey{path, {}});
        return Keys.back();
    }

    bool HasSubKeys(const std::string& path) const
    {
        return std::any_of(Keys.begin(), Keys.end(),
                           [&](const TRegKey& key) { return IsBelow(key.path, path); });
    }

    // True for strict descendants at any depth. With path "A", "A\B" and "A\B\C" count but "AB"
    // and "A" do not; with the root "", every non-empty path counts.
    static bool IsBelow(std::string_view candidate, std::string_view path)
    {
        if (path.empty())
            return !candidate.empty();
        return candidate.size() > path.size() + 1 && candidate[path.size()] == '\\' &&
               NamesEqual(candidate.substr(0, path.size()), path);
    }
};

// Escapes backslash, double quote, LF and CR so any text fits on one line between quotes; every
// other byte is copied as it is.
std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text at the start of `s`; advances `s` past it.
bool Unquote(std::string_view& s, std::string& out)
{
    // On failure `s` is left where it was; text without a closing quote fails.
    if (s.empty() || s.front() != '"')
        return false;
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        // "\n" and "\r" become LF and CR; any other escaped character stands for itself, e.g. \"
        // gives a quote.
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return false;
}

std::string Serialise(TRegRoot root, const TRootData& data)
{
    // Parse skips this first line because it starts with ';'.
    std::string text = "; QuillMoth registry store\n";
    const std::string rootName = RegRootName(root);
    for (const auto& key : data.Keys) {
        // The root key is written only when it holds values; every other key is written even when
        // empty, so created keys persist.
        if (key.path.empty() && key.values.empty())
            continue;
        text += "\n[" + rootName + (key.path.empty() ? "" : "\\" + key.path) + "]\n";
        for (const auto& value : key.values) {
            text += value.name.empty() ? std::string("@") : Quote(value.name);
            text += '=';
            char hex[16];
            switch (value.type) {
            case TRegValueType::Integer:
                // Eight lowercase hex digits of the 32-bit pattern, e.g. -1 becomes
                // "dword:ffffffff"; hex has room for them and the NUL.
                std::snprintf(hex, sizeof(hex), "%08x", static_cast<uint32_t>(value.number));
                text += std::string("dword:") + hex;
                break;
            case TRegValueType::ExpandString:
                text += "str(2):" + Quote(value.text);
                break;
            default:
                text += Quote(value.text);
                break;
            }
            text += '\n';
        }
    }
    return text;
}

// Lines may end in LF or CR LF. Lines that do not parse are skipped rather than failing the load,
// and a value repeated in a key replaces the earlier one.
TRootData Parse(TRegRoot root, std::string_view text)
{
    TRootData data;
    data.Ensure("");
    const std::string rootName = RegRootName(root);
    TRegKey* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            current = nullptr;
            // The last ']' closes the header, so key names containing ']' survive.
            size_t close = line.rfind(']');
            if (close == std::string_view::npos || close < 1)
                continue;
            std::string_view full = line.substr(1, close - 1);
            // Headers of another root, or names merely starting with this root's name (no '\'
            // after it), leave `current` null, so their values are dropped. For CurrentUser,
            // "[HKEY_CURRENT_USER\Software\\X]" gives the path "Software\X".
            if (!NamesEqual(full.substr(0, rootName.size()), rootName) ||
                (full.size() > rootName.size() && full[rootName.size()] != '\\'))
                continue;
            std::string path = NormaliseKey(full.substr(rootName.size()));
            // A header seen twice maps to the same key, so the values of both sections merge.
            data.Ensure(path);
            current = data.Find(path); // after Ensure: pointers into Keys may have moved
            continue;
        }
        if (current == nullptr)
            continue;
        TRegValue value;
        std::string_view rest = line;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (!Unquote(rest, value.name)) {
            continue;
        }
        if (rest.empty() || rest.front() != '=')
            continue;
        rest.remove_prefix(1);
        if (rest.substr(0, 6) == "dword:") {
            rest.remove_prefix(6);
            uint32_t bits = 0;
            // The whole remainder must be hex and fit in 32 bits; a "0x" prefix, an empty field or
            // more than eight significant digits make the line be skipped.
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), bits, 16);
            if (ec != std::errc() || p != rest.data() + rest.size() || rest.empty())
                continue;
            value.type = TRegValueType::Integer;
            value.number = static_cast<int32_t>(bits);
        } else {
            if (rest.substr(0, 7) == "str(2):") {
                rest.remove_prefix(7);
                value.type = TRegValueType::ExpandString;
            }
            // Text after the closing quote makes the whole line invalid.
            if (!Unquote(rest, value.text) || !rest.empty())
                continue;
        }
        auto same =
            std::find_if(current->values.begin(), current->values.end(),
                         [&](const TRegValue& v) { return NamesEqual(v.name, value.name); });
        if (same != current->values.end())
            *same = std::move(value);
        else
            current->values.push_back(std::move(value));
    }
    return data;
}

bool ReadWhole(const std::string& path, std::string& data, bool& missing)
{
    // A missing file gives true with `missing` set and nothing read; any other open failure gives
    // false. The data is appended to, so callers pass an empty string.
    missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return missing;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file; a negative result other than EINTR is a read error.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > kMaxStoreSize) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

bool MakeFolders(const std::string& path)
{
    // Starting at 1 avoids calling mkdir on the empty prefix of an absolute path. Every prefix
    // ending before a '/' is created with mode 0700, and existing ones are accepted.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST is also reported when a plain file has the name, so the result is checked.
    return DirectoryExists(path);
}

bool WriteWhole(const std::string& path, const std::string& data)
{
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the target in one step.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, which stops the loop instead of spinning.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // fsync comes before rename so readers never see the new name without its content on disk.
    ok = ok && fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed and the target keeps its old content.
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// Holds the store's advisory lock file for the lifetime of the object: shared for reading,
// exclusive for changing. Without the lock file (no folder yet) reads go on unlocked.
class TStoreLock
{
public:
    TStoreLock(const std::string& folder, bool exclusive)
    {
        // Only writers create the folder; a reader in a missing folder gets no lock file and reads
        // the (missing) root file unlocked.
        if (exclusive && !MakeFolders(folder))
            return;
        // When the folder ends in '/', this names a file ".lock" inside it. O_CREAT lets readers
        // create it when the folder exists.
        m_fd = open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            // flock is retried only when interrupted by a signal.
            while (flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    ~TStoreLock()
    {
        if (m_fd >= 0)
            close(m_fd); // releases the lock
    }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

std::string RootFile(const std::string& folder, TRegRoot root)
{
    // The folder ends in a slash, giving e.g. ".../HKEY_CURRENT_USER.reg".
    return folder + RegRootName(root) + ".reg";
}

// Loads a root. False when its file exists but cannot be read: then it must not be rewritten.
bool LoadRoot(const std::string& folder, TRegRoot root, TRootData& data)
{
    std::string text;
    bool missing = false;
    if (!ReadWhole(RootFile(folder, root), text, missing))
        return false;
    // A missing file parses as empty text, giving a root with only the "" key.
    data = Parse(root, text);
    return true;
}

bool SaveRoot(const std::string& folder, TRegRoot root, const TRootData& data)
{
    return WriteWhole(RootFile(folder, root), Serialise(root, data));
}

} // namespace

const char* RegRootName(TRegRoot root)
{
    switch (root) {
    case TRegRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case TRegRoot::CurrentUser:
        return "HKEY_CURRENT_USER";
    case TRegRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    }
    // Reached only for values outside the listed enumerators.
    return "HKEY_CURRENT_USER";
}

TRegistryStore::TRegistryStore(std::string folder)
{
    SetFolder(std::move(folder));
}

void TRegistryStore::SetFolder(std::string folder)
{
    std::scoped_lock lock(m_mutex);
    // The default folder is applied in Folder() only when m_folder is empty.
    m_folder = WithTrailingSlash(std::move(folder));
}

std::string TRegistryStore::Folder() const
{
    std::scoped_lock lock(m_mutex);
    // Returns a copy, so callers can keep it after the lock is released.
    return m_folder.empty() ? XdgConfigHome() + "QuillMoth/registry/" : m_folder;
}

namespace
{

// Runs `change` on the loaded root under both locks and saves when it reports a change.
// Returns false when the root could not be read or saved, else what `change` returned.
template <typename Change> bool Modify(const std::string& folder, TRegRoot root, Change change)
{
    // The exclusive lock is taken before loading, so another process cannot change the file
    // between this read and the save.
    TStoreLock fileLock(folder, true);
    if (!fileLock.Held())
        return false;
    TRootData data;
    if (!LoadRoot(folder, root, data))
        return false;
    bool changed = false;
    bool result = change(data, changed);
    // The file is rewritten only when `change` set `changed`, and even when it returns false.
    if (changed && !SaveRoot(folder, root, data))
        return false;
    return result;
}

template <typename Query> auto Inspect(const std::string& folder, TRegRoot root, Query query)
{
    TStoreLock fileLock(folder, false);
    TRootData data;
    // An unreadable root is read as empty, so queries give their "absent" results.
    if (!LoadRoot(folder, root, data))
        data = TRootData{};
    // Guarantees the root key exists, so KeyExists(root, "") is true.
    data.Ensure("");
    return query(data);
}

} // namespace

bool TRegistryStore::CreateKey(TRegRoot root, std::string_view key)
{
    std::string path = NormaliseKey(key);
    if (HasLineBreak(path))
        return false;
    // Fast path under a shared lock; Modify checks again, since another process may create the key
    // in between.
    if (KeyExists(root, path))
        return true;
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Modify(folder, root, [&](TRootData& data, bool& changed) {
        if (data.Find(path) == nullptr) {
            // Also creates any missing parent keys.
            data.Ensure(path);
            changed = true;
        }
        return true;
    });
}

bool TRegistryStore::KeyExists(TRegRoot root, std::string_view key) const
{
    std::string path = NormaliseKey(key);
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Inspect(folder, root, [&](TRootData& data) { return data.Find(path) != nullptr; });
}

TRegValueType TRegistryStore::ValueType(TRegRoot root, std::string_view key,
                                        std::string_view name) const
{
    std::string path = NormaliseKey(key);
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Inspect(folder, root, [&](TRootData& data) {
        if (TRegKey* found = data.Find(path))
            for (const auto& value : found->values)
                if (NamesEqual(value.name, name))
                    return value.type;
        // None means the key or value is absent.
        return TRegValueType::None;
    });
}

bool TRegistryStore::ReadString(TRegRoot root, std::string_view key, std::string_view name,
                                std::string& value) const
{
    std::string path = NormaliseKey(key);
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Inspect(folder, root, [&](TRootData& data) {
        if (TRegKey* found = data.Find(path))
            for (const auto& v : found->values)
                if (NamesEqual(v.name, name) && v.type != TRegValueType::Integer) {
                    value = v.text;
                    return true;
                }
        return false;
    });
}

bool TRegistryStore::ReadInteger(TRegRoot root, std::string_view key, std::string_view name,
                                 int32_t& value) const
{
    std::string path = NormaliseKey(key);
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Inspect(folder, root, [&](TRootData& data) {
        if (TRegKey* found = data.Find(path))
            for (const auto& v : found->values)
                if (NamesEqual(v.name, name) && v.type == TRegValueType::Integer) {
                    value = v.number;
                    return true;
                }
        return false;
    });
}

namespace
{

bool SetValue(const std::string& folder, TRegRoot root, const std::string& path, TRegValue value)
{
    // Only the key path and name are checked; line breaks in the value text are escaped by Quote.
    if (HasLineBreak(path) || HasLineBreak(value.name))
        return false;
    return Modify(folder, root, [&](TRootData& data, bool& changed) {
        // Creates the key and any missing parents.
        TRegKey& key = data.Ensure(path);
        // The file is rewritten even when the new value equals the stored one.
        changed = true;
        for (auto& existing : key.values) {
            if (NamesEqual(existing.name, value.name)) {
                // The stored spelling of the name is kept: writing "Foo" over "foo" keeps "foo",
                // while the type and content are replaced.
                value.name = existing.name;
                existing = std::move(value);
                return true;
            }
        }
        key.values.push_back(std::move(value));
        return true;
    });
}

} // namespace

bool TRegistryStore::WriteString(TRegRoot root, std::string_view key, std::string_view name,
                                 std::string_view value, bool expandable)
{
    TRegValue v;
    v.name = name;
    v.type = expandable ? TRegValueType::ExpandString : TRegValueType::String;
    v.text = value;
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return SetValue(folder, root, NormaliseKey(key), std::move(v));
}

bool TRegistryStore::WriteInteger(TRegRoot root, std::string_view key, std::string_view name,
                                  int32_t value)
{
    TRegValue v;
    v.name = name;
    v.type = TRegValueType::Integer;
    v.number = value;
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return SetValue(folder, root, NormaliseKey(key), std::move(v));
}

bool TRegistryStore::DeleteValue(TRegRoot root, std::string_view key, std::string_view name)
{
    std::string path = NormaliseKey(key);
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Modify(folder, root, [&](TRootData& data, bool& changed) {
        TRegKey* found = data.Find(path);
        // A missing key or value returns false and leaves the file unchanged.
        if (found == nullptr)
            return false;
        auto& values = found->values;
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const TRegValue& v) { return NamesEqual(v.name, name); });
        if (it == values.end())
            return false;
        values.erase(it);
        changed = true;
        return true;
    });
}

bool TRegistryStore::DeleteKey(TRegRoot root, std::string_view key)
{
    std::string path = NormaliseKey(key);
    // The root key itself cannot be deleted.
    if (path.empty())
        return false;
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Modify(folder, root, [&](TRootData& data, bool& changed) {
        // Refuses keys that still have subkeys; DeleteKeyTree removes them too.
        if (data.Find(path) == nullptr || data.HasSubKeys(path))
            return false;
        std::erase_if(data.Keys, [&](const TRegKey& k) { return NamesEqual(k.path, path); });
        changed = true;
        return true;
    });
}

bool TRegistryStore::DeleteKeyTree(TRegRoot root, std::string_view key)
{
    std::string path = NormaliseKey(key);
    if (path.empty())
        return false;
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Modify(folder, root, [&](TRootData& data, bool& changed) {
        if (data.Find(path) == nullptr)
            return false;
        std::erase_if(data.Keys, [&](const TRegKey& k) {
            return NamesEqual(k.path, path) || TRootData::IsBelow(k.path, path);
        });
        changed = true;
        return true;
    });
}

std::vector<std::string> TRegistryStore::SubKeyNames(TRegRoot root, std::string_view key) const
{
    std::string path = NormaliseKey(key);
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Inspect(folder, root, [&](TRootData& data) {
        std::vector<std::string> names;
        if (data.Find(path) == nullptr)
            return names;
        // Skips "path\" so only the child's own name remains. With path "A" and keys "A\B" and
        // "A\B\C", only "B" is listed, in file order and stored case.
        size_t skip = path.empty() ? 0 : path.size() + 1;
        for (const auto& k : data.Keys) {
            if (TRootData::IsBelow(k.path, path) && k.path.find('\\', skip) == std::string::npos)
                names.push_back(k.path.substr(skip));
        }
        return names;
    });
}

std::vector<std::string> TRegistryStore::ValueNames(TRegRoot root, std::string_view key) const
{
    std::string path = NormaliseKey(key);
    std::string folder = Folder();
    std::scoped_lock lock(m_mutex);
    return Inspect(folder, root, [&](TRootData& data) {
        std::vector<std::string> names;
        if (TRegKey* found = data.Find(path))
            for (const auto& v : found->values)
                names.push_back(v.name);
        return names;
    });
}

TRegistryStore& Registry()
{
    // Built on the first call; C++ runs this initialisation once even when threads race to it.
    static TRegistryStore store;
    return store;
}

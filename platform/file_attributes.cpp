/*
 * Keeps the hidden and system marks of files and folders in one extended attribute, and reads and
 * sets modification times to the millisecond. The attribute holds either hex text or a
 * little-endian binary structure placed after that text. Reads go through ReadDosAttrib, which
 * accepts both forms. WriteDosAttrib patches only the attribute word of a binary form whose text
 * is empty, and otherwise replaces the whole value with hex text. GetFileAttributesOf adds the
 * directory bit from stat and the hidden bit for dot-names to what is stored, and the directory
 * bit itself is never stored. ChangeMark reads the stored word, sets or clears the given mark and
 * writes it back, so other marks are kept.
 */
#include "platform/file_attributes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace
{

// Extended attribute that holds the marks, in either form described at BinaryAttribOffset.
constexpr const char* kDosAttribName = "user.DOSATTRIB";
// Valid-fields flag of the binary form: the attribute word is present.
constexpr uint32_t kDosInfoAttribValid = 0x1;

// Assembles four bytes lowest first: bytes 01 02 00 00 give 0x201.
uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Samba keeps the attribute as a NUL-terminated hex text ("0x22"), in newer versions followed by
// a little-endian structure: version (2-byte aligned), the version again, then (4-byte aligned)
// for versions 3 to 5 a valid-fields word and the attribute word. Returns the offset of that
// attribute word, or 0 when the blob is not such a structure.
size_t BinaryAttribOffset(const unsigned char* blob, size_t size)
{
    size_t text = 0;
    while (text < size && blob[text] != 0)
        ++text;
    // Skips the text and its NUL, then rounds up to an even offset: text "0x22" (4 bytes) gives
    // (4+1+1)&~1 = 6, and an empty text gives (0+2)&~1 = 2.
    size_t offset = (text + 1 + 1) & ~size_t{1};
    if (offset + 4 > size)
        return 0;
    unsigned version = blob[offset] | blob[offset + 1] << 8;
    unsigned level = blob[offset + 2] | blob[offset + 3] << 8;
    // Both copies of the version must agree and lie in 3..5; anything else counts as not a
    // structure.
    if (version != level || version < 3 || version > 5)
        return 0;
    // Aligns to 4 after the two version fields: offset 2 gives (2+4+3)&~3 = 8. The valid-fields
    // word sits there with the attribute word after it, so both must fit, and the returned offset
    // skips the valid-fields word.
    offset = (offset + 4 + 3) & ~size_t{3};
    return offset + 8 <= size ? offset + 4 : 0;
}

uint32_t ReadDosAttrib(const std::string& path)
{
    unsigned char blob[512];
    // A value longer than the 512-byte buffer makes getxattr fail, and that reads as no marks,
    // just like a missing attribute.
    ssize_t n = getxattr(path.c_str(), kDosAttribName, blob, sizeof(blob));
    if (n <= 0)
        return 0;
    size_t size = static_cast<size_t>(n);
    // Hex text form: up to 15 characters after "0x" are copied into a NUL-terminated buffer and
    // parsed with sscanf; text that does not parse gives 0.
    if (size >= 3 && blob[0] == '0' && (blob[1] == 'x' || blob[1] == 'X')) {
        char text[16] = {};
        size_t len = 0;
        while (2 + len < size && len < sizeof(text) - 1 && blob[2 + len] != 0) {
            text[len] = static_cast<char>(blob[2 + len]);
            ++len;
        }
        unsigned value = 0;
        if (std::sscanf(text, "%x", &value) == 1)
            return value;
        return 0;
    }
    // Binary form: the attribute word counts only when the valid-fields word just before it has
    // its flag set.
    size_t offset = BinaryAttribOffset(blob, size);
    if (offset != 0 && (ReadLe32(blob + offset - 4) & kDosInfoAttribValid) != 0)
        return ReadLe32(blob + offset);
    return 0;
}

bool WriteDosAttrib(const std::string& path, uint32_t attributes)
{
    unsigned char blob[512];
    ssize_t n = getxattr(path.c_str(), kDosAttribName, blob, sizeof(blob));
    // A binary form without hex text keeps its other fields (creation time): only the
    // attribute word changes.
    if (n > 0 && blob[0] == 0) {
        size_t size = static_cast<size_t>(n);
        size_t offset = BinaryAttribOffset(blob, size);
        if (offset != 0) {
            WriteLe32(blob + offset - 4, ReadLe32(blob + offset - 4) | kDosInfoAttribValid);
            WriteLe32(blob + offset, attributes);
            return setxattr(path.c_str(), kDosAttribName, blob, size, 0) == 0;
        }
    }
    // Every other case, including no attribute yet and hex text followed by a binary structure,
    // writes the whole value as hex text plus its NUL. This replaces any binary part; "0x" and at
    // most eight hex digits fit the 16-byte buffer.
    char text[16];
    int len = std::snprintf(text, sizeof(text), "0x%x", attributes);
    return setxattr(path.c_str(), kDosAttribName, text, static_cast<size_t>(len) + 1, 0) == 0;
}

bool IsDotName(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    // Takes the last component after stripping trailing slashes: "/a/.cache/" gives ".cache",
    // which is hidden. "." and ".." are not hidden, and "/" yields an empty name.
    size_t start = path.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string name = path.substr(start, end - start);
    return name.size() > 1 && name[0] == '.' && name != "..";
}

bool ChangeMark(const std::string& path, uint32_t mark, bool on)
{
    struct stat st {
    };
    // A missing path fails before the attribute is touched; an unreadable stored value starts from
    // 0.
    if (stat(path.c_str(), &st) != 0)
        return false;
    uint32_t stored = ReadDosAttrib(path);
    return WriteDosAttrib(path, on ? (stored | mark) : (stored & ~mark));
}

} // namespace

uint32_t GetFileAttributesOf(const std::string& path)
{
    struct stat st {
    };
    // 0xFFFFFFFF is the not-found value that IsFileHidden and IsFileSystem compare against.
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return 0xFFFFFFFFu;
    // A stored directory bit is dropped, so the bit reflects only what stat reports.
    uint32_t attributes = ReadDosAttrib(path) & ~kFileAttrDirectory;
    if (S_ISDIR(st.st_mode))
        attributes |= kFileAttrDirectory;
    if (IsDotName(path))
        attributes |= kFileAttrHidden;
    return attributes;
}

bool SetFileAttributesOf(const std::string& path, uint32_t attributes)
{
    struct stat st {
    };
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return false;
    return WriteDosAttrib(path, attributes & ~kFileAttrDirectory);
}

bool SetFileHidden(const std::string& path, bool on)
{
    return ChangeMark(path, kFileAttrHidden, on);
}

bool SetFileSystem(const std::string& path, bool on)
{
    return ChangeMark(path, kFileAttrSystem, on);
}

bool IsFileHidden(const std::string& path)
{
    uint32_t a = GetFileAttributesOf(path);
    return a != 0xFFFFFFFFu && (a & kFileAttrHidden) != 0;
}

bool IsFileSystem(const std::string& path)
{
    uint32_t a = GetFileAttributesOf(path);
    return a != 0xFFFFFFFFu && (a & kFileAttrSystem) != 0;
}

bool GetFileModifiedTime(const std::string& path, TDateTime& value)
{
    struct stat st {
    };
    if (stat(path.c_str(), &st) != 0)
        return false;
    // Nanoseconds are cut to whole milliseconds and added as a fraction of a day: 250 ms adds
    // 250/86400000.
    value = TimeToDateTime(st.st_mtim.tv_sec) +
            static_cast<double>(st.st_mtim.tv_nsec / 1000000) / 86400000.0;
    return true;
}

bool SetFileModifiedTime(const std::string& path, TDateTime value)
{
    TDateTimeParts parts = DecodeDateTime(value);
    std::time_t whole = DateTimeToTime(value);
    // Worked example: 12:00:00.700 decodes to Millisecond 700, while the whole seconds come out as
    // 12:00:01. After the step back, the time set is 12:00:00 plus 700000000 ns.
    if (parts.Millisecond >= 500)
        --whole; // DateTimeToTime rounded up; the milliseconds go into tv_nsec instead
    struct timespec times[2]{};
    // Index 0 is the access time, left unchanged by UTIME_OMIT; index 1 is the modification time.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = whole;
    times[1].tv_nsec = static_cast<long>(parts.Millisecond) * 1000000L;
    // Flag 0 follows a symbolic link, so the link target's time changes.
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

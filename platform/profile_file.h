#pragma once

#include <string>
#include <string_view>
#include <vector>

// Private-profile (INI) files with the semantics of the Windows profile functions, so that the
// files stay readable and writable by both sides:
// - "[section]" lines open sections; "key=value" lines are entries; lines starting with ';' are
//   comments; anything else is kept but never matched.
// - Section and key names compare without regard to ASCII letter case; the first matching
//   section and the first matching key in it are the ones read and written.
// - Names and values are trimmed of blanks and tabs on reading; a value enclosed in a matching
//   pair of double or single quotes loses them; at most kProfileValueLimit bytes of a value are
//   returned (cut on a character boundary).
// - Writing a key replaces its line where it stands and keeps every other line and its order; a
//   new key goes after the last entry of its section; a new section goes to the end of the file.
// - On disk the text is code page 936 (GB18030, the superset of GBK); the interface takes and returns UTF-8. Multi-byte
//   characters are never split or case-folded.
// - A key or value that cannot be stored on one line (a line break in it, a key that is empty,
//   holds '=' or starts with '[' or ';', a section name with ']') is refused and the profile is
//   left unchanged.

inline constexpr size_t kProfileValueLimit = 2047;

// Who may read a file that is written.
enum class TProfileAccess {
    Shared,  // new files 0644; a replaced file keeps its mode
    Private, // always 0600: the file may hold passwords
};

// A profile held in memory: Load, any reads and writes, Save. Not thread-safe by itself.
class TProfileFile
{
public:
    // Replaces the content with the file at `path`. A missing file gives an empty profile and
    // true; a file that exists but cannot be read (no rights, a folder, larger than 16 MiB)
    // gives an empty profile and false.
    [[nodiscard]] bool Load(const std::string& path);
    // Writes the whole profile to `path` (a symbolic link is followed) through a temporary file
    // in the same folder that is flushed to disk and renamed over it, so a reader sees either the
    // old or the new file. Returns false, with a reason in `error` when given, if the file could
    // not be written; the old file is then untouched and no temporary file is left.
    [[nodiscard]] bool Save(const std::string& path, TProfileAccess access,
                            std::string* error = nullptr) const;
    // The bytes Save would write (code page 936 text, lines ended as in the loaded file, else CR LF).
    [[nodiscard]] std::string Text() const;
    void Clear();

    // The value, or `defaultValue` (with trailing blanks removed) when the section or key is
    // absent. A key present with an empty value gives an empty string, not the default.
    [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                         std::string_view defaultValue) const;
    // A signed 32-bit decimal integer; a value of more than two characters starting with "0x"
    // or "0X" is hexadecimal (up to 8 digits, taken as the 32-bit pattern). Absent, empty,
    // malformed or out-of-range values give `defaultValue`.
    [[nodiscard]] int ReadInteger(std::string_view section, std::string_view key,
                                  int defaultValue) const;
    // ReadInteger(section, key, defaultValue ? 1 : 0) != 0.
    [[nodiscard]] bool ReadBool(std::string_view section, std::string_view key,
                                bool defaultValue) const;
    // A finite decimal floating-point number ("1234.5", "1E20"); anything else gives the default.
    [[nodiscard]] double ReadFloat(std::string_view section, std::string_view key,
                                   double defaultValue) const;

    // Sets the key's value as described above. False when the name or value was refused.
    [[nodiscard]] bool WriteString(std::string_view section, std::string_view key,
                                   std::string_view value);
    [[nodiscard]] bool WriteInteger(std::string_view section, std::string_view key, int value);
    // Writes "1" or "0".
    [[nodiscard]] bool WriteBool(std::string_view section, std::string_view key, bool value);
    // Up to 15 significant digits in general notation: "0", "1234567890123", "1.5", "1E20".
    [[nodiscard]] bool WriteFloat(std::string_view section, std::string_view key, double value);

    [[nodiscard]] bool SectionExists(std::string_view section) const;
    [[nodiscard]] bool KeyExists(std::string_view section, std::string_view key) const;
    // Names of all sections, in file order (a repeated section is listed once).
    [[nodiscard]] std::vector<std::string> SectionNames() const;
    // Names of the keys of the first matching section, in file order.
    [[nodiscard]] std::vector<std::string> SectionKeys(std::string_view section) const;
    // Remove the key's line, or the section's header and every line up to the next section
    // (of every section of that name). True when something was removed.
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

private:
    std::vector<std::string> m_lines; // code page 936, without line ends
    std::string m_newline = "\r\n";
};

// One-call forms on a file, like the platform's private-profile functions: each reads the file,
// and each write rewrites it at once (as TProfileFile::Save). Calls in this process are
// serialised. A write creates a missing file, but refuses (false) when the existing file cannot
// be read, so an unreadable file is never replaced by a nearly empty one.
[[nodiscard]] std::string ReadProfileString(const std::string& file, std::string_view section,
                                            std::string_view key, std::string_view defaultValue);
[[nodiscard]] int ReadProfileInteger(const std::string& file, std::string_view section,
                                     std::string_view key, int defaultValue);
[[nodiscard]] std::vector<std::string> ReadProfileSections(const std::string& file);
[[nodiscard]] std::vector<std::string> ReadProfileKeys(const std::string& file,
                                                       std::string_view section);
[[nodiscard]] bool WriteProfileString(const std::string& file, std::string_view section,
                                      std::string_view key, std::string_view value,
                                      TProfileAccess access = TProfileAccess::Shared);
// True when the file no longer holds the key (or section) afterwards.
[[nodiscard]] bool DeleteProfileKey(const std::string& file, std::string_view section,
                                    std::string_view key);
[[nodiscard]] bool DeleteProfileSection(const std::string& file, std::string_view section);

// The lines of a text, without their line ends ("\n" or "\r\n"); a last line without an end
// counts, an empty text has none.
[[nodiscard]] std::vector<std::string> SplitTextLines(std::string_view text);

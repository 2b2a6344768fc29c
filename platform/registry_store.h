#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The registry as the program uses it: three roots, keys with subkeys, string and 32-bit integer
// values and a default value (the empty name). There is no registry on this platform, so the
// keys live in one text file per root ("HKEY_LOCAL_MACHINE.reg", ...) in the store's folder,
// written in the registry export format:
//
//     [HKEY_LOCAL_MACHINE\SOFTWARE\QuillMoth]
//     @="default value"
//     "EnableCatch"="No"
//     "Contexts"=dword:00000022
//     "Path"=str(2):"expandable string"
//
// Key paths are written with '\' between names; leading and trailing '\' are ignored, so
// "\SOFTWARE\QuillMoth\" and "SOFTWARE\QuillMoth" are the same key. Key and value names compare
// without regard to ASCII letter case and keep the spelling they were created with. The empty
// path is the root itself, which always exists and cannot be deleted.
//
// Thread-safe; every call reads the file afresh and every change rewrites it through a temporary
// file renamed into place under an advisory lock, so several processes may share the store.
// Nothing throws: failures (no rights, a damaged file line, which is skipped) show in results.

enum class TRegRoot { LocalMachine, CurrentUser, ClassesRoot };

enum class TRegValueType { None, String, ExpandString, Integer };

class TRegistryStore
{
public:
    // A store in `folder`; empty means the per-user default, XDG config home +
    // "QuillMoth/registry/".
    explicit TRegistryStore(std::string folder = {});

    // Points the store at another folder (tests); empty returns to the default.
    void SetFolder(std::string folder);
    [[nodiscard]] std::string Folder() const;

    // Opens the key, creating it and its missing parents. True when the key exists afterwards.
    [[nodiscard]] bool CreateKey(TRegRoot root, std::string_view key);
    [[nodiscard]] bool KeyExists(TRegRoot root, std::string_view key) const;

    // None when the key or value does not exist.
    [[nodiscard]] TRegValueType ValueType(TRegRoot root, std::string_view key,
                                          std::string_view name) const;
    // A string or expandable-string value (not expanded). False, `value` untouched, when the key
    // or value is absent or holds an integer.
    [[nodiscard]] bool ReadString(TRegRoot root, std::string_view key, std::string_view name,
                                  std::string& value) const;
    // An integer value. False, `value` untouched, when absent or a string.
    [[nodiscard]] bool ReadInteger(TRegRoot root, std::string_view key, std::string_view name,
                                   int32_t& value) const;

    // Set a value, creating the key (and its parents) when missing. False when the store could
    // not be written or a name holds a line break.
    [[nodiscard]] bool WriteString(TRegRoot root, std::string_view key, std::string_view name,
                                   std::string_view value, bool expandable = false);
    [[nodiscard]] bool WriteInteger(TRegRoot root, std::string_view key, std::string_view name,
                                    int32_t value);
    // True when the value existed and was removed.
    [[nodiscard]] bool DeleteValue(TRegRoot root, std::string_view key, std::string_view name);
    // Deletes a key that has no subkeys (as the registry does); false when it is absent, has
    // subkeys, is the root, or the store could not be written.
    [[nodiscard]] bool DeleteKey(TRegRoot root, std::string_view key);
    // Deletes the key with all its subkeys; false when it is absent or is the root.
    [[nodiscard]] bool DeleteKeyTree(TRegRoot root, std::string_view key);

    // Names of the direct subkeys, and of the values ("" for the default value), in the order
    // they were created. Empty when the key does not exist.
    [[nodiscard]] std::vector<std::string> SubKeyNames(TRegRoot root, std::string_view key) const;
    [[nodiscard]] std::vector<std::string> ValueNames(TRegRoot root, std::string_view key) const;

private:
    mutable std::mutex m_mutex; // guards m_folder and serialises file access in this process
    std::string m_folder;
};

// The process-wide store every layer uses.
[[nodiscard]] TRegistryStore& Registry();
// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER" or "HKEY_CLASSES_ROOT".
[[nodiscard]] const char* RegRootName(TRegRoot root);

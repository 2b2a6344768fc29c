#pragma once

// Browser capture settings: the registry values FilterExt and EnableCatch under
// HKEY_LOCAL_MACHINE "\SOFTWARE\QuillMoth\" (shared with the browser add-on library) and the
// registry entries that make the browsers load that library. Registry keys that cannot be
// opened or created are skipped silently. User-interface thread only (they change Config).

inline constexpr const char* kCatchSettingsKey = "\\SOFTWARE\\QuillMoth\\";
inline constexpr const char* kDefaultFilterExt = ".ZIP .EXE .BIN .GZ .Z .TAR .ARJ .LZH .MP3";
// The add-on library's class for the Netscape protocol entries, and its browser helper object.
inline constexpr const char* kNetscapeCatchClass = "NetSnare.NSCatch";
inline constexpr const char* kNetscapeProtocolsKey =
    "\\Software\\Netscape\\Netscape Navigator\\Automation Protocols\\";
inline constexpr const char* kBrowserHelperObjectsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\explorer\\Browser Helper Objects\\";
inline constexpr const char* kBrowserHelperObjectGuid = "{5B0E3C41-7A2D-4F6B-9C18-2E4D6A8F0B37}";

// Opens (creating) the key; on failure returns with nothing read. Otherwise Config.FilterExt :=
// the stored list (kDefaultFilterExt when empty or absent), Config.EnableCatch := whether
// EnableCatch is exactly "Yes", and when that is on the hooks are registered again.
void LoadCatchSettings();
// Opens (creating) the key; on failure does nothing. Otherwise writes FilterExt and EnableCatch
// ("Yes" or "No") and calls RegisterBrowserHooks(Config.EnableCatch).
void SaveCatchSettings();
// on: writes the values "http", "ftp" and "file" = "NetSnare.NSCatch" under the Netscape key of
// HKEY_CURRENT_USER and creates the helper-object key under HKEY_LOCAL_MACHINE. off: deletes
// those three values and the helper-object key.
void RegisterBrowserHooks(bool on);

/*
 * Loads and saves the browser-capture settings that live in the registry instead of Config.ini,
 * and adds or removes the registry entries that hook the browsers. Load and Save both create the
 * settings key first and return at once when that fails. Load registers the hooks only when
 * capture is on; Save registers or unregisters them to match EnableCatch.
 */
#include "settings/catch_settings.h"

#include <string>

#include "settings/config.h"
#include "platform/registry_store.h"

namespace
{

const char* const kProtocols[] = {"http", "ftp", "file"};

// The store ignores leading and trailing '\', so the trailing one here does not change which key
// is meant.
std::string HelperObjectKey()
{
    return std::string(kBrowserHelperObjectsKey) + kBrowserHelperObjectGuid + "\\";
}

} // namespace

void LoadCatchSettings()
{
    TRegistryStore& registry = Registry();
    if (!registry.CreateKey(TRegRoot::LocalMachine, kCatchSettingsKey))
        return;
    std::string filter;
    // A missing value and an empty one both fall back to the default list, so FilterExt is never
    // left empty.
    if (!registry.ReadString(TRegRoot::LocalMachine, kCatchSettingsKey, "FilterExt", filter) ||
        filter.empty())
        filter = kDefaultFilterExt;
    Config.FilterExt = filter;
    std::string enable;
    Config.EnableCatch =
        registry.ReadString(TRegRoot::LocalMachine, kCatchSettingsKey, "EnableCatch", enable) &&
        enable == "Yes";
    if (Config.EnableCatch)
        RegisterBrowserHooks(true);
}

void SaveCatchSettings()
{
    TRegistryStore& registry = Registry();
    if (!registry.CreateKey(TRegRoot::LocalMachine, kCatchSettingsKey))
        return;
    (void)registry.WriteString(TRegRoot::LocalMachine, kCatchSettingsKey, "FilterExt",
                               Config.FilterExt);
    (void)registry.WriteString(TRegRoot::LocalMachine, kCatchSettingsKey, "EnableCatch",
                               Config.EnableCatch ? "Yes" : "No");
    RegisterBrowserHooks(Config.EnableCatch);
}

void RegisterBrowserHooks(bool on)
{
    TRegistryStore& registry = Registry();
    if (on) {
        if (registry.CreateKey(TRegRoot::CurrentUser, kNetscapeProtocolsKey)) {
            for (const char* protocol : kProtocols)
                (void)registry.WriteString(TRegRoot::CurrentUser, kNetscapeProtocolsKey, protocol,
                                           kNetscapeCatchClass);
        }
        (void)registry.CreateKey(TRegRoot::LocalMachine, HelperObjectKey());
    } else {
        // An entry that is already absent only makes DeleteValue return false, and results are
        // ignored, so each entry is still tried.
        for (const char* protocol : kProtocols)
            (void)registry.DeleteValue(TRegRoot::CurrentUser, kNetscapeProtocolsKey, protocol);
        (void)registry.DeleteKey(TRegRoot::LocalMachine, HelperObjectKey());
    }
}

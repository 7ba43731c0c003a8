// Google's hosts from the installation's settings.
#include "connectors/google/google_hosts.h"

#include "platform/settings.h"

namespace qp::google {

namespace {

// Pairs the name of a setting with the host used when that setting is absent.
struct HostSetting {
    const char *name;
    const char *defaultHost;
};

// Apis and Drive share a default host but have separate settings, so one can be redirected without
// the other. The return after the switch covers a value outside the enumeration.
HostSetting settingOf(GoogleHost role) {
    switch (role) {
    case GoogleHost::Accounts: return {"GoogleAccountsHost", "accounts.google.com"};
    case GoogleHost::Apis: return {"GoogleApisHost", "www.googleapis.com"};
    case GoogleHost::Gmail: return {"GoogleGmailHost", "gmail.googleapis.com"};
    case GoogleHost::People: return {"GooglePeopleHost", "people.googleapis.com"};
    case GoogleHost::Tasks: return {"GoogleTasksHost", "tasks.googleapis.com"};
    case GoogleHost::Vault: return {"GoogleVaultHost", "vault.googleapis.com"};
    case GoogleHost::Storage: return {"GoogleStorageHost", "storage.googleapis.com"};
    case GoogleHost::Admin: return {"GoogleAdminHost", "admin.googleapis.com"};
    case GoogleHost::Groups: return {"GoogleGroupsHost", "groupsmigration.googleapis.com"};
    case GoogleHost::Drive: return {"GoogleDriveHost", "www.googleapis.com"};
    case GoogleHost::DriveWeb: return {"GoogleDriveWebHost", "drive.google.com"};
    }
    return {"GoogleApisHost", "www.googleapis.com"};
}

} // namespace

// Looks the setting up on every call; GoogleHosts is the variant that remembers the result.
std::string googleHost(GoogleHost role) {
    const HostSetting setting = settingOf(role);
    return platform::settings().get(setting.name, setting.defaultHost);
}

std::string googleUrl(GoogleHost role, std::string_view path) {
    return "https://" + googleHost(role) + "/" + std::string(path);
}

// The role's value is the array index, so DriveWeb, which sizes the array, must remain the last
// enumerator. The returned reference is valid until clear().
const std::string &GoogleHosts::host(GoogleHost role) {
    std::optional<std::string> &kept = hosts_[static_cast<std::size_t>(role)];
    if (!kept)
        kept = googleHost(role);
    return *kept;
}

std::string GoogleHosts::url(GoogleHost role, std::string_view path) {
    return "https://" + host(role) + "/" + std::string(path);
}

std::string googleApiKey() { return platform::settings().get("GoogleApiKey", ""); }

} // namespace qp::google

// Google's hosts by the role they play for the connector, each an
// installation setting (docs/formats/settings.md) whose default is
// Google's own host, so that tests can point a role at a fake on
// 127.0.0.1 ("127.0.0.1:<port>").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp::google {

enum class GoogleHost {
    Accounts, // OAuth 2.0 (GoogleAccountsHost)
    Apis,     // Gmail labels, messages and uploads, Calendar, Tasks, OAuth token and user information (GoogleApisHost)
    Gmail,    // the Gmail API: profile, filters, label deletion (GoogleGmailHost)
    People,   // People API v1 (GooglePeopleHost)
    Tasks,    // the Tasks API host (GoogleTasksHost)
    Vault,    // Vault API v1 (GoogleVaultHost)
    Storage,  // Cloud Storage JSON API: export downloads (GoogleStorageHost)
    Admin,    // Admin SDK Directory v1 (GoogleAdminHost)
    Groups,   // the Groups migration upload (GoogleGroupsHost)
    Drive,    // Drive v2 and v3 and Drive uploads (GoogleDriveHost)
    DriveWeb, // links to Drive files (GoogleDriveWebHost)
};

// The host of a role ("name" or "name:port").
std::string googleHost(GoogleHost role);

// "https://<host>/" + path.
std::string googleUrl(GoogleHost role, std::string_view path);

// The hosts one transport has asked for: each read from the settings the
// first time that transport wants it, then kept until it closes (the
// settings file is read whole on every look-up, and a job asks for its
// pages by the hundred).
class GoogleHosts {
public:
    const std::string &host(GoogleHost role);
    // "https://<host>/" + path.
    std::string url(GoogleHost role, std::string_view path);
    // Forgets every host: the next look-up reads the settings again.
    void clear() { hosts_ = {}; }

private:
    std::array<std::optional<std::string>, static_cast<std::size_t>(GoogleHost::DriveWeb) + 1> hosts_;
};

// The API key of the installation's Google project (GoogleApiKey): none
// is built in, so the default is empty.
std::string googleApiKey();

} // namespace qp::google

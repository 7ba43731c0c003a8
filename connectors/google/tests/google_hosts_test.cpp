// Google's hosts by role: Google's own by default, each a setting that a
// test or an installation can point elsewhere; and the API key, none built in.
#include "connectors/google/google_hosts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/settings.h"

namespace qp::google {
namespace {

// Checks how each host role becomes a URL: from its default, from its setting, and from a
// GoogleHosts object that keeps what it read. Each table row runs through both parameterized
// tests, with the fixture's in-memory settings installed for the whole process while a test runs.
// The API key test installs settings of its own.
struct HostCase {
    const char *name;
    GoogleHost role;
    const char *setting;
    const char *defaultHost;
};

void PrintTo(const HostCase &c, std::ostream *out) { *out << c.name; }

// Apis and Drive share a default host but have separate settings, so one can be moved without the
// other.
const HostCase kHostCases[] = {
    {"Accounts", GoogleHost::Accounts, "GoogleAccountsHost", "accounts.google.com"},
    {"Apis", GoogleHost::Apis, "GoogleApisHost", "www.googleapis.com"},
    {"Gmail", GoogleHost::Gmail, "GoogleGmailHost", "gmail.googleapis.com"},
    {"People", GoogleHost::People, "GooglePeopleHost", "people.googleapis.com"},
    {"Tasks", GoogleHost::Tasks, "GoogleTasksHost", "tasks.googleapis.com"},
    {"Vault", GoogleHost::Vault, "GoogleVaultHost", "vault.googleapis.com"},
    {"Storage", GoogleHost::Storage, "GoogleStorageHost", "storage.googleapis.com"},
    {"Admin", GoogleHost::Admin, "GoogleAdminHost", "admin.googleapis.com"},
    {"Groups", GoogleHost::Groups, "GoogleGroupsHost", "groupsmigration.googleapis.com"},
    {"Drive", GoogleHost::Drive, "GoogleDriveHost", "www.googleapis.com"},
    {"DriveWeb", GoogleHost::DriveWeb, "GoogleDriveWebHost", "drive.google.com"},
};

class GoogleHostTest : public ::testing::TestWithParam<HostCase> {
protected:
    void SetUp() override { platform::setSettings(&settings_); }
    // The process holds only a pointer to settings_, so it is taken back before the fixture is
    // destroyed.
    void TearDown() override { platform::setSettings(nullptr); }
    platform::MemorySettings settings_;
};

TEST_P(GoogleHostTest, DefaultsToGooglesHostAndFollowsItsSetting) {
    const HostCase &c = GetParam();
    EXPECT_EQ(googleUrl(c.role, "x/y?z=1"), std::string("https://") + c.defaultHost + "/x/y?z=1");
    // The value may carry a port; the scheme stays https. The free function reads the setting on
    // every call.
    settings_.set(c.setting, "127.0.0.1:8443");
    EXPECT_EQ(googleUrl(c.role, "x"), "https://127.0.0.1:8443/x");
}

// The row's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Roles, GoogleHostTest, ::testing::ValuesIn(kHostCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(GoogleHostTest, KeptHostsAreReadOnceUntilCleared) {
    const HostCase &c = GetParam();
    GoogleHosts hosts;
    settings_.set(c.setting, "127.0.0.1:8443");
    EXPECT_EQ(hosts.url(c.role, "x"), "https://127.0.0.1:8443/x");
    settings_.set(c.setting, "127.0.0.1:9443");
    // The first port is still in use although the setting has changed; clear() makes the next call
    // read it again.
    EXPECT_EQ(hosts.host(c.role), "127.0.0.1:8443");
    hosts.clear();
    EXPECT_EQ(hosts.url(c.role, "x/y?z=1"), "https://127.0.0.1:9443/x/y?z=1");
}

TEST(GoogleApiKeyTest, NoneIsBuiltIn) {
    platform::MemorySettings settings;
    platform::setSettings(&settings);
    EXPECT_EQ(googleApiKey(), "");
    settings.set("GoogleApiKey", "AIza-installation-key");
    EXPECT_EQ(googleApiKey(), "AIza-installation-key");
    platform::setSettings(nullptr);
}

} // namespace
} // namespace qp::google

// WorkMail's regional hosts: Amazon's own by default, each replaced by its
// installation setting, the dialog's list in the regions' order.
#include <gtest/gtest.h>

#include "connectors/amz/request_signing.h"
#include "connectors/amz/workmail_hosts.h"
#include "platform/settings.h"

namespace qp::amz {
namespace {

TEST(WorkMailHostsTest, DefaultsAreAmazonsHostsInTheDialogsOrder) {
    // Empty settings make each lookup fall back to its default.
    platform::MemorySettings settings;
    platform::setSettings(&settings);
    EXPECT_EQ(workMailDialogHosts(),
              "ews.mail.us-east-1.awsapps.com\tews.mail.us-west-2.awsapps.com\tews.mail.eu-west-1.awsapps.com");
    for (const std::string_view region : kWorkMailRegions) {
        const std::string url = workMailServiceUrl(region);
        EXPECT_EQ(url, "https://workmail." + std::string(region) + ".amazonaws.com");
        EXPECT_EQ(serviceRegion(url), region) << "the signed call finds the region in the default URL";
    }
    // The registered settings object is local to the test, so it has to be unregistered before it
    // is destroyed; a failed EXPECT_EQ does not return early, so this line is still reached.
    platform::setSettings(nullptr);
}

TEST(WorkMailHostsTest, SettingsReplaceEachHostAndMayCarryAPort) {
    platform::MemorySettings settings;
    settings.set("WorkMailEwsHost.us-west-2", "127.0.0.1:8443");
    settings.set("WorkMailServiceUrl.eu-west-1", "https://workmail.eu-west-1.localhost:9443");
    platform::setSettings(&settings);
    EXPECT_EQ(workMailEwsHost("us-west-2"), "127.0.0.1:8443");
    EXPECT_EQ(workMailEwsHost("us-east-1"), "ews.mail.us-east-1.awsapps.com");
    // Replacing the us-west-2 host changes the middle entry alone; order and tabs stay.
    EXPECT_EQ(workMailDialogHosts(), "ews.mail.us-east-1.awsapps.com\t127.0.0.1:8443\tews.mail.eu-west-1.awsapps.com");
    EXPECT_EQ(workMailServiceUrl("eu-west-1"), "https://workmail.eu-west-1.localhost:9443");
    // The region is the host's second label, so the .localhost name still yields eu-west-1;
    // serviceHost keeps the port, :9443, which must not end up in the region.
    EXPECT_EQ(serviceRegion(workMailServiceUrl("eu-west-1")), "eu-west-1");
    EXPECT_EQ(serviceHost(workMailServiceUrl("eu-west-1")), "workmail.eu-west-1.localhost:9443");
    platform::setSettings(nullptr);
}

} // namespace
} // namespace qp::amz

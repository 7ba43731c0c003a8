// The fake identity platform refuses to start with users or drives whose
// members Microsoft Graph's description does not name, and starts with
// those it does.
#include <gtest/gtest.h>

#include <string>

#include "tests/servers/fake_identity_server.h"

namespace qp::test {
namespace {

struct IdentityConfigCase {
    const char *name;
    const char *config;
    const char *problem; // in why(), or "" when the server starts
};

void PrintTo(const IdentityConfigCase &c, std::ostream *os) { *os << c.name; }

class FakeIdentityConfigTest : public ::testing::TestWithParam<IdentityConfigCase> {};

TEST_P(FakeIdentityConfigTest, StartsOnlyWithGraphShapedUsersAndDrives) {
    QP_REQUIRE_FIXTURES();
    const IdentityConfigCase &c = GetParam();
    FakeIdentityServer server(c.config, "");
    if (!*c.problem) {
        EXPECT_TRUE(server.running()) << server.why();
        EXPECT_FALSE(server.host().empty());
        return;
    }
    EXPECT_FALSE(server.running());
    EXPECT_NE(server.why().find(c.problem), std::string::npos) << server.why();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeIdentityConfigTest,
    ::testing::Values(
        IdentityConfigCase{"GraphShaped",
                           R"({"users": [{"id": "1", "userPrincipalName": "a@b.example", "mail": "a@b.example",
                               "drive": {"id": "d1", "name": "OneDrive", "driveType": "business"}}],
                               "drives": [{"id": "d2", "driveType": "documentLibrary"}]})",
                           ""},
        IdentityConfigCase{"UnknownUserMember", R"({"users": [{"id": "1", "favouriteColour": "teal"}]})",
                           "favouriteColour"},
        IdentityConfigCase{"UnknownDriveMember", R"({"drives": [{"id": "d2", "libraryKind": "team"}]})",
                           "libraryKind"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::test

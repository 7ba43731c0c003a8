// Refresh tokens kept between runs: one value per account in the registry
// file (mode 0600), replaced by a new token, never by an empty or an
// overlong one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "connectors/ews/refresh_token_store.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

TEST(EwsRefreshTokens, KeepsOneTokenPerAccount) {
    test::TempDir data;
    test::ScopedEnv dataDir{"QP_DATA_DIR", data.path()};
    test::EngineJob job;
    EXPECT_EQ(storedRefreshToken("anna@contoso.example"), "");
    ASSERT_TRUE(storeRefreshToken("anna@contoso.example", "0.AX-first"));
    ASSERT_TRUE(storeRefreshToken("bert@contoso.example", "0.AX-bert"));
    ASSERT_TRUE(storeRefreshToken("anna@contoso.example", "0.AX-second"));
    EXPECT_EQ(storedRefreshToken("anna@contoso.example"), "0.AX-second");
    EXPECT_EQ(storedRefreshToken("bert@contoso.example"), "0.AX-bert");

    EXPECT_FALSE(storeRefreshToken("anna@contoso.example", ""));
    EXPECT_FALSE(storeRefreshToken("anna@contoso.example", std::string(5000, 'r')));
    EXPECT_EQ(storedRefreshToken("anna@contoso.example"), "0.AX-second");
    EXPECT_FALSE(job.logLineStarting("QP Warning: the refresh token of anna@contoso.example (5000 bytes)").empty());

    struct stat info {};
    ASSERT_EQ(::stat(data.file("registry.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

} // namespace
} // namespace qp::ews

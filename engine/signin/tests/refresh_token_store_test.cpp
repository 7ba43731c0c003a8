// Refresh tokens in the registry store: where they go, their two forms, and
// the machine's key for console jobs.
#include <gtest/gtest.h>

#include "engine/signin/refresh_token_store.h"
#include "engine/utilities/scramble.h"
#include "platform/registry_store.h"

namespace qp::engine {
namespace {

// Checks the refresh token store against an in-memory registry, so the machine's real registry is
// not touched. Tokens are written through the store and then read back both through it and
// straight from the registry, which shows the stored form as well as the round trip. The second
// test goes the other way and plants a machine-wide value for the store to read.
TEST(RefreshTokenStore, KeepsScrambledAndPlainTokensPerAccount) {
    platform::MemoryRegistryStore registry;
    RefreshTokenStore store(registry);
    // With true the trailing blanks, tabs and line ends are dropped; with false, as below, the
    // name stays as given.
    const std::string account = RefreshTokenStore::accountName("ann@example.org \t\r\n", true);
    EXPECT_EQ(account, "ann@example.org");
    EXPECT_EQ(RefreshTokenStore::accountName("ann@example.org ", false), "ann@example.org ");
    ASSERT_TRUE(store.write(account, "1//rt-ann", RefreshTokenForm::Scrambled).ok());
    ASSERT_TRUE(store.write("bob@contoso.example", "M.rt-bob", RefreshTokenForm::Plain).ok());

    std::optional<platform::RegistryValue> stored =
        registry.getValue("HKEY_CURRENT_USER\\Software\\Quorvane Corp.", "ANN@example.org");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text, scrambleText("1//rt-ann")) << "kept in the scrambled form, found in any case";
    EXPECT_EQ(store.read(account, RefreshTokenHive::CurrentUser, RefreshTokenForm::Scrambled), "1//rt-ann");
    EXPECT_EQ(store.read("bob@contoso.example", RefreshTokenHive::CurrentUser, RefreshTokenForm::Plain), "M.rt-bob");
    // An unknown account gives nullopt, not an empty token.
    EXPECT_EQ(store.read("carl@example.org", RefreshTokenHive::CurrentUser, RefreshTokenForm::Plain), std::nullopt);
    EXPECT_EQ(store.read(account, RefreshTokenHive::LocalMachine, RefreshTokenForm::Scrambled), std::nullopt)
        << "writes go to the current user only";
}

TEST(RefreshTokenStore, ConsoleJobsReadTheMachinesKey) {
    EXPECT_EQ(RefreshTokenStore::readHive(true, false), RefreshTokenHive::LocalMachine);
    EXPECT_EQ(RefreshTokenStore::readHive(true, true), RefreshTokenHive::CurrentUser);
    EXPECT_EQ(RefreshTokenStore::readHive(false, false), RefreshTokenHive::CurrentUser);
    platform::MemoryRegistryStore registry;
    // Planted directly in the registry, already scrambled, because the store's own write goes to
    // the current user's hive.
    ASSERT_TRUE(registry
                    .setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane Corp.", "ann@example.org",
                              platform::RegistryValue::fromText(scrambleText("machine-rt")))
                    .ok());
    RefreshTokenStore store(registry);
    EXPECT_EQ(store.read("ann@example.org", RefreshTokenHive::LocalMachine, RefreshTokenForm::Scrambled), "machine-rt");
}

} // namespace
} // namespace qp::engine

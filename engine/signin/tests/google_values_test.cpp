// The values of the Google sign-ins that need no peer: the scope texts of
// letter sets, switches and Vault mode, and how key text in an argument is
// read.
#include <gtest/gtest.h>

#include <string>

#include "engine/signin/google_scopes.h"
#include "engine/signin/google_service_account.h"

namespace qp::engine {
namespace {

#define P "https://www.googleapis.com/auth/"
constexpr const char *kBase = P "gmail.labels " P "userinfo.profile";

struct ScopeCase {
    const char *name;
    const char *letters;   // the job's letter set before the call
    const char *resetCopy; // its /D297 copy
    GoogleScopeChoice choice;
    bool serviceAccount; // a service-account token (else a user sign-in)
    const char *scope;   // the scope text asked for
    const char *lettersAfter;
};

void PrintTo(const ScopeCase &c, std::ostream *os) { *os << c.name; }

class GoogleScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(GoogleScopeTest, ScopeTextOfTheLetters) {
    const ScopeCase &c = GetParam();
    std::string letters = c.letters;
    if (c.serviceAccount)
        prepareServiceAccountLetters(letters, c.resetCopy, c.choice);
    else
        prepareUserSignInLetters(letters, c.choice);
    EXPECT_EQ(googleScopeText(letters, c.choice.vaultMode), c.scope);
    EXPECT_EQ(letters, c.lettersAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoogleScopeTest,
    ::testing::Values(
        ScopeCase{"Default",
                  "MCTADRE",
                  "MCTADRE",
                  {},
                  false,
                  "https://www.googleapis.com/auth/gmail.labels https://www.googleapis.com/auth/userinfo.profile "
                  "https://mail.google.com/ " P "drive " P "contacts " P "calendar " P "tasks " P
                  "gmail.settings.basic " P "admin.directory.resource.calendar",
                  "MCTADRE"},
        ScopeCase{"EveryLetterInTheFixedOrder",
                  "VEGRTCAFDM",
                  "MCTADRE",
                  {},
                  false,
                  "https://www.googleapis.com/auth/gmail.labels https://www.googleapis.com/auth/userinfo.profile "
                  "https://mail.google.com/ " P "drive " P "drive.file " P "contacts " P "calendar " P "tasks " P
                  "gmail.settings.basic " P "apps.groups.migration " P "admin.directory.resource.calendar " P
                  "ediscovery " P "cloud-platform.read-only",
                  "VEGRTCAFDM"},
        ScopeCase{"SwitchesAddResourcesAndGroups",
                  "MC",
                  "MC",
                  {true, true, false},
                  false,
                  "https://www.googleapis.com/auth/gmail.labels https://www.googleapis.com/auth/userinfo.profile "
                  "https://mail.google.com/ " P "calendar " P "apps.groups.migration " P
                  "admin.directory.resource.calendar",
                  "MCEG"},
        ScopeCase{"VaultUserSignIn",
                  "MCTADRE",
                  "MCTADRE",
                  {false, false, true},
                  false,
                  "https://mail.google.com/ " P "drive " P "contacts " P "calendar " P "tasks " P
                  "gmail.settings.basic " P "admin.directory.resource.calendar " P "ediscovery " P
                  "cloud-platform.read-only",
                  "MCTADREV"},
        ScopeCase{"VaultUserSignInWithoutGmail",
                  "C",
                  "C",
                  {false, false, true},
                  false,
                  "https://mail.google.com/ " P "calendar " P "ediscovery " P "cloud-platform.read-only",
                  "CVM"},
        ScopeCase{"VaultServiceAccount",
                  "MCTADREV",
                  "MCTADRE",
                  {true, true, true},
                  true,
                  "https://mail.google.com/ " P "ediscovery " P "cloud-platform.read-only",
                  "VM"},
        ScopeCase{"ServiceAccountRestoresTheResetCopy",
                  "VM",
                  "MT",
                  {false, true, false},
                  true,
                  "https://www.googleapis.com/auth/gmail.labels https://www.googleapis.com/auth/userinfo.profile "
                  "https://mail.google.com/ " P "tasks " P "apps.groups.migration",
                  "MTG"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GoogleScopeTest, BaseScopesLeadEveryTextOutsideVaultMode) {
    EXPECT_EQ(googleScopeText("", false), kBase);
    EXPECT_EQ(googleScopeText("", true), "");
}

#undef P

constexpr const char *kDefaultAccount = "default@quorvane-sa.iam.gserviceaccount.com";

struct KeyTextCase {
    const char *name;
    std::string text;
    const char *serviceAccount;
    bool json;
    const char *pem;         // expected PEM (JSON key text)
    const char *clientEmail; // "" for none taken
};

void PrintTo(const KeyTextCase &c, std::ostream *os) { *os << c.name; }

class ServiceKeyTextTest : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(ServiceKeyTextTest, ReadsTheKeyText) {
    const KeyTextCase &c = GetParam();
    ServiceKeyText key = readServiceKeyText(c.text, c.serviceAccount, kDefaultAccount);
    EXPECT_EQ(key.json, c.json);
    EXPECT_EQ(key.pem, c.pem);
    EXPECT_EQ(key.clientEmail.value_or(""), c.clientEmail);
}

const std::string kJsonKey =
    R"({"type": "service_account", "private_key": "-----BEGIN PRIVATE KEY-----\nMIIB\nAAEC\n-----END PRIVATE KEY-----\n", "client_email": "sa@p.iam.gserviceaccount.com"})";
const std::string kQuotedTwiceKey =
    R"('{"private_key": "-----BEGIN PRIVATE KEY-----\\nMIIB\\nAAEC\\n-----END PRIVATE KEY-----\\n", "client_email":  "sa@p.iam.gserviceaccount.com"}')";
constexpr const char *kPem = "-----BEGIN PRIVATE KEY-----\nMIIB\nAAEC\n-----END PRIVATE KEY-----\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceKeyTextTest,
    ::testing::Values(KeyTextCase{"JsonTextTakesItsAddressForTheDefaultAccount", kJsonKey, "default@elsewhere.example",
                                  true, kPem, "sa@p.iam.gserviceaccount.com"},
                      KeyTextCase{"JsonTextKeepsAnotherAccount", kJsonKey, "other@example.org", true, kPem, ""},
                      KeyTextCase{"QuotedTwiceEscapes", kQuotedTwiceKey, "defau", true, kPem,
                                  "sa@p.iam.gserviceaccount.com"},
                      KeyTextCase{"BarePemTextNamesNoAddress", std::string("x") + kJsonKey, "default", true, kPem, ""},
                      KeyTextCase{"Base64Pkcs12", "MIIB", "default", false, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServiceKeyTextTest, Base64IsDecoded) {
    ServiceKeyText key = readServiceKeyText("AAECAw==", "", kDefaultAccount);
    EXPECT_FALSE(key.json);
    EXPECT_EQ(key.der, std::string("\x00\x01\x02\x03", 4));
}

} // namespace
} // namespace qp::engine

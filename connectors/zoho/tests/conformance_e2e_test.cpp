// qpzoh.so in the reader conformance suite as row 56. Its source is the fake
// Zoho account seeded with the sample folders as mail folders
// ("Conformance^Mail" is the Zoho path "/Conformance/Mail"), each item an
// RFC-822 message in a file named by its place, so the fake's ids (given in
// file-name order) keep the sample's order. The reader reads mail folders
// only and stops a folder on 1235. The logon takes the refresh key stored
// for the account and the fake's hosts from the installation's settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/zoho/tests/zoho_fixture.h"
#include "platform/registry_store.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/servers/fake_google_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kZohoRow = 56;

// The fake of the current fill, kept until the next fill (a case's job
// runs after its source object is gone).
std::unique_ptr<test::FakeZohoServer> &fakeAccount() {
    static std::unique_ptr<test::FakeZohoServer> fake;
    return fake;
}

class SeededZohoAccount : public SampleSource {
public:
    explicit SeededZohoAccount(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        const std::string seed = scratch_ + "seed/";
        for (const SampleFolder &folder : folders) {
            std::string directory = seed + "mail/" + folder.path;
            for (char &c : directory)
                if (c == '^')
                    c = '/';
            std::filesystem::create_directories(directory);
            for (std::size_t i = 0; i < folder.items.size(); ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/item%03zu.eml", i);
                const SampleItem &item = folder.items[i];
                test::writeFile(directory + name, sampleMessage(item, sampleMailDate(item.date), "\r\n"));
            }
        }
        std::filesystem::create_directories(seed + "mail");
        const LogonText none{"", "", "no fake Zoho account", "", "ZOHO", 0};
        const std::string config =
            std::string(R"({"client_id": "1000.test-client", "client_secret": "test-secret", "users": [{"login": ")") +
            zoho::test::kAnn + R"(", "mailboxAddress": ")" + zoho::test::kAnn + R"(", "account": {"accountId": ")" +
            zoho::test::kAccountId +
            R"(", "incomingUserName": "ann", "type": "ZOHO_ACCOUNT"}}], "refresh_tokens": {")" +
            zoho::test::kRefreshKey + R"(": ")" + zoho::test::kAnn + R"("}, "script": {}})";
        auto &fake = fakeAccount();
        fake.reset();
        fake = std::make_unique<test::FakeZohoServer>(config, "", seed);
        if (!fake->running()) {
            ADD_FAILURE() << fake->why();
            return none;
        }
        // The installation's settings and the stored refresh key, in a data
        // folder of this source.
        const std::string data = scratch_ + "data/";
        std::filesystem::create_directories(data);
        const std::string host = fake->host();
        test::writeFile(data + "settings.conf",
                        "QP_CA_FILE=" + test::testCa().caFile() + "\nZohoClientId=1000.test-client\n" +
                            "ZohoClientSecret=test-secret\nZohoAccountsHost=" + host + "\nZohoMailHost=" + host +
                            "\nZohoCalendarHost=" + host + "\nZohoContactsHost=" + host + "\n");
        ::setenv("QP_DATA_DIR", data.c_str(), 1);
        const bool stored =
            platform::registry()
                .setValue("HKEY_CURRENT_USER\\SOFTWARE\\Quorvane Corp.", zoho::test::kAnn,
                          platform::RegistryValue::fromText(zoho::test::scrambled(zoho::test::kRefreshKey)))
                .ok();
        if (!stored) {
            ADD_FAILURE() << "the refresh key could not be stored in " << data;
            return none;
        }
        return {"", "", zoho::test::kAnn, "", "ZOHO", 0};
    }

private:
    std::string scratch_;
};

std::vector<ReaderProfile> zohoProfiles() {
    // The fake checks the mail requests against the Zoho description that
    // comes with the shared fixtures: without them the suite has no rows.
    if (test::fixturesDir().empty())
        return {};
    return {ReaderProfile{"Zoho",
                          kZohoRow,
                          [](const std::string &scratch) { return std::make_unique<SeededZohoAccount>(scratch); },
                          {ObjectMail},
                          true,
                          AfterStopFolder::Stops}};
}

INSTANTIATE_TEST_SUITE_P(Zoho, ReaderConformance, ::testing::ValuesIn(zohoProfiles()), ProfileName());

} // namespace
} // namespace qp::conformance

// The transport against the fake Google service: a token from its token
// endpoint, then a seeded account's labels read over TLS, the request
// accepted by the service's check against Google's discovery documents.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "connectors/google/tests/transport_fixture.h"
#include "tests/servers/fake_google_service.h"

namespace qp::google::test {
namespace {

// Reads a seeded account's label list through DoGet from a fake service. The token is fetched
// first with a separate curl handle, whose answer gatherAnswer collects in a string; an empty
// token stands for a failed transfer or an answer without one. The test then gives the fake's CA
// file to the settings and the token to the state before calling DoGet. gatherAnswer must return
// the full byte count, because curl takes any other count as a write error and ends the transfer.
extern "C" std::size_t gatherAnswer(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// An access token for `address` from the fake's token endpoint.
std::string accessToken(const qp::test::FakeGoogleService &fake, const std::string &address) {
    // The escaped text belongs to curl, so it is copied before curl_free releases it.
    auto escaped = [](const std::string &text) {
        char *part = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
        std::string result = part;
        curl_free(part);
        return result;
    };
    const std::string form = "grant_type=refresh_token&client_id=" + escaped(fake.setting("GoogleClientId")) +
                             "&client_secret=" + escaped(fake.setting("GoogleClientSecret")) +
                             "&refresh_token=" + escaped(fake.refreshKey(address));
    const std::string url = "https://" + fake.setting("GoogleAccountsHost") + "/o/oauth2/token";
    std::string answer;
    CURL *handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, fake.caFile().c_str());
    // Setting the fields makes this a POST. curl keeps the pointer without copying, so the form
    // must outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, gatherAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    const CURLcode done = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    if (done != CURLE_OK)
        return "";
    // The blank after the colon is part of the match, so an answer spaced otherwise yields no
    // token.
    const std::string key = "\"access_token\": \"";
    const std::size_t start = answer.find(key);
    if (start == std::string::npos)
        return "";
    // In {"access_token": "abc"} the key starts at 1 and is 17 long, so the value starts at 18,
    // its closing quote is at 21, and the length is 21 - 1 - 17 = 3.
    return answer.substr(start + key.size(), answer.find('"', start + key.size()) - start - key.size());
}

TEST_F(TransportTest, GetReadsASeededAccountsLabelsFromTheFakeService) {
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("ann@example.org/INBOX"));
    std::filesystem::create_directories(seed.file("ann@example.org/Projects"));
    qp::test::writeFile(
        seed.file("ann@example.org/Projects/1.eml"),
        "From: bob@example.org\r\nSubject: Plan\r\nDate: Tue, 14 Jan 2020 10:00:00 +0000\r\n\r\nHi.\r\n");
    qp::test::FakeGoogleService fake(seed.path());
    QP_REQUIRE_PEER(fake);
    settings_.set("QP_CA_FILE", fake.caFile());
    state_.logon.gToken = accessToken(fake, "ann@example.org");
    ASSERT_FALSE(state_.logon.gToken.empty());

    // Zero means the transfer itself worked; the HTTP status is checked apart, in gResponse.
    ASSERT_EQ(DoGet(state_, "https://" + fake.setting("GoogleApisHost") + "/gmail/v1/users/me/labels"), 0);
    EXPECT_EQ(state_.transport.gResponse, 200) << page();
    EXPECT_NE(page().find("\"INBOX\""), std::string::npos) << page();
    EXPECT_NE(page().find("\"Projects\""), std::string::npos) << page();

    const std::vector<qp::test::RecordedRequest> sent = fake.requests();
    // The token request is recorded first and the label list second, hence index 1 below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].operation, "gmail.users.labels.list");
    EXPECT_EQ(sent[1].mark, "");
}

} // namespace
} // namespace qp::google::test

// The fake Google service as the connector's C++ tests start it: settings,
// refresh keys, a token from its token endpoint, checked requests and the
// log's roles, marks and method ids.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "tests/servers/fake_google_service.h"
#include "tests/servers/fake_https_server.h"

namespace qp::test {
namespace {

// Starts the fake Google service on a seed of one message and takes a client through it: a refresh
// key is exchanged for an access token, which then lists the labels, once properly and once with a
// parameter the method does not take, and a last call uses a made-up token. call() sends each
// request and returns a Reply, whose status stays 0 if the transfer fails. The order of the four
// calls matters, because the log is afterwards checked by position.
struct Reply {
    long status = 0;
    std::string body;
};

extern "C" std::size_t gather(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

Reply call(const FakeGoogleService &fake, const std::string &url, const std::string &token,
           const std::string &form = "") {
    Reply reply;
    CURL *handle = curl_easy_init();
    curl_slist *headers = nullptr;
    // Without a token the list stays null, which libcurl takes as no extra headers and
    // curl_slist_free_all accepts.
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, fake.caFile().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, gather);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    // A form makes the request a POST; otherwise libcurl sends a GET. The pointer is not copied,
    // so `form` must outlive the transfer.
    if (!form.empty())
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    if (curl_easy_perform(handle) == CURLE_OK)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return reply;
}

std::string escaped(const std::string &text) {
    char *escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    // Copied before the release below, because libcurl allocated the buffer and it has to go back
    // through curl_free.
    std::string result = escaped;
    curl_free(escaped);
    return result;
}

std::string member(const std::string &json, const std::string &name) {
    // Matches only a string value written with one space after the colon; a number or tighter JSON
    // gives "". In {"access_token": "abc"} the key is found at 1 and is 17 long, so the value
    // starts at 18.
    std::string key = "\"" + name + "\": \"";
    std::string::size_type start = json.find(key);
    if (start == std::string::npos)
        return "";
    start += key.size();
    return json.substr(start, json.find('"', start) - start);
}

TEST(FakeGoogleServiceTest, SeedsAccountsChecksRequestsAndLogsRoles) {
    TempDir seed;
    std::filesystem::create_directories(seed.file("ann@example.org/INBOX"));
    // The digest at the end of the test is that of these exact bytes, so any edit here, even to a
    // line end, needs a new digest there.
    const std::string message = "From: bob@example.org\r\nSubject: Hello\r\nDate: Tue, 14 Jan 2020 10:00:00 +0000"
                                "\r\n\r\nHi.\r\n";
    writeFile(seed.file("ann@example.org/INBOX/1.eml"), message);
    FakeGoogleService fake(seed.path());
    QP_REQUIRE_PEER(fake);

    // The same labels path is sent to both hosts below and must be logged under a different role
    // for each.
    EXPECT_NE(fake.setting("GoogleApisHost"), fake.setting("GoogleGmailHost"));
    EXPECT_NE(readFile(fake.settingsFile()).find("GoogleDriveWebHost=127.0.0.1:"), std::string::npos);
    // Each value is escaped because a & or = inside it would split the form.
    Reply token = call(fake, "https://" + fake.setting("GoogleAccountsHost") + "/o/oauth2/token", "",
                       "grant_type=refresh_token&client_id=" + escaped(fake.setting("GoogleClientId")) +
                           "&client_secret=" + escaped(fake.setting("GoogleClientSecret")) +
                           "&refresh_token=" + escaped(fake.refreshKey("ann@example.org")));
    ASSERT_EQ(token.status, 200) << token.body;
    std::string access = member(token.body, "access_token");

    Reply labels = call(fake, "https://" + fake.setting("GoogleApisHost") + "/gmail/v1/users/me/labels", access);
    EXPECT_EQ(labels.status, 200);
    EXPECT_NE(labels.body.find("\"INBOX\""), std::string::npos);
    Reply refused =
        call(fake, "https://" + fake.setting("GoogleGmailHost") + "/gmail/v1/users/me/labels?maxResults=5", access);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(call(fake, "https://" + fake.setting("GoogleApisHost") + "/gmail/v1/users/me/profile", "ya29.x").status,
              401);

    std::vector<RecordedRequest> sent = fake.requests();
    // The entries below are read by index, so the count is asserted first.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].role, "accounts");
    // The token endpoint is answered but marked as undescribed; a described call that passes has
    // an empty mark, and one that breaks its description is "refused" with the reason in
    // schemaError.
    EXPECT_EQ(sent[0].mark, "undescribed");
    EXPECT_EQ(sent[1].role, "apis");
    EXPECT_EQ(sent[1].operation, "gmail.users.labels.list");
    EXPECT_EQ(sent[1].mark, "");
    EXPECT_EQ(sent[2].role, "gmail");
    EXPECT_EQ(sent[2].mark, "refused");
    EXPECT_NE(sent[2].schemaError.find("takes no parameter 'maxResults'"), std::string::npos);
    EXPECT_EQ(sent[3].batchIndex, -1);
    // the store holds the seed's bytes (their SHA-256, as sha256sum gives it)
    EXPECT_NE(fake.dump().find("\"sha256\": \"f2a8a1e6f052d13552934a0852d6097bd1dc86b4938f90bf0f1c8ce1e9ba8cef\""),
              std::string::npos)
        << fake.dump();
}

} // namespace
} // namespace qp::test

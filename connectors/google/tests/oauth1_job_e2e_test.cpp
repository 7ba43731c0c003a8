// GOOGLE to EML through qpcmd with /XOAUTH (two-legged OAuth 1.0) against
// the fake Google service, which recomputes every signature with
// python3-oauthlib: the sign-in's signed user information request and
// every later request verify, each with its own nonce, and none carries a
// bearer token or an access token. Without the installation's API key the
// logon fails with one "QP Error:" line.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/servers/fake_google_service.h"
#include "tests/servers/fake_https_server.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The same address names the seed folder the fake serves and the source account in the job, so the
// two must agree for the messages to be found.
const char *const kAccount = "ann@example.org";

// A member of a small flat JSON object, as oauth1.json holds them.
std::string jsonText(const std::string &json, const std::string &name) {
    const std::size_t at = json.find("\"" + name + "\": \"");
    if (at == std::string::npos)
        return "";
    // The five characters besides the name are its two quotes, the colon, the space and the quote
    // that opens the value. For "consumer_key", 12 characters long, the value starts 17 after the
    // match. It ends at the next quote, so values must not contain an escaped one.
    const std::size_t start = at + name.size() + 5;
    return json.substr(start, json.find('"', start) - start);
}

// Holds the two folders of one run: `seed`, which the fake serves, and `dir`, where the job works.
// The constructor writes the messages, so a SignedJob has to exist before the fake is started on
// its seed path. log() is useful only after run().
struct SignedJob {
    TempDir dir, seed;

    SignedJob() {
        fs::create_directories(seed.file(kAccount) + "/INBOX");
        for (int n = 1; n <= 3; ++n)
            writeFile(seed.file(kAccount) + "/INBOX/" + std::to_string(n) + ".eml",
                      "From: bob@example.net\r\nTo: ann@example.org\r\nSubject: note " + std::to_string(n) +
                          "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\nMessage-ID: <n" + std::to_string(n) +
                          "@example.net>\r\n\r\nBody\r\n");
    }

    // Runs the job; `settings` is the settings.conf the job's data folder gets.
    CommandResult run(const FakeGoogleService &fake, const std::string &settings) {
        // The consumer key and secret come from the file beside the fake's settings, so the job
        // signs with the pair that the fake checks against.
        const std::string consumer = readFile(fs::path(fake.settingsFile()).parent_path().string() + "/oauth1.json");
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        fs::create_directories(dir.file("output"));
        writeFile(dir.file("data/settings.conf"), settings);
        // The key and secret follow /XOAUTH joined by "|". The lines after the account stay empty:
        // the calendar inventory test puts a refresh key there, but a signed job has no token to
        // give.
        const std::string job = "[SwitchData]\n/LTEXT /DEBUG /XOAUTH " + jsonText(consumer, "consumer_key") + "|" +
                                jsonText(consumer, "consumer_secret") +
                                "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nGOOGLE\n" + kAccount +
                                "\n\n\n\n0\n[EmailTo]\nEML\n" + dir.file("output/") +
                                "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir.file("job5.qpd"), job);
        // Job number 5 decides the log's path, job5/qplog-5.txt, which log() reads. HOME and
        // QP_DATA_DIR point into the temporary folder so that the run does not depend on the
        // settings of whoever starts the test.
        return runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/")}, "",
                          {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    }

    std::string log() const {
        std::string text;
        for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
            text += line + "\n";
        return text;
    }
};

// Header names are compared without regard to case, as HTTP requires. The size check comes first
// because std::equal, given only the start of the second range, would otherwise read past a
// shorter name. A missing header gives "".
std::string headerOf(const RecordedRequest &request, const std::string &name) {
    for (const auto &[key, value] : request.headers)
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                // std::tolower is undefined for negative values, which a plain char can hold,
                // hence the casts.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    return "";
}

TEST(GoogleOAuth1Job, EveryRequestIsSignedAndVerifies) {
    SignedJob job;
    FakeGoogleService fake(job.seed.path());
    QP_REQUIRE_PEER(fake);
    const CommandResult run = job.run(fake, readFile(fake.settingsFile()));
    const std::string log = job.log();
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors << log;
    EXPECT_EQ(log.find("QP Error"), std::string::npos) << log;
    EXPECT_NE(log.find("Messages: 3;"), std::string::npos) << log;

    int userinfo = 0, signedRequests = 0;
    std::set<std::string> nonces;
    for (const auto &request : fake.requests()) {
        EXPECT_NE(request.mark, "refused") << request.path << ": " << request.schemaError;
        EXPECT_NE(request.operation, "oauth2.token") << "no OAuth 2.0 sign-in";
        const std::string authorization = headerOf(request, "Authorization");
        // rfind with position 0 can match only at the start, so this is a prefix test. It covers
        // the parts of a batch as well, since they are skipped only further down.
        EXPECT_EQ(authorization.rfind("OAuth ", 0), 0u) << request.path << ": " << authorization;
        for (const std::string &text : {request.query, request.body, authorization}) {
            EXPECT_EQ(text.find("Bearer"), std::string::npos) << request.path;
            EXPECT_EQ(text.find("access_token"), std::string::npos) << request.path;
        }
        if (request.operation == "oauth2.v1.userinfo")
            ++userinfo;
        // Counting them would break the comparison at the end: three parts would add three to the
        // count, while the nonce they share enters the set once.
        if (request.batchIndex >= 0)
            continue; // a batch's parts go with the batch's signature
        ++signedRequests;
        // The text searched for is 13 characters long and a nonce has 30, hence the two numbers
        // below. A header without a nonce adds nothing to the set and so shows up as a mismatch.
        const std::size_t at = authorization.find("oauth_nonce=\"");
        if (at != std::string::npos)
            nonces.insert(authorization.substr(at + 13, 30));
    }
    EXPECT_GE(userinfo, 1) << "the sign-in's check";
    // The set drops duplicates, so a nonce used twice makes it smaller than the number of signed
    // requests.
    EXPECT_EQ(static_cast<int>(nonces.size()), signedRequests) << "one nonce per request";
}

TEST(GoogleOAuth1Job, NoApiKeyFailsTheLogon) {
    SignedJob job;
    FakeGoogleService fake(job.seed.path());
    QP_REQUIRE_PEER(fake);
    std::string settings;
    const std::string all = readFile(fake.settingsFile());
    // Copies the fake's settings line by line without the API key. If the last line has no
    // newline, find gives npos, min turns that into the text's length, and `at` then passes the
    // end and stops the loop.
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string line = all.substr(at, end - at);
        if (line.rfind("GoogleApiKey=", 0) != 0)
            settings += line + "\n";
        at = end + 1;
    }
    const CommandResult run = job.run(fake, settings);
    const std::string log = job.log();
    // The connector's one line, then the runner's two on the failed logon.
    std::size_t errors = 0;
    for (std::size_t at = log.find("QP Error:"); at != std::string::npos; at = log.find("QP Error:", at + 1))
        ++errors;
    EXPECT_EQ(errors, 3u) << log;
    EXPECT_NE(log.find("QP Error: two-legged OAuth needs the Google API key"), std::string::npos) << log;
    EXPECT_NE(log.find("QP Error: From logon return: 4"), std::string::npos) << log;
    // The exit code differs from the 2 of the completed run above, so a caller can tell a failed
    // source logon from a finished job.
    EXPECT_EQ(run.exitCode, 3) << "a source logon failed: " << run.output << run.errors;
    EXPECT_TRUE(fake.requests().empty()) << "nothing is sent unsigned";
}

} // namespace
} // namespace qp::test

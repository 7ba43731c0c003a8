// Web source downloads against the scripted HTTPS server, on a manual
// clock: one table of sources and answers (blank in the path with a user,
// no credentials, redirect, refused port, 404, dropped connection, an
// answer cut mid-body, another host's certificate), each with its result,
// its log lines, the request the server got and what is left in
// "temp.vcs"; the item names of a listing as path segments.
#include "connectors/qpole/web_download.h"

#include "connectors/qpole/calendar_sources.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

constexpr const char *kCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:w1\r\nSUMMARY:Web\r\n"
                                  "DTSTART:20240105T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// A loopback port nothing listens on.
int closedPort() {
    // Port 0 lets the kernel choose a free port, and getsockname tells which one. As listen is not
    // called and the socket is closed again, a connection to that port is refused. The result is 0
    // if bind or getsockname fails.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// One row of the table: what the server answers, which source text is asked for, and what must be
// seen afterwards. Rows are filled by position, so a new field has to be added to each row at the
// same place.
struct DownloadCase {
    // Used as the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char *name;
    const char *routes; // the server's routes; "" for no server
    bool otherCertificate;
    // The web source text, given the server's "https://127.0.0.1:<port>".
    std::function<std::string(const std::string &base)> source;
    // 0 for a finished download; the failing rows here all expect 3, whatever the cause.
    int result;
    std::vector<std::string> lines; // lines the log must hold
    int requests;                   // requests the server got (-1: no server)
    const char *authorization;      // the Authorization header of the last request ("" none looked at)
    const char *requestPath;        // the path of the first request ("" none looked at)
    // Time the manual clock must have moved on during the call. Five attempts have four gaps
    // between them, adding up to the 400 of the refused port; the other rows, failures included,
    // expect no wait at all.
    std::uint64_t waitedMilliseconds;
};

// The numbers in the log lines are libcurl's: 7 is no connection, 18 a body shorter than
// announced, 52 an empty reply and 60 a certificate that did not verify. Error 0 with status 404
// is a completed transfer that still counts as a failure, and error 18 with status 200 shows that
// a good status alone is not enough. The refused certificate expects 0 requests, because the
// handshake ends before one is sent.
const DownloadCase kCases[] = {
    {"BlankInThePathSentAsPercent20WithTheUser",
     R"({"routes": [{"path": "/ann/cal%20x/a.ics", "responses": [{"body": "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"}]}]})",
     false,
     [](const std::string &base) { return base + "/ann/cal x/a.ics|ann|S3cret pw"; },
     0,
     {},
     1,
     "Basic YW5uOlMzY3JldCBwdw==",
     "/ann/cal%20x/a.ics",
     0},
    {"NoBarSendsAnEmptyUserAndPassword",
     R"({"routes": [{"path": "/c.ics", "responses": [{"body": "x"}]}]})",
     false,
     [](const std::string &base) { return base + "/c.ics"; },
     0,
     {},
     1,
     "Basic Og==",
     "/c.ics",
     0},
    {"RedirectEndingIn200Succeeds",
     R"({"routes": [{"path": "/old.ics", "responses": [{"status": 302, "headers": {"Location": "/new.ics"}}]},
                    {"path": "/new.ics", "responses": [{"body": "x"}]}]})",
     false,
     [](const std::string &base) { return base + "/old.ics|u|Pw0rd9x"; },
     0,
     {},
     2,
     "",
     "/old.ics",
     0},
    {"RefusedPortIsTriedFiveTimes",
     "",
     false,
     [](const std::string &) { return "https://127.0.0.1:" + std::to_string(closedPort()) + "/c.ics|u|Pw0rd9x"; },
     3,
     {"QP Warning: Max HTTP retries reached, res=7", "QP Warning: CURL error=7, HTTP Response=0"},
     -1,
     "",
     "",
     400},
    {"NotFoundFails",
     R"({"routes": []})",
     false,
     [](const std::string &base) { return base + "/gone.ics"; },
     3,
     {"QP Warning: CURL error=0, HTTP Response=404"},
     1,
     "",
     "/gone.ics",
     0},
    {"DroppedConnectionFails",
     R"({"routes": [{"path": "/c.ics", "responses": [{"drop": true}]}]})",
     false,
     [](const std::string &base) { return base + "/c.ics"; },
     3,
     {"QP Warning: CURL error=52, HTTP Response=0"},
     1,
     "",
     "",
     0},
    {"ConnectionDroppedMidBodyFails",
     R"({"routes": [{"path": "/c.ics", "responses": [{"raw": "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\nBEGIN:VCALENDAR\r\n"}]}]})",
     false,
     [](const std::string &base) { return base + "/c.ics"; },
     3,
     {"QP Warning: CURL error=18, HTTP Response=200"},
     1,
     "",
     "",
     0},
    {"OtherHostsCertificateIsRefused",
     R"({"routes": [{"path": "/c.ics", "responses": [{"body": "x"}]}]})",
     true,
     [](const std::string &base) { return base + "/c.ics|u|Pw0rd9x"; },
     3,
     {"QP Warning: CURL error=60, HTTP Response=0"},
     0,
     "",
     "",
     0},
};

class WebDownloadTable : public ::testing::TestWithParam<DownloadCase> {
protected:
    // The platform keeps pointers to the fixture's own settings and clock, so both must be in
    // place before a test makes its first call. The curlDebug switch is set by hand because the
    // state is built here directly and not from a job's switches.
    void SetUp() override {
        settings_.set("QP_CA_FILE", test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        state_.GlobalWorkDir = job_.workDir();
        state_.switches.curlDebug = true;
    }
    // The members are destroyed after this runs, so the platform's pointers to them have to be
    // cleared here or they would dangle into the next test.
    void TearDown() override {
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }
    std::string logText() const {
        std::string text;
        for (const std::string &line : job_.logLines())
            text += line + "\n";
        return text;
    }

    test::EngineJob job_{"/CURLDEBUG"};
    platform::MemorySettings settings_;
    // Starts from a fixed value; the test looks only at the difference between two readings.
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    OleState state_;
};

TEST_P(WebDownloadTable, ResultLinesRequestAndDownloadFile) {
    const DownloadCase &c = GetParam();
    std::unique_ptr<test::FakeHttpsServer> server;
    std::string base;
    // Without routes no server is started and `base` stays empty; the source function of such a
    // row builds its whole address itself.
    if (c.routes[0]) {
        server = std::make_unique<test::FakeHttpsServer>(c.routes, c.otherCertificate
                                                                       ? test::FakeHttpsServer::Certificate::Other
                                                                       : test::FakeHttpsServer::Certificate::Local);
        QP_REQUIRE_PEER(*server);
        base = server->url("");
    }
    const std::string download = job_.workDir() + kDownloadFileName;
    // An old file is put in place first, so that both outcomes can be told from doing nothing: a
    // success has to replace it and a failure has to remove it.
    test::writeFile(download, "an earlier download\n");
    const std::uint64_t before = clock_.monotonicMilliseconds();

    // Called once and kept, because the refused-port row picks a new port on each call and the
    // password check further down needs the very text that was used.
    const std::string source = c.source(base);
    EXPECT_EQ(DownloadWebSource(state_, source), c.result) << logText();

    // Both paths point at the download file even when the download failed. List mode stays off, as
    // none of the bodies in the table is a listing page.
    EXPECT_EQ(state_.CurrentSourcePath, download);
    EXPECT_EQ(state_.ContactSourcePath, download);
    EXPECT_FALSE(state_.Web.CalDavListMode);
    const std::string log = logText();
    for (const std::string &line : c.lines)
        EXPECT_TRUE(job_.logHas(line)) << line << "\n" << log;
    EXPECT_EQ(clock_.monotonicMilliseconds() - before, c.waitedMilliseconds) << "the waits between refused attempts";
    if (c.result == 0) {
        // After a redirect this is the status of the last answer, 200, and not the 302 before it.
        EXPECT_EQ(state_.Web.LastHttpStatus, 200);
        EXPECT_NE(test::readFile(download), "an earlier download\n");
    } else {
        EXPECT_FALSE(std::filesystem::exists(download)) << "a failed download leaves no file to read";
    }
    // The trace shows the transfer, never the password nor its Base64.
    EXPECT_NE(log.find("curl debug: infotype="), std::string::npos);
    // A password is looked for only when the source holds two separate bars. In
    // ".../a.ics|ann|S3cret pw" the last bar stands before "S3cret pw", and that remainder may not
    // occur in the log.
    const std::size_t bar = source.rfind('|');
    if (bar != std::string::npos && source.find('|') != bar) {
        EXPECT_EQ(log.find(source.substr(bar + 1)), std::string::npos) << log;
    }
    // These four characters are the Base64 of "ann", the first three bytes of the credentials, so
    // they would appear whatever password follows that user.
    EXPECT_EQ(log.find("YW5u"), std::string::npos) << log;
    if (!server)
        return;
    const auto requests = server->requests();
    // An assertion that ends the test on a mismatch, since the checks below read the first and the
    // last request. A row that expects 0 requests leaves right after it.
    ASSERT_EQ(static_cast<int>(requests.size()), c.requests) << log;
    if (requests.empty())
        return;
    EXPECT_EQ(requests.back().headers.at("User-Agent"), "dravoni-agent/1.0");
    if (c.authorization[0]) {
        // Taken from the last request, while the path below is taken from the first: a redirected
        // download has two. The at() call throws when the header is missing, and that fails the
        // test too.
        EXPECT_EQ(requests.back().headers.at("Authorization"), c.authorization);
    }
    if (c.requestPath[0]) {
        EXPECT_EQ(requests.front().path, c.requestPath);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, WebDownloadTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A listing's items go one after the other over one connection, each as
// the base address, "/" and the name as one path segment; a name that
// would leave the collection is skipped.
TEST(QpoleCalDavItems, ItemsShareOneConnectionAndNamesAreOnePathSegment) {
    test::EngineJob job("/CURLDEBUG");
    platform::MemorySettings settings;
    settings.set("QP_CA_FILE", test::testCa().caFile());
    platform::setSettings(&settings);
    test::FakeHttpsServer server(std::string(R"({"routes": [
        {"path": "/cal%20x/a.ics", "responses": [{"body": "A"}]},
        {"path": "/cal%20x/b%20c%23d%25zz.ics", "responses": [{"body": "B"}]}]})"));
    // The skip returns from the test at once, so the pointer to the local settings has to be
    // cleared before it.
    if (!server.running()) {
        platform::setSettings(nullptr);
        GTEST_SKIP() << server.why();
    }
    OleState state;
    state.GlobalWorkDir = job.workDir();
    state.switches.curlDebug = true;
    // The address already ends in a slash, yet the requests below show just one between it and the
    // item's name.
    state.CurrentSourcePath = server.url("/cal x/") + "|ann|pw";
    // One client is handed to all the calls below, and the open connection lives in it.
    auto client = HttpClient::start();
    ASSERT_TRUE(client);
    std::string local;
    EXPECT_EQ(DownloadCalDavItem(state, *client, "a.ics", local), 0);
    EXPECT_EQ(test::readFile(local), "A");
    // Each odd character takes a different turn: the blank becomes %20, the # becomes %23 so that
    // it does not start a fragment, and the % becomes %25 because "zz" is not a pair of hex
    // digits.
    EXPECT_EQ(DownloadCalDavItem(state, *client, "b c#d%zz.ics", local), 0);
    EXPECT_EQ(test::readFile(local), "B");
    EXPECT_EQ(DownloadCalDavItem(state, *client, "../other/x.ics", local), 2);
    EXPECT_TRUE(job.logHas("QP Warning: CalDAV item ../other/x.ics skipped: its name leaves the listing's folder"));
    // No route matches this name, so the server answers 404. The result is the same 2 as for the
    // skipped name, but here a request was sent: with the two items before it that makes the three
    // counted below.
    EXPECT_EQ(DownloadCalDavItem(state, *client, "missing.ics", local), 2);
    EXPECT_FALSE(std::filesystem::exists(local));
    client.reset();
    platform::setSettings(nullptr);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/cal%20x/a.ics");
    EXPECT_EQ(requests[1].path, "/cal%20x/b%20c%23d%25zz.ics");
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Basic YW5uOnB3");
    int connects = 0;
    for (const std::string &line : job.logLines())
        if (line.find("infotype=0: Connected to ") != std::string::npos)
            ++connects;
    EXPECT_EQ(connects, 1) << "one connection serves every item";
}

// A task folder whose download fails reads nothing, not even the file an
// earlier download left under the same name.
TEST(QpoleWebTaskFolder, FailedDownloadReadsNoTaskOfAnEarlierDownload) {
    test::EngineJob job;
    platform::MemorySettings settings;
    settings.set("QP_CA_FILE", test::testCa().caFile());
    platform::setSettings(&settings);
    test::FakeHttpsServer server(
        std::string(R"({"routes": [{"path": "/tasks.ics", "responses": [{"status": 404}]}]})"));
    if (!server.running()) {
        platform::setSettings(nullptr);
        GTEST_SKIP() << server.why();
    }
    OleState state;
    state.GlobalWorkDir = job.workDir();
    // The old file holds a readable task, so reading it by mistake would raise the counts checked
    // at the end above 0.
    test::writeFile(job.workDir() + kDownloadFileName, "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:old\r\nSUMMARY:Old\r\n"
                                                       "END:VTODO\r\nEND:VCALENDAR\r\n");
    SourceFolderEntry entry;
    entry.Name = "Tasks";
    entry.Path = server.url("/tasks.ics") + "|ann|Pw0rd9x";
    entry.FolderClass = FolderTasks;
    // Static, because a lambda without captures can reach it and still convert to a plain function
    // pointer. It is set to 0 separately, as its value would otherwise carry over when the test is
    // repeated in one process.
    static int written = 0;
    written = 0;
    // The record comes zeroed from calloc, so it has to be released with free and not with delete.
    auto record = std::unique_ptr<MessageRecord, void (*)(void *)>(
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))), std::free);
    ConvertRequest request;
    request.record = record.get();
    request.writeMsg = [](MessageRecord *, char *, char *, int) {
        ++written;
        return 0;
    };
    const std::string workDir = job.workDir();
    // The request takes a writable, null-terminated char pointer, so the path is copied into a
    // buffer of its own, which must outlive the call that reads the folder.
    std::vector<char> work(workDir.begin(), workDir.end());
    work.push_back('\0');
    request.workDir = work.data();
    const ConvertResult out = readTaskFolder(state, request, entry);
    platform::setSettings(nullptr);
    EXPECT_EQ(out.itemsOut, 0);
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(job.logHas("QP Warning: CURL error=0, HTTP Response=404"));
    // The message keeps the address but shows stars in place of everything after the first bar,
    // user name and password alike.
    EXPECT_TRUE(job.logHas("QP Error: the task source " + server.url("/tasks.ics") +
                           "|***** could not be downloaded; no task is read"));
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + kDownloadFileName));
}

TEST(QpoleWebSource, SplitEscapeAndSegments) {
    // The address ends at the first bar and the user at the second; what follows is password,
    // further bars included, so "p|w" stays whole.
    const WebSource full = splitWebSource("http://h/a b|ann|p|w");
    EXPECT_EQ(full.address, "http://h/a b");
    EXPECT_EQ(full.user, "ann");
    EXPECT_EQ(full.password, "p|w");
    const WebSource bare = splitWebSource("http://h/x");
    EXPECT_EQ(bare.user, "");
    EXPECT_EQ(bare.password, "");
    // Each blank is replaced on its own, two in a row giving %20%20, also behind the question
    // mark; the other characters stay.
    EXPECT_EQ(escapeSpaces("http://h/a b/c  d?x=1 2"), "http://h/a%20b/c%20%20d?x=1%202");
    EXPECT_EQ(itemPathSegment("a b.ics"), "a%20b.ics");
    EXPECT_EQ(itemPathSegment("a%20b.ics"), "a%20b.ics") << "an escape stays";
    // A percent sign followed by two hex digits is kept as an escape. Here ".i" follows, so the
    // sign itself is escaped.
    EXPECT_EQ(itemPathSegment("50%.ics"), "50%25.ics");
    EXPECT_EQ(itemPathSegment("x\x01#?.ics"), "x%01%23%3F.ics");
    // Names that cannot be one segment give no value: one with a slash, an empty one, and also one
    // that merely begins with two dots.
    EXPECT_FALSE(itemPathSegment("a/b.ics"));
    EXPECT_FALSE(itemPathSegment("..ics"));
    EXPECT_FALSE(itemPathSegment(""));
}

} // namespace
} // namespace qp::qpole

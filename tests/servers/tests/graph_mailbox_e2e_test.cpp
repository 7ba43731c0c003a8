// The Graph fake's mailbox (fake_identity.py --seed, graph_mailbox.py): the
// folders, items and drives of a seed folder served in pages with
// "@odata.nextLink", $search, $filter and $count, faults on demand, every
// answer kept to Graph's published metadata, and the bodies it takes
// checked against npm's Graph types.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"

namespace qp::test {
namespace {

// Runs the Graph fake on a small seed folder and reads it back over HTTPS. The fixture writes the
// seed before the test body runs, QP_START_GRAPH starts the server and fetches an app token, and
// the test's requests then go through get and call with that token. Answers are examined as text
// with member and countOf, not parsed, so the checks rely on the spacing the fake writes. Faults,
// overrides and fixed ids are asked for in the configuration text, which is handed over at the
// start.
bool graphTypesInstalled() {
    return std::filesystem::exists(serversFolder() + "graph-types/node_modules/@microsoft/microsoft-graph-types/"
                                                     "microsoft-graph.d.ts");
}

struct Answer {
    long status = 0;
    std::string body;
};

// Has to report all bytes as taken, or libcurl stops the transfer with a write error.
extern "C" std::size_t collectAnswer(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

Answer call(const std::string &method, const std::string &url, const std::string &token, const std::string &body = "") {
    // A transfer error is not reported as such: without a response status is 0, which none of the
    // expected statuses matches.
    Answer answer;
    CURL *handle = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, testCa().caFile().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // GET is libcurl's default, while POSTFIELDS would turn the request into a POST; for a GET
    // both options are left out and body is ignored.
    if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return answer;
}

// The text of a JSON string member's first occurrence ("" when none).
std::string member(const std::string &json, const std::string &name) {
    // The key takes in the quotes around the name and the value's opening quote, so "id" does not
    // match inside "calendarId", and a number or object value is not found. The value runs to the
    // next quote, which suits ids and links that hold no escaped quote.
    std::string key = "\"" + name + "\": \"";
    std::size_t start = json.find(key);
    if (start == std::string::npos)
        return "";
    start += key.size();
    return json.substr(start, json.find('"', start) - start);
}

std::size_t countOf(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    // Goes on behind each match, so matches do not overlap: "aa" is counted twice in "aaaa". what
    // must not be empty, or the search would never move on.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

void seedFile(const std::string &path, const std::string &contents) {
    // The folders in the path are part of the seed, so they are made on the way; one that is
    // already there is no error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, contents);
}

// The subject also makes the left part of the Message-ID: a subject without blanks keeps that well
// formed, and different subjects keep the ids apart.
std::string message(const std::string &subject, const std::string &date) {
    return "From: ann@contoso.example\r\nTo: bob@contoso.example\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <" + subject + "@contoso.example>\r\n\r\nBody of " + subject + "\r\n";
}

// A mailbox user "ann@contoso.example", an app of the tenant, the site and
// what a test adds to the configuration.
std::string config(const std::string &extra = "", const std::string &address = "ann@contoso.example") {
    // extra goes in just before the closing brace, so it is either empty or starts with a comma,
    // as in , "faults": [...]. address goes in twice and unescaped: it may hold an apostrophe, but
    // no double quote or backslash.
    return R"({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": "app", "client_secret": "s"}],
        "users": [{"id": "1", "userPrincipalName": ")" +
           address + R"(", "mail": ")" + address + R"("}], "site": "contoso.sharepoint.com")" + extra + "}";
}

// GoogleTest makes a new fixture for each test, so a fault used up or a message posted in one test
// does not show in another.
class GraphMailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counts and ranges in the tests rest on these files: two messages directly in Inbox,
        // one in its subfolder Projects, and two entries at the root of the drive. Another file
        // here changes what the tests have to expect.
        seedFile(seed_.file("mail/Inbox/1.eml"), message("March", "Tue, 05 Mar 2024 10:00:07 +0000"));
        seedFile(seed_.file("mail/Inbox/2.eml"), message("April", "Mon, 01 Apr 2024 23:59:59 +0000"));
        seedFile(seed_.file("mail/Inbox/Projects/3.eml"), message("Plan", "Fri, 01 Mar 2024 08:00:00 +0000"));
        seedFile(seed_.file("calendars/Team/review.ics"), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        seedFile(seed_.file("contacts/Friends/bob.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
        seedFile(seed_.file("drive/Documents/Reports/q1.txt"), "q1");
        seedFile(seed_.file("drive/notes.txt"), "notes");
        seedFile(seed_.file("sites/Shared Documents/Plans/p.txt"), "p");
    }

    // Starts the fake on the seed; false (the test skips) when it cannot run.
    bool start(const std::string &extra = "", const std::string &address = "ann@contoso.example") {
        graph_ = std::make_unique<FakeIdentityServer>(config(extra, address), "", 1, seed_.path());
        if (!graph_->running())
            return false;
        // Tenant, app and secret are the ones config writes. An empty token counts as a failed
        // start, so that no test goes on with requests it cannot authorize.
        token_ = graph_->appToken("contoso.example", "app", "s");
        return !token_.empty();
    }

    // Names ann's mailbox whatever address start was given; a test with another address builds its
    // URLs itself.
    std::string url(const std::string &rest) const {
        return "https://" + graph_->host() + "/v1.0/users/ann@contoso.example/" + rest;
    }
    Answer get(const std::string &fullUrl) const { return call("GET", fullUrl, token_); }

    // Declared before graph_ and so destroyed after it: the server object is gone before the seed
    // folder it was started on is removed.
    TempDir seed_;
    std::unique_ptr<FakeIdentityServer> graph_;
    std::string token_;
};

// A macro, so that a failed ASSERT_TRUE leaves the test itself and not a helper. Extra seed files
// are written before it. The message looks at graph_ first, as that is null until start has made
// the server.
#define QP_START_GRAPH(...)                                                                                            \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        ASSERT_TRUE(start(__VA_ARGS__)) << (graph_ ? graph_->why() + graph_->output() : "");                           \
    } while (0)

TEST_F(GraphMailboxTest, ServedPagesKeepToGraphsMetadata) {
    QP_START_GRAPH();
    Answer inbox = get(url("mailFolders/inbox"));
    ASSERT_EQ(inbox.status, 200) << inbox.body;
    std::string inboxId = member(inbox.body, "id");
    // The listings are read first because the paths below need ids from them. member gives the
    // first id in the text, so the first calendar and the first drive are used.
    Answer calendars = get("https://" + graph_->host() +
                           "/beta/users/ann@contoso.example/calendars?$top=1000&"
                           "$count=true&select=id,name,canEdit");
    std::string calendarId = member(calendars.body, "id");
    Answer drives = get("https://" + graph_->host() + "/v1.0/sites/contoso.sharepoint.com/drives");
    std::string driveId = member(drives.body, "id");
    Answer mailFolders = get(url("mailfolders?$top=1000"));
    // The paths mix mailfolders with the mailFolders used above, select with $select, and v1.0
    // with beta; each has to give 200 and a "value" array.
    for (const std::string &page :
         {url("mailfolders/" + inboxId + "/childFolders?$top=1000"),
          url("mailfolders/" + inboxId + "/messages?$top=500&select=id"), url("mailfolders/" + inboxId + "/messages"),
          "https://" + graph_->host() + "/beta/users/ann@contoso.example/contactFolders?$top=1000&$count=true",
          url("calendars/" + calendarId + "/events?$top=500&$select=id"), url("todo/lists?$count=true"),
          url("drive/root/children?$top=500"), url("drive/sharedWithMe?$top=1000"),
          "https://" + graph_->host() + "/v1.0/sites/contoso.sharepoint.com/drives/" + driveId +
              "/root/children?$top=1000"}) {
        Answer answer = get(page);
        EXPECT_EQ(answer.status, 200) << page << ": " << answer.body;
        EXPECT_NE(answer.body.find("\"value\": ["), std::string::npos) << page;
    }
    // A page can be answered 200 and still break the metadata. That shows in the server's output,
    // which is therefore read after all the requests.
    EXPECT_EQ(graph_->output().find("fails Graph's metadata"), std::string::npos) << graph_->output();

    // The page itself, checked by hand as any Graph answer would be.
    TempDir check;
    writeFile(check.file("page.json"), mailFolders.body);
    CommandResult result = runCommand(
        {python3(), serversFolder() + "schema_check.py", "graph:Collection(mailFolder)", check.file("page.json")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(countOf(mailFolders.body, "\"displayName\""), 4u) << "Inbox, Drafts, Sent Items, Deleted Items";
}

TEST_F(GraphMailboxTest, AnAnswerOutsideTheMetadataIsReported) {
    QP_START_GRAPH(R"(, "overrides": {"calendars/Team": {"set": {"colour": "blue"}, "omit": ["canEdit"]}})");
    Answer calendars = get(url("calendars?$top=1000&select=id,name,canEdit"));
    ASSERT_EQ(calendars.status, 200);
    // The one canEdit left belongs to another calendar in the listing. If "omit" had no effect,
    // the Team calendar would add a second.
    EXPECT_EQ(countOf(calendars.body, "\"canEdit\""), 1u)
        << "the Team calendar is listed without canEdit: " << calendars.body;
    get(url("calendars"));
    // The complaint is looked for in the server's output, because the listing itself is still
    // answered with 200.
    EXPECT_NE(graph_->output().find("member 'colour' is not in microsoft.graph.calendar"), std::string::npos)
        << graph_->output();
}

TEST_F(GraphMailboxTest, TakesABodyOfItsTypesMembersAndRefusesAnUnknownMember) {
    QP_START_GRAPH();
    if (!graphTypesInstalled())
        GTEST_SKIP() << "the Graph types are not installed (scripts/setup test)";
    Answer inbox = get(url("mailFolders/inbox"));
    std::string inboxId = member(inbox.body, "id");
    // path gets the refused body and then the taken one. listing, when not empty, is read back
    // afterwards and must contain name; the event and contact cases leave both empty.
    struct Case {
        std::string path, refused, taken, listing, name;
    };
    std::vector<Case> cases = {
        {"mailFolders/" + inboxId + "/messages", R"({"subject": "Hi", "isReadd": true})",
         R"({"subject": "Hi", "isRead": true, "body": {"contentType": "text", "content": "x"}})",
         "mailFolders/" + inboxId + "/messages", "\"subject\": \"Hi\""},
        {"events", R"({"subject": "Review", "isOrganiser": true})",
         R"({"subject": "Review", "start": {"dateTime": "2024-03-01T09:00:00", "timeZone": "UTC"}})", "", ""},
        {"contacts", R"({"givenName": "Bob", "emailAddress": "bob@contoso.example"})",
         R"({"givenName": "Bob", "displayName": "Bob", "emailAddresses": [{"address": "bob@contoso.example"}]})", "",
         ""},
    };
    for (const Case &c : cases) {
        Answer refused = call("POST", url(c.path), token_, c.refused);
        EXPECT_EQ(refused.status, 400) << c.path << ": " << refused.body;
        EXPECT_NE(refused.body.find("RequestBodyRead"), std::string::npos) << refused.body;
        Answer taken = call("POST", url(c.path), token_, c.taken);
        EXPECT_EQ(taken.status, 201) << c.path << ": " << taken.body;
        EXPECT_FALSE(member(taken.body, "id").empty()) << taken.body;
        if (!c.listing.empty()) {
            EXPECT_NE(get(url(c.listing)).body.find(c.name), std::string::npos) << "the message is in its folder";
        }
    }
    std::vector<RecordedRequest> requests = graph_->requests();
    int refusals = 0, takings = 0;
    // The token grant is a POST too and would count as taken, so its path is passed over. Three
    // cases with two writes each give 3 refusals and 3 takings.
    for (const RecordedRequest &request : requests) {
        if (request.method != "POST" || request.path.find("/oauth2/") != std::string::npos)
            continue;
        (request.schemaError.empty() ? takings : refusals) += 1;
    }
    EXPECT_EQ(refusals, 3);
    EXPECT_EQ(takings, 3);
    EXPECT_EQ(graph_->output().find("fails Graph's metadata"), std::string::npos) << graph_->output();
}

TEST_F(GraphMailboxTest, PagesFollowTheirNextLinksToTheLastItem) {
    // Gives Child 100 to Child 124, all of one length, so that no name can be found inside
    // another, as Child 1 would be in Child 10. The folders are made before the start so that the
    // seed is complete when the server gets it.
    for (int i = 0; i < 25; ++i)
        std::filesystem::create_directories(seed_.file("mail/Inbox/Many/Child " + std::to_string(100 + i)));
    QP_START_GRAPH();
    Answer inbox = get(url("mailFolders/inbox/childFolders"));
    std::string manyId;
    // Inbox has Projects as a child as well, so the first id in the answer may be the wrong one.
    // Going back from the name to the nearest opening brace finds the start of Many's own object,
    // and member then takes the id that follows, whether it stands before or after the name.
    std::size_t at = inbox.body.find("\"displayName\": \"Many\"");
    ASSERT_NE(at, std::string::npos) << inbox.body;
    manyId = member(inbox.body.substr(inbox.body.rfind("{", at)), "id");

    std::string next = url("mailFolders/" + manyId + "/childFolders?$top=10&$count=true");
    std::vector<std::size_t> sizes;
    std::string names;
    // The last page has no next link, for which member gives "". The limit of 10 pages ends the
    // loop if the links should go round in a circle; the comparison of the sizes then fails.
    while (!next.empty() && sizes.size() < 10) {
        Answer page = get(next);
        ASSERT_EQ(page.status, 200) << page.body;
        // The count is that of the whole listing and not of the page, so it is 25 on the last page
        // of 5 too.
        EXPECT_NE(page.body.find("\"@odata.count\": 25"), std::string::npos);
        sizes.push_back(countOf(page.body, "\"displayName\""));
        names += page.body;
        next = member(page.body, "@odata.nextLink");
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5}));
    for (int i = 0; i < 25; ++i)
        EXPECT_NE(names.find("Child " + std::to_string(100 + i)), std::string::npos) << i;
}

TEST_F(GraphMailboxTest, SearchesTheReceivedRangeAndFilters) {
    QP_START_GRAPH();
    struct Case {
        const char *query;
        std::size_t found;
    };
    // March is dated 5 March 10:00:07 and April 1 April 23:59:59. The first range has exactly
    // these two times as its ends and must find both, so both ends are inclusive; one second less
    // on either side finds none. Plan, dated 1 March, lies within the third range but in the
    // folder Projects, so only March is found there.
    for (const Case &c : std::vector<Case>{{"$search=%22received:2024-03-05T10:00:07..2024-04-01T23:59:59%22", 2},
                                           {"$search=%22received:2024-03-05T10:00:08..2024-04-01T23:59:58%22", 0},
                                           {"$search=%22received:2024-01-01T00:00:00..2024-03-31T00:00:00%22", 1},
                                           {"$filter=receivedDateTime%20ge%202024-03-06T00:00:00Z", 1},
                                           {"$filter=subject%20eq%20'March'", 1},
                                           {"", 2}}) {
        Answer page = get(url("mailFolders/inbox/messages?$top=500&select=id&") + c.query);
        EXPECT_EQ(page.status, 200) << c.query << page.body;
        EXPECT_EQ(countOf(page.body, "\"id\""), c.found) << c.query << page.body;
    }
    EXPECT_EQ(get(url("mailFolders/inbox/messages?$search=received")).status, 400) << "KQL goes in double quotes";
}

TEST_F(GraphMailboxTest, AnswersFaultsOnDemand) {
    // The first fault has "times" 2, so the third request gets through; the second names no number
    // and is expected to strike once. Its pattern asks for skiptoken=1 at the end, which the first
    // page's URL does not have. The third replaces the body with text that is not JSON under a
    // status of 200.
    QP_START_GRAPH(R"(, "faults": [{"path": "/mailFolders$", "status": 429, "times": 2,
        "headers": {"Retry-After": "1"}}, {"path": "skiptoken=1$", "status": 503, "json": {"error":
        {"code": "serviceNotAvailable", "message": "later"}}}, {"path": "/todo/lists", "body": "<html>", "status": 200}])");
    EXPECT_EQ(get(url("mailFolders")).status, 429);
    EXPECT_EQ(get(url("mailFolders")).status, 429);
    EXPECT_EQ(get(url("mailFolders")).status, 200);
    // The root of the drive holds Documents and notes.txt, so $top=1 leaves one entry for a second
    // page and the answer must carry a next link.
    Answer first = get(url("drive/root/children?$top=1"));
    ASSERT_EQ(first.status, 200);
    std::string next = member(first.body, "@odata.nextLink");
    EXPECT_NE(next.find("$skiptoken=1"), std::string::npos) << next;
    EXPECT_EQ(get(next).status, 503) << "the second page fails once";
    EXPECT_EQ(get(next).status, 200);
    EXPECT_EQ(get(url("todo/lists")).body, "<html>");
}

TEST_F(GraphMailboxTest, AddressesAndIdsWithQuotesHashesAndBlanksArriveIntact) {
    const std::string address = "o'brien #1?x y@contoso.example";
    // "ids" gives the seed's drive/Documents folder a chosen id, so that the item's path can be
    // written out below without listing the drive first.
    QP_START_GRAPH(R"(, "ids": {"drive/Documents": "01 A'B#C?D"})", address);
    // The address in percent codes: %27 for the apostrophe, %20 for a blank, %23 for the hash and
    // %3F for the question mark. Left as they are, the hash would start a fragment and the
    // question mark a query, and the path would lose its end.
    const std::string escaped = "o%27brien%20%231%3Fx%20y%40contoso.example";
    Answer inbox = get("https://" + graph_->host() + "/v1.0/users/" + escaped + "/mailFolders/inbox");
    EXPECT_EQ(inbox.status, 200) << inbox.body;
    Answer documents =
        get("https://" + graph_->host() + "/v1.0/users/" + escaped + "/drive/items/01%20A%27B%23C%3FD/children");
    EXPECT_EQ(documents.status, 200) << documents.body;
    EXPECT_NE(documents.body.find("\"name\": \"Reports\""), std::string::npos) << documents.body;
    // Only the whole address names the user: its beginning, up to the first blank, must be
    // unknown.
    EXPECT_EQ(get("https://" + graph_->host() + "/v1.0/users/o'brien/mailFolders/inbox").status, 404);
}

} // namespace
} // namespace qp::test

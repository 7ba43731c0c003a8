// The calendar folders against the fake Google service (calendarList,
// acl.list, events.list and the Admin SDK's resource calendars, every
// request checked against Google's discovery documents): the selection
// switches, the primary calendar's name, the ownership test, the counts of
// series and their instances, the target side, retries and bad pages.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "connectors/google/calendar_list.h"
#include "connectors/google/tests/transport_fixture.h"
#include "tests/servers/fake_google_service.h"

namespace qp::google::test {
namespace {

// libcurl may hand over one answer in several pieces, so each call appends. The return value must
// equal size * count: any other number makes libcurl break off the transfer with a write error.
extern "C" std::size_t gatherTokenAnswer(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// An access token for `address` from the fake's token endpoint.
std::string accessToken(const qp::test::FakeGoogleService &fake, const std::string &address) {
    // Percent-encodes one form value, so that a character such as "&", "+" or "=" inside a key
    // can't end the field or change its meaning. curl_easy_escape allocates its result, which is
    // why the text is copied into a std::string before curl_free releases it.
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
    // libcurl keeps only the pointer given as CURLOPT_POSTFIELDS, so `form` has to outlive
    // curl_easy_perform; `answer` must too, since the callback writes into it. Setting the fields
    // also makes the request a POST. The CA file lets certificate checking stay on against the
    // fake's own certificate.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, fake.caFile().c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, gatherTokenAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    const CURLcode done = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    // CURLE_OK means the transfer finished, not that the service agreed: an HTTP error status gets
    // past this test and is caught below, where the answer holds no token. Both ways end in an
    // empty string, which signIn turns into a failure.
    if (done != CURLE_OK)
        return "";
    // The token is cut out by text search, not by a JSON parser, so the key includes the exact
    // spacing after the colon and the opening quote. For "access_token": "abc" the value begins at
    // start + key.size() and the next quote lies 3 characters on, which gives abc.
    const std::string key = "\"access_token\": \"";
    const std::size_t start = answer.find(key);
    if (start == std::string::npos)
        return "";
    return answer.substr(start + key.size(), answer.find('"', start + key.size()) - start - key.size());
}

// An .ics text of `singles` single events on consecutive days of January
// 2024 and, with `series`, a weekly series of 6 instances of which 5 are
// changed (each an hour later).
std::string icsText(int singles, bool series = false) {
    // iCalendar lines end in CRLF. X-WR-TIMEZONE gives the calendar its zone, while the events
    // themselves are written in UTC (the trailing Z).
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//calendar list//EN\r\n"
                       "X-WR-TIMEZONE:America/New_York\r\n";
    for (int i = 0; i < singles; ++i) {
        // Event 0 falls on 10 January and event 21 on the 31st, so `singles` may be at most 22
        // before the date stops being a real one.
        const std::string day = (i + 10 < 10 ? "0" : "") + std::to_string(i + 10);
        text += "BEGIN:VEVENT\r\nUID:single-" + std::to_string(i) + "@test\r\nSUMMARY:Single " + std::to_string(i) +
                "\r\nDTSTART:202401" + day + "T150000Z\r\nDTEND:202401" + day + "T160000Z\r\nEND:VEVENT\r\n";
    }
    if (series) {
        // The series starts on 2 January and repeats weekly up to 6 February. The same UID comes
        // back in the changed instances below, which ties them to this event.
        text += "BEGIN:VEVENT\r\nUID:series@test\r\nSUMMARY:Weekly\r\nDTSTART:20240102T150000Z\r\n"
                "DTEND:20240102T160000Z\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\nEND:VEVENT\r\n";
        // Starts at week 1, so the first instance stays as the rule made it. RECURRENCE-ID holds
        // the original 15:00 start that the instance replaces, and DTSTART the new 16:00 one; with
        // a RECURRENCE-ID that matches no instance, the entry would not replace anything in the
        // series.
        for (int week = 1; week <= 5; ++week) {
            const int day = 2 + 7 * week; // 9, 16, 23, 30 January, 6 February
            // Only week 5 leaves January: 2 + 7 * 5 = 37, which becomes month 2, day 37 - 31 = 6.
            const int month = day > 31 ? 2 : 1;
            const int dayOfMonth = day > 31 ? day - 31 : day;
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2024%02d%02d", month, dayOfMonth);
            text += "BEGIN:VEVENT\r\nUID:series@test\r\nSUMMARY:Weekly (moved)\r\nRECURRENCE-ID:" + std::string(stamp) +
                    "T150000Z\r\nDTSTART:" + stamp + "T160000Z\r\nDTEND:" + stamp + "T170000Z\r\nEND:VEVENT\r\n";
        }
    }
    return text + "END:VCALENDAR\r\n";
}

// Puts one calendar where the fake's seed has it: the account's directory, then calendars, then
// the summary as file name. The summary is also the key the tests expect back, unless
// calendars.json gives another id. Writing the same summary twice replaces the first text;
// create_directories accepts a directory that is already there.
void writeCalendar(const std::string &account, const std::string &summary, const std::string &ics) {
    std::filesystem::create_directories(account + "/calendars");
    qp::test::writeFile(account + "/calendars/" + summary + ".ics", ics);
}

using Folder = std::tuple<std::string, std::string, int>; // name, key, count

// Runs the folder listing in this process against a fake of its own. The tests write their seed,
// call startFake, check the peer, and call signIn before they count; the listing leaves its result
// in state_.folders, which folders() turns into comparable tuples. state_ lives through the whole
// test, so a second listing adds to the first one's state unless the test clears it.
class CalendarListTest : public TransportTest {
protected:
    void startFake(const std::string &seed) {
        fake_ = std::make_unique<qp::test::FakeGoogleService>(seed);
        // A fake that did not start leaves the settings untouched; the tests follow startFake with
        // QP_REQUIRE_PEER, before anything uses the fake.
        if (!fake_->running())
            return;
        // These settings point the connector's own requests at the fake. The accounts host is not
        // among them, because accessToken asks the fake for it directly.
        settings_.set("QP_CA_FILE", fake_->caFile());
        for (const char *host : {"GoogleApisHost", "GoogleAdminHost"})
            settings_.set(host, fake_->setting(host));
    }
    // Fills in the user and the token directly instead of running a logon. The assertion leaves
    // only this helper: the calling test goes on after a failure here, with an empty token.
    void signIn(const std::string &address) {
        state_.logon.gUser = address;
        state_.logon.gToken = accessToken(*fake_, address);
        ASSERT_FALSE(state_.logon.gToken.empty());
    }
    // Sorted by name, then key, then count, so the expected lists must be written in that order
    // too, whatever order the service used. Two folders may share a name: "Calendar" with key
    // "Calendar" comes before "Calendar" with key "Carol Diaz".
    std::vector<Folder> folders() const {
        std::vector<Folder> found;
        for (const GoogleFolder &folder : state_.folders.gFolders) {
            // EXPECT and not ASSERT, since a function that returns a value can't use the fatal
            // form.
            EXPECT_EQ(folder.FolderClass, 2);
            found.emplace_back(folder.Name, folder.GoogleId, folder.ItemCount);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // The requests of `operation` since request number `from`.
    std::size_t requestsOf(const std::string &operation, std::size_t from) const {
        // One local copy supplies both ends of the range below; two separate calls could give
        // iterators into different containers.
        const auto sent = fake_->requests();
        // `from` is cut to the number of requests, so a start beyond the end gives a count of 0
        // and not an iterator outside the vector.
        return static_cast<std::size_t>(std::count_if(sent.begin() + std::min(from, sent.size()), sent.end(),
                                                      [&](const auto &r) { return r.operation == operation; }));
    }
    // Looks at every request since the fake started, so it belongs at the end of a test. The
    // failure text carries the schema error the fake recorded.
    void expectNothingRefused() const {
        for (const auto &request : fake_->requests())
            EXPECT_NE(request.mark, "refused") << request.path << "?" << request.query << ": " << request.schemaError;
    }

    // Null until startFake, so signIn, requestsOf and expectNothingRefused can't be called before
    // it.
    std::unique_ptr<qp::test::FakeGoogleService> fake_;
};

// One fake serves the whole table of cases, and its script is used up as the cases run. Switches,
// folders and sign-in are set anew for each case; the log and the request list keep growing, so
// the checks after the loop cover all cases together.
TEST_F(CalendarListTest, FoldersFollowTheSwitchesTheOwnershipAndTheCounts) {
    qp::test::TempDir seed;
    const std::string ann = seed.file("ann@example.org");
    writeCalendar(ann, "Ann Lee", icsText(1));
    writeCalendar(ann, "Team", icsText(2));
    writeCalendar(ann, "Series", icsText(0, true));
    writeCalendar(ann, "Shared", icsText(1));
    writeCalendar(ann, "Other", icsText(1));
    writeCalendar(ann, "Room", icsText(1));
    writeCalendar(ann, "Both", icsText(1));
    writeCalendar(ann, "Foreign", icsText(1));
    // Each secondary calendar fails a different test. "Shared" and "Other" have a role below
    // owner, and "Room" has an ordinary address as its id; these three are dropped even on the
    // target side. "Both" and "Foreign" get past that and fall to the access-control lists: "Both"
    // names ann as owner first, but then once more, in capitals, as reader.
    qp::test::writeFile(ann + "/calendars.json", R"({"primary": "Ann Lee",
        "accessRole": {"Shared": "writer", "Other": "reader"},
        "ids": {"Room": "room@example.org"},
        "acl": {"Both": [["user:ann@example.org", "owner"], ["user:ANN@example.org", "reader"]],
                "Foreign": [["user:bob@example.org", "owner"], ["default", "reader"]]}})");
    // A calendar named "Calendar" before the primary, and one after it.
    const std::string bob = seed.file("bob@example.org");
    // The order of the list decides who gets the name "Calendar". For bob an ordinary calendar
    // already has it when the primary comes, so the primary keeps "Bob Stone".
    writeCalendar(bob, "Calendar", icsText(1));
    writeCalendar(bob, "Bob Stone", icsText(2));
    qp::test::writeFile(bob + "/calendars.json", R"({"primary": "Bob Stone", "order": ["Calendar", "Bob Stone"]})");
    const std::string carol = seed.file("carol@example.org");
    // For carol the primary comes first and is named "Calendar"; the later calendar of that name
    // keeps it as well, so two folders share the name and differ by key.
    writeCalendar(carol, "Carol Diaz", icsText(1));
    writeCalendar(carol, "Calendar", icsText(2));
    qp::test::writeFile(carol + "/calendars.json", R"({"primary": "Carol Diaz", "order": ["Carol Diaz", "Calendar"]})");
    // The first listing is answered 400 twice, the second four times.
    qp::test::writeFile(seed.file("script.json"),
                        R"({"calendar.calendarList.list": [{"status": 400}, {"status": 400}, {},
                            {"status": 400}, {"status": 400}, {"status": 400}, {"status": 400}]})");
    startFake(seed.path());
    QP_REQUIRE_PEER(*fake_);

    // The first two cases must stay first and in this order: case one uses up the scripted answers
    // 1 to 3 (400, 400, normal) and case two the answers 4 to 7 (400 four times). A case put
    // before them would shift the failures onto the wrong one.
    struct Case {
        const char *what;
        const char *account;
        void (*setSwitches)(GoogleSwitches &);
        bool source;
        std::vector<Folder> expected;
    } cases[] = {
        {"400 twice, then the list",
         "ann@example.org",
         [](GoogleSwitches &) {},
         true,
         {{"Calendar", "Ann Lee", 1}, {"Series", "Series", 1}, {"Team", "Team", 2}}},
        {"400 four times: no list", "ann@example.org", [](GoogleSwitches &) {}, true, {}},
        {"the primary, owned secondaries; a series with its changed instances is one event",
         "ann@example.org",
         [](GoogleSwitches &) {},
         true,
         {{"Calendar", "Ann Lee", 1}, {"Series", "Series", 1}, {"Team", "Team", 2}}},
        {"/D179: every instance counts (with the debug copies)",
         "ann@example.org",
         [](GoogleSwitches &s) {
             // With expansion the series counts 6: the unchanged first instance and the 5 changed
             // ones. Without it, the same calendar counts 1 in the other source cases.
             s.gForceExpansion = true;
             s.gCalDebug = true;
         },
         true,
         {{"Calendar", "Ann Lee", 1}, {"Series", "Series", 6}, {"Team", "Team", 2}}},
        {"/D247: the primary alone",
         "ann@example.org",
         [](GoogleSwitches &s) { s.gD247 = true; },
         true,
         {{"Calendar", "Ann Lee", 1}}},
        {"/D247B: every calendar, no ownership test",
         "ann@example.org",
         [](GoogleSwitches &s) { s.gD247B = true; },
         true,
         {{"Both", "Both", 1},
          {"Calendar", "Ann Lee", 1},
          {"Foreign", "Foreign", 1},
          {"Other", "Other", 1},
          {"Room", "Room", 1},
          {"Series", "Series", 1},
          {"Shared", "Shared", 1},
          {"Team", "Team", 2}}},
        {"/D247C: an owned calendar with an ordinary address",
         "ann@example.org",
         [](GoogleSwitches &s) { s.gD247C = true; },
         true,
         {{"Calendar", "Ann Lee", 1}, {"Room", "Room", 1}, {"Series", "Series", 1}, {"Team", "Team", 2}}},
        {"/D272: the primary under its own name",
         "ann@example.org",
         [](GoogleSwitches &s) { s.gD272 = true; },
         true,
         {{"Ann Lee", "Ann Lee", 1}, {"Series", "Series", 1}, {"Team", "Team", 2}}},
        {"the target side: counts 0, no ownership test",
         "ann@example.org",
         [](GoogleSwitches &) {},
         false,
         {{"Both", "Both", 0},
          {"Calendar", "Ann Lee", 0},
          {"Foreign", "Foreign", 0},
          {"Series", "Series", 0},
          {"Team", "Team", 0}}},
        {"a calendar named Calendar before the primary",
         "bob@example.org",
         [](GoogleSwitches &) {},
         true,
         {{"Bob Stone", "Bob Stone", 2}, {"Calendar", "Calendar", 1}}},
        {"a calendar named Calendar after the primary",
         "carol@example.org",
         [](GoogleSwitches &) {},
         true,
         {{"Calendar", "Calendar", 2}, {"Calendar", "Carol Diaz", 1}}},
    };
    // The trailing slash is needed, because paths below are made by plain concatenation.
    state_.logon.gLogDir = job_.systemDir() + "/";
    state_.logon.gDebugName = "ann";
    const std::string debugFolder = state_.logon.gLogDir + "debug/ann/";
    std::filesystem::create_directories(debugFolder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from default switches, so that one case's setting can't reach the next;
        // debug logging is then put back on before the case makes its own changes.
        state_.switches = GoogleSwitches{};
        state_.switches.gDebug = true;
        c.setSwitches(state_.switches);
        state_.logon.gIsSource = c.source;
        // Without this the folders of the case before would still be in the list and be compared
        // again.
        clearFolderList(state_.folders);
        signIn(c.account);
        // Taken after signIn, so the counts below cover the requests of this listing alone.
        const std::size_t before = fake_->requests().size();
        (void)CountGoogleCalendars(state_);
        EXPECT_EQ(folders(), c.expected);
        const std::size_t aclRequests = requestsOf("calendar.acl.list", before);
        const std::size_t eventRequests = requestsOf("calendar.events.list", before);
        // The target side needs neither ownership nor counts, so it asks for neither. Under /D247B
        // the ownership test is off, but each of the 8 calendars is still counted, with one
        // request each, as none holds more than a page of events. The other source cases are
        // judged by their folders only.
        if (!c.source) {
            EXPECT_EQ(aclRequests, 0u);
            EXPECT_EQ(eventRequests, 0u);
        } else if (state_.switches.gD247B) {
            EXPECT_EQ(aclRequests, 0u);
            EXPECT_EQ(eventRequests, c.expected.size());
        }
    }
    // Two retries in the first case (400, 400, then the list) and three in the second, where the
    // fourth 400 ends the attempts: 2 + 3 = 5.
    EXPECT_EQ(logCount("QP Info: retrying calendarList"), 5u);
    // One page of the list, the access-control lists of the five calendars
    // the job takes (two of them then left out), and the event pages.
    for (const char *file : {"count_scalendars0.js", "calendar_acl0.js", "calendar_acl4.js", "calendar0.js"})
        EXPECT_TRUE(std::filesystem::exists(debugFolder + file)) << file;
    // The copies are numbered from 0, so five access-control lists end at calendar_acl4.js. The
    // /D247C case takes "Room" as a sixth calendar, but leaves gCalDebug off.
    EXPECT_FALSE(std::filesystem::exists(debugFolder + "calendar_acl5.js"));
    // This is "Both": the address matches regardless of case, and the reader rule shuts the
    // calendar out although an owner rule for the same address stands before it.
    EXPECT_TRUE(logHas("debug: match of ann@example.org found, but not owner, so skipping calendar"));
    // "Foreign" has two rules and neither makes ann an owner; either message will do, so the test
    // doesn't depend on which rule is reported.
    EXPECT_TRUE(logHas("debug: user:bob@example.org is not owner, so skipping calendar") ||
                logHas("debug: default is not owner, so skipping calendar"));
    for (const auto &request : fake_->requests()) {
        if (request.operation == "calendar.events.list") {
            EXPECT_NE(request.query.find("maxResults=200"), std::string::npos) << request.query;
        }
    }
    expectNothingRefused();
}

// Two listings in one test: the first gets a page that can't be read, the second a broken
// connection and then a list with faulty entries. Both must end without an error that stops the
// job, each fault being told in the log.
TEST_F(CalendarListTest, BadEntriesAndPagesAreLeftOutAndSaid) {
    qp::test::TempDir seed;
    const std::string dan = seed.file("dan@example.org");
    // All five start with one event; the file for "Mars" is replaced below by a calendar without
    // events, which is why its count is 0 later on.
    for (const char *summary : {"Dan", "No Zone", "No Id", "Mars", "Later"})
        writeCalendar(dan, summary, icsText(1));
    qp::test::writeFile(dan + "/calendars.json",
                        R"({"primary": "Dan", "order": ["Dan", "No Zone", "No Id", "Mars", "Later"],
        "omit": {"No Zone": ["timeZone"], "No Id": ["id"]}})");
    // "Mars" carries a zone the table does not know.
    qp::test::writeFile(dan + "/calendars/Mars.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\n"
                                                     "X-WR-TIMEZONE:Mars/Olympus\r\nEND:VCALENDAR\r\n");
    // The first answer goes to the first listing. The second goes to the second listing, whose
    // repeated request finds the script used up and gets the real list.
    qp::test::writeFile(seed.file("script.json"),
                        R"({"calendar.calendarList.list": [{"status": 200, "body": "<html>not JSON</html>"},
                            {"drop_after": 20}]})");
    startFake(seed.path());
    QP_REQUIRE_PEER(*fake_);
    signIn("dan@example.org");
    state_.logon.gIsSource = true;

    // Status 200 with a body that isn't JSON is no reason to ask again: the list ends at that
    // page, empty here because it was the first.
    EXPECT_EQ(CountGoogleCalendars(state_), 0);
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(logHas("QP Info: calendar list page 0 is not JSON, the list ends there"));

    // An answer dropped mid-way is asked again by the transport: the list
    // comes whole, the bad entries left out.
    (void)CountGoogleCalendars(state_);
    // No clearing was needed, as the first listing left nothing. "Later" stands behind the faulty
    // entries, which shows that they are skipped one by one and don't end the list.
    EXPECT_EQ(folders(), (std::vector<Folder>{{"Calendar", "Dan", 1}, {"Later", "Later", 1}, {"Mars", "Mars", 0}}));
    // One request for the unreadable page and two for the dropped answer and its repeat.
    EXPECT_EQ(requestsOf("calendar.calendarList.list", 0), 3u);
    EXPECT_TRUE(logHas("QP Info: calendar list entry No Zone has no time zone, left out"));
    EXPECT_TRUE(logHas("QP Info: calendar list entry No Id has no id, left out"));
    // An unknown zone costs the calendar its zone but not its place: "Mars" is still among the
    // folders above.
    EXPECT_TRUE(logHas("QP Info: calendar Mars: time zone Mars/Olympus has no Windows zone, its entries keep none"));
    expectNothingRefused();
}

// Covers the resource listing first for all resources and then narrowed to one address by
// gCalResourceEmail.
TEST_F(CalendarListTest, ResourceCalendarsWithAndWithoutAnAddress) {
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("admin@example.org"));
    // Only the first entry carries "kind", and one is equipment and not a room; all three must be
    // listed alike.
    qp::test::writeFile(seed.file("resources.json"), R"([
        {"kind": "admin#directory#resources#calendars#CalendarResource", "resourceId": "1", "resourceName": "Room A",
         "resourceType": "Conference room", "resourceEmail": "example.org_31@resource.calendar.google.com"},
        {"resourceId": "2", "resourceName": "Room B", "resourceType": "Conference room",
         "resourceEmail": "example.org_32@resource.calendar.google.com"},
        {"resourceId": "3", "resourceName": "Projector", "resourceType": "Equipment",
         "resourceEmail": "example.org_33@resource.calendar.google.com"}])");
    std::filesystem::create_directories(seed.file("resources"));
    // The file is named after the resource's address. It counts 3: two single events and the
    // series as one. The other two resources have no calendar file and count 0.
    qp::test::writeFile(seed.file("resources/example.org_32@resource.calendar.google.com.ics"), icsText(2, true));
    startFake(seed.path());
    QP_REQUIRE_PEER(*fake_);
    signIn("admin@example.org");
    state_.logon.gIsSource = true;
    state_.switches.gCalResource = true;

    (void)CountGoogleResources(state_);
    EXPECT_EQ(folders(), (std::vector<Folder>{{"Projector", "example.org_33@resource.calendar.google.com", 0},
                                              {"Room A", "example.org_31@resource.calendar.google.com", 0},
                                              {"Room B", "example.org_32@resource.calendar.google.com", 3}}));
    // Resources are taken without an ownership test, even on the source side.
    EXPECT_EQ(requestsOf("calendar.acl.list", 0), 0u);
    EXPECT_TRUE(logHas("Resources found (3):"));

    clearFolderList(state_.folders);
    // Written in capitals on purpose: the match ignores case, and the folder's key below keeps the
    // spelling of the switch, not the directory's.
    state_.switches.gCalResourceEmail = "EXAMPLE.ORG_32@resource.calendar.google.com";
    const std::size_t before = fake_->requests().size();
    (void)CountGoogleResources(state_);
    EXPECT_EQ(folders(), (std::vector<Folder>{{"Room B", "EXAMPLE.ORG_32@resource.calendar.google.com", 3}}));
    // The address narrows the folder list but not the work: all three resources have their events
    // counted, though one folder remains.
    EXPECT_EQ(requestsOf("calendar.events.list", before), 3u) << "every resource is counted";
    EXPECT_TRUE(logHas("Match found with Room B"));
    expectNothingRefused();
}

// More resources than one page of the directory holds, so the listing has to follow the page token
// and add up both pages.
TEST_F(CalendarListTest, SixHundredResourcesComeOverTwoPages) {
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("admin@example.org"));
    std::string resources = "[";
    for (int i = 0; i < 600; ++i) {
        char one[200];
        // An entry takes about 140 characters, well within the buffer; a longer one would be cut
        // off silently and spoil the JSON. The three-digit room number makes the text order of the
        // names equal to the number order, on which the checks of the first and last folder rest.
        std::snprintf(one, sizeof one,
                      "%s{\"resourceId\": \"%d\", \"resourceName\": \"Room %03d\", \"resourceType\": \"Room\", "
                      "\"resourceEmail\": \"example.org_%d@resource.calendar.google.com\"}",
                      i ? ", " : "", i, i, 1000 + i);
        resources += one;
    }
    qp::test::writeFile(seed.file("resources.json"), resources + "]");
    startFake(seed.path());
    QP_REQUIRE_PEER(*fake_);
    signIn("admin@example.org");
    state_.logon.gIsSource = false; // the target side counts nothing
    state_.switches.gCalResource = true;

    // The return value is the total over both pages, 500 + 100, not the count of the last one.
    EXPECT_EQ(CountGoogleResources(state_), 600);
    const auto found = folders();
    // Fatal, because front() and back() below need a list that isn't empty.
    ASSERT_EQ(found.size(), 600u);
    EXPECT_EQ(std::get<0>(found.front()), "Room 000");
    EXPECT_EQ(std::get<0>(found.back()), "Room 599");
    EXPECT_EQ(requestsOf("directory.resources.calendars.list", 0), 2u);
    EXPECT_TRUE(logHas("Resources found (500):"));
    EXPECT_TRUE(logHas("Resources found (100):"));
    expectNothingRefused();
}

} // namespace
} // namespace qp::google::test

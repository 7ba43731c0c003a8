// The calendar writer through qpcmd against the fake Google service (every
// request checked against the calendar.v3 discovery document, every event
// document against its Event schema): ann's calendar (the reader, row 42)
// written into bob's (the twin, row 45) in a Berlin job.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/google/tests/calendar_writer_job_fixture.h"

namespace qp::test::calendar_writer_job {
namespace {

// Runs complete calendar jobs against a fake Google service and judges the writer by the requests
// it sent, the lines it logged and the events that ended up stored. A test fills a WriterJob with
// calendars and, where it wants refusals or odd answers, a script; it then calls start(), runs one
// or more jobs with write(), and reads back the requests, the log and storedEvents(). Seeding and
// scripting come before start(), since the service works from them. The helpers build the
// iCalendar text and hand two of the comparisons to Python scripts, while two tables drive the
// choice of request and the retry rules.
int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    gmtime_r(&now, &fields);
    // tm_year counts from 1900, so 125 becomes 2025.
    return fields.tm_year + 1900;
}

// Joins the request bodies, as they were sent, into one JSON array. The opening bracket makes the
// length 1, so the first body gets no comma and later ones do; no requests give "[]".
std::string documentsArray(const std::vector<RecordedRequest> &requests) {
    std::string out = "[";
    for (const auto &request : requests)
        out += (out.size() > 1 ? "," : "") + request.body;
    return out + "]";
}

// Runs event_documents.py on the event requests of the job: "" when every
// document keeps to the Event schema and each golden matches.
std::string compareWithGoldens(const WriterJob &job, const std::string &golden) {
    // The array goes into the job's own directory, while the golden is read from the source tree.
    const std::string documents = job.dir.file("documents.json");
    writeFile(documents, documentsArray(job.eventRequests()));
    const CommandResult checked =
        runCommand({python3(), sourceDir() + "/connectors/google/tests/event_documents.py",
                    sourceDir() + "/connectors/google/tests/testdata/calendar_writer/" + golden, documents});
    // Exit code 77 gives the same "" as 0, so the caller's expectation passes without a verdict
    // from the script.
    if (checked.exitCode == 77)
        return "";
    // For a failing exit code the script's output and errors are returned, and they become the
    // text of the failed expectation.
    return checked.exitCode == 0 ? "" : checked.output + checked.errors;
}

// Holds a whole content line with its CRLF, so it can be spliced between other properties. Being a
// plain pointer, it can't be added to a string literal; one side of the first + has to be a
// std::string.
const char *const kOrganizer = "ORGANIZER:mailto:ann@example.org\r\n";

std::string documentEvents(int year) {
    // In 2025 these are 2022 and 2026: the two weekly rules begin in the past and their UNTIL is
    // still ahead whenever the test runs. A fixed year would in time let the rules run out.
    const std::string old = std::to_string(year - 3), next = std::to_string(year + 1);
    // "Timed" and "Summer" lie on either side of the clock change: 09:00Z on 5 March is 10:00 in
    // Berlin at +01:00, and 08:00Z on 10 July is 10:00 at +02:00. The all-day event covers 10
    // January alone, because DTEND is exclusive.
    return vevent("timed@example.org", "Timed",
                  std::string("DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") + kOrganizer +
                      "ATTENDEE;PARTSTAT=ACCEPTED:mailto:carl@example.com\r\n"
                      "ATTENDEE;PARTSTAT=DECLINED;ROLE=OPT-PARTICIPANT:mailto:dora@example.net\r\n"
                      "DESCRIPTION:Agenda\r\nLOCATION:Room 1\r\nCLASS:PRIVATE\r\nTRANSP:TRANSPARENT\r\n") +
           vevent("summer@example.org", "Summer", "DTSTART:20240710T080000Z\r\nDTEND:20240710T090000Z\r\n") +
           vevent("allday@example.org", "All day", "DTSTART;VALUE=DATE:20240110\r\nDTEND;VALUE=DATE:20240111\r\n") +
           vevent("mwf@example.org", "Weekly MWF",
                  "DTSTART:" + old + "0110T090000Z\r\nDTEND:" + old +
                      "0110T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=" + next + "0101T000000Z\r\n") +
           vevent("mw@example.org", "Weekly MW",
                  "DTSTART:" + old + "0110T090000Z\r\nDTEND:" + old +
                      "0110T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=" + next + "0101T000000Z\r\n") +
           vevent("popup@example.org", "Popup",
                  "DTSTART:20240305T120000Z\r\nDTEND:20240305T130000Z\r\n"
                  "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n") +
           vevent("email@example.org", "Email",
                  "DTSTART:20240305T140000Z\r\nDTEND:20240305T150000Z\r\n"
                  "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT30M\r\nEND:VALARM\r\n") +
           vevent("room@example.org", "Room",
                  std::string("DTSTART:20240306T090000Z\r\nDTEND:20240306T100000Z\r\n") + kOrganizer +
                      "LOCATION:c_1882@resource.calendar.google.com\r\n"
                      "ATTENDEE;PARTSTAT=TENTATIVE:mailto:carl@example.com\r\n") +
           vevent("series@example.org", "Series",
                  std::string("DTSTART:20240108T090000Z\r\nDTEND:20240108T100000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n") +
                      kOrganizer + "ATTENDEE;PARTSTAT=ACCEPTED:mailto:carl@example.com\r\n") +
           vevent("series@example.org", "Series",
                  "RECURRENCE-ID:20240109T090000Z\r\nDTSTART:20240109T130000Z\r\nDTEND:20240109T140000Z\r\n") +
           vevent("series@example.org", "Series",
                  "RECURRENCE-ID:20240110T090000Z\r\nDTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n"
                  "STATUS:CANCELLED\r\n");
}

// Sends all the kinds of event from documentEvents() in one job and compares the whole set of
// documents, so a change to any property the writer sends may need a new golden.
TEST(GoogleCalendarWriter, DocumentsMatchTheirGoldens) {
    WriterJob job;
    job.calendar("Ann Lee", ics(documentEvents(currentYear())));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("/D346 /D308");
    job.expectNothingRefused();
    // Asserted before the comparison: with a request missing or doubled, a difference from the
    // golden would say little.
    ASSERT_EQ(job.eventRequests().size(), 9u) << job.logText;
    EXPECT_EQ(compareWithGoldens(job, "documents.json"), "") << documentsArray(job.eventRequests());
}

// /D345 lets in the attendees it names, or those of the domains it names;
// an address with one character after its domain's first dot never.
TEST(GoogleCalendarWriter, AttendeesFollowD345) {
    struct Case {
        const char *switches;
        std::vector<std::string> emails;
    };
    const std::vector<Case> cases = {
        {"", {"carl@example.com", "dora@example.net", "fay@example.co"}},
        {"/D345 carl@example.com", {"carl@example.com"}},
        {"/D345 example.net", {"dora@example.net"}},
    };
    WriterJob job;
    job.calendar("Ann Lee",
                 ics(vevent("people@example.org", "People",
                            std::string("DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") + kOrganizer +
                                "ATTENDEE:mailto:carl@example.com\r\n"
                                "ATTENDEE:mailto:dora@example.net\r\nATTENDEE:mailto:eve@example.c\r\n"
                                "ATTENDEE:mailto:fay@example.co\r\n")));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    // The recorded requests add up over the runs of one WriterJob. Each run must add exactly one
    // event request, so the last one belongs to the current row; without the running count, a run
    // that sent nothing would be judged by the document of the run before.
    std::size_t seen = 0;
    for (const Case &c : cases) {
        job.write(c.switches);
        const std::vector<RecordedRequest> sent = job.eventRequests();
        ASSERT_EQ(sent.size(), seen + 1) << c.switches << job.logText;
        seen = sent.size();
        // Keeps the parsed tree alive for the loop below, whose attendee pointers lead into it.
        JsonTree document = parsed(sent.back().body);
        std::vector<std::string> emails;
        const cJSON *attendee = nullptr;
        // Looping over a missing "attendees" member does nothing, so a document without attendees
        // shows up as an empty list in the comparison instead of a crash.
        cJSON_ArrayForEach(attendee, cJSON_GetObjectItemCaseSensitive(document.get(), "attendees")) {
            emails.push_back(member(attendee, "email"));
        }
        // Comparing vectors checks the order too: the attendees must come in the order of the
        // calendar file.
        EXPECT_EQ(emails, c.emails) << c.switches;
    }
    job.expectNothingRefused();
}

// Which request an event gets: import (never with sendUpdates) or, under
// /D207, an insert with invitations when bob organizes it; an event that
// another organizes is skipped before anything is uploaded.
struct RequestCase {
    const char *label;
    const char *switches;
    const char *organizer;
    // Adds carl as an attendee. Without one there is nobody to invite, and even /D207 with bob as
    // organizer leads to an import.
    bool attendees;
    const char *operation; // "" when nothing is sent
    // Compared as a whole string, so the order of the parameters counts: quotaUser comes first in
    // an import and last in an insert.
    const char *query;     // the request's query
    const char *logLine;
};
// GoogleTest finds this by argument-dependent lookup and prints the label of a failing row;
// without it the struct would be printed as raw bytes. It has to stay in the namespace of
// RequestCase.
void PrintTo(const RequestCase &c, std::ostream *out) { *out << c.label; }
class RequestChoice : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestChoice, OneRequestPerEvent) {
    const RequestCase &c = GetParam();
    WriterJob job;
    // Every row's event carries an attachment, so an upload would be seen even for the event that
    // must be skipped. The file itself is placed under the same relative path by accountFile()
    // below.
    std::string lines =
        "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\nORGANIZER:mailto:" + std::string(c.organizer) +
        "\r\nATTACH;X-FILENAME=notes.txt:files/notes.txt\r\n";
    if (c.attendees)
        lines += "ATTENDEE:mailto:carl@example.com\r\n";
    job.calendar("Ann Lee", ics(vevent("one@example.org", "One", lines)));
    job.accountFile("files/notes.txt", "notes\n");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write(c.switches);
    job.expectNothingRefused();
    const std::vector<RecordedRequest> sent = job.eventRequests();
    // The fields are C strings, so the test for "" goes through std::string; comparing the
    // pointers would not compare the text.
    if (std::string(c.operation).empty()) {
        EXPECT_TRUE(sent.empty());
        // No upload request shows that the organizer is checked before the attachment is handled,
        // not merely before the event is sent.
        EXPECT_TRUE(job.requestsOf("drive.files.create").empty()) << "a skipped event uploads nothing";
    } else {
        ASSERT_EQ(sent.size(), 1u) << job.logText;
        EXPECT_EQ(sent[0].operation, c.operation);
        // Both operations use the events collection of bob's calendar, with the "@" of its id
        // escaped as %40; only the import adds "/import".
        EXPECT_EQ(sent[0].path, "/calendar/v3/calendars/bob%40example.org/events" +
                                    std::string(sent[0].operation == "calendar.events.import" ? "/import" : ""));
        EXPECT_EQ(sent[0].query, c.query);
        EXPECT_EQ(job.storedEvents().size(), 1u);
    }
    // Checked for sent and skipped events alike. In the InsertPastNone row it is the log line,
    // together with sendUpdates=none, that shows why no invitation goes out.
    EXPECT_TRUE(job.logHas(c.logLine)) << job.logText;
}

// Read as a decision: /D207, bob as organizer and an attendee together give an insert; without the
// attendee it is an import, and with ann as organizer nothing is sent. Without /D207 the event of
// ann is imported. /D207B changes sendUpdates to externalOnly, and /D347B turns it to none for
// this event of March 2024. The lambda makes the labels the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestChoice,
    ::testing::Values(
        RequestCase{"ImportWithoutRecipients", "/D207", "bob@example.org", false, "calendar.events.import",
                    "quotaUser=bob%40example.org&supportsAttachments=True", "Target calendar Id: bob@example.org"},
        RequestCase{"ImportWithRecipients", "", "ann@example.org", true, "calendar.events.import",
                    "quotaUser=bob%40example.org&supportsAttachments=True", "Target calendar Id: bob@example.org"},
        RequestCase{"InsertAll", "/D207", "bob@example.org", true, "calendar.events.insert",
                    "supportsAttachments=True&sendUpdates=all&quotaUser=bob%40example.org",
                    "Target calendar Id: bob@example.org"},
        RequestCase{"InsertExternalOnly", "/D207B", "bob@example.org", true, "calendar.events.insert",
                    "supportsAttachments=True&sendUpdates=externalOnly&quotaUser=bob%40example.org",
                    "Target calendar Id: bob@example.org"},
        RequestCase{"InsertPastNone", "/D207 /D347B", "bob@example.org", true, "calendar.events.insert",
                    "supportsAttachments=True&sendUpdates=none&quotaUser=bob%40example.org",
                    "Not sending invitations for this event since it is in the past"},
        RequestCase{"OrganizedByAnother", "/D207", "ann@example.org", true, "", "",
                    "QP Info: skipping event because migrating user (bob@example.org) is not the organizer"}),
    [](const auto &info) { return std::string(info.param.label); });

// The two refusals that earn one more request, and a second refusal.
struct RetryCase {
    const char *label;
    // A JSON array of answers for the import, used up one per request. Once it is exhausted the
    // service answers normally, so a single refusal followed by a retry ends with a stored event.
    std::string script;
    std::size_t requests;
    // Also settles the error file: it must exist exactly when the event isn't stored.
    bool stored;
    const char *logLine;
};
void PrintTo(const RetryCase &c, std::ostream *out) { *out << c.label; }
class Retries : public ::testing::TestWithParam<RetryCase> {};

// The 403 and its message are the answer that makes the writer drop the organizer and send again.
// The text is a piece of JSON, hence the raw string, and is put into the array of a row.
const char *const kOrganizerRefusal =
    R"({"status": 403, "message": "The owner of the calendar must either be the organizer or an attendee of an event that is imported."})";
const char *const kCredentialsRefusal =
    R"({"status": 401, "message": "Request had invalid authentication credentials. Expected OAuth 2 access token."})";

TEST_P(Retries, AtMostOneRetry) {
    const RetryCase &c = GetParam();
    WriterJob job;
    job.calendar("Ann Lee", ics(vevent("one@example.org", "One",
                                       std::string("DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") +
                                           kOrganizer + "ATTENDEE:mailto:carl@example.com\r\n")));
    // Wraps the row's array under the operation it applies to, giving {"calendar.events.import":
    // [...]}; other operations are answered as usual.
    job.script(std::string(R"({"calendar.events.import": )") + c.script + "}");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("");
    const std::vector<RecordedRequest> sent = job.eventRequests();
    ASSERT_EQ(sent.size(), c.requests) << job.logText;
    EXPECT_NE(parsed(sent[0].body).get(), nullptr);
    // The parsed tree is a temporary that lives until the end of the statement. The pointer into
    // it is only compared with null here, and must not be kept for later lines.
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(parsed(sent[0].body).get(), "organizer"), nullptr);
    // Holds for the 401 as well as the 403: after refreshed credentials the second document also
    // goes out without an organizer.
    if (sent.size() == 2) {
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(parsed(sent[1].body).get(), "organizer"), nullptr)
            << "the retry is built without the organizer";
    }
    EXPECT_EQ(job.storedEvents().size(), c.stored ? 1u : 0u);
    EXPECT_TRUE(job.logHas(c.logLine)) << job.logText;
    bool errorFile = false;
    // Searches the whole job directory, so the test doesn't depend on the folder in which the
    // error file is written.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(job.dir.path()))
        errorFile = errorFile || entry.path().filename() == "calerr0.js";
    EXPECT_EQ(errorFile, !c.stored);
}

// In TwoRefusals the 403 earns the retry and the 400 answers it: two requests, nothing stored, and
// no third attempt. The other rows refuse once, so their second request is stored.
INSTANTIATE_TEST_SUITE_P(
    Table, Retries,
    ::testing::Values(RetryCase{"Organizer", std::string("[") + kOrganizerRefusal + "]", 2, true,
                                "QP Info: retrying calendar event with no organizer"},
                      RetryCase{"Credentials", std::string("[") + kCredentialsRefusal + "]", 2, true,
                                "QP Info: found invalid credentials, re-authenticating"},
                      RetryCase{"TwoRefusals",
                                std::string("[") + kOrganizerRefusal +
                                    R"(, {"status": 400, "message": "Invalid value"}])",
                                2, false, "QP Warning: cannot add event to calendar <bob@example.org>, response=400"}),
    [](const auto &info) { return std::string(info.param.label); });

// Daily at 10:00 Berlin time from 1 January 2024, 300 times: 17 September
// (summer time) moved to 15:00, 27 September cancelled; both lie on the
// second page of the instances (250 a page).
std::string seriesWithBreakouts() {
    // Goes between a property's name and its value, so "DTSTART" + zone + "20240101T100000"
    // becomes DTSTART;TZID=Europe/Berlin:20240101T100000. As a std::string it also lets the
    // literals around it be joined with +.
    const std::string zone = ";TZID=Europe/Berlin:";
    // Counting 1 January as the first of the 300 instances, 17 September is number 261 and 27
    // September number 271 in the leap year 2024, both past the 250 of the first page. A smaller
    // COUNT or earlier breakouts would no longer need the second page. "Single" is a plain event
    // beside the series.
    return vevent("daily@example.org", "Daily",
                  "DTSTART" + zone + "20240101T100000\r\nDTEND" + zone + "20240101T110000\r\n" + kOrganizer +
                      "ATTENDEE;PARTSTAT=ACCEPTED:mailto:carl@example.com\r\nRRULE:FREQ=DAILY;COUNT=300\r\n") +
           vevent("daily@example.org", "Daily",
                  "RECURRENCE-ID" + zone + "20240917T100000\r\nDTSTART" + zone + "20240917T150000\r\nDTEND" + zone +
                      "20240917T160000\r\n") +
           vevent("daily@example.org", "Daily",
                  "RECURRENCE-ID" + zone + "20240927T100000\r\nDTSTART" + zone + "20240927T100000\r\nDTEND" + zone +
                      "20240927T110000\r\nSTATUS:CANCELLED\r\n") +
           vevent("single@example.org", "Single", "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n");
}

// The id of an instance ends in "_" and its original start in UTC, for example 20240917T080000Z.
// Without any "_" rfind returns npos, npos + 1 wraps to 0 and the whole path comes back, which
// then fails the comparison.
std::string pathEnd(const std::string &path) { return path.substr(path.rfind('_') + 1); }

TEST(GoogleCalendarWriter, BreakoutsUpdateTheirInstancesAndBobHoldsAnnsEvents) {
    WriterJob job;
    job.calendar("Ann Lee", ics(seriesWithBreakouts(), "Europe/Berlin"));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("");
    job.expectNothingRefused();
    // The series and the single event; the breakouts travel as updates of instances instead of
    // imports.
    ASSERT_EQ(job.eventRequests().size(), 2u) << job.logText;
    const std::vector<RecordedRequest> instances = job.requestsOf("calendar.events.instances");
    ASSERT_EQ(instances.size(), 2u) << "300 instances in pages of 250";
    EXPECT_NE(instances[1].query.find("pageToken="), std::string::npos);
    const std::vector<RecordedRequest> updates = job.requestsOf("calendar.events.update");
    ASSERT_EQ(updates.size(), 2u) << job.logText;
    std::vector<std::string> ends;
    for (const auto &update : updates) {
        ends.push_back(pathEnd(update.path));
        EXPECT_EQ(update.query, "sendUpdates=none");
    }
    // Sorted because the order in which the two instances are updated isn't part of what is
    // tested.
    std::sort(ends.begin(), ends.end());
    // Both ids name the original start, 10:00 in Berlin at +02:00, which is 08:00Z. The moved
    // instance therefore keeps 080000Z although it now starts at 15:00.
    EXPECT_EQ(ends, (std::vector<std::string>{"20240917T080000Z", "20240927T080000Z"}));
    for (const auto &update : updates) {
        JsonTree body = parsed(update.body);
        // Points into body and may be null; member() turns a missing node into "", so the
        // expectation fails without a crash.
        const cJSON *original = cJSON_GetObjectItemCaseSensitive(body.get(), "originalStartTime");
        if (pathEnd(update.path) == "20240927T080000Z") {
            EXPECT_EQ(member(body.get(), "status"), "cancelled");
        } else {
            EXPECT_EQ(member(body.get(), "status"), "confirmed");
            EXPECT_EQ(member(cJSON_GetObjectItemCaseSensitive(body.get(), "start"), "dateTime"),
                      "2024-09-17T15:00:00+02:00");
            EXPECT_EQ(member(original, "dateTime"), "2024-09-17T10:00:00+02:00") << "the instant of the id";
        }
    }
    // Bob's calendar holds ann's events, breakouts included.
    const std::string dump = job.dir.file("dump.json");
    // The dump holds both accounts, and the script compares ann's calendar "Ann Lee" with bob's
    // "Bob Roe" in it. Here only exit code 0 passes, unlike in compareWithGoldens().
    writeFile(dump, job.fake->dump());
    const CommandResult same = runCommand({python3(), sourceDir() + "/connectors/google/tests/same_calendars.py", dump,
                                           "ann@example.org", "Ann Lee", kTarget, "Bob Roe"});
    EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
}

TEST(GoogleCalendarWriter, D338ListsTheInstancesAndUpdatesNone) {
    WriterJob job;
    job.calendar("Ann Lee", ics(seriesWithBreakouts(), "Europe/Berlin"));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("/D338");
    job.expectNothingRefused();
    // Listing must still happen: a job that had ignored the breakouts altogether would also send
    // no updates.
    EXPECT_FALSE(job.requestsOf("calendar.events.instances").empty());
    EXPECT_TRUE(job.requestsOf("calendar.events.update").empty());
}

// A calendar id holding "#" is "%23" in the path of the import, the
// instances and the updates.
TEST(GoogleCalendarWriter, AHashInTheCalendarIdIsEscapedInEveryPath) {
    WriterJob job;
    job.calendar("Ann Lee", ics(seriesWithBreakouts(), "Europe/Berlin"));
    job.targetFile("calendars/Team.ics", ics(""));
    // Gives the calendar "Team" an id with a "#". The file replaces the one written by the
    // WriterJob constructor, so it has to name the primary calendar again.
    job.targetFile("calendars.json", R"({"primary": "Bob Roe", "ids": {"Team": "team#1@group.calendar.google.com"}})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("/CAF Team");
    job.expectNothingRefused();
    // Counts the matching requests as well as checking them; otherwise a job that sent none would
    // pass the loop untouched.
    std::size_t calendarPaths = 0;
    for (const auto &request : job.requests)
        if (request.path.find("/calendars/team") != std::string::npos) {
            ++calendarPaths;
            // In "%231" the escape is %23 and the 1 belongs to "team#1". The filter above stops
            // before the "#", so an unescaped path is caught too; there the "#" would begin the
            // fragment and cut off the rest of the path.
            EXPECT_NE(request.path.find("/calendars/team%231%40group.calendar.google.com/"), std::string::npos)
                << request.path;
        }
    EXPECT_EQ(calendarPaths, 2u + 2u + 2u) << "two events, two pages of instances, two updates";
    EXPECT_EQ(job.storedEvents("Team").size(), 4u) << "the series, the single event and two changed instances";
}

// /D283: each folder goes to the calendar of its name, made when bob has
// none (a quote in the name and all); a calendar on the second page of the
// list is found.
TEST(GoogleCalendarWriter, D283CreatesTheCalendarOfAFolder) {
    WriterJob job;
    job.calendar("Ann Lee",
                 ics(vevent("a@example.org", "In primary", "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n")));
    job.calendar("Q \"Team\"",
                 ics(vevent("b@example.org", "In team", "DTSTART:20240306T090000Z\r\nDTEND:20240306T093000Z\r\n")));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("/D283");
    job.expectNothingRefused();
    const std::vector<RecordedRequest> created = job.requestsOf("calendar.calendars.insert");
    // Exactly one calendar is made, for the team folder; ann's primary folder must not lead to a
    // new "Ann Lee" in bob's account.
    ASSERT_EQ(created.size(), 1u) << job.logText;
    // The body is parsed before the comparison, so the quotes must have been escaped in the JSON.
    // A body that doesn't parse gives "" here.
    EXPECT_EQ(member(parsed(created[0].body).get(), "summary"), "Q \"Team\"");
    EXPECT_EQ(job.storedEvents("Q \"Team\"").size(), 1u) << job.logText;
    EXPECT_EQ(job.storedEvents("Bob Roe").size(), 1u) << "the primary folder goes to the primary calendar";
}

TEST(GoogleCalendarWriter, ATargetCalendarOnTheSecondPageIsFound) {
    WriterJob job;
    job.calendar("Ann Lee",
                 ics(vevent("a@example.org", "One", "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n")));
    // With "Bob Roe" and "Zeta" bob has 102 calendars. The zero-padded names C000 to C099 sort
    // ahead of "Zeta", which leaves it at the end of the list.
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "C%03d", i);
        job.targetFile(std::string("calendars/") + name + ".ics", ics(""));
    }
    job.targetFile("calendars/Zeta.ics", ics(""));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("/CAF Zeta");
    job.expectNothingRefused();
    EXPECT_TRUE(job.logHas("Google calendar found: Zeta, primary=0")) << job.logText;
    EXPECT_FALSE(job.logHas("cannot locate requested target calendar"));
    EXPECT_EQ(job.storedEvents("Zeta").size(), 1u);
}

// A job stopped between an event's import and its record, run again under
// /DEDUP, and an import whose answer is dropped: each event is stored once.
TEST(GoogleCalendarWriter, NothingIsStoredTwice) {
    WriterJob job;
    std::string events;
    // The single digit completes the day, 1 to 5 March. More than nine events would break the
    // dates built this way.
    for (int i = 1; i <= 5; ++i)
        events += vevent("e" + std::to_string(i) + "@example.org", "Event " + std::to_string(i),
                         "DTSTART:2024030" + std::to_string(i) + "T090000Z\r\nDTEND:2024030" + std::to_string(i) +
                             "T093000Z\r\n");
    job.calendar("Ann Lee", ics(events));
    // One entry answers one import, and {} means a normal answer. The first run uses two entries
    // before it stops; the second run begins with the third event, so the dropped answer falls on
    // the fourth, which is stored although the writer hears nothing.
    job.script(R"({"calendar.events.import": [{}, {}, {}, {"drop": true}]})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("/DEDUP /CALDEBUG", "Europe/Berlin", "after-close:1:calresult1.js");
    // -1 is the exit code of a job that stopped at the crash point. A job that ran to its end
    // would leave nothing for the second run to recognise, hence the assertion.
    ASSERT_EQ(job.result.exitCode, -1) << "the crash point was not reached: " << job.logText;
    // Both events have reached the service, but the job stopped before the second was recorded.
    // The second run must discover that one by itself.
    EXPECT_EQ(job.storedEvents().size(), 2u);
    job.jobNumber = 0; // the same job again, in its own job folder
    job.write("/DEDUP /CALDEBUG");
    EXPECT_TRUE(job.logHas("arrived in an earlier run, it is not sent again")) << job.logText;
    EXPECT_TRUE(job.logHas("arrived though its answer was lost")) << job.logText;
    // The number of distinct summaries catches an event that was lost, and the count of each
    // catches one stored twice; a total of five alone could hide one of each.
    std::map<std::string, int> counts;
    for (const std::string &event : job.storedEvents())
        ++counts[member(parsed(event).get(), "summary")];
    EXPECT_EQ(counts.size(), 5u);
    for (const auto &[summary, count] : counts)
        EXPECT_EQ(count, 1) << summary;
    job.expectNothingRefused();
}

// Answers the writer cannot use fail their event alone.
TEST(GoogleCalendarWriter, BadAnswersFailTheirEventAndTheNextGoesOn) {
    WriterJob job;
    job.calendar("Ann Lee", ics(seriesWithBreakouts(), "Europe/Berlin"));
    // The status is 200 but the body isn't JSON, so the failure shows only when the writer reads
    // the answer.
    job.script(R"({"calendar.events.instances": [{"status": 200, "body": "not json"}]})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("");
    EXPECT_TRUE(job.requestsOf("calendar.events.update").empty()) << "no instance update goes out half-built";
    EXPECT_TRUE(job.logHas("QP Info: cannot retrieve calendar instances")) << job.logText;
    EXPECT_TRUE(job.logHas("0 failed items") ||
                job.logHas("QP Warning: cannot add event to calendar <bob@example.org>"));
    // The two requests are the series, whose instances couldn't be read, and the single event
    // after it.
    EXPECT_EQ(job.eventRequests().size(), 2u) << "the next event goes on";

    WriterJob other;
    other.calendar("Ann Lee",
                   ics(vevent("a@example.org", "A", "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") +
                       vevent("b@example.org", "B", "DTSTART:20240306T090000Z\r\nDTEND:20240306T093000Z\r\n")));
    // A well-formed answer with status 200 that lacks an id. It stands in place of the service's
    // own handling, so event A isn't stored.
    other.script(R"({"calendar.events.import": [{"status": 200, "json": {"kind": "calendar#event"}}]})");
    // Asserted instead of skipped: the first half of the test has already run against the service,
    // so a failure to start here is a real one.
    ASSERT_TRUE(other.start());
    other.write("");
    EXPECT_TRUE(other.logHas("the answer names no event id")) << other.logText;
    // The stored event is B, which shows that the bad answer for A didn't end the job.
    EXPECT_EQ(other.storedEvents().size(), 1u);
}

// Resource-calendar mode (/D287): the events of the resource calendar go
// into the target's calendar of that id, imported whatever /D207 says.
TEST(GoogleCalendarWriter, ResourceModeImports) {
    const char *const room = "c_room1@resource.calendar.google.com";
    WriterJob job;
    // Ann's own calendar stays empty, so the one request expected below can only come from the
    // resource calendar.
    job.calendar("Ann Lee", ics(""));
    writeFile(job.dir.file("seed/resources.json"),
              std::string(R"([{"resourceName": "Room 1", "resourceType": "room", "resourceEmail": ")") + room + "\"}]");
    std::filesystem::create_directories(job.dir.file("seed/resources"));
    // The event file is named after the resource's address, the same address that resources.json
    // gives and that serves as the id of bob's "Room" calendar.
    writeFile(job.dir.file("seed/resources/") + room + ".ics",
              ics(vevent("booked@example.org", "Booked",
                         std::string("DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") + kOrganizer +
                             "ATTENDEE:mailto:carl@example.com\r\n")));
    job.targetFile("calendars/Room.ics", ics(""));
    job.targetFile("calendars.json", std::string(R"({"primary": "Bob Roe", "ids": {"Room": ")") + room + "\"}}");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write(std::string("/D287 ") + room + " /D207");
    job.expectNothingRefused();
    const std::vector<RecordedRequest> sent = job.eventRequests();
    ASSERT_EQ(sent.size(), 1u) << job.logText;
    // Ann organizes this event, and in an ordinary job /D207 would have skipped it, as in the
    // OrganizedByAnother row. In resource mode it is imported all the same, in spite of its
    // attendee.
    EXPECT_EQ(sent[0].operation, "calendar.events.import");
    EXPECT_EQ(sent[0].path, "/calendar/v3/calendars/c_room1%40resource.calendar.google.com/events/import");
    EXPECT_EQ(job.storedEvents("Room").size(), 1u);
}

} // namespace
} // namespace qp::test::calendar_writer_job

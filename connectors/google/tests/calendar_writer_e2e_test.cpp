// The calendar writer through qpcmd against the fake Google service (every
// request checked against the calendar.v3 discovery document, every event
// document against its Event schema): ann's calendar (the reader, row 42)
// written into bob's (the twin, row 45) in a Berlin job.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/google/tests/calendar_writer_job_fixture.h"

namespace qp::test::calendar_writer_job {
namespace {

int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    gmtime_r(&now, &fields);
    return fields.tm_year + 1900;
}

std::string documentsArray(const std::vector<RecordedRequest> &requests) {
    std::string out = "[";
    for (const auto &request : requests)
        out += (out.size() > 1 ? "," : "") + request.body;
    return out + "]";
}

// Runs event_documents.py on the event requests of the job: "" when every
// document keeps to the Event schema and each golden matches.
std::string compareWithGoldens(const WriterJob &job, const std::string &golden) {
    const std::string documents = job.dir.file("documents.json");
    writeFile(documents, documentsArray(job.eventRequests()));
    const CommandResult checked =
        runCommand({python3(), sourceDir() + "/connectors/google/tests/event_documents.py",
                    sourceDir() + "/connectors/google/tests/testdata/calendar_writer/" + golden, documents});
    if (checked.exitCode == 77)
        return "";
    return checked.exitCode == 0 ? "" : checked.output + checked.errors;
}

const char *const kOrganizer = "ORGANIZER:mailto:ann@example.org\r\n";

std::string documentEvents(int year) {
    const std::string old = std::to_string(year - 3), next = std::to_string(year + 1);
    return vevent("timed@example.org", "Timed",
                  std::string("DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") + kOrganizer +
                      "ATTENDEE;PARTSTAT=ACCEPTED:mailto:carl@example.com\r\n"
                      "ATTENDEE;PARTSTAT=DECLINED;ROLE=OPT-PARTICIPANT:mailto:dora@example.net\r\n"
                      "DESCRIPTION:Agenda\r\nLOCATION:Room 1\r\nCLASS:PRIVATE\r\nTRANSP:TRANSPARENT\r\n") +
           vevent("summer@example.org", "Summer", "DTSTART:20240710T080000Z\r\nDTEND:20240710T090000Z\r\n") +
           vevent("allday@example.org", "All day", "DTSTART;VALUE=DATE:20240110\r\nDTEND;VALUE=DATE:20240111\r\n") +
           vevent("mwf@example.org", "Weekly MWF",
                  "DTSTART:" + old + "0110T090000Z\r\nDTEND:" + old + "0110T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=" +
                      next + "0101T000000Z\r\n") +
           vevent("mw@example.org", "Weekly MW",
                  "DTSTART:" + old + "0110T090000Z\r\nDTEND:" + old + "0110T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=" +
                      next + "0101T000000Z\r\n") +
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

TEST(GoogleCalendarWriter, DocumentsMatchTheirGoldens) {
    WriterJob job;
    job.calendar("Ann Lee", ics(documentEvents(currentYear())));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("/D346 /D308");
    job.expectNothingRefused();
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
    job.calendar("Ann Lee", ics(vevent("people@example.org", "People",
                                       std::string("DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") +
                                           kOrganizer + "ATTENDEE:mailto:carl@example.com\r\n"
                                           "ATTENDEE:mailto:dora@example.net\r\nATTENDEE:mailto:eve@example.c\r\n"
                                           "ATTENDEE:mailto:fay@example.co\r\n")));
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    std::size_t seen = 0;
    for (const Case &c : cases) {
        job.write(c.switches);
        const std::vector<RecordedRequest> sent = job.eventRequests();
        ASSERT_EQ(sent.size(), seen + 1) << c.switches << job.logText;
        seen = sent.size();
        JsonTree document = parsed(sent.back().body);
        std::vector<std::string> emails;
        const cJSON *attendee = nullptr;
        cJSON_ArrayForEach(attendee, cJSON_GetObjectItemCaseSensitive(document.get(), "attendees")) {
            emails.push_back(member(attendee, "email"));
        }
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
    bool attendees;
    const char *operation; // "" when nothing is sent
    const char *query;     // the request's query
    const char *logLine;
};
void PrintTo(const RequestCase &c, std::ostream *out) { *out << c.label; }
class RequestChoice : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestChoice, OneRequestPerEvent) {
    const RequestCase &c = GetParam();
    WriterJob job;
    std::string lines = "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\nORGANIZER:mailto:" +
                        std::string(c.organizer) + "\r\nATTACH;X-FILENAME=notes.txt:files/notes.txt\r\n";
    if (c.attendees)
        lines += "ATTENDEE:mailto:carl@example.com\r\n";
    job.calendar("Ann Lee", ics(vevent("one@example.org", "One", lines)));
    job.accountFile("files/notes.txt", "notes\n");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write(c.switches);
    job.expectNothingRefused();
    const std::vector<RecordedRequest> sent = job.eventRequests();
    if (std::string(c.operation).empty()) {
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(job.requestsOf("drive.files.create").empty()) << "a skipped event uploads nothing";
    } else {
        ASSERT_EQ(sent.size(), 1u) << job.logText;
        EXPECT_EQ(sent[0].operation, c.operation);
        EXPECT_EQ(sent[0].path, "/calendar/v3/calendars/bob%40example.org/events" +
                                    std::string(sent[0].operation == "calendar.events.import" ? "/import" : ""));
        EXPECT_EQ(sent[0].query, c.query);
        EXPECT_EQ(job.storedEvents().size(), 1u);
    }
    EXPECT_TRUE(job.logHas(c.logLine)) << job.logText;
}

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
    std::string script;
    std::size_t requests;
    bool stored;
    const char *logLine;
};
void PrintTo(const RetryCase &c, std::ostream *out) { *out << c.label; }
class Retries : public ::testing::TestWithParam<RetryCase> {};

const char *const kOrganizerRefusal =
    R"({"status": 403, "message": "The owner of the calendar must either be the organizer or an attendee of an event that is imported."})";
const char *const kCredentialsRefusal =
    R"({"status": 401, "message": "Request had invalid authentication credentials. Expected OAuth 2 access token."})";

TEST_P(Retries, AtMostOneRetry) {
    const RetryCase &c = GetParam();
    WriterJob job;
    job.calendar("Ann Lee",
                 ics(vevent("one@example.org", "One",
                            std::string("DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n") + kOrganizer +
                                "ATTENDEE:mailto:carl@example.com\r\n")));
    job.script(std::string(R"({"calendar.events.import": )") + c.script + "}");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.write("");
    const std::vector<RecordedRequest> sent = job.eventRequests();
    ASSERT_EQ(sent.size(), c.requests) << job.logText;
    EXPECT_NE(parsed(sent[0].body).get(), nullptr);
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(parsed(sent[0].body).get(), "organizer"), nullptr);
    if (sent.size() == 2) {
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(parsed(sent[1].body).get(), "organizer"), nullptr)
            << "the retry is built without the organizer";
    }
    EXPECT_EQ(job.storedEvents().size(), c.stored ? 1u : 0u);
    EXPECT_TRUE(job.logHas(c.logLine)) << job.logText;
    bool errorFile = false;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(job.dir.path()))
        errorFile = errorFile || entry.path().filename() == "calerr0.js";
    EXPECT_EQ(errorFile, !c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Retries,
    ::testing::Values(
        RetryCase{"Organizer", std::string("[") + kOrganizerRefusal + "]", 2, true,
                  "QP Info: retrying calendar event with no organizer"},
        RetryCase{"Credentials", std::string("[") + kCredentialsRefusal + "]", 2, true,
                  "QP Info: found invalid credentials, re-authenticating"},
        RetryCase{"TwoRefusals",
                  std::string("[") + kOrganizerRefusal + R"(, {"status": 400, "message": "Invalid value"}])",
                  2, false, "QP Warning: cannot add event to calendar <bob@example.org>, response=400"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test::calendar_writer_job

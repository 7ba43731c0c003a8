// The calendar writer through qpcmd against the fake Google service (every
// request checked against the calendar.v3 discovery document, every event
// document against its Event schema): ann's calendar (the reader, row 42)
// written into bob's (the twin, row 45) in a Berlin job.
#include <gtest/gtest.h>

#include <ctime>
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

} // namespace
} // namespace qp::test::calendar_writer_job

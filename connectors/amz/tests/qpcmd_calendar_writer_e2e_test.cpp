// Whole calendar jobs through qpcmd into WorkMail (EWSAMZ) on the EWS fake
// in its WorkMail mode and back into a Transport File (check_trf.py): a
// Kerio store's weekly meeting with two moved occurrences and an all-day
// entry (workmail_calendar_store.py), with the machine in three zones,
// compared with python3-icalendar's and python3-dateutil's reading of the
// same calendar (workmail_calendar_compare.py); a job killed while the
// fake holds a CreateItem answer and run again under /DEDUP. Every request
// qpcmd sent passes the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connectors/amz/tests/workmail_job_fixture.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// Base64 text decoded by Python's base64 module.
std::string decodedBase64(const std::string &text) {
    const CommandResult decoded = runCommand(
        {python3(), "-c", "import base64, sys; sys.stdout.buffer.write(base64.b64decode(sys.stdin.read()))"}, text);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
    return decoded.output;
}

const char *const kPassword = "WorkMail-Calendar-Writer-5";
const char *const kFolders =
    "{\"folders\": [{\"path\": \"Calendar\", \"class\": \"IPF.Appointment\", \"distinguished\": \"calendar\"}]}";

class CalendarIntoWorkMail : public WorkMailJobTest {
protected:
    CalendarIntoWorkMail() : WorkMailJobTest(kPassword, kFolders, 9) {}

    void SetUp() override {
        WorkMailJobTest::SetUp();
        const CommandResult made =
            runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_calendar_store.py",
                        dir_.file("kerio/"), dir_.file("calendar.ics")});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // The fake with a store keeps a created item only once its answer went
    // out whole (what a killed client never read is not kept).
    bool startServer(const std::string &answers = "") {
        return WorkMailJobTest::startServer({"--store", dir_.file("store")}, answers);
    }
    std::string kerio() const { return "EMLK\n" + dir_.file(store_) + "\nann\n\n\n0"; }
    // The store with the private meeting and a deleted occurrence as well.
    void usePrivateStore() {
        const CommandResult made =
            runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_calendar_store.py",
                        dir_.file("private/"), dir_.file("private.ics"), "--private"});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        store_ = "private/";
    }
    // The iCalendar contents of the CreateItem requests, decoded.
    std::vector<std::string> icalendarContents() const {
        std::vector<std::string> found;
        const std::string open = "<t:MimeContent CharacterSet=\"UTF-8\">";
        for (const auto &request : server_->requests()) {
            const std::size_t at = request.body.find(open);
            if (request.operation != "CreateItem" || at == std::string::npos)
                continue;
            const std::size_t from = at + open.size();
            found.push_back(decodedBase64(request.body.substr(from, request.body.find('<', from) - from)));
        }
        return found;
    }
    // The summary of a Transport File (check_trf.py), less the values that
    // name the copy rather than the entry.
    // The organizer's own recipient line loses its name as well.
    std::vector<std::string> summaryOf(const std::string &trf, const std::vector<std::string> &leftOut) {
        const CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(trf)}, kJobTrfPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t to; (to = checked.output.find('\n', from)) != std::string::npos; from = to + 1) {
            std::string line, field;
            const std::string whole = checked.output.substr(from, to - from);
            std::size_t at = 0;
            for (std::size_t end; at <= whole.size(); at = end + 1) {
                end = whole.find('\t', at);
                if (end == std::string::npos)
                    end = whole.size();
                field = whole.substr(at, end - at);
                const std::string key = field.substr(0, field.find('='));
                const bool organizerName = whole.rfind("recipient\ttype=31\t", 0) == 0 && key == "name";
                if (!organizerName && std::find(leftOut.begin(), leftOut.end(), key) == leftOut.end())
                    line += (line.empty() ? "" : "\t") + field;
            }
            lines.push_back(line);
        }
        return lines;
    }
    void writeJob(const std::string &from, const std::string &to, const std::string &switches) {
        WorkMailJobTest::writeJob("0 0 1 0", "CalFrom", from, "CalTo", to, switches);
    }
    void run(const std::string &from, const std::string &to, const std::string &switches, const std::string &zone) {
        writeJob(from, to, switches);
        runJob(zone);
    }
    // The Transport File's summary compared with the calendar in `zone`.
    void compare(const std::string &trf, const std::string &zone, const std::string &ics = "calendar.ics",
                 std::size_t entries = 2, std::size_t wantedBreakouts = 2) {
        const CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(trf)}, kJobTrfPassword);
        ASSERT_EQ(checked.exitCode, 0) << checked.errors << output_ << log_;
        writeFile(dir_.file("summary.txt"), checked.output);
        ScopedEnv tz("TZ", zone);
        const CommandResult compared =
            runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_calendar_compare.py", dir_.file(ics),
                        dir_.file("summary.txt")});
        EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << checked.output << log_;
        EXPECT_NE(compared.output.find(std::to_string(entries) + " entries compared"), std::string::npos)
            << compared.output;
        std::size_t breakouts = 0;
        for (std::size_t at = checked.output.find("\nbreakout\t"); at != std::string::npos;
             at = checked.output.find("\nbreakout\t", at + 1))
            ++breakouts;
        EXPECT_EQ(breakouts, wantedBreakouts) << checked.output;
        std::size_t items = 0;
        for (std::size_t at = checked.output.find("\nitem\t"); at != std::string::npos;
             at = checked.output.find("\nitem\t", at + 1))
            ++items;
        EXPECT_EQ(items, entries) << "each entry once\n" << checked.output;
    }

    std::string store_ = "kerio/";
};

TEST_F(CalendarIntoWorkMail, AWeeklyMeetingWithMovedOccurrencesComesBackInThreeZones) {
    int number = 0;
    for (const char *zone : {"America/Chicago", "Europe/Paris", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        if (!startServer())
            GTEST_SKIP() << server_->why();
        run(kerio(), workMail(), "", zone);
        EXPECT_EQ(log_.find("QP Warning"), std::string::npos) << log_;
        EXPECT_EQ(requestsHolding("CreateItem", "<t:CalendarItem>"), 2) << log_;
        EXPECT_EQ(requestsHolding("UpdateItem", "calendar:Start"), 1) << log_;
        EXPECT_EQ(requestsHolding("UpdateItem", "PropertyId = \"33303\""), 1) << log_;
        const std::string trf = "back" + std::to_string(++number) + ".trf";
        run(workMail(), trfTarget(trf), "", zone);
        compare(trf, zone);
        server_.reset();
    }
}

// A job killed (kill -9) while the fake holds the answer to its first
// CreateItem, then run again under /DEDUP: each entry once, and the
// occurrences changed once.
TEST_F(CalendarIntoWorkMail, AJobKilledWhileAnAnswerIsHeldLeavesEveryEventOnceAfterItsRerun) {
    if (!startServer("[{\"operation\": \"CreateItem\", \"times\": 1, \"delay_after\": 3}]"))
        GTEST_SKIP() << server_->why();
    writeJob(kerio(), workMail(), "/DEDUP");
    ASSERT_NO_FATAL_FAILURE(
        killWhileHeld("Europe/Paris", [&] { return requestsHolding("CreateItem", "<t:CalendarItem>") >= 1; }));
    run(kerio(), workMail(), "/DEDUP", "Europe/Paris");
    EXPECT_EQ(requestsHolding("CreateItem", "<t:CalendarItem>"), 3) << "one lost, two in the rerun" << log_;
    EXPECT_EQ(requestsHolding("UpdateItem", "calendar:Start"), 1) << log_;
    run(workMail(), trfTarget("back.trf"), "", "Europe/Paris");
    compare("back.trf", "Europe/Paris");
}

// The same store in field mode and with /D298: the meetings (the series
// with its attendees, changed and deleted occurrences, and the private
// meeting) go as iCalendar content that python3-icalendar, -dateutil and
// -vobject read; the all-day entry without attendees goes field by field;
// read back, both copies give the same Transport File summary but for
// what iCalendar content does not carry (listed below).
TEST_F(CalendarIntoWorkMail, IcalendarContentReadsBackAsTheFieldModeCopy) {
    usePrivateStore();
    std::vector<std::string> summaries[2];
    // Left out of the comparison: where the file places things (offsets,
    // dates of the file), and what the two forms carry differently: the
    // UID (the rendering's own, from the item digest; field mode sends
    // none), the organizer's name (the rendering's ORGANIZER line holds
    // the address alone) and the attendees' responses (PARTSTAT in the
    // rendering; field mode sends none).
    const std::vector<std::string> leftOut = {"created",  "lastOpened", "offset",        "end",   "firstItem",
                                              "lastItem", "uid",        "organizerName", "status"};
    for (const bool asIcalendar : {false, true}) {
        SCOPED_TRACE(asIcalendar ? "iCalendar content" : "fields");
        if (!startServer())
            GTEST_SKIP() << server_->why();
        run(kerio(), workMail(), asIcalendar ? "/D298" : "", "Europe/Paris");
        EXPECT_EQ(log_.find("QP Warning"), std::string::npos) << log_;
        EXPECT_EQ(requestsHolding("CreateItem", "<t:CalendarItem>"), 3) << log_;
        const std::vector<std::string> contents = icalendarContents();
        if (asIcalendar) {
            ASSERT_EQ(contents.size(), 2u) << log_;
            EXPECT_EQ(requestsHolding("CreateItem", "<t:Subject>Holiday</t:Subject>"), 1);
            EXPECT_EQ(requestsHolding("UpdateItem", "calendar:Start"), 0) << "the content carries the instances";
            std::string read;
            for (std::size_t i = 0; i < contents.size(); ++i) {
                writeFile(dir_.file("content" + std::to_string(i) + ".ics"), contents[i]);
                const CommandResult others =
                    runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_ics_read.py",
                                dir_.file("content" + std::to_string(i) + ".ics")});
                EXPECT_EQ(others.exitCode, 0) << others.output << others.errors;
                read += others.output;
            }
            for (const char *line :
                 {"summary=Weekly review location=Room 4 class=-", "attendees=bob@example.org,cy@example.org",
                  "exdates=2024-02-19T14:00:00Z rrule=FREQ=WEEKLY;COUNT=8;INTERVAL=1;BYDAY=MO",
                  "recurrence-id=2024-01-15T14:00:00Z sequence=1 start=20240116T160000Z",
                  "recurrence-id=2024-01-29T14:00:00Z sequence=2 start=20240129T180000Z",
                  "summary=Board meeting location=Room 9 class=PRIVATE", "attendees=dee@example.org"})
                EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read;
        } else {
            EXPECT_TRUE(contents.empty());
        }
        const std::string trf = asIcalendar ? "ics.trf" : "fields.trf";
        run(workMail(), trfTarget(trf), "", "Europe/Paris");
        compare(trf, "Europe/Paris", "private.ics", 3, 3);
        summaries[asIcalendar] = summaryOf(trf, leftOut);
        server_.reset();
    }
    ASSERT_EQ(summaries[0].size(), summaries[1].size());
    for (std::size_t i = 0; i < summaries[0].size(); ++i)
        EXPECT_EQ(summaries[1][i], summaries[0][i]) << "line " << i;
}

// Kill and rerun as iCalendar content: killed while the fake holds the
// first CreateItem answer, then run again with /DEDUP and /D298: each
// entry once.
TEST_F(CalendarIntoWorkMail, AnIcalendarJobKilledAndRerunLeavesEveryEventOnce) {
    if (!startServer("[{\"operation\": \"CreateItem\", \"times\": 1, \"delay_after\": 3}]"))
        GTEST_SKIP() << server_->why();
    writeJob(kerio(), workMail(), "/DEDUP /D298");
    ASSERT_NO_FATAL_FAILURE(
        killWhileHeld("Europe/Paris", [&] { return requestsHolding("CreateItem", "<t:CalendarItem>") >= 1; }));
    run(kerio(), workMail(), "/DEDUP /D298", "Europe/Paris");
    EXPECT_EQ(requestsHolding("CreateItem", "<t:CalendarItem>"), 3) << "one lost, two in the rerun" << log_;
    // Whichever entry was lost, the meeting went as iCalendar content each time.
    EXPECT_EQ(requestsHolding("CreateItem", "<t:MimeContent") +
                  requestsHolding("CreateItem", "<t:Subject>Holiday</t:Subject>"),
              3)
        << log_;
    EXPECT_GE(requestsHolding("CreateItem", "<t:MimeContent"), 1) << log_;
    run(workMail(), trfTarget("back.trf"), "", "Europe/Paris");
    compare("back.trf", "Europe/Paris");
}

} // namespace
} // namespace qp::test

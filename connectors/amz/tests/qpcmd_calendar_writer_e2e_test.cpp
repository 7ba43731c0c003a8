// Whole calendar jobs through qpcmd into WorkMail (EWSAMZ) on the EWS fake
// in its WorkMail mode and back into a Transport File (check_trf.py): a
// Kerio store's weekly meeting with two moved occurrences and an all-day
// entry (workmail_calendar_store.py), with the machine in three zones,
// compared with python3-icalendar's and python3-dateutil's reading of the
// same calendar (workmail_calendar_compare.py); a job killed while the
// fake holds a CreateItem answer and run again under /DEDUP. Every request
// qpcmd sent passes the fake's schema check.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/tests/workmail_job_fixture.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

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
    bool startServer(const std::string &answers = "") { return WorkMailJobTest::startServer({}, answers); }
    std::string kerio() const { return "EMLK\n" + dir_.file("kerio/") + "\nann\n\n\n0"; }
    void writeJob(const std::string &from, const std::string &to, const std::string &switches) {
        WorkMailJobTest::writeJob("0 0 1 0", "CalFrom", from, "CalTo", to, switches);
    }
    void run(const std::string &from, const std::string &to, const std::string &switches, const std::string &zone) {
        writeJob(from, to, switches);
        runJob(zone);
    }
    // The Transport File's summary compared with the calendar in `zone`.
    void compare(const std::string &trf, const std::string &zone) {
        const CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(trf)}, kJobTrfPassword);
        ASSERT_EQ(checked.exitCode, 0) << checked.errors << output_ << log_;
        writeFile(dir_.file("summary.txt"), checked.output);
        ScopedEnv tz("TZ", zone);
        const CommandResult compared =
            runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_calendar_compare.py",
                        dir_.file("calendar.ics"), dir_.file("summary.txt")});
        EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << checked.output << log_;
        EXPECT_NE(compared.output.find("2 entries compared"), std::string::npos) << compared.output;
        std::size_t breakouts = 0;
        for (std::size_t at = checked.output.find("\nbreakout\t"); at != std::string::npos;
             at = checked.output.find("\nbreakout\t", at + 1))
            ++breakouts;
        EXPECT_EQ(breakouts, 2u) << checked.output;
    }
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

} // namespace
} // namespace qp::test

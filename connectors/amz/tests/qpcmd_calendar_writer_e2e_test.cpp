// Whole calendar jobs through qpcmd into WorkMail (EWSAMZ) on the EWS fake
// in its WorkMail mode and back into a Transport File (check_trf.py): a
// Kerio store's weekly meeting with two moved occurrences and an all-day
// entry (workmail_calendar_store.py), with the machine in three zones,
// compared with python3-icalendar's and python3-dateutil's reading of the
// same calendar (workmail_calendar_compare.py); a job killed while the
// fake holds a CreateItem answer and run again under /DEDUP. Every request
// qpcmd sent passes the fake's schema check.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

const char *const kUser = "ann@example.org";
const char *const kPassword = "WorkMail-Calendar-Writer-5";
const char *const kTrfPassword = "trf-password";
const char *const kFolders =
    "{\"folders\": [{\"path\": \"Calendar\", \"class\": \"IPF.Appointment\", \"distinguished\": \"calendar\"}]}";

class CalendarIntoWorkMail : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"seed", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
        const CommandResult made =
            runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_calendar_store.py",
                        dir_.file("kerio/"), dir_.file("calendar.ics")});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    bool startServer(const std::string &answers = "") {
        std::string config = kFolders;
        if (!answers.empty())
            config = config.substr(0, config.size() - 1) + ", \"answers\": " + answers + "}";
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed"), kUser, kPassword, config,
                                                  std::vector<std::string>{"--workmail", "--service-token", "unused"});
        return server_->running();
    }
    std::string workMail() const {
        return "EWSAMZ\nhttps://workmail.us-east-1.localhost:" + std::to_string(server_->port()) +
               "/EWS/Exchange.asmx\n" + kUser + "\n" + kPassword + "\n\n0";
    }
    std::string kerio() const { return "EMLK\n" + dir_.file("kerio/") + "\nann\n\n\n0"; }
    std::string trfTarget(const std::string &name) const {
        return "TF\n" + dir_.file(name) + "\nann\n" + kTrfPassword + "\n\n0";
    }
    void writeJob(const std::string &from, const std::string &to, const std::string &switches) {
        writeFile(dir_.file("job9.qpd"), "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 0 1 0\n[CalFrom]\n" +
                                             from + "\n[CalTo]\n" + to +
                                             "\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }
    std::vector<std::string> qpcmd() const {
        return {
            binDir() + "/qpcmd", "/F", dir_.file("job9.qpd"), "/JOBNO", "9", "/D", dir_.file("work/"), "/USER", "ann"};
    }
    std::map<std::string, std::string> environment(const std::string &zone) const {
        return {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}, {"TZ", zone}};
    }
    void run(const std::string &from, const std::string &to, const std::string &switches, const std::string &zone) {
        writeJob(from, to, switches);
        const CommandResult result = runCommand(qpcmd(), "", environment(zone));
        log_.clear();
        for (const std::string &line : readLogLines(dir_.file("job9/qplog-9.txt")))
            log_ += line + "\n";
        output_ = result.output;
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
    }
    // The Transport File's summary compared with the calendar in `zone`.
    void compare(const std::string &trf, const std::string &zone) {
        const CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(trf)}, kTrfPassword);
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
    int requestsHolding(const std::string &operation, const std::string &text) const {
        int count = 0;
        for (const auto &request : server_->requests())
            count += request.operation == operation && request.body.find(text) != std::string::npos;
        return count;
    }

    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
    std::string log_, output_;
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
    {
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto &[name, value] : environment("Europe/Paris"))
            env.push_back(std::make_unique<ScopedEnv>(name, value));
        PeerProcess job;
        ASSERT_TRUE(job.start(qpcmd(), dir_.file("killed.out")));
        bool held = false;
        for (int tries = 0; tries < 400 && !held && job.alive(); ++tries) {
            held = requestsHolding("CreateItem", "<t:CalendarItem>") >= 1;
            if (!held)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(held) << readFile(dir_.file("killed.out"));
        ASSERT_EQ(::kill(job.pid(), SIGKILL), 0);
        job.stop();
        // The held answer finds its client gone: the fake keeps nothing of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    }
    run(kerio(), workMail(), "/DEDUP", "Europe/Paris");
    EXPECT_EQ(requestsHolding("CreateItem", "<t:CalendarItem>"), 3) << "one lost, two in the rerun" << log_;
    EXPECT_EQ(requestsHolding("UpdateItem", "calendar:Start"), 1) << log_;
    run(workMail(), trfTarget("back.trf"), "", "Europe/Paris");
    compare("back.trf", "Europe/Paris");
}

} // namespace
} // namespace qp::test

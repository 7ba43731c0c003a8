// Calendars from the fake GroupWise server through qpcmd into a Transport
// File (source "GWS", target "TF"), read back by the independent checker
// (connectors/trf/tests/check_trf.py) and compared by
// calendar_expectations.py with what python3-icalendar and
// python3-dateutil make of the .ics seeds: titles, starts, ends, all-day
// events, reminders, attendees with their statuses and, under /D127, the
// series' patterns; run with the machine in America/Chicago, Europe/Paris
// and Asia/Tokyo. A weekly series of four seen whole and a single event
// give one entry with RecurType 5 and Occurrences 4 and one with RecurType
// 0. A job killed (SIGKILL, by tests/resume's crash points) in the middle
// of a calendar and run again under /DEDUP leaves every entry in the file
// once. Every request qpcmd sent passes the fake's schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qp::test::CommandResult;

// Goes into the [CalTo] section of the job and, on standard input, to the checker that reads the
// file back, so both sides must use this one value.
const std::string kTfPassword = "tf-password";

// The closing line is appended directly, so `events` must be complete blocks that each end in
// CRLF, as vevent returns them.
std::string vcalendar(const std::string &events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// `start` and `end` are whole property lines without their line end, which lets a caller choose a
// zone, a plain date or UTC. `extra` is inserted as it stands, so each line in it must bring its
// own CRLF.
std::string vevent(const std::string &uid, const std::string &summary, const std::string &start, const std::string &end,
                   const std::string &extra = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20200301T090000Z\r\nCREATED:20200301T090000Z\r\n" + start +
           "\r\n" + end + "\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VEVENT\r\n";
}

// Three attendees with three different answers, one of them optional, so that a status mixed up
// between attendees shows in the comparison.
const char *const kAttendees = "ORGANIZER;CN=Bob Ray:mailto:bob@example.org\r\n"
                               "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
                               "ATTENDEE;CN=Cy Dee;PARTSTAT=DECLINED;ROLE=OPT-PARTICIPANT:mailto:cy@example.org\r\n"
                               "ATTENDEE;CN=Di Fox;PARTSTAT=NEEDS-ACTION:mailto:di fox@example.org\r\n";
// Relative to the start: for the weekly series at 10:00 the reminder falls at 09:30.
const char *const kAlarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nEND:VALARM\r\n";

// The seeds of the zone test: series and single events in their own zones.
void writeSeeds(const std::string &folder) {
    fs::create_directories(folder);
    // Four Mondays, 2, 9, 16 and 23 March 2020. Paris keeps winter time throughout, but Chicago
    // changes its clocks on 8 March, so 10:00 in Paris is 03:00 there for the first occurrence and
    // 04:00 for the others.
    qp::test::writeFile(
        folder + "/weekly.ics",
        vcalendar(vevent("weekly@example.org", "Weekly sync", "DTSTART;TZID=Europe/Paris:20200302T100000",
                         "DTEND;TZID=Europe/Paris:20200302T110000",
                         std::string("RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO\r\n") + kAttendees + kAlarm +
                             "DESCRIPTION:Weekly agenda\r\n")));
    // 14:00 in Chicago is 20:00 UTC, thus 21:00 in Paris and 05:00 on the next day in Tokyo: a
    // mistake in the zone can move the date as well as the hour.
    qp::test::writeFile(
        folder + "/single.ics",
        vcalendar(vevent("single@example.org", "Dentist", "DTSTART;TZID=America/Chicago:20200305T140000",
                         "DTEND;TZID=America/Chicago:20200305T150000", kAttendees)));
    // The end date of an all-day event is exclusive, so this one covers 10 March alone.
    qp::test::writeFile(folder + "/allday.ics",
                        vcalendar(vevent("allday@example.org", "Holiday", "DTSTART;VALUE=DATE:20200310",
                                         "DTEND;VALUE=DATE:20200311", kAlarm)));
    // Across the change to summer time in Europe and the United States.
    qp::test::writeFile(
        folder + "/monthly.ics",
        vcalendar(vevent("monthly@example.org", "Board", "DTSTART;TZID=Asia/Tokyo:20200211T090000",
                         "DTEND;TZID=Asia/Tokyo:20200211T100000", "RRULE:FREQ=MONTHLY;COUNT=3;BYDAY=2TU\r\n")));
    // Given in UTC without a zone. The rule names no day, so the day comes from the start: 20
    // February in 2020 and 2021.
    qp::test::writeFile(folder + "/yearly.ics",
                        vcalendar(vevent("yearly@example.org", "Anniversary", "DTSTART:20200220T120000Z",
                                         "DTEND:20200220T130000Z", "RRULE:FREQ=YEARLY;COUNT=2;BYMONTH=2\r\n")));
}

// The directory holds the settings, the job files, the logs and the transport files, and goes away
// with the object. A job that is to be resumed must therefore run twice on the same Job.
struct Job {
    qp::test::TempDir dir;
    // Borrowed, not owned. It must be set before run, which takes the server's address from it for
    // the job file.
    qp::test::FakeGroupwiseServer *server = nullptr;

    // Must come before the first run, because run hands both directories to qpcmd.
    void prepare() {
        fs::create_directories(dir.file("data"));
        fs::create_directories(dir.file("work"));
        // Names the test certificate authority, so that qpcmd can verify the fake server's
        // certificate.
        qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
    }
    // Runs the calendar job `number` into `trf`; `crashAt` stops it there.
    CommandResult run(int number, const std::string &trf, const std::string &switches, const std::string &zone,
                      const char *crashAt = nullptr) {
        // The number names the job file here and the job directory that log reads. Running the
        // same number again therefore continues in the state the earlier run left behind.
        const std::string name = "job" + std::to_string(number) + ".qpd";
        // The lines of a section count by position: tag, database, user, password, an empty line
        // and a number. Of the four flags under [Migrating] the third, for calendars, is the one
        // set, which is why only the two calendar sections are written.
        qp::test::writeFile(dir.file(name), "[SwitchData]\n/LTEXT " + switches +
                                                "\n[Migrating]\n0 0 1 0\n[CalFrom]\nGWS\n" + server->base() +
                                                "\nann\nsecret\n\n0\n[CalTo]\nTF\n" + trf + "\nann\n" + kTfPassword +
                                                "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                "[TranslationTable]\n");
        // TZ changes the zone of the qpcmd process alone, so the test can go through several zones
        // without touching its own. HOME points into the temporary directory to keep the user's
        // real home out of the run.
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", zone}};
        // Only a run that is meant to die gets the preloaded library, so a rerun without `crashAt`
        // goes through to its end.
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer refuses to start when another library is loaded ahead of its
            // runtime, as the preload does, so that check is turned off. Options already set are
            // kept in front: "a=1" becomes "a=1:verify_asan_link_order=0".
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", dir.file(name), "/JOBNO",
                                     std::to_string(number), "/D", dir.file("work/")},
                                    "", env);
    }
    // The job directory lies beside the job file, not under the work directory given with /D.
    std::string log(int number) const {
        return qp::test::readFile(
            dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
    }
};

// The password travels on standard input and not on the command line. Callers test the exit code
// before they use the output, which is text with tab-separated "key=value" fields.
CommandResult listing(const std::string &trf) {
    return qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTfPassword);
}

// One seed and one server serve all the runs, while each run has its own job number and transport
// file, so no entry of an earlier run can satisfy a later one.
TEST(GwsQpcmdCalendar, CalendarIntoATransportFileInThreeZones) {
    QP_REQUIRE_FIXTURES();
    Job job;
    const std::string seed = job.dir.file("seed");
    writeSeeds(seed + "/calendar/Calendar");
    // Name and password must match the "ann" and "secret" that Job::run writes into the job file.
    qp::test::writeFile(seed + "/users.json",
                        R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org"}]})");
    qp::test::FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);
    job.server = &server;
    job.prepare();

    // `series` decides two things that must agree: whether the job gets /D127 and whether the
    // comparison expects series patterns.
    struct Run {
        const char *zone;
        bool series;
    };
    // The last run repeats Europe/Paris without /D127, so it differs from the second run only in
    // that switch.
    const Run runs[] = {
        {"America/Chicago", true}, {"Europe/Paris", true}, {"Asia/Tokyo", true}, {"Europe/Paris", false}};
    int number = 1;
    for (const Run &r : runs) {
        SCOPED_TRACE(std::string(r.zone) + (r.series ? " /D127" : ""));
        const std::string trf = job.dir.file("cal" + std::to_string(number) + ".trf");
        const CommandResult ran = job.run(number, trf, r.series ? "/D127" : "", r.zone);
        // Gathered for the failure messages. It has to be read before the number moves on, since
        // the number selects the log.
        const std::string log = job.log(number) + ran.output + ran.errors;
        ++number;
        const CommandResult checked = listing(trf);
        // Everything below works on the checker's listing, so a file it cannot read ends the test,
        // including the zones still to come.
        ASSERT_EQ(checked.exitCode, 0) << checked.errors << log;
        const std::string listed = job.dir.file("listing.txt");
        qp::test::writeFile(listed, checked.output);
        // The script gets the seeds and the listing but not the zone of the run, so the expected
        // entries are the same whichever zone qpcmd ran in.
        std::vector<std::string> command = {
            qp::test::python3(), qp::test::sourceDir() + "/connectors/groupwise-ws/tests/calendar_expectations.py",
            seed + "/calendar/Calendar", listed};
        if (r.series)
            command.push_back("--series");
        const CommandResult compared = qp::test::runCommand(command);
        EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << checked.output << log;
        if (r.series) {
            // The weekly series and the single event.
            EXPECT_NE(checked.output.find("title=Weekly sync\t"), std::string::npos);
            std::size_t weekly = 0, single = 0;
            // Each match is cut at the next newline, or at the end of the text if there is none.
            // The tabs around the fields make the values exact: "occurrences=4" does not match an
            // entry with 40.
            for (std::size_t at = checked.output.find("calendar\t"); at != std::string::npos;
                 at = checked.output.find("calendar\t", at + 1)) {
                const std::string line = checked.output.substr(at, checked.output.find('\n', at) - at);
                if (line.find("title=Weekly sync\t") != std::string::npos &&
                    line.find("\trecurType=5\t") != std::string::npos &&
                    line.find("\toccurrences=4\t") != std::string::npos)
                    ++weekly;
                if (line.find("title=Dentist\t") != std::string::npos &&
                    line.find("\trecurType=0\t") != std::string::npos)
                    ++single;
            }
            // One entry for the whole series, not one for each of its four occurrences.
            EXPECT_EQ(weekly, 1u) << checked.output;
            EXPECT_EQ(single, 1u) << checked.output;
        }
    }
    // Checked after the loop, so that the requests of all four runs are covered at once.
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

// The job is killed part of the way through 63 entries, 60 single events and 3 series, and then
// run again with the same number into the same file.
TEST(GwsQpcmdCalendar, KilledJobRunAgainLeavesEveryEntryOnce) {
    QP_REQUIRE_FIXTURES();
    Job job;
    const std::string seed = job.dir.file("seed");
    const std::string folder = seed + "/calendar/Calendar";
    fs::create_directories(folder);
    std::string events;
    // Six events a day, one an hour from 08:00, so no two share a start: number 0 is on 1 March at
    // 08:00 and number 59 on 10 March at 13:00.
    for (int i = 0; i < 60; ++i) {
        char start[64], end[64];
        std::snprintf(start, sizeof start, "DTSTART:202003%02dT%02d0000Z", 1 + i / 6, 8 + i % 6);
        std::snprintf(end, sizeof end, "DTEND:202003%02dT%02d3000Z", 1 + i / 6, 8 + i % 6);
        events += vevent("bulk" + std::to_string(i) + "@example.org", "bulk " + std::to_string(i), start, end);
    }
    qp::test::writeFile(folder + "/bulk.ics", vcalendar(events));
    // The series start on 1, 2 and 3 April. The day is appended to "2020040" as a single digit, so
    // this pattern holds for at most nine series.
    for (int s = 0; s < 3; ++s)
        qp::test::writeFile(
            folder + "/series" + std::to_string(s) + ".ics",
            vcalendar(vevent("series" + std::to_string(s) + "@example.org", "series " + std::to_string(s),
                             "DTSTART:2020040" + std::to_string(s + 1) + "T090000Z",
                             "DTEND:2020040" + std::to_string(s + 1) + "T100000Z", "RRULE:FREQ=WEEKLY;COUNT=4\r\n")));
    qp::test::writeFile(seed + "/users.json",
                        R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org"}]})");
    qp::test::FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);
    job.server = &server;
    job.prepare();
    const std::string trf = job.dir.file("cal.trf");
    // The 30 in the crash point belongs with the 30 duplicates expected below; change them
    // together.
    const CommandResult killed = job.run(7, trf, "/DEDUP /D127", "Europe/Paris", "after-close:30:md5.dat");
    // A job killed by a signal is reported as -1. Any other code means it ended by itself, and the
    // rerun would then prove nothing about resuming.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors
                                   << job.log(7);
    // Number, file and switches must be those of the killed run, otherwise there is no earlier
    // state for /DEDUP to find.
    const CommandResult again = job.run(7, trf, "/DEDUP /D127", "Europe/Paris");
    const std::string log = job.log(7) + again.output + again.errors;
    // The 30 entries recorded before the kill are skipped, which leaves 33 of the 63 for this run
    // to write.
    EXPECT_NE(log.find("QP Info: Duplicates skipped (total): 30"), std::string::npos) << log;
    const CommandResult checked = listing(trf);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors << log;
    const std::string listed = job.dir.file("listing.txt");
    qp::test::writeFile(listed, checked.output);
    const CommandResult compared = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/groupwise-ws/tests/calendar_expectations.py", folder,
         listed, "--series"});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << log;
    // 60 events and 3 series. The count is checked besides the exit code, so a comparison that
    // looked at fewer entries does not pass.
    EXPECT_NE(compared.output.find("ok 63 entries"), std::string::npos) << compared.output;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace

// Whole qpcmd calendar jobs into the fake EWS server through the calendar
// writer: from another EWS mailbox (python3-exchangelib reads each created
// entry's subject, start, end and attendees as the source has them), a
// round trip through a Transport File (archived, restored, read again:
// every calendar field and recipient equal but those the writer changes on
// purpose), and runs killed half-way and while an answer was in flight,
// run again under /DEDUP: every entry in the target once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kSourceUser = "ann@contoso.example";
const char *const kSourcePassword = "Cal-Source-1";
const char *const kTargetUser = "ann@contoso.example";
const char *const kTargetPassword = "Cal-Target-2";
const char *const kTrfPassword = "trf-password";

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

class CalendarWriterJob : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"source", "target/Calendar", "work", "data"})
            fs::create_directories(dir_.file(folder));
        // The target's calendar exists with one entry of its own.
        writeFile(dir_.file("target/Calendar/own.ics"),
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:own-1\r\n"
                  "SUMMARY:Own entry\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nEND:VEVENT\r\n"
                  "END:VCALENDAR\r\n");
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    }
    void seed(const std::string &folder, const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {python3(), sourceDir() + "/connectors/ews/tests/calendar_seed.py",
                                            dir_.file(folder)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const CommandResult made = runCommand(command);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    static std::string side(const std::string &kind, const std::string &where, const std::string &user,
                            const std::string &password) {
        return kind + "\n" + where + "\n" + user + "\n" + password + "\n\n0\n";
    }
    static std::string ews(const FakeEwsServer &server, const char *user, const char *password) {
        return side("EWSS", "127.0.0.1:" + std::to_string(server.port()), user, password);
    }
    std::string trf(const std::string &name) const { return side("TF", dir_.file(name), "ann", kTrfPassword); }
    // One calendar job from `from` to `to` (the [CalFrom] and [CalTo]
    // sections); `crashAt` stops it there (tests/resume/crash_points.cpp).
    CommandResult run(int number, const std::string &switches, const std::string &from, const std::string &to,
                      const char *crashAt = nullptr, const std::string &zone = "") {
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 0 1 0\n[CalFrom]\n" + from +
                                "[CalTo]\n" + to +
                                "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string name = "job" + std::to_string(number);
        writeFile(dir_.file(name + ".qpd"), job);
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        if (!zone.empty())
            env["TZ"] = zone;
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand({binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO", std::to_string(number), "/D",
                           dir_.file("work/"), "/USER", "ann"},
                          "", env);
    }
    std::string log(int number) const {
        std::string text;
        for (const std::string &line :
             readLogLines(dir_.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt")))
            text += line + "\n";
        return text;
    }
    // exchangelib's listing of a mailbox's calendar.
    std::vector<std::string> entries(const FakeEwsServer &server, const char *user, const char *password) {
        const CommandResult listed = runCommand(
            {python3(), sourceDir() + "/connectors/ews/tests/exchangelib_calendar.py", "--url", server.url(), "--ca",
             testCa().caFile(), "--user", user, "--password", password, "--servers", serversFolder()});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors;
        return lines(listed.output);
    }
    static void expectSchemaValid(const FakeEwsServer &server) {
        for (const auto &request : server.requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
    static int creates(const FakeEwsServer &server) {
        int n = 0;
        for (const auto &request : server.requests())
            n += request.operation == "CreateItem" ? 1 : 0;
        return n;
    }

    TempDir dir_;
};

TEST_F(CalendarWriterJob, EwsToEwsGivesEveryEntryAsTheSourceHasIt) {
    QP_REQUIRE_FIXTURES();
    seed("source", {"patterns"});
    FakeEwsServer source(dir_.file("source"), kSourceUser, kSourcePassword, R"({"auth": ["NTLM"]})");
    FakeEwsServer target(dir_.file("target"), kTargetUser, kTargetPassword, R"({"auth": ["NTLM"]})");
    QP_REQUIRE_PEER(source);
    QP_REQUIRE_PEER(target);
    const CommandResult job =
        run(3, "", ews(source, kSourceUser, kSourcePassword), ews(target, kTargetUser, kTargetPassword));
    EXPECT_NE((job.output + job.errors).find("8 items, 0 failed items"), std::string::npos)
        << job.output << job.errors << log(3);
    std::vector<std::string> expected = entries(source, kSourceUser, kSourcePassword);
    ASSERT_EQ(expected.size(), 8u);
    // On purpose: the room of a meeting the user does not organise is not
    // invited again (only an organizer books rooms).
    for (std::string &line : expected)
        if (line.rfind("Budget meeting\t", 0) == 0) {
            ASSERT_EQ(line.substr(line.size() - 22), "\troom1@contoso.example");
            line = line.substr(0, line.size() - 21);
        }
    expected.push_back("Own entry\t2024-03-01T09:00:00Z\t2024-03-01T10:00:00Z\t\t\t");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(target, kTargetUser, kTargetPassword), expected) << log(3);
    EXPECT_EQ(creates(target), 8);
    expectSchemaValid(source);
    expectSchemaValid(target);
}

TEST_F(CalendarWriterJob, TransportFileRoundTripKeepsEveryField) {
    QP_REQUIRE_FIXTURES();
    seed("source", {"patterns"});
    FakeEwsServer source(dir_.file("source"), kSourceUser, kSourcePassword, R"({"auth": ["NTLM"]})");
    FakeEwsServer target(dir_.file("target"), kTargetUser, kTargetPassword, R"({"auth": ["NTLM"]})");
    QP_REQUIRE_PEER(source);
    QP_REQUIRE_PEER(target);
    // Archived, restored into the target, archived again from there, on a
    // computer in the source's zone: a series without a zone of its own
    // is written in the computer's.
    const std::string zone = "America/New_York";
    const CommandResult archived =
        run(5, "", ews(source, kSourceUser, kSourcePassword), trf("before.trf"), nullptr, zone);
    EXPECT_NE((archived.output + archived.errors).find("8 items, 0 failed items"), std::string::npos) << log(5);
    const CommandResult restored =
        run(6, "", trf("before.trf"), ews(target, kTargetUser, kTargetPassword), nullptr, zone);
    EXPECT_NE((restored.output + restored.errors).find("8 items, 0 failed items"), std::string::npos) << log(6);
    // A real client reads the restored series' occurrences one by one:
    // the second deleted, the third moved two hours later.
    const CommandResult occurrences =
        runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_occurrences.py", "--url", target.url(),
                    "--ca", testCa().caFile(), "--user", kTargetUser, "--password", kTargetPassword, "--servers",
                    serversFolder(), "--subject", "Team sync", "--count", "7"});
    EXPECT_EQ(occurrences.exitCode, 0) << occurrences.errors;
    EXPECT_EQ(occurrences.output, "1\t2024-04-01T13:00:00Z\t2024-04-01T14:00:00Z\tTeam sync\n"
                                  "2\tErrorCalendarOccurrenceIsDeletedFromRecurrence\n"
                                  "3\t2024-04-15T15:00:00Z\t2024-04-15T16:00:00Z\tTeam sync\n"
                                  "4\t2024-04-22T13:00:00Z\t2024-04-22T14:00:00Z\tTeam sync\n"
                                  "5\t2024-04-29T13:00:00Z\t2024-04-29T14:00:00Z\tTeam sync\n"
                                  "6\t2024-05-06T13:00:00Z\t2024-05-06T14:00:00Z\tTeam sync\n"
                                  "7\tErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange\n");
    const CommandResult again = run(7, "", ews(target, kTargetUser, kTargetPassword), trf("after.trf"), nullptr, zone);
    EXPECT_NE((again.output + again.errors).find("9 items, 0 failed items"), std::string::npos) << log(7);
    for (const char *name : {"before", "after"}) {
        const CommandResult listed = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(std::string(name) + ".trf")},
            kTrfPassword);
        ASSERT_EQ(listed.exitCode, 0) << listed.errors;
        std::string text = listed.output;
        writeFile(dir_.file(std::string(name) + ".txt"), text);
        int breakouts = 0;
        for (const std::string &line : lines(text))
            breakouts += line.rfind("breakout\t", 0) == 0 ? 1 : 0;
        EXPECT_EQ(breakouts, 2) << name << ": Team sync's deleted and changed occurrences";
    }
    // What the writer changes on purpose: an entry without attendees keeps
    // no meeting identity (the target gives it a UID of its own) and is
    // the target user's own (its organizer); the room of a meeting the user
    // does not organise is not booked again, and the user's response to it
    // is not written; a series takes the computer's zone when it has none.
    std::vector<std::string> compare = {python3(),
                                        sourceDir() + "/connectors/ews/tests/calendar_round_trip.py",
                                        dir_.file("before.txt"),
                                        dir_.file("after.txt"),
                                        "--ignore",
                                        "Own entry",
                                        "--except-recipient",
                                        "8",
                                        "--except",
                                        "Budget meeting:myResponse",
                                        "--breakouts"};
    auto except = [&](const std::string &title, const char *field) {
        compare.push_back("--except");
        compare.push_back(title + ":" + field);
    };
    for (const char *title :
         {"Daily stand-up", "Independence Day", "Last Friday", "Mid-month review", "Thanksgiving", "Weekly until"})
        for (const char *field : {"uid", "organizerName", "organizerAddress"})
            except(title, field);
    for (const char *title :
         {"Daily stand-up", "Independence Day", "Last Friday", "Mid-month review", "Thanksgiving", "Team sync"})
        except(title, "timeZoneName");
    const CommandResult compared = runCommand(compare);
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    expectSchemaValid(source);
    expectSchemaValid(target);
}

// A calendar job under /DEDUP stopped (SIGKILL) at `crashAt`, then run
// again: the target holds every entry once; the rerun logs `rerunLine`.
// Every series has its second occurrence deleted and its third moved, but
// for `lacking`, the series in flight at the kill (found stored by the
// rerun before its changes were made), which the rerun names.
class KilledCalendarJob : public CalendarWriterJob {
protected:
    void killAndRerun(const char *crashAt, const std::string &rerunLine, const std::string &lacking = "") {
        constexpr int kEntries = 24;
        seed("source", {"bulk", std::to_string(kEntries)});
        FakeEwsServer source(dir_.file("source"), kSourceUser, kSourcePassword, R"({"auth": ["NTLM"]})");
        FakeEwsServer target(dir_.file("target"), kTargetUser, kTargetPassword, R"({"auth": ["NTLM"]})");
        QP_REQUIRE_PEER(source);
        QP_REQUIRE_PEER(target);
        const CommandResult killed = run(11, "/DEDUP", ews(source, kSourceUser, kSourcePassword),
                                         ews(target, kTargetUser, kTargetPassword), crashAt);
        ASSERT_EQ(killed.exitCode, -1) << "the stop was not reached: " << killed.output << killed.errors << log(11);
        const CommandResult again =
            run(11, "/DEDUP", ews(source, kSourceUser, kSourcePassword), ews(target, kTargetUser, kTargetPassword));
        const std::string text = log(11);
        if (!rerunLine.empty()) {
            EXPECT_NE(text.find(rerunLine), std::string::npos) << text;
        }
        std::map<std::string, int> titles;
        for (const std::string &line : entries(target, kTargetUser, kTargetPassword))
            ++titles[line.substr(0, line.find('\t'))];
        EXPECT_EQ(titles.size(), static_cast<std::size_t>(kEntries + 1)) << again.output << text;
        for (const auto &[title, count] : titles)
            EXPECT_EQ(count, 1) << title;
        const CommandResult occurrences =
            runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_occurrences.py", "--url",
                        target.url(), "--ca", testCa().caFile(), "--user", kTargetUser, "--password", kTargetPassword,
                        "--servers", serversFolder(), "--subject", "Series ", "--count", "3", "--prefix"});
        ASSERT_EQ(occurrences.exitCode, 0) << occurrences.errors;
        std::map<std::string, std::vector<std::string>> series; // title -> its three lines
        for (const std::string &line : lines(occurrences.output))
            series[line.substr(0, line.find('\t'))].push_back(line.substr(line.find('\t') + 1));
        EXPECT_EQ(series.size(), static_cast<std::size_t>(kEntries / 5 + 1));
        for (const auto &[title, three] : series) {
            ASSERT_EQ(three.size(), 3u) << title;
            const bool changed = three[1] == "2\tErrorCalendarOccurrenceIsDeletedFromRecurrence" &&
                                 three[2].substr(13, 2) != three[0].substr(13, 2); // another hour
            if (changed)
                continue;
            EXPECT_EQ(title, lacking) << "only the series in flight may lack its changes: " << three[1];
            EXPECT_NE(text.find("occurrences of \"" + title +
                                "\" keep the series' times and subject, their changes or deletions are not written"),
                      std::string::npos)
                << text;
        }
        expectSchemaValid(target);
    }
};

TEST_F(KilledCalendarJob, HalfWayThenRunAgainLeavesEveryEntryOnce) {
    QP_REQUIRE_FIXTURES();
    killAndRerun("after-close:12:md5.dat", "");
}

TEST_F(KilledCalendarJob, WithAnAnswerInFlightThenRunAgainLeavesEveryEntryOnce) {
    QP_REQUIRE_FIXTURES();
    // The fifth entry's answer is being received: it is stored, its answer
    // never read.
    killAndRerun("before-close:5:cal-out.xml",
                 "QP Info: calendar entry \"Entry 000004\" was stored by an earlier run; it is not sent again");
}

TEST_F(KilledCalendarJob, WithASeriesInFlightThenRunAgainNamesItsChanges) {
    QP_REQUIRE_FIXTURES();
    // The sixth entry, the second series, is stored and killed before its
    // answer is read: the rerun finds it stored but not its id.
    killAndRerun("before-close:6:cal-out.xml",
                 "QP Info: calendar entry \"Series 000005\" was stored by an earlier run; it is not sent again",
                 "Series 000005");
}

} // namespace
} // namespace qp::test

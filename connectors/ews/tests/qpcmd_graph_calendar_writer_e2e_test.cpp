// Whole qpcmd calendar jobs into the Graph fake through the Graph calendar
// writer (/USEGRAPH2 with app-only /AUTHEWSO2), every request body checked
// against the npm Graph types: a Transport File archived from the EWS fake
// restored into the Graph fake and archived again from there through the
// Graph calendar reader (every calendar field, recipient and breakout
// equal but those the writer changes on purpose), and jobs under /DEDUP
// killed half-way and while the fake held a create's answer, run again:
// every entry once.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kUser = "ann@contoso.example";
const char *const kSourcePassword = "Cal-Source-1";
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "app-secret-1";
const char *const kTrfPassword = "trf-password";

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

class GraphCalendarJob : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"source", "seed/calendars/Calendar", "work", "data", "created"})
            fs::create_directories(dir_.file(folder));
    }
    void seed(const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {python3(), sourceDir() + "/connectors/ews/tests/calendar_seed.py",
                                            dir_.file("source")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const CommandResult made = runCommand(command);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // Starts the Graph fake; false with why_ when it cannot run.
    bool startGraph(const std::string &configExtra = "") {
        if (!fs::exists(serversFolder() +
                        "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts")) {
            why_ = "the Graph types are not installed (scripts/setup test)";
            return false;
        }
        const std::string config = std::string(R"({"client_id": "c",
            "apps": [{"tenant": "contoso.example", "client_id": ")") +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}],
            "created_folder": ")" + dir_.file("created/") +
                                   "\"" + configExtra + "}";
        graph_ = std::make_unique<FakeIdentityServer>(config, "", 1, dir_.file("seed"));
        if (!graph_->running()) {
            why_ = graph_->why() + graph_->output();
            return false;
        }
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() +
                                                       "\nMicrosoftIdentityHost=" + graph_->host() +
                                                       "\nMicrosoftGraphHost=" + graph_->host() + "\n");
        return true;
    }
    static std::string side(const std::string &kind, const std::string &where, const std::string &user,
                            const std::string &password) {
        return kind + "\n" + where + "\n" + user + "\n" + password + "\n\n0\n";
    }
    std::string trf(const std::string &name) const { return side("TF", dir_.file(name), "ann", kTrfPassword); }
    static std::string graphSide() { return side("EWSS", "worldwide", kUser, "unused"); }
    static std::string app(const char *switchName) {
        return std::string(switchName) + " contoso.example|" + kAppId + "|" + kAppSecret;
    }
    // One calendar job (the [CalFrom] and [CalTo] sections); `crashAt`
    // stops it there (tests/resume/crash_points.cpp).
    CommandResult run(int number, const std::string &switches, const std::string &from, const std::string &to,
                      const char *crashAt = nullptr) {
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 0 1 0\n[CalFrom]\n" + from +
                                "[CalTo]\n" + to +
                                "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string name = "job" + std::to_string(number);
        writeFile(dir_.file(name + ".qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data")},
                                                  {"HOME", dir_.file("home")},
                                                  {"QP_TEST_CLOCK", "manual"},
                                                  {"TZ", "America/New_York"}};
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
    void expectCleanExchange() const {
        for (const RecordedRequest &request : graph_->requests())
            EXPECT_EQ(request.schemaError, "")
                << request.method << " " << request.path << ": " << request.body.substr(0, 300);
        EXPECT_EQ(graph_->output().find("fails Graph's metadata"), std::string::npos) << graph_->output();
    }
    // The subjects of the created events that are still in the mailbox,
    // with their counts, and the events' JSON by subject.
    std::map<std::string, int> createdSubjects() const {
        std::map<std::string, int> counts;
        for (int n = 1; fs::exists(dir_.file("created/event-" + std::to_string(n) + ".json")); ++n) {
            cJSON *all = cJSON_Parse(readFile(dir_.file("created/event-" + std::to_string(n) + ".json")).c_str());
            const char *subject =
                cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(all, "event"), "subject"));
            ++counts[subject ? subject : ""];
            cJSON_Delete(all);
        }
        return counts;
    }
    std::size_t requestsTo(const std::string &method, const std::string &part) const {
        std::size_t count = 0;
        for (const RecordedRequest &request : graph_->requests())
            count += request.method == method && request.path.find(part) != std::string::npos;
        return count;
    }

    TempDir dir_;
    std::unique_ptr<FakeIdentityServer> graph_;
    std::string why_;
};

TEST_F(GraphCalendarJob, TransportFileToGraphAndBackKeepsEveryField) {
    QP_REQUIRE_FIXTURES();
    seed({"patterns"});
    FakeEwsServer source(dir_.file("source"), kUser, kSourcePassword, R"({"auth": ["NTLM"]})");
    QP_REQUIRE_PEER(source);
    ASSERT_TRUE(startGraph()) << why_;
    const CommandResult archived = run(
        5, "", side("EWSS", "127.0.0.1:" + std::to_string(source.port()), kUser, kSourcePassword), trf("before.trf"));
    EXPECT_NE((archived.output + archived.errors).find("8 items, 0 failed items"), std::string::npos) << log(5);
    const CommandResult restored = run(6, "/USEGRAPH2 " + app("/AUTHEWSO2"), trf("before.trf"), graphSide());
    EXPECT_NE((restored.output + restored.errors).find("8 items, 0 failed items"), std::string::npos)
        << restored.output << restored.errors << log(6);
    const CommandResult again = run(7, "/USEGRAPH " + app("/AUTHEWSO"), graphSide(), trf("after.trf"));
    EXPECT_NE((again.output + again.errors).find("8 items, 0 failed items"), std::string::npos)
        << again.output << again.errors << log(7);
    for (const char *name : {"before", "after"}) {
        const CommandResult listed = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(std::string(name) + ".trf")},
            kTrfPassword);
        ASSERT_EQ(listed.exitCode, 0) << listed.errors;
        writeFile(dir_.file(std::string(name) + ".txt"), listed.output);
    }
    // What differs on purpose, or as Graph and its reader give it back:
    // Graph makes each event's iCalUId itself; a reminder that is off
    // reads back as Graph's 15 minutes; Graph answers every pattern with
    // an index ("first"); a yearly series' interval 0 is written as 1; the
    // Graph reader takes no range start, no end date of a series ending
    // after a count or never, a range end at the start's time of day and
    // no zone from "recurrenceTimeZone", and no meeting type; the user's
    // response to another's meeting is not written. Attendees are not
    // compared here: the writer sends organizer and resource recipients
    // as required attendees, and the Graph reader adds the organizer to
    // them again; their JSON is checked below.
    std::vector<std::string> compare = {python3(),
                                        sourceDir() + "/connectors/ews/tests/calendar_round_trip.py",
                                        dir_.file("before.txt"),
                                        dir_.file("after.txt"),
                                        "--breakouts",
                                        "--except-recipient",
                                        "3",
                                        "--except-recipient",
                                        "8",
                                        "--except-recipient",
                                        "11",
                                        "--except-recipient",
                                        "31"};
    for (const char *field :
         {"uid", "reminderPeriod", "index", "untilDate", "recurrenceStartDate", "apptType", "timeZoneName"}) {
        compare.push_back("--except");
        compare.push_back(field);
    }
    for (const char *field : {"Budget meeting:organizerName", "Budget meeting:organizerAddress",
                              "Budget meeting:myResponse", "Independence Day:interval", "Thanksgiving:interval"}) {
        compare.push_back("--except");
        compare.push_back(field);
    }
    const CommandResult compared = runCommand(compare);
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    // The meeting's five people as attendees: the organizer and the room
    // as required ones, each with its address and response.
    std::string budget;
    for (int n = 1; fs::exists(dir_.file("created/event-" + std::to_string(n) + ".json")); ++n) {
        const std::string text = readFile(dir_.file("created/event-" + std::to_string(n) + ".json"));
        if (text.find("\"Budget meeting\"") != std::string::npos)
            budget = text;
    }
    cJSON *all = cJSON_Parse(budget.c_str());
    const cJSON *attendees = cJSON_GetObjectItem(cJSON_GetObjectItem(all, "event"), "attendees");
    std::vector<std::string> people;
    const cJSON *attendee = nullptr;
    cJSON_ArrayForEach(attendee, attendees) {
        const char *address =
            cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(attendee, "emailAddress"), "address"));
        people.push_back(
            std::string(address ? address : "") + " " + cJSON_GetStringValue(cJSON_GetObjectItem(attendee, "type")) +
            " " + cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(attendee, "status"), "response")));
    }
    cJSON_Delete(all);
    std::sort(people.begin(), people.end());
    EXPECT_EQ(people, (std::vector<std::string>{
                          "ann@contoso.example required tentativelyaccepted", "bob@contoso.example required accepted",
                          "carol@contoso.example required accepted", "dan@contoso.example required none",
                          "room1@contoso.example required accepted"}));
    expectCleanExchange();
}

// A calendar job under /DEDUP stopped (SIGKILL) at `crashAt`, then run
// again: the Graph calendar holds every entry once, each series with its
// second occurrence deleted and its third moved.
class KilledGraphCalendarJob : public GraphCalendarJob {
protected:
    void killAndRerun(const char *crashAt, const std::string &rerunLine) {
        constexpr int kEntries = 24;
        seed({"bulk", std::to_string(kEntries)});
        FakeEwsServer source(dir_.file("source"), kUser, kSourcePassword, R"({"auth": ["NTLM"]})");
        QP_REQUIRE_PEER(source);
        ASSERT_TRUE(startGraph()) << why_;
        const std::string from = side("EWSS", "127.0.0.1:" + std::to_string(source.port()), kUser, kSourcePassword);
        const std::string switches = "/DEDUP /USEGRAPH2 " + app("/AUTHEWSO2");
        const CommandResult killed = run(11, switches, from, graphSide(), crashAt);
        ASSERT_EQ(killed.exitCode, -1) << "the stop was not reached: " << killed.output << killed.errors << log(11);
        const CommandResult rerun = run(11, switches, from, graphSide());
        const std::string text = log(11);
        if (!rerunLine.empty()) {
            EXPECT_NE(text.find(rerunLine), std::string::npos) << text;
        }
        const std::map<std::string, int> subjects = createdSubjects();
        // Events deleted by the rerun (made again whole) stay in the fake's
        // folder of created events: count the calendar's events instead.
        EXPECT_GE(subjects.size(), static_cast<std::size_t>(kEntries)) << rerun.output << text;
        const CommandResult listed = run(12, "/USEGRAPH " + app("/AUTHEWSO"), graphSide(), trf("after.trf"));
        const CommandResult printed = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file("after.trf")}, kTrfPassword);
        ASSERT_EQ(printed.exitCode, 0) << printed.errors << log(12);
        std::map<std::string, int> titles;
        std::map<std::string, int> breakouts;
        std::string current;
        for (const std::string &line : lines(printed.output)) {
            if (line.rfind("calendar\t", 0) == 0) {
                const std::size_t at = line.find("\ttitle=");
                current = line.substr(at + 7, line.find('\t', at + 1) - at - 7);
                ++titles[current];
            } else if (line.rfind("breakout\t", 0) == 0) {
                ++breakouts[current];
            }
        }
        EXPECT_EQ(titles.size(), static_cast<std::size_t>(kEntries)) << printed.output;
        for (const auto &[title, count] : titles)
            EXPECT_EQ(count, 1) << title;
        for (const auto &[title, count] : titles)
            if (title.rfind("Series ", 0) == 0) {
                EXPECT_EQ(breakouts[title], 2) << title << ": its deleted and moved occurrences";
            }
        expectCleanExchange();
    }
};

TEST_F(KilledGraphCalendarJob, HalfWayThenRunAgainLeavesEveryEntryOnce) {
    QP_REQUIRE_FIXTURES();
    killAndRerun("after-close:12:md5.dat", "");
}

TEST_F(KilledGraphCalendarJob, WithACreateAnswerInFlightThenRunAgainLeavesEveryEntryOnce) {
    QP_REQUIRE_FIXTURES();
    // The sixth entry, the second series, is created and the job killed
    // while its answer is received: the rerun finds it stored and applies
    // its occurrences' changes then.
    killAndRerun(
        "before-close:6:calcreate.tmp",
        "QP Info: calendar entry \"Series 000005\" is in the target calendar already; it is not created again");
}

} // namespace
} // namespace qp::test

// Drive runs of qpcmd's main routine, in-process, against a scripted
// file-sync program (tests/runner/fake_rclone.py, linked into the program
// folder as "rclone"), the metadata mapper's stand-in
// (tests/runner/fieldmapper_standin.py as "fieldmapper") and the fake sign-in
// services of Microsoft and Google: the configuration and argument vector
// each pair of sides gets, the failures that stop a run, and the
// server-side move between Google service accounts with its two phases.
// Short waits are real (the program runs as a child process); the pause of
// the move's minutes is counted, not waited.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "engine/signin/tests/google_signin_fixture.h"
#include "platform/registry_store.h"
#include "runner/tests/runner_test_environment.h"
#include "tests/servers/fake_google_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"

namespace qp::runner {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The fake sign-in services' accounts.
constexpr const char *kAnnRefreshToken = "M.R3_BAY.seeded-ann";
constexpr const char *kBobRefreshKey = "1//0bob-key";

// A clock that really waits for the one-second polls of the program watch,
// passes over longer waits (the job's closing pause) and counts the minutes
// of a move's pause; the time it shows stands still, so the log's stamps
// stay those of the fixed world.
class PacedClock : public platform::ManualClock {
public:
    using ManualClock::ManualClock;
    void sleepMilliseconds(std::uint32_t milliseconds) override {
        if (milliseconds >= 60'000)
            ++minutes_;
        else if (milliseconds <= 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    int minutes() const { return minutes_; }

private:
    int minutes_ = 0;
};

struct Side {
    std::string tag, database, user, password, misc;
};

class DriveRunTest : public test::RunnerTest {
protected:
    void SetUp() override {
        test::RunnerTest::SetUp();
        paced_.setTicks(clock_.nowTicks());
        platform::setClock(&paced_);
        platform::setRegistry(&registry_);
        fs::create_directories(work());
        fs::create_directories(record());
        fs::create_symlink(qp::test::sourceDir() + "/tests/runner/fake_rclone.py", dir() + "bin/rclone");
        fs::create_symlink(qp::test::sourceDir() + "/tests/runner/fieldmapper_standin.py", dir() + "bin/fieldmapper");
        ::setenv("QP_FAKE_RCLONE_RECORD", record().c_str(), 1);
        scenario("exit_0");
    }
    void TearDown() override {
        ::unsetenv("QP_FAKE_RCLONE_RECORD");
        ::unsetenv("QP_FAKE_RCLONE_SCENARIO");
        platform::setRegistry(nullptr);
        test::RunnerTest::TearDown();
    }

    std::string work() const { return dir() + "work/"; }
    std::string record() const { return dir() + "record/"; }
    static std::string scenarioPath(const std::string &name) {
        return qp::test::sourceDir() + "/tests/runner/rclone_scenarios/" + name + ".txt";
    }
    // The scenarios of the program's runs, one per run.
    void scenario(const std::string &first, const std::string &second = "") {
        std::string paths = scenarioPath(first);
        if (!second.empty())
            paths += ":" + scenarioPath(second);
        ::setenv("QP_FAKE_RCLONE_SCENARIO", paths.c_str(), 1);
    }

    void writeDriveJob(const std::string &switches, const std::string &migrating, const Side &from, const Side &to) {
        auto side = [](const char *name, const Side &s) {
            return std::string("[") + name + "]\n" + s.tag + "\n" + s.database + "\n" + s.user + "\n" + s.password +
                   "\n" + s.misc + "\n0\n";
        };
        writeJob("[SwitchData]\n" + switches + "\n[Migrating]\n" + migrating + "\n" + side("FilesFrom", from) +
                 side("FilesTo", to) + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }
    int runJob(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"/JOBNO", "12", "/D", work()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // What run `n` of the program was given and found.
    int runs() const {
        int n = 0;
        while (fs::exists(record() + "args-" + std::to_string(n + 1) + ".json"))
            ++n;
        return n;
    }
    Words arguments(int n) const {
        Words words;
        cJSON *list = cJSON_Parse(qp::test::readFile(record() + "args-" + std::to_string(n) + ".json").c_str());
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, list) words.push_back(item->valuestring);
        cJSON_Delete(list);
        return words;
    }
    // The configuration of run `n`, with the job's own work folder written
    // as the folder it was made in ("<dir>/work/").
    std::string config(int n) const {
        std::string text = qp::test::readFile(record() + "config-" + std::to_string(n) + ".conf");
        const std::string work = runnerState().workFolder;
        for (std::size_t at; !work.empty() && (at = text.find(work)) != std::string::npos;)
            text.replace(at, work.size(), this->work());
        return relative(text);
    }
    // The files of the work folder while run `n` ran, but for the engine's
    // report data.
    // The files of the job's work folder but the job file and the run's
    // own lock.
    std::string workFiles(int n) const {
        std::string files = qp::test::readFile(record() + "files-" + std::to_string(n) + ".txt");
        for (const char *own : {"job12.dat ", "owner.lock "}) {
            std::size_t at = files.find(own);
            if (at != std::string::npos && (at == 0 || files[at - 1] == '\n'))
                files.erase(at, files.find('\n', at) + 1 - at);
        }
        return files;
    }

    // The text with "<dir>/" written as the test folder.
    std::string absolute(std::string text) const {
        for (std::size_t at; (at = text.find("<dir>/")) != std::string::npos;)
            text.replace(at, 6, dir());
        return text;
    }
    bool logged(const std::string &line) const {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int lineAt(const std::string &line) const {
        auto lines = logLines();
        auto at = std::find(lines.begin(), lines.end(), line);
        return at == lines.end() ? -1 : static_cast<int>(at - lines.begin());
    }
    // None of the run's key, configuration and mapper files stays.
    void expectNoRunFiles() const {
        for (const char *name : {"rcconfig.conf", "fromJsonFile.js", "toJsonFile.js", "fieldmapper.log"})
            EXPECT_FALSE(fs::exists(runnerState().workFolder + name)) << name;
    }

    // Starts the fake Microsoft and Google services and points the settings
    // at them; false (with the reason in why_) when a peer is missing.
    bool startSignInPeers() {
        if (!qp::test::testCa().ready() || !qp::test::googleTestKeys().ready()) {
            why_ = !qp::test::testCa().ready() ? qp::test::testCa().why() : qp::test::googleTestKeys().why();
            return false;
        }
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        microsoft_ = std::make_unique<qp::test::FakeIdentityServer>(
            engine::test::identityConfig(std::string(R"(, "refresh_tokens": {")") + kAnnRefreshToken +
                                         R"(": "ann@contoso.example"})"),
            "");
        if (!microsoft_->running()) {
            why_ = microsoft_->why();
            return false;
        }
        for (const char *name : {"MicrosoftIdentityHost", "MicrosoftGraphHost", "MicrosoftIdentityHostGccHigh",
                                 "MicrosoftGraphHostGccHigh"})
            settings_.set(name, microsoft_->host());
        settings_.set("SignInRedirectUrl", microsoft_->redirectUrl());
        google_ = std::make_unique<qp::test::FakeGoogleServer>(
            engine::test::googleConfig(std::string(R"(, "refresh_tokens": {")") + kBobRefreshKey +
                                       R"(": "bob@example.org"})"),
            "");
        if (!google_->running()) {
            why_ = google_->why();
            return false;
        }
        for (const char *name : {"GoogleAccountsHost", "GoogleGmailHost", "GoogleDriveHost"})
            settings_.set(name, google_->host());
        return true;
    }
    // The test service account's key as one line of JSON text.
    static std::string serviceAccountKey() {
        cJSON *key = cJSON_Parse(qp::test::readFile(qp::test::googleTestKeys().jsonKey()).c_str());
        char *text = cJSON_PrintUnformatted(key);
        std::string line = text ? text : "";
        cJSON_free(text);
        cJSON_Delete(key);
        return line;
    }

    PacedClock paced_;
    platform::MemoryRegistryStore registry_;
    std::unique_ptr<qp::test::FakeIdentityServer> microsoft_;
    std::unique_ptr<qp::test::FakeGoogleServer> google_;
    std::string why_;
};

// The arguments every run ends with.
// The temp folder handed on is the job's own work folder (without its
// final "/").
Words commandTail(const std::string &source, const std::string &target) {
    std::string work = runnerState().workFolder;
    if (!work.empty() && work.back() == '/')
        work.pop_back();
    return {"--temp-dir",
            work,
            "--use-json-log",
            "--user-agent",
            "ISV|Quorvane Corporation|ZURered/3.0",
            "Source:" + source,
            "Target:" + target};
}

// Whether `words` holds `part` as a run of neighbours.
bool holdsRun(const Words &words, const Words &part) {
    return std::search(words.begin(), words.end(), part.begin(), part.end()) != words.end();
}

// A token answer in a configuration is the sign-in's compact JSON: shown as
// "<token answer>" so that the rest compares exactly.
std::string withTokenAnswers(std::string text) {
    for (std::size_t at = 0; (at = text.find("token = {", at)) != std::string::npos;) {
        std::size_t end = text.find('\n', at);
        std::string answer = text.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
        EXPECT_NE(answer.find("\"access_token\":\""), std::string::npos) << answer;
        text.replace(at + 8, answer.size(), "<token answer>");
        at += 8;
    }
    return text;
}

// Local folders on both sides: the configuration, the argument vector with
// the date filter and the folders inside the sides, the report lines.
TEST_F(DriveRunTest, LocalFoldersGetTheirSectionsAndFilter) {
    writeDriveJob("/FILEDATE 3/4/2021-11/30/2022 /SOURCEFOLDER Projects/2024 /TARGETFOLDER Archive /RCOPTIONS "
                  "--checkers \"4\"",
                  "0 0 0 0 1", {"FS", dir() + "src/", "", "", ""}, {"FS", dir() + "dst", "", "", ""});
    EXPECT_EQ(runJob(), 2);
    ASSERT_EQ(runs(), 1);
    EXPECT_EQ(config(1), "[Source]\ntype = local\n[Target]\ntype = local\n");
    Words want = {"copy",
                  "--config",
                  runnerState().workFolder + "rcconfig.conf",
                  "--checkers",
                  "4",
                  "--min-age",
                  "2022-11-30",
                  "--max-age",
                  "2021-03-04",
                  "--log-file",
                  dir() + "job12/12_rc.log",
                  "--log-level",
                  "DEBUG",
                  "--stats",
                  "5s",
                  "--stats-file-name-length",
                  "0",
                  "--stats-one-line-date"};
    Words tail = commandTail(dir() + "src/Projects/2024", dir() + "dst/Archive");
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(arguments(1), want);
    EXPECT_EQ(workFiles(1), "rcconfig.conf 600\n") << "no key files for local folders";
    EXPECT_TRUE(logged("Performing file migration from Local Drive to Local Drive"));
    EXPECT_TRUE(logged("Source folder is Projects/2024, root name is 2024"));
    EXPECT_TRUE(logged("File migration is finished, total files transfered: 2, total KB transferred: 2"));
    EXPECT_TRUE(logged("QP Info: no fieldmapper log files found"));
    const std::string report = qp::test::readFile(dir() + "job12/12.dat");
    EXPECT_NE(report.find("Fromdb:" + dir() + "src/"), std::string::npos) << report;
    EXPECT_NE(report.find("Todb:" + dir() + "dst"), std::string::npos);
    EXPECT_NE(report.find("Folder: 2024{{1,0,0,1,0}}"), std::string::npos) << report;
    EXPECT_NE(report.find("Folder: docs{{1,0,0,1,0}}"), std::string::npos);
    expectNoRunFiles();
}

TEST_F(DriveRunTest, InvertedDateRangeWarnsAndFiltersNothing) {
    writeDriveJob("/FILEDATE 11/30/2022-3/4/2021", "0 0 0 0 1", {"FS", dir() + "src", "", "", ""},
                  {"FS", dir() + "dst", "", "", ""});
    EXPECT_EQ(runJob(), 2);
    ASSERT_EQ(runs(), 1);
    EXPECT_TRUE(logged("QP Warning: invalid date range - start must be earlier than end"));
    const Words args = arguments(1);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--min-age") + std::count(args.begin(), args.end(), "--max-age"), 0);
}

// The sides that sign in: each pair's configuration and what its run left
// in the work folder while the program ran.
struct SignedInCase {
    const char *name;
    std::string switches;
    Side from, to;
    std::string scenario;
    std::string config;             // with <dir>/ and <token answer>
    std::string workFiles;          // files of the work folder while the program ran
    Words argumentRun;              // a run of neighbours in the argument vector
    std::vector<std::string> lines; // with <dir>/
};

void PrintTo(const SignedInCase &c, std::ostream *out) { *out << c.name; }

class SignedInSides : public DriveRunTest, public ::testing::WithParamInterface<SignedInCase> {};

TEST_P(SignedInSides, GetTheirConfiguration) {
    const SignedInCase &c = GetParam();
    if (!startSignInPeers())
        GTEST_SKIP() << "peer not available: " << why_;
    Side from = c.from, to = c.to;
    for (Side *side : {&from, &to})
        if (side->password == "<service account key>")
            side->password = serviceAccountKey();
    qp::test::writeFile(dir() + "user map.csv", "ann@example.org;ann@contoso.example\n");
    scenario(c.scenario);
    writeDriveJob(absolute(c.switches), "0 0 0 0 1", from, to);
    EXPECT_EQ(runJob(), 2) << relative(qp::test::readFile(dir() + "job12/qplog-12.html")) << microsoft_->output();
    ASSERT_EQ(runs(), 1);
    EXPECT_EQ(withTokenAnswers(config(1)), c.config);
    EXPECT_EQ(workFiles(1), c.workFiles);
    EXPECT_TRUE(holdsRun(arguments(1), c.argumentRun));
    for (const std::string &line : c.lines)
        EXPECT_TRUE(logged(absolute(line))) << line;
    expectNoRunFiles();
    // A debug copy shows neither secrets nor tokens.
    const std::string debugCopy = dir() + "data/debug/ann@example.org/config.conf";
    if (fs::exists(debugCopy)) {
        const std::string copy = qp::test::readFile(debugCopy);
        EXPECT_EQ(copy.find(engine::test::kAppSecret), std::string::npos) << copy;
        EXPECT_NE(copy.find("client_secret = *****\n"), std::string::npos) << copy;
    }
}

const SignedInCase kSignedInCases[] = {
    {"OneDriveClientCredentialsInGccHigh",
     "/RCM365REGION global",
     {"M365", "GCCHigh", "ann@contoso.example",
      std::string("contoso.example|") + engine::test::kAppId + "|" + engine::test::kAppSecret, ""},
     {"FS", "/srv/dst", "", "", ""},
     "exit_0",
     std::string("[Source]\ntype = onedrive\nregion = us\ndrive_type = business\nclient_credentials = true\n"
                 "tenant = contoso.example\ndrive_id = b!ann-drive\nclient_id = ") +
         engine::test::kAppId + "\nclient_secret = " + engine::test::kAppSecret + "\n\n[Target]\ntype = local\n",
     "rcconfig.conf 600\n",
     {"Source:", "Target:/srv/dst"},
     {"Performing file migration from Microsoft 365 OneDrive to Local Drive"}},
    {"OneDriveTokenMode",
     "",
     {"ONEDRIVE", "worldwide", "ann@contoso.example", kAnnRefreshToken, ""},
     {"FS", "/srv/dst", "", "", ""},
     "exit_0",
     std::string("[Source]\ntype = onedrive\nregion = global\ndrive_type = business\ntoken = <token answer>\n"
                 "drive_id = b!ann-drive\nclient_id = ") +
         engine::test::kClientId + "\nclient_secret = " + engine::test::kWorkSecret + "\n\n[Target]\ntype = local\n",
     "rcconfig.conf 600\n",
     {"Source:", "Target:/srv/dst"},
     {}},
    {"GoogleServiceAccountToRefreshKey",
     "",
     {"GAPPSA", "ann@example.org", "", "<service account key>", ""},
     {"GOOGLE", "bob@example.org", engine::test::kSharedDriveId, kBobRefreshKey, ""},
     "exit_0",
     std::string("[Source]\ntype = drive\nscope = drive.readonly\nservice_account_file = <dir>/work/fromJsonFile.js\n"
                 "impersonate = ann@example.org\n\n[Target]\ntype = drive\nscope = drive\ntoken = <token answer>\n"
                 "team_drive = ") +
         engine::test::kSharedDriveId,
     "fromJsonFile.js 600\nrcconfig.conf 600\n",
     {"--user-agent", "ISV|Quorvane Corporation|ZURered/3.0", "Source:", "Target:"},
     {"Getting Google service account token for source system", "Performing file migration from Google Drive to "
                                                                "Google Drive"}},
    {"MetadataFormNamesTheMapper",
     "/RCOPTIONS --metadata /TT <dir>/user map.csv /TTDEBUG /SKIPIFOWNER /RCDEBUG",
     {"GAPPSA", "ann@example.org", "", "<service account key>", ""},
     {"M365", "worldwide", "ann@contoso.example",
      std::string("contoso.example|") + engine::test::kAppId + "|" + engine::test::kAppSecret, ""},
     "metadata_mapper",
     std::string("[Source]\ntype = drive\nscope = drive.readonly\nservice_account_file = <dir>/work/fromJsonFile.js\n"
                 "impersonate = ann@example.org\n\n[Target]\ntype = onedrive\nregion = global\n"
                 "drive_type = business\nclient_credentials = true\ntenant = contoso.example\n"
                 "drive_id = b!ann-drive\nclient_id = ") +
         engine::test::kAppId + "\nclient_secret = " + engine::test::kAppSecret + "\n\n",
     "fromJsonFile.js 600\nrcconfig.conf 600\n",
     {"--drive-metadata-owner", "read", "--drive-metadata-permissions", "read", "--onedrive-metadata-permissions",
      "write,failok", "--metadata"},
     {"mapper:", "mapper: translation table <dir>/user=20map.csv", "mapper: user folder ann@example.org",
      "mapper: switches -datadebug -ttdebug -skipifowner", "mapper: owner of docs/plan.txt: ann@a.example",
      "Config file saved to <dir>/data/debug/ann@example.org/config.conf"}},
};

INSTANTIATE_TEST_SUITE_P(Pairs, SignedInSides, ::testing::ValuesIn(kSignedInCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A move between two service accounts' user drives: the first phase moves
// into the shared drive as the source user, then after the pause a second
// configuration moves on to the target user; the job's log holds both
// phases' lines.
TEST_F(DriveRunTest, ServerSideMoveOfUserDrivesRunsTwoPhases) {
    if (!startSignInPeers())
        GTEST_SKIP() << "peer not available: " << why_;
    const std::string key = serviceAccountKey();
    writeDriveJob("/RCMODE move /RCPAUSE 0", "0 0 0 0 1", {"GAPPSA", "ann@example.org", "", key, ""},
                  {"GAPPSA", "bob@example.org", "", key, engine::test::kSharedDriveId});
    scenario("exit_0", "exit_0");
    EXPECT_EQ(runJob(), 2) << relative(qp::test::readFile(dir() + "job12/qplog-12.html"));
    ASSERT_EQ(runs(), 2);
    const std::string shared = engine::test::kSharedDriveId;
    EXPECT_EQ(config(1), "[Source]\ntype = drive\nscope = drive\nservice_account_file = <dir>/work/fromJsonFile.js\n"
                         "impersonate = ann@example.org\n\n[Target]\ntype = drive\nteam_drive = " +
                             shared +
                             "\nscope = drive\nservice_account_file = <dir>/work/fromJsonFile.js\n"
                             "impersonate = ann@example.org\n");
    EXPECT_EQ(config(2), "[Source]\ntype = drive\nteam_drive=" + shared +
                             "\nscope = drive\nservice_account_file = <dir>/work/toJsonFile.js\n"
                             "impersonate = bob@example.org\n\n[Target]\ntype = drive\nscope = drive\n"
                             "service_account_file = <dir>/work/toJsonFile.js\nimpersonate = bob@example.org\n");
    EXPECT_EQ(workFiles(2), "fromJsonFile.js 600\nrcconfig.conf 600\ntoJsonFile.js 600\n");
    EXPECT_TRUE(holdsRun(arguments(1), {"move", "--config"}));
    EXPECT_TRUE(holdsRun(arguments(1), {"--server-side-across-configs"}));
    EXPECT_EQ(arguments(1), arguments(2));
    const int enabled = lineAt("Google to Google Server Side Move (GGSSM) for user drives is enabled");
    const int waiting = lineAt("Ended phase one of GGSSM, waiting 10 minutes for Google indexing to complete");
    const int resumed = lineAt("Finished pause, starting phase two of GGSSM");
    const int finished = lineAt("Finished phase two of GGSSM");
    EXPECT_NE(enabled, -1);
    EXPECT_LT(enabled, waiting);
    EXPECT_LT(waiting, resumed);
    EXPECT_LT(resumed, finished);
    EXPECT_EQ(paced_.minutes(), 10) << "/RCPAUSE 0 is the default pause";
    // Both phases' lines, the second after a line end.
    const std::string log = qp::test::readFile(dir() + "job12/12_rc.log");
    std::size_t copies = 0;
    for (std::size_t at = 0; (at = log.find("\"Copied (new)\"", at)) != std::string::npos; ++at)
        ++copies;
    EXPECT_EQ(copies, 4u) << log;
    EXPECT_NE(log.find("}\n\n{"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() + "job12/12_rc2.log"));
    expectNoRunFiles();
}

TEST_F(DriveRunTest, ServerSideMoveWithNothingMovedSkipsPhaseTwo) {
    if (!startSignInPeers())
        GTEST_SKIP() << "peer not available: " << why_;
    const std::string key = serviceAccountKey();
    writeDriveJob("/RCMODE move /RCPAUSE 0", "0 0 0 0 1", {"GAPPSA", "ann@example.org", "", key, ""},
                  {"GAPPSA", "bob@example.org", "", key, engine::test::kSharedDriveId});
    scenario("nothing_to_copy");
    EXPECT_EQ(runJob(), 2);
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(logged("Ended phase one of GGSSM, however since no files were transferred, phase two will be skipped"));
    EXPECT_EQ(paced_.minutes(), 0);
    EXPECT_EQ(lineAt("Finished pause, starting phase two of GGSSM"), -1);
}

// Shared drives moved between service accounts: one phase on the server
// side, each side's shared drive checked with its own key.
TEST_F(DriveRunTest, ServerSideMoveOfSharedDrivesRunsOnce) {
    if (!startSignInPeers())
        GTEST_SKIP() << "peer not available: " << why_;
    const std::string key = serviceAccountKey();
    const std::string shared = engine::test::kSharedDriveId;
    writeDriveJob("/RCMODE move", "0 0 0 0 0 1", {"GAPPSA", "ann@example.org", shared, key, ""},
                  {"GAPPSA", "bob@example.org", shared, key, ""});
    EXPECT_EQ(runJob(), 2) << relative(qp::test::readFile(dir() + "job12/qplog-12.html"));
    ASSERT_EQ(runs(), 1);
    EXPECT_TRUE(logged("Google to Google Server Side Move (GGSSM) for shared drives is enabled"));
    EXPECT_TRUE(holdsRun(arguments(1), {"move", "--config"}));
    EXPECT_TRUE(holdsRun(arguments(1), {"--server-side-across-configs"}));
    EXPECT_EQ(config(1), "[Source]\ntype = drive\nscope = drive\nservice_account_file = <dir>/work/fromJsonFile.js\n"
                         "impersonate = ann@example.org\nteam_drive = " +
                             shared +
                             "\n\n[Target]\ntype = drive\nscope = drive\nservice_account_file = "
                             "<dir>/work/toJsonFile.js\nimpersonate = bob@example.org\nteam_drive = " +
                             shared);
    EXPECT_EQ(lineAt("Finished pause, starting phase two of GGSSM"), -1);
    EXPECT_EQ(google_->requests().size(), 4u) << "a token and a drive check per side";
    expectNoRunFiles();
}

// The failures that end a run or keep the program from starting, and the
// logon tests: each with its line and the job's failure code; no key or
// configuration stays.
struct FailureCase {
    const char *name;
    bool needsPeers;
    std::string switches;
    std::vector<std::string> extraArguments;
    Side from, to;
    std::string line; // with <dir>/
    int exitCode;     // the job's failure code (2: completed)
    bool programRan;
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class DriveRunFailures : public DriveRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DriveRunFailures, EndWithTheirLineAndCode) {
    const FailureCase &c = GetParam();
    if (c.needsPeers && !startSignInPeers())
        GTEST_SKIP() << "peer not available: " << why_;
    // The job's work folder is made new when the job starts: a pre-batch
    // command, which runs from a copy in it, puts the folder in the way.
    std::string switches = c.switches;
    if (c.name == std::string("UnopenableConfiguration")) {
        qp::test::writeFile(dir() + "held.sh", "mkdir -p \"$(dirname \"$0\")/rcconfig.conf/held\"\n");
        switches += " /PREBATCH " + dir() + "held.sh";
    }
    Side from = c.from, to = c.to;
    for (Side *side : {&from, &to}) {
        if (side->password == "<service account key>")
            side->password = serviceAccountKey();
        side->database = absolute(side->database);
    }
    writeDriveJob(absolute(switches), "0 0 0 0 1", from, to);
    EXPECT_EQ(runJob(c.extraArguments), c.exitCode);
    std::string line = absolute(c.line);
    if (std::size_t at = line.find("<work>"); at != std::string::npos)
        line.replace(at, 6, runnerState().workFolder);
    EXPECT_TRUE(logged(line)) << line << "\n" << relative(qp::test::readFile(dir() + "job12/qplog-12.html"));
    EXPECT_EQ(runs(), c.programRan ? 1 : 0);
    if (c.name != std::string("UnopenableConfiguration"))
        expectNoRunFiles();
    for (const char *name : {"fromJsonFile.js", "toJsonFile.js"})
        EXPECT_FALSE(fs::exists(runnerState().workFolder + name)) << name;
}

const Side kLocalTarget = {"FS", "/srv/dst", "", "", ""};

const FailureCase kFailureCases[] = {
    {"MissingCredentialPart",
     false,
     "",
     {},
     {"M365", "worldwide", "ann@contoso.example", "contoso.example|app-id", ""},
     kLocalTarget,
     "QP Error: missing tenant|client_id|client_secret",
     3,
     false},
    {"MissingCredentialPartOfTarget",
     false,
     "",
     {},
     {"FS", "/srv/src", "", "", ""},
     {"ONEDRIVE", "worldwide", "ann@contoso.example", "|app-id|secret", ""},
     "QP Error: missing tenant|client_id|client_secret",
     4,
     false},
    {"UnknownDrive",
     true,
     "",
     {},
     {"M365", "worldwide", "nobody@contoso.example",
      std::string("contoso.example|") + engine::test::kAppId + "|" + engine::test::kAppSecret, ""},
     kLocalTarget,
     "QP Error: unable to locate drive_id for source nobody@contoso.example",
     3,
     false},
    {"RefusedGoogleKey",
     true,
     "",
     {},
     {"FS", "/srv/src", "", "", ""},
     {"GOOGLE", "bob@example.org", "", "1//0revoked", ""},
     "QP Error: unable to validate Google service account or refresh key",
     4,
     false},
    {"RefusedGoogleKeyStopsTheStart",
     true,
     "",
     {},
     {"GAPPSA", "ann@example.org", "unknown-drive", "<service account key>", ""},
     kLocalTarget,
     "Not starting file migration due to validation errors",
     3,
     false},
    {"UnopenableConfiguration",
     false,
     "",
     {},
     {"FS", "/srv/src", "", "", ""},
     kLocalTarget,
     "Cannot open <work>rcconfig.conf",
     2,
     false},
    {"LineBreakInAText",
     false,
     "",
     {},
     {"FS", "/srv/src", "", "", ""},
     {"ONEDRIVE", "worldwide\rtype = local", "ann@contoso.example", "token", ""},
     "QP Error: the target side's Database holds a line break, which the rclone configuration cannot hold",
     4,
     false},
    {"InvalidFolderInLogonTest",
     false,
     "",
     {"/LOGON"},
     {"FS", "<dir>/no such folder/", "", "", ""},
     kLocalTarget,
     "QP Error: invalid directory",
     3,
     false},
    {"InvalidTargetFolderInLogonTest",
     false,
     "",
     {"/LOGON"},
     {"FS", "", "", "", ""},
     {"FS", "<dir>/missing", "", "", ""},
     "QP Error: invalid directory",
     4,
     false},
    {"Undo",
     false,
     "/UNDO",
     {},
     {"FS", "/srv/src", "", "", ""},
     kLocalTarget,
     "QP Info: unable to UNDO a files migration",
     2,
     false},
    // A logon test that passes ends after its side, without a run.
    {"LogonTestOfOneDrive",
     true,
     "",
     {"/LOGON"},
     {"M365", "worldwide", "ann@contoso.example",
      std::string("contoso.example|") + engine::test::kAppId + "|" + engine::test::kAppSecret, ""},
     kLocalTarget,
     "Performing logon test for source system Microsoft 365 OneDrive",
     2,
     false},
    {"LogonTestOfGoogleTarget",
     true,
     "",
     {"/LOGON"},
     {"FS", "", "", "", ""},
     {"GAPPSA", "ann@example.org", "", "<service account key>", ""},
     "Performing logon test for target system Google Drive",
     2,
     false},
    {"LogonTestOfLocalFolder",
     false,
     "",
     {"/LOGON"},
     {"FS", "<dir>/", "", "", ""},
     kLocalTarget,
     "Directory is OK",
     2,
     false},
};

INSTANTIATE_TEST_SUITE_P(Runs, DriveRunFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::runner

// Whole jobs through qpcmd from WorkMail (EWSAMZ) on the EWS fake in its
// WorkMail mode to a Transport File (TF), read back with check_trf.py:
// every folder in display-path order with its messages, their read state,
// flag and categories; a job date range restricts the listing and the rest
// of the folder's count is counted out of range; a job killed (kill -9) in
// the middle of a folder and run again under /DEDUP archives every
// message once; generated messages archived and written as message files
// come back equal to their seeds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/amz/tests/workmail_job_fixture.h"
#include "connectors/ews/tests/trf_archive.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

using namespace trf_archive;

const char *const kUser = "ann@example.org";
const char *const kPassword = "WorkMail-To-Trf-5";
const char *const kTrfPassword = "trf-password";

class WorkMailToTransportFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"seed", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    }
    void seed(const std::string &folder, int number, const std::string &subject,
              const std::string &date = "Tue, 02 Mar 2021 09:30:00 +0000", const std::string &properties = "") {
        std::filesystem::create_directories(dir_.file("seed/" + folder));
        char name[32];
        std::snprintf(name, sizeof name, "/m%05d.eml", number);
        writeFile(dir_.file("seed/" + folder) + name,
                  "From: Bob <bob@example.org>\r\nTo: Ann <ann@example.org>\r\nSubject: " + subject +
                      "\r\nDate: " + date + "\r\nMessage-ID: <" + folder.substr(0, 1) + std::to_string(number) +
                      "@example.org>\r\n\r\nHello.\r\n");
        if (!properties.empty())
            writeFile(dir_.file("seed/" + folder) + name + ".json", properties);
    }
    // Starts the fake over the seed; false without it.
    bool startServer(const std::string &config = "{}") {
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed"), kUser, kPassword, config,
                                                  std::vector<std::string>{"--workmail", "--service-token", "unused"});
        return server_->running();
    }
    void writeJob(const std::string &switches) {
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSAMZ\n" +
                                "https://workmail.us-east-1.localhost:" + std::to_string(server_->port()) +
                                "/EWS/Exchange.asmx\n" + kUser + "\n" + kPassword + "\n\n0\n[EmailTo]\nTF\n" +
                                dir_.file("box.trf") + "\nann\n" + kTrfPassword +
                                "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir_.file("job6.qpd"), job);
    }
    std::vector<std::string> qpcmd() const {
        return {
            binDir() + "/qpcmd", "/F", dir_.file("job6.qpd"), "/JOBNO", "6", "/D", dir_.file("work/"), "/USER", "ann"};
    }
    std::map<std::string, std::string> environment() const {
        return {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
    }
    // Runs the job; false (the test skipped) without the fake.
    bool run(const std::string &switches = "") {
        if (!server_ && !startServer())
            return false;
        writeJob(switches);
        result_ = runCommand(qpcmd(), "", environment());
        readBack();
        return true;
    }
    // The job's log, status and requests, and the archive as check_trf.py
    // reads it.
    void readBack() {
        log_.clear();
        for (const std::string &line : readLogLines(dir_.file("job6/qplog-6.txt")))
            log_ += line + "\n";
        requests_ = server_->requests();
        const auto records = readStatusRecords(dir_.file("job6/6.status"));
        if (!records.empty())
            status_ = records.back();
        for (const auto &request : requests_)
            EXPECT_EQ(request.schemaError, "") << request.operation;
        if (!std::filesystem::exists(dir_.file("box.trf"))) {
            ADD_FAILURE() << result_.output << result_.errors << log_;
            return;
        }
        const CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file("box.trf")}, kTrfPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        folders_ = readArchive(checked.output);
    }
    std::vector<std::string> subjects(const std::string &folder) {
        std::vector<std::string> out;
        for (const ArchivedItem &item : folders_[folder])
            out.push_back(item.fields.at("subject"));
        return out;
    }

    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
    CommandResult result_;
    std::string log_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::vector<ArchivedItem>> folders_;
    std::map<std::string, std::string> status_; // the job's last status record
};

TEST_F(WorkMailToTransportFile, FoldersAndTheirMessagesAreArchivedWithTheirProperties) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", 1, "read and flagged", "Tue, 02 Mar 2021 09:30:00 +0000",
         R"({"is_read": true, "flag_status": 2, "categories": ["Red", "Blue"]})");
    seed("Inbox", 2, "unread");
    seed("Archive", 1, "archived");
    seed("Archive/2019", 1, "old one", "Wed, 02 Jan 2019 10:00:00 +0000");
    seed("Archive/2019", 2, "old two", "Thu, 03 Jan 2019 10:00:00 +0000");
    if (!run())
        GTEST_SKIP() << "no fake";
    EXPECT_EQ(log_.find("QP Error"), std::string::npos) << log_;
    EXPECT_EQ(subjects("Inbox"), (std::vector<std::string>{"read and flagged", "unread"})) << log_;
    EXPECT_EQ(subjects("Archive"), (std::vector<std::string>{"archived"}));
    EXPECT_EQ(subjects("Archive^2019"), (std::vector<std::string>{"old one", "old two"}));
    ASSERT_EQ(folders_["Inbox"].size(), 2u);
    const auto &flagged = folders_["Inbox"][0].fields;
    EXPECT_EQ(flagged.at("msgUnRead") + " " + flagged.at("flagStatus") + " " + flagged.at("categories"),
              "0 1 Red;Blue");
    const auto &unread = folders_["Inbox"][1].fields;
    EXPECT_EQ(unread.at("msgUnRead") + " " + unread.at("flagStatus") + " " + unread.at("categories"), "1 0 ");
    // The folders are converted in the order of their display paths,
    // without regard to case.
    std::vector<std::string> converted;
    for (std::size_t at = log_.find("qpcmd: Converting folder "); at != std::string::npos;
         at = log_.find("qpcmd: Converting folder ", at + 1)) {
        const std::size_t start = at + 25;
        converted.push_back(log_.substr(start, log_.find('\n', start) - start));
    }
    EXPECT_EQ(converted,
              (std::vector<std::string>{"Archive", "Archive^2019", "Deleted Items", "Drafts", "Inbox", "Sent Items"}));
}

TEST_F(WorkMailToTransportFile, ADateRangeArchivesTheRestrictedListAndReportsTheRestOutOfRange) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 100; ++i)
        seed("Inbox", i, "item " + std::to_string(i),
             i % 5 < 3 ? "Tue, 02 Mar 2021 09:30:00 +0000" : "Tue, 02 Feb 2021 09:30:00 +0000");
    if (!run("/MSGDATE 3/1/2021-3/5/2021"))
        GTEST_SKIP() << "no fake";
    EXPECT_EQ(folders_["Inbox"].size(), 60u) << result_.output << log_;
    std::size_t restricted = 0;
    for (const auto &request : requests_)
        restricted += request.operation == "FindItem" &&
                      request.body.find("<t:Constant Value=\"2021-03-01T00:00:00Z\"/>") != std::string::npos;
    EXPECT_GE(restricted, 1u);
    EXPECT_EQ(status_["OutOfRangeCount"], "40") << log_;
}

TEST_F(WorkMailToTransportFile, AJobKilledInTheMiddleOfAFolderArchivesEveryMessageOnceAfterItsRerun) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 60; ++i)
        seed("Inbox", i, "item " + std::to_string(i));
    // The 31st GetItem's answer is held back long enough to kill the job.
    ASSERT_TRUE(startServer(R"({"answers": [{"operation": "GetItem", "times": 30},
                                            {"operation": "GetItem", "times": 1, "delay": 5}]})"))
        << server_->why();
    writeJob("/DEDUP");
    ASSERT_NO_FATAL_FAILURE(killWhileHeld(
        qpcmd(), environment(), dir_.file("killed.out"), [&] { return requestsHolding(*server_, "GetItem") >= 31; },
        600, std::chrono::milliseconds(5500)));

    result_ = runCommand(qpcmd(), "", environment());
    readBack();
    std::vector<std::string> archived;
    for (const auto &[folder, items] : folders_)
        for (const ArchivedItem &item : items)
            archived.push_back(item.fields.at("subject"));
    std::sort(archived.begin(), archived.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 60; ++i)
        expected.push_back("item " + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(archived, expected) << result_.output << log_;
}

// Generated messages in many charsets (bench/make_mail_corpus.py), their
// quoted-printable and base64 bodies and text attachments, archived and
// then written as message files (TF to EML): each comes back equal to its
// seed in Python's email, attachments byte for byte and text attachments
// in the charset they name.
TEST_F(WorkMailToTransportFile, GeneratedMessagesComeBackAsMessageFilesEqualToTheirSeeds) {
    QP_REQUIRE_FIXTURES();
    const CommandResult generated = runCommand({python3(), sourceDir() + "/bench/make_mail_corpus.py", "--messages",
                                                "60", "--seed", "152", dir_.file("seed")});
    ASSERT_EQ(generated.exitCode, 0) << generated.errors;
    if (!run())
        GTEST_SKIP() << "no fake";
    EXPECT_EQ(log_.find("QP Error"), std::string::npos) << log_;
    std::filesystem::create_directories(dir_.file("eml"));
    writeFile(dir_.file("job7.qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nTF\n" +
                                         dir_.file("box.trf") + "\nann\n" + kTrfPassword + "\n\n0\n[EmailTo]\nEML\n" +
                                         dir_.file("eml/") +
                                         "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                         "[TranslationTable]\n");
    const CommandResult written = runCommand(
        {binDir() + "/qpcmd", "/F", dir_.file("job7.qpd"), "/JOBNO", "7", "/D", dir_.file("work/"), "/USER", "ann"}, "",
        environment());
    const CommandResult checked = runCommand({python3(), sourceDir() + "/connectors/amz/tests/generated_copy_check.py",
                                              dir_.file("seed"), dir_.file("eml")});
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors << written.output;
    EXPECT_NE(checked.output.find("compared 60"), std::string::npos) << checked.output;
}

} // namespace
} // namespace qp::test

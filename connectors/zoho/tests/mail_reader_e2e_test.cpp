// The Zoho mail reader through the engine's exports, as the runner drives
// it: the fake Zoho account's folders into a Transport File and into the
// recording writer. Each message comes from the fake's originalmessage
// answer (its text JSON-escaped as Zoho sends it); the Transport File goes
// on through qpcmd into message files, which Python's email compares with
// the seed (connectors/google/tests/same_envelopes.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "connectors/zoho/tests/zoho_fixture.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::zoho::test {
namespace {

namespace fs = std::filesystem;

constexpr int kZohoRow = 56;
constexpr int kTransportFileRow = 22;
constexpr int kNoAttachmentLimit = 1000000;

bool isUtf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (more < 0 || i + static_cast<std::size_t>(more) >= text.size() + (more == 0 ? 1 : 0))
            return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) >> 6) != 2)
                return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// `text` as a JSON string's inside.
std::string jsonInside(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

class ZohoMailReader : public ZohoAccountTest {
protected:
    // The account's folders into the target `row` with `logon`.
    conformance::DataTypeOutcome read(qp::test::EngineJob &job, int row, const conformance::LogonText &logon) {
        return read(job.workDir(), row, logon);
    }
    conformance::DataTypeOutcome read(const std::string &workDir, int row, const conformance::LogonText &logon,
                                      int source = kZohoRow) {
        conformance::DataTypeRun run;
        run.source = source;
        run.sourceLogon = source == kZohoRow ? conformance::LogonText{"", "", kAnn, "", "ZOHO", 0} : sourceLogon_;
        run.target = row;
        run.targetLogon = logon;
        run.workDir = workDir;
        run.maxAttachSize = kNoAttachmentLimit;
        run.folderType = 0;
        return conformance::runDataType(run);
    }
    const conformance::FolderOutcome *folderNamed(const conformance::DataTypeOutcome &outcome,
                                                  const std::string &path) const {
        for (const auto &folder : outcome.folders)
            if (folder.path == path)
                return &folder;
        return nullptr;
    }
    // The "start" of each message list request of the folder id's pages.
    std::vector<std::string> listStarts() const {
        std::vector<std::string> starts;
        for (const auto &request : requests("messages")) {
            const std::size_t at = request.query.find("start=");
            starts.push_back(at == std::string::npos ? "" : request.query.substr(at + 6));
        }
        return starts;
    }

    // A job of its own in `systemFolder`, which keeps the duplicate store
    // from one run to the next.
    conformance::DataTypeOutcome readInFolder(const std::string &systemFolder, const std::string &parameters, int row,
                                              const conformance::LogonText &logon, int source = kZohoRow) {
        fs::create_directories(systemFolder + "work");
        std::string switches = parameters.empty() ? "/LTEXT" : parameters + "^/LTEXT";
        std::string system = systemFolder, work = systemFolder + "work/";
        switches.resize(1024, '\0');
        system.resize(256, '\0');
        work.resize(256, '\0');
        com_Initialize(system.data(), work.data(), switches.data(), qp::test::binDir().c_str());
        const conformance::DataTypeOutcome outcome = read(systemFolder + "work/", row, logon, source);
        com_Terminate();
        return outcome;
    }

    qp::test::ScopedEnv testClock_{"QP_TEST_CLOCK", "manual"};
    qp::test::TempDir scratch_;
    conformance::LogonText sourceLogon_; // of a source other than Zoho
};

// The shared MIME fixtures (those that are UTF-8: Zoho's answer carries the
// message as JSON text) in Inbox, 450 generated messages in Inbox/Work and
// three in Sent, into a Transport File, then by qpcmd into message files:
// each message's subject, addresses and date as Python's email reads them
// in the seed. The 450 are listed from 1, 201, 401 and 451 (empty).
TEST_F(ZohoMailReader, AccountToTransportFileToMessageFiles) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir split;
    std::set<std::string> seen;
    int fixtures = 0;
    fs::create_directories(seed_.file("mail/Inbox"));
    for (const std::string &file : toolkit::test::singleMessages(split.path())) {
        const std::string text = qp::test::readFile(file);
        if (text.empty() || text.find('\0') != std::string::npos || !isUtf8(text) || !seen.insert(text).second)
            continue;
        qp::test::writeFile(seed_.file("mail/Inbox/" + fs::path(file).stem().string() + ".eml"), text);
        ++fixtures;
    }
    ASSERT_GT(fixtures, 30);
    seedMail("Inbox/Work", 450);
    seedMail("Sent", 3, 500);
    QP_REQUIRE_ZOHO_FAKE();

    qp::test::EngineJob job;
    const std::string trf = scratch_.file("zoho.trf");
    const conformance::DataTypeOutcome outcome = read(job, kTransportFileRow, {"ann", "", trf, "", "TF", 0});
    ASSERT_EQ(outcome.sourceLogon, LogonOk) << qp::test::readFile(job.systemDir() + "qplog.txt");
    const std::map<std::string, int> expected = {{"Inbox", fixtures}, {"Inbox^Work", 450}, {"Sent", 3}};
    for (const auto &[path, count] : expected) {
        const conformance::FolderOutcome *folder = folderNamed(outcome, path);
        ASSERT_NE(folder, nullptr) << path;
        EXPECT_EQ(folder->result, 0) << path;
        EXPECT_EQ(folder->itemsOut, count) << path;
        EXPECT_EQ(conformance::reasonsOf(*folder), std::vector<int>(static_cast<std::size_t>(count), 0)) << path;
        EXPECT_TRUE(folder->recordsFreed) << path;
        EXPECT_EQ(folder->leftInWorkFolder, std::vector<std::string>{}) << path;
    }
    // The logon counts each folder through the same list; the reader's
    // pages follow: 1 and the empty 71 for Inbox, 1 to 451 for the 450.
    const std::vector<std::string> starts = listStarts();
    const std::vector<std::string> pages = {"1", std::to_string(fixtures + 1), "1", "201", "401", "451", "1", "4"};
    ASSERT_EQ(starts.size(), 2 * pages.size());
    EXPECT_EQ(std::vector<std::string>(starts.begin() + static_cast<std::ptrdiff_t>(pages.size()), starts.end()),
              pages);
    EXPECT_EQ(requests("originalmessage").size(), static_cast<std::size_t>(fixtures + 453));
    expectNoRefusal();

    const std::string output = scratch_.file("output/");
    const std::string jobFile = scratch_.file("job.qpd");
    qp::test::writeFile(jobFile, "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nTF\n" + trf +
                                     "\nann\n\n\n0\n[EmailTo]\nEML\n" + output +
                                     "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                     "[TranslationTable]\n");
    const qp::test::CommandResult copied = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", jobFile, "/JOBNO", "1", "/D", scratch_.file("work/"), "/USER", "ann"}, "",
        {{"QP_DATA_DIR", data_.path()}, {"HOME", scratch_.file("home")}});
    // What differs, by file and field: the message parser's reading of the
    // source, not the reader's ("(EDT) -0400": Python takes the time as
    // UTC, the parser reads the zone).
    const std::set<std::string> known = {"messages_disposition-notification.eml: date"};
    std::set<std::string> found;
    for (const auto &[path, count] : expected) {
        std::string folder = path;
        for (char &c : folder)
            if (c == '^')
                c = '/';
        const qp::test::CommandResult compared = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/google/tests/same_envelopes.py",
             seed_.file("mail/" + folder), output + folder});
        std::size_t at = 0;
        while (at < compared.output.size()) {
            const std::size_t end = std::min(compared.output.find('\n', at), compared.output.size());
            const std::string line = compared.output.substr(at, end - at);
            const std::size_t colon = line.find(": ");
            const std::size_t second = colon == std::string::npos ? colon : line.find(": ", colon + 2);
            if (line.rfind("note:", 0) != 0 && line.rfind("compared", 0) != 0 && second != std::string::npos)
                found.insert(line.substr(0, second));
            at = end + 1;
        }
        EXPECT_NE(compared.output.find("compared " + std::to_string(count) + " of " + std::to_string(count)),
                  std::string::npos)
            << path << "\n"
            << compared.output << compared.errors << copied.output;
    }
    EXPECT_EQ(found, known);
}

// Read state from the list, the duplicate store on a rerun, and the bad
// answers of originalmessage, each seen by the recording writer.
TEST_F(ZohoMailReader, ReadStateDuplicatesAndBadAnswers) {
    seedMail("Inbox", 6);
    fs::rename(seed_.file("mail/Inbox/1001.eml"), seed_.file("mail/Inbox/1001.unread.eml"));
    // The second message fails on every try (429, five times), the third
    // arrives after one 429, the fourth lacks "content", the fifth is cut
    // inside its value, the sixth is no message.
    const std::string cut = R"({"data":{"messageId":"x","content":"From: a@example.net\r\nSubject: cut)";
    QP_REQUIRE_ZOHO_FAKE(R"({"originalmessage": [{},
        {"status": 429}, {"status": 429}, {"status": 429}, {"status": 429}, {"status": 429},
        {"status": 429}, {},
        {"json": {"status": {"code": 200, "description": "success"}, "data": {"messageId": "x"}}},
        {"body": ")" + jsonInside(cut) +
                         R"("},
        {"json": {"status": {"code": 200, "description": "success"}, "data": {"content": ""}}}]})");

    qp::test::EngineJob job("/DEDUP");
    conformance::RecordingTarget target(scratch_.file("recorded/"));
    const conformance::DataTypeOutcome outcome = read(job, conformance::kRecordingWriterRow, target.prepare());
    ASSERT_EQ(outcome.sourceLogon, LogonOk);
    const conformance::FolderOutcome *inbox = folderNamed(outcome, "Inbox");
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*inbox), (std::vector<int>{0, 6, 0, 6, 6, 6}));
    EXPECT_EQ(inbox->itemsOut, 2);
    EXPECT_TRUE(inbox->recordsFreed);
    EXPECT_EQ(inbox->leftInWorkFolder, std::vector<std::string>{});
    const testconnector::Recording recording = testconnector::readRecording(target.folder() + "recording.txt");
    ASSERT_EQ(recording.items.size(), 2u);
    EXPECT_EQ(recording.items[0].field("Subject"), "message 0");
    EXPECT_NE(recording.items[0].field("MsgUnRead"), "1"); // a field at 0 is not recorded
    EXPECT_EQ(recording.items[1].field("Subject"), "message 2");
    EXPECT_NE(recording.items[1].field("MsgUnRead"), "1");
    for (const char *line : {"QP Warning: unable to retrieve EML for message Id 1700000000000100001",
                             "QP Warning: unable to convert raw to eml for message Id 1700000000000100003: no content "
                             "member",
                             "QP Warning: unable to convert raw to eml for message Id 1700000000000100004: the "
                             "content is not terminated"})
        EXPECT_TRUE(job.logHas(line)) << line << "\n" << qp::test::readFile(job.systemDir() + "qplog.txt");
    EXPECT_NE(job.logLineStarting("QP Warning: unable to parse message, Id 1700000000000100005"), "");
    expectNoRefusal();

    // The rerun: the two written are duplicates (1), the rest arrive now;
    // the unread message comes with MsgUnRead 1.
    conformance::RecordingTarget again(scratch_.file("again/"));
    const conformance::DataTypeOutcome rerun = read(job, conformance::kRecordingWriterRow, again.prepare());
    const conformance::FolderOutcome *second = folderNamed(rerun, "Inbox");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*second), (std::vector<int>{1, 0, 1, 0, 0, 0}));
    const testconnector::Recording written = testconnector::readRecording(again.folder() + "recording.txt");
    ASSERT_EQ(written.items.size(), 4u);
    EXPECT_EQ(written.items[0].field("Subject"), "message 1");
    EXPECT_EQ(written.items[0].field("MsgUnRead"), "1");
}

// The job killed (SIGKILL) in the middle of a 450-message folder, then run
// again under /DEDUP: the Transport File holds every message once.
TEST_F(ZohoMailReader, AJobKilledHalfWayAndRunAgainLeavesEveryMessageOnce) {
    seedMail("Inbox", 450);
    QP_REQUIRE_ZOHO_FAKE();
    const std::string system = scratch_.file("job/");
    const std::string trf = scratch_.file("zoho.trf");
    const conformance::LogonText trfLogon{"ann", "", trf, "", "TF", 0};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        (void)readInFolder(system, "/DEDUP", kTransportFileRow, trfLogon);
        std::_Exit(0);
    }
    for (int wait = 0; wait < 12'000 && requests("originalmessage").size() < 200; ++wait)
        usleep(10'000);
    ::kill(child, SIGKILL);
    int status = 0;
    (void)waitpid(child, &status, 0);
    const std::size_t fetched = requests("originalmessage").size();
    ASSERT_GE(fetched, 200u) << "the job did not get half-way";
    ASSERT_LT(fetched, 450u) << "the job ended before the kill";

    const conformance::DataTypeOutcome rerun = readInFolder(system, "/DEDUP", kTransportFileRow, trfLogon);
    ASSERT_EQ(rerun.sourceLogon, LogonOk);
    const conformance::FolderOutcome *inbox = folderNamed(rerun, "Inbox");
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->result, 0);

    sourceLogon_ = {"", "", trf, "", "TF", 0};
    conformance::RecordingTarget target(scratch_.file("recorded/"));
    (void)readInFolder(scratch_.file("check/"), "", conformance::kRecordingWriterRow, target.prepare(),
                       kTransportFileRow);
    std::map<std::string, int> subjects;
    for (const auto &item : testconnector::readRecording(target.folder() + "recording.txt").items)
        ++subjects[item.field("Subject")];
    EXPECT_EQ(subjects.size(), 450u);
    for (const auto &[subject, count] : subjects)
        EXPECT_EQ(count, 1) << subject;
}

} // namespace
} // namespace qp::zoho::test

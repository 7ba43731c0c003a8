// qpost.so's mail reader through the engine: every fixture store's mail
// items reach the recording writer as python3-pypff and pffexport read
// them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/pst/tests/qpost_job.h"
#include "qp/com_encoding.h"
#include "tests/connectors/common/recording.h"

namespace qp::pst::test {
namespace {

// MaxAttachSize (thousands of bytes) that no fixture attachment reaches.
constexpr int kNoAttachmentLimit = 1000000;

// One data type of a job from `store` into a fresh recording writer.
struct MailJob {
    // Only the engine takes the parameters. The target is built on the path of scratch, so scratch
    // has to exist first; the order in which the members are declared sees to that, not the order
    // of this list.
    explicit MailJob(const std::string &parameters = "") : engine(parameters), target(scratch.path()) {}

    // Runs one data type from the PST row to the recording writer. What the writer was given is
    // read afterwards through recording(), while the returned outcome holds the logon result and
    // the state of the folders.
    conformance::DataTypeOutcome run(const std::string &store, const std::string &misc = "") {
        conformance::DataTypeRun run;
        run.source = kOstRow;
        run.target = conformance::kRecordingWriterRow;
        run.sourceLogon = {"", "", store, misc, "OST", 0};
        // prepare() comes before runDataType because its result is the logon the writer is started
        // with.
        run.targetLogon = target.prepare();
        run.workDir = engine.workDir();
        run.maxAttachSize = kNoAttachmentLimit;
        return conformance::runDataType(run);
    }
    // The file name is joined without a separator, so this counts on folder() ending in one.
    std::string recordingPath() const { return target.folder() + "recording.txt"; }
    testconnector::Recording recording() const { return testconnector::readRecording(recordingPath()); }

    // Keep scratch above target: members are built in this order and destroyed in reverse, so the
    // folder exists before the target uses it and outlasts it.
    qp::test::EngineJob engine;
    qp::test::TempDir scratch;
    conformance::RecordingTarget target;
};

// "codepage=name,..." for the code pages the recording's items carry.
std::string charsetNames(const testconnector::Recording &recording) {
    // The set drops repeats and sorts by number, so items with 65001, 1252 and 65001 give one
    // entry for 1252 followed by one for 65001.
    std::set<int> codePages;
    for (const auto &item : recording.items)
        if (!item.field("CodePage").empty())
            codePages.insert(std::stoi(item.field("CodePage")));
    std::string out;
    for (int codePage : codePages) {
        // Starts empty because the result of the call below is ignored: a code page that gets no
        // name is listed as "1252=" with nothing after the sign.
        char name[256] = "";
        (void)com_iso_codepage(codePage, name);
        // The engine names US-ASCII with an empty text; the reader writes its common name.
        out += (out.empty() ? "" : ",") + std::to_string(codePage) + "=" +
               (name[0] == '\0' && codePage == 20127 ? "us-ascii" : name);
    }
    return out;
}

TEST(QpostMail, FixtureStoresReachTheWriterAsPypffReadsThem) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir unpacked;
    const std::vector<std::string> stores = fairport::test::fixture_stores(unpacked);
    ASSERT_FALSE(stores.empty());
    for (const std::string &store : stores) {
        SCOPED_TRACE(store);
        // A fresh job for each store keeps the log lines and the recording checked below to this
        // store alone.
        MailJob job;
        const conformance::DataTypeOutcome outcome = job.run(store);
        ASSERT_EQ(outcome.sourceLogon, LogonOk);
        // Checked folder by folder: the records were released and no part file stayed in the work
        // folder.
        for (const auto &folder : outcome.folders) {
            EXPECT_TRUE(folder.recordsFreed) << folder.path;
            EXPECT_EQ(folder.leftInWorkFolder, std::vector<std::string>{}) << folder.path;
        }
        // Without at least one log line the search below would pass on an empty log and prove
        // nothing.
        EXPECT_EQ(job.engine.logLines().size() > 0, true);
        for (const std::string &line : job.engine.logLines())
            EXPECT_EQ(line.find("Exception processing message"), std::string::npos) << line;
        qp::test::TempDir work;
        // The script compares the store with the recording. It is given the charset names the
        // engine itself uses, so that it can expect the same names in the written HTML.
        const auto result = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_mail_check.py", store,
             job.recordingPath(), charsetNames(job.recording()), work.path()});
        // Exit code 2 from the script means skip, not failure. GTEST_SKIP leaves the whole test,
        // so the stores after this one are not run either.
        if (result.exitCode == 2)
            GTEST_SKIP() << result.errors;
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        // Prints the first line of the script's output. When there is no line break, find gives
        // npos and substr returns the whole text.
        std::cout << store << ": " << result.output.substr(0, result.output.find('\n')) << "\n";
    }
}

// The same jobs into message files (the mail-file writer, "EML") give the
// headers and attachments that readpst writes for the items it writes.
TEST(QpostMail, FixtureStoresWriteMessageFilesAsReadpstDoes) {
    QP_REQUIRE_FIXTURES();
    constexpr int kMessageFileRow = 11;
    qp::test::TempDir unpacked;
    const std::vector<std::string> stores = fairport::test::fixture_stores(unpacked);
    ASSERT_FALSE(stores.empty());
    for (const std::string &store : stores) {
        SCOPED_TRACE(store);
        qp::test::EngineJob engine;
        // The written folder receives the message files, and work is scratch space handed to the
        // checking script; separate folders keep the script's own files out of what it compares.
        qp::test::TempDir written, work;
        conformance::DataTypeRun run;
        run.source = kOstRow;
        run.target = kMessageFileRow;
        run.sourceLogon = {"", "", store, "", "OST", 0};
        run.targetLogon = {"sample", "", written.path(), "", "EML", 0};
        run.workDir = engine.workDir();
        run.maxAttachSize = kNoAttachmentLimit;
        // The logon result is the only part of the outcome looked at here; the content is judged
        // by the script from the files on disk.
        ASSERT_EQ(conformance::runDataType(run).sourceLogon, LogonOk);
        const auto result = qp::test::runCommand({qp::test::python3(),
                                                  qp::test::sourceDir() + "/connectors/pst/tests/readpst_eml_check.py",
                                                  store, written.path(), work.path()});
        // As in the test above, exit code 2 skips the rest of the test, the remaining stores
        // included.
        if (result.exitCode == 2)
            GTEST_SKIP() << result.errors;
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    }
}

} // namespace
} // namespace qp::pst::test

namespace qp::pst::test {
namespace {

// Texts with letters outside ASCII, and outside Latin-1, reach message
// files intact whatever code page the item names: the reader hands UTF-8.
TEST(QpostMail, NonAsciiTextsReachMessageFilesWhateverTheItemCodePage) {
    constexpr int kMessageFileRow = 11;
    qp::test::TempDir dir, written;
    std::string messages;
    for (const int codePage : {28591, 1252, 65001}) {
        messages += std::string(messages.empty() ? "" : ",") + R"({"class": "IPM.Note", "subject": "Gr\u00fc\u00dfe )" +
                    std::to_string(codePage) +
                    R"( \u2013 caf\u00e9", "sender": "Ren\u00e9e", "sender_address": "renee@example.com",
          "delivery": 133500000000000000, "body": "Na\u00efve \u20ac price\r\n",
          "props": [{"id": 16350, "type": 3, "inline": )" +
                    std::to_string(codePage) + "}]}";
    }
    const std::string store = generateStore(dir, "s.pst",
                                            R"({"folders": [{"name": "Top of Personal Folders", "folders": [
      {"name": "Inbox", "class": "IPF.Note", "messages": [)" +
                                                messages + "]}]}]}");
    qp::test::EngineJob engine;
    conformance::DataTypeRun run;
    run.source = kOstRow;
    run.target = kMessageFileRow;
    run.sourceLogon = {"", "", store, "", "OST", 0};
    run.targetLogon = {"sample", "", written.path(), "", "EML", 0};
    run.workDir = engine.workDir();
    run.maxAttachSize = kNoAttachmentLimit;
    ASSERT_EQ(conformance::runDataType(run).sourceLogon, LogonOk);
    const auto result = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/eml_texts.py", written.path()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output,
              "Gr\u00fc\u00dfe 1252 \u2013 caf\u00e9\tRen\u00e9e\tNa\u00efve \u20ac price\tcharset=utf-8\n"
              "Gr\u00fc\u00dfe 28591 \u2013 caf\u00e9\tRen\u00e9e\tNa\u00efve \u20ac price\tcharset=utf-8\n"
              "Gr\u00fc\u00dfe 65001 \u2013 caf\u00e9\tRen\u00e9e\tNa\u00efve \u20ac price\tcharset=utf-8\n");
}

} // namespace
} // namespace qp::pst::test

// Every single message of the shared MIME fixtures (mboxes split into their
// messages) and the messages of mbox/ExampleMbox.mbox, read by qppop from a
// message-file directory in one job into the recording writer. Each
// recorded item is compared with Python's email package (the subject, the
// sender's and recipients' addresses, the date and the decoded bytes of
// every leaf part), allowing only the parser's known differences
// (toolkit/tests/fixture_differences.h). The part bytes reach the writer
// as part files, which the recording keeps as digests: they are compared
// with the same file parsed in this process, whose part data is compared
// with Python's leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "tests/connectors/common/record_fields.h"
#include "toolkit/tests/fixture_differences.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;
using toolkit::test::OracleMessage;
using toolkit::test::ParsedMessage;

// The single messages under mime/ (mboxes split into `workFolder`), then the
// messages of mbox/ExampleMbox.mbox.
std::vector<std::string> fixtureMessages(const std::string &workFolder) {
    std::vector<std::string> files;
    const std::string mime = qp::test::fixturesDir() + "/mime/";
    for (const char *sub : {"comm-central", "mimekit", "mime4j-mimetools"}) {
        for (const fs::directory_entry &entry : fs::directory_iterator(mime + sub)) {
            const std::string name = entry.path().filename().string();
            const std::string extension = entry.path().extension().string();
            if (name == "SOURCES.txt" || name.find("summary") != std::string::npos || extension == ".json" ||
                extension == ".xml" || (extension == ".txt" && name.rfind("mbox_", 0) != 0) ||
                name.rfind("encoders_", 0) == 0 || name.find("LICENSE") != std::string::npos)
                continue;
            if (name.rfind("mbox_", 0) == 0) {
                for (const std::string &file : toolkit::test::splitMbox(entry.path().string(), workFolder))
                    files.push_back(file);
                continue;
            }
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::string &file :
         toolkit::test::splitMbox(qp::test::fixturesDir() + "/mbox/ExampleMbox.mbox", workFolder))
        files.push_back(file);
    return files;
}

// The digests of the parts that carry data, top-level parts only (the
// recording lists those).
std::vector<std::string> partDigests(const ParsedMessage &parsed, const std::string &scratch) {
    std::vector<std::string> digests;
    for (const auto &part : parsed.parts) {
        if (part.depth != 0 || part.kind == PartEmbedded || part.kind == PartRemoved || part.data.empty())
            continue;
        qp::test::writeFile(scratch + "part", part.data);
        digests.push_back(testconnector::fileSha1(scratch + "part").value_or("?"));
    }
    return digests;
}
std::vector<std::string> partDigests(const testconnector::RecordedItem &item) {
    std::vector<std::string> digests;
    for (const auto &part : item.parts) {
        const std::string kind = testconnector::attribute(part, "kind").value_or("");
        if (kind == "Embedded" || kind == "Removed" || testconnector::attribute(part, "size") == "0")
            continue;
        digests.push_back(testconnector::attribute(part, "sha1").value_or("?"));
    }
    return digests;
}

// mime4j's messages, which the parser's own tests compare with mime4j's
// trees, differ from Python's reading where the parser follows the RFCs and
// Python does not; by file name.
const std::map<std::string, std::vector<std::string>> kMime4jDifferencesFromPython = {
    // The boundary parameter is folded over two lines. Unfolded it is
    // "simple boundary", which the parser finds as delimiters; Python keeps
    // the line break in the boundary and reads the body as one leaf.
    {"multi-badnames.msg", {"parts: 2 for 1 leaves", "part 1 (multipart/mixed): content"}},
    {"multi-clen.msg", {"parts: 3 for 1 leaves", "part 1 (multipart/mixed): content"}},
    {"multi-digest.msg", {"parts: 2 for 1 leaves", "part 1 (multipart/digest): content"}},
    // Blanks between encoded words are dropped (RFC 2047); Python keeps one
    // where the charsets differ. The Bcc recipient counts too, where the
    // oracle lists To and Cc.
    {"intl.msg",
     {"subject [If you can read this you understand the example... so, cool!] for [If you can read this you "
      "understand the example. .. so, cool!]",
      "recipients PIRARD@vm1.ulg.ac.be keld@dkuug.dk paf@nada.kth.se for PIRARD@vm1.ulg.ac.be keld@dkuug.dk"}},
    // "From: user2" and "To: user0" name no address: the parser keeps the
    // names, Python takes them as addresses.
    {"re-fwd.msg", {"from [] for [user2]", "recipients  for user0"}},
    // Encoded words decoded wherever they stand in a name: Python reads the
    // name as mime4j does (toolkit/tests/fixture_differences.h).
    {"multi-2evil.msg", toolkit::test::knownDifferences("multi-2evil.msg")},
};

std::vector<std::string> expectedDifferences(const std::string &file) {
    if (file.find("/mime4j-mimetools/") == std::string::npos)
        return toolkit::test::knownDifferences(file);
    auto it = kMime4jDifferencesFromPython.find(fs::path(file).filename().string());
    return it == kMime4jDifferencesFromPython.end() ? std::vector<std::string>{} : it->second;
}

// The file parsed in this process with the connector's parser settings.
class InProcessParser : public toolkit::test::ParserTest {
public:
    void TestBody() override {}
    void start() {
        SetUp();
        settings().MessageSeparator = "From -";
    }
    void stop() { TearDown(); }
    using ParserTest::parsePath;
};

TEST(QppopMimeFixtures, EveryMessageReachesTheWriterAsPythonReadsIt) {
    QP_REQUIRE_FIXTURES();
    QppopJob job("/D218");
    const std::string source = job.scratch.path() + "mail/", split = job.scratch.path() + "split/";
    fs::create_directories(source);
    fs::create_directories(split);
    const std::vector<std::string> files = fixtureMessages(split);
    ASSERT_GT(files.size(), 60u);
    std::map<std::string, std::string> original; // "0001" -> fixture path
    for (std::size_t i = 0; i < files.size(); ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "%04zu", i);
        fs::copy_file(files[i], source + stem + ".eml");
        original[stem] = files[i];
    }
    std::map<std::string, OracleMessage> oracle = toolkit::test::runOracle("message", files);

    job.run({"fixtures", "", source, "", "EML", 0});
    ASSERT_EQ(job.outcome.sourceLogon, LogonOk);
    ASSERT_EQ(job.outcome.folders.size(), 1u);
    EXPECT_EQ(job.outcome.folders[0].itemsOut, static_cast<int>(files.size()));
    ASSERT_EQ(job.recording.items.size(), files.size());

    InProcessParser parser;
    parser.start();
    for (const testconnector::RecordedItem &item : job.recording.items) {
        const std::string stem = item.field("ItemFileName");
        ASSERT_TRUE(original.count(stem)) << stem;
        const std::string &file = original[stem];
        SCOPED_TRACE(file);
        ParsedMessage ours = parser.parsePath(source + stem + ".eml");
        EXPECT_EQ(ours.result, 0);
        EXPECT_EQ(partDigests(item), partDigests(ours, job.scratch.path()));

        // The header values as the writer got them.
        ours.subject = item.field("Subject");
        ours.senderAddress = item.field("SenderAddress");
        ours.recipients.clear();
        for (const auto &recipient : item.recipients)
            ours.recipients.push_back({0, "", testconnector::attribute(recipient, "address").value_or("")});
        ours.date = testconnector::parseDate(item.field("MessageDate")).value_or(0);
        EXPECT_EQ(toolkit::test::messageDifferences(oracle[file], ours), expectedDifferences(file));
    }
    parser.stop();
}

} // namespace
} // namespace qp::qppop::test

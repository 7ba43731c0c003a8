// The parser on the shared MIME fixtures, with independent readers as
// oracles:
//  - mime4j-mimetools/*.msg against the leaf bodies of mime4j's expected
//    tree beside each (.xml), decoded by Python's email package;
//  - every other single message of mime/ (mboxes split first) against
//    Python's email package: subject, sender and recipient addresses, date
//    and the decoded bytes of every leaf part, the 1.8 MB torture message
//    included.
//
// What the parser does by design, and the comparison allows for:
//  - preambles and epilogues are no parts, and a part without data makes
//    no part;
//  - the first text part of a message is its text body, converted to UTF-8;
//    later text parts are attachments that keep their bytes, and HTML
//    bodies keep their bytes behind the META line naming their charset;
//  - data that is not base64 ends its lines with CR LF.
// Every other difference is listed below with its reason; anything not
// listed fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "toolkit/tests/email_oracle.h"
#include "toolkit/tests/fixture_differences.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::toolkit::test {
namespace {

namespace fs = std::filesystem;

using MimeFixtureTest = ClockedParserTest;

TEST_F(MimeFixtureTest, Mime4jTreesGiveTheLeafParts) {
    QP_REQUIRE_FIXTURES();
    const std::string folder = qp::test::fixturesDir() + "/mime/mime4j-mimetools/";
    std::vector<std::string> trees;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".msg")
            trees.push_back((entry.path().parent_path() / entry.path().stem()).string() + ".xml");
    ASSERT_FALSE(trees.empty());
    std::map<std::string, OracleMessage> expected = runOracle("expected", trees);
    for (const std::string &tree : trees) {
        const std::string message = tree.substr(0, tree.size() - 4) + ".msg";
        ParsedMessage ours = parsePath(message);
        EXPECT_EQ(ours.result, 0) << message;
        EXPECT_EQ(leafDifferences(expected[tree].leaves, ours.contentParts()), knownDifferences(message)) << message;
    }
}

TEST_F(MimeFixtureTest, MessagesParseWithoutLossAgainstPythonsEmail) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir split;
    std::vector<std::string> files = singleMessages(split.path());
    ASSERT_GT(files.size(), 30u);
    std::map<std::string, OracleMessage> oracle = runOracle("message", files);
    bool tortureSeen = false;
    for (const std::string &file : files) {
        tortureSeen = tortureSeen || fs::path(file).filename() == "mime-torture";
        ParsedMessage ours = parsePath(file);
        EXPECT_EQ(ours.result, 0) << file;
        EXPECT_EQ(messageDifferences(oracle[file], ours), knownDifferences(file)) << file;
    }
    EXPECT_TRUE(tortureSeen);
}

} // namespace
} // namespace qp::toolkit::test

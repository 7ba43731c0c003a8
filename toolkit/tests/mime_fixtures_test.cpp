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

namespace qp::toolkit::test {
namespace {

namespace fs = std::filesystem;

// Differences from the oracles that follow from the parser's own rules, by
// file name.
const std::map<std::string, std::vector<std::string>> kKnownDifferences = {
    // The boundary is folded over two lines, so it never appears as a
    // delimiter: the parser keeps the whole body as one text part where
    // mime4j drops it all as preamble.
    {"badbound.msg", {"parts: 1 for 0 leaves"}},
    // The "blank line" after the headers holds a blank, so the next lines
    // are read as headers until one has no ":"; that line and the rest are
    // kept as the body (mime4j drops them).
    {"hdr-fakeout.msg", {"parts: 1 for 0 leaves"}},
    // The parser decodes encoded words wherever they stand in a name;
    // mime4j keeps those that are not separated by blanks.
    {"multi-2evil.msg",
     {"part 2 (image/gif): name \"/evil/because:of\\path\\3d-compress.gif\" for "
      "\"/evil/because:of\\path\\3d-=?ISO-8859-1?Q?=63?=om=?US-ASCII*EN?Q?pr?=ess.gif\""}},
    // A part of a multipart/digest without a Content-Type is text to the
    // parser (which knows no digest default), so it keeps the embedded
    // message's header lines in its text.
    {"multi-digest.msg", {"part 1 (text/plain): content"}},
    // The forwarded message begins with a ">From -" line, which the parser
    // reads among its header lines and so finds its S/MIME attachment;
    // Python reads the whole message as text.
    {"mbox_content-length.mbox.txt.15.eml", {"part 1 (text/plain): content"}},
    {"mbox_content-length.mbox.txt.16.eml", {"part 2 (text/plain): content"}},
    // A file name in raw UTF-8 in a message that names no charset is read
    // as Latin-1 by the parser; Python replaces its bytes.
    {"mbox_content-length.mbox.txt.4.eml",
     {"part 4 (image/tiff): name \"C:\xC3\x82\xC2\xA5win95\xC3\x82\xC2\xA5TEMP\xC3\x82\xC2\xA5nsmailRJ.tiff\" for "
      "\"C:\xEF\xBF\xBD\xEF\xBF\xBDwin95\xEF\xBF\xBD\xEF\xBF\xBDTEMP\xEF\xBF\xBD\xEF\xBF\xBDnsmailRJ.tiff\""}},
    // UUCP route addresses ("develop!nextmime@ebony", "@develop:...") that
    // the engine's mailbox splitting reads differently from Python.
    {"mbox_content-length.mbox.txt.6.eml",
     {"from [develop!nextmime@ebony@sblab.att.com] for []",
      "recipients @develop:sblab!att!thumper.bellcore.com!nsb robb@develop for @develop "
      "robb@develop sblab!att!thumper.bellcore.com!nsb"}},
    // boundary="" is no boundary: the body is kept as one text.
    {"mbox_simple.mbox.txt.2.eml", {"part 1 (text/plain): content"}},
    // An attached message/rfc822 part (Content-Disposition: attachment) is
    // kept as an attachment named "Message.eml".
    {"multipart-message-1.eml", {"part 2 (message/rfc822): name \"Message.eml\" for \"attached-message.eml\""}},
    // Data declared base64 that is not base64 text is kept as it stands;
    // Python decodes it into noise.
    {"partial_rfc2046.eml", {"part 1 (audio/basic): content"}},
};

std::vector<std::string> knownDifferences(const std::string &file) {
    auto it = kKnownDifferences.find(fs::path(file).filename().string());
    return it == kKnownDifferences.end() ? std::vector<std::string>{} : it->second;
}

// Header texts compare with every run of white space as one blank (folded
// lines keep their breaks in Python's reading).
std::string collapsedWhiteSpace(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string joined(const std::multiset<std::string> &items) {
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

std::vector<std::string> messageDifferences(const OracleMessage &oracle, const ParsedMessage &ours) {
    std::vector<std::string> differences = leafDifferences(oracle.leaves, ours.contentParts());
    if (oracle.subject && collapsedWhiteSpace(*oracle.subject) != collapsedWhiteSpace(ours.subject))
        differences.push_back("subject [" + ours.subject + "] for [" + *oracle.subject + "]");
    if (oracle.fromAddress != ours.senderAddress)
        differences.push_back("from [" + ours.senderAddress + "] for [" + oracle.fromAddress + "]");
    std::multiset<std::string> ourAddresses, theirs(oracle.to.begin(), oracle.to.end());
    theirs.insert(oracle.cc.begin(), oracle.cc.end());
    for (const ParsedRecipient &recipient : ours.recipients)
        if (!recipient.address.empty()) // a display name alone ("undisclosed-recipients:;")
            ourAddresses.insert(recipient.address);
    if (ourAddresses != theirs)
        differences.push_back("recipients " + joined(ourAddresses) + " for " + joined(theirs));
    if (oracle.date) {
        std::int64_t seconds = platform::unixSecondsFromTicks(ours.date);
        if (seconds != *oracle.date)
            differences.push_back("date " + std::to_string(seconds) + " for " + std::to_string(*oracle.date));
    }
    return differences;
}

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

// The fixtures of mime/ other than mime4j's that hold messages: single
// messages as they are, mboxes split into their messages.
std::vector<std::string> singleMessages(const std::string &workFolder) {
    std::vector<std::string> files;
    for (const char *sub : {"comm-central", "mimekit"}) {
        for (const fs::directory_entry &entry : fs::directory_iterator(qp::test::fixturesDir() + "/mime/" + sub)) {
            const std::string name = entry.path().filename().string();
            bool notMessage = name == "SOURCES.txt" || name.find("summary") != std::string::npos ||
                              entry.path().extension() == ".json" || name.rfind("encoders_", 0) == 0;
            if (notMessage)
                continue;
            if (name.rfind("mbox_", 0) == 0) {
                for (const std::string &file : splitMbox(entry.path().string(), workFolder))
                    files.push_back(file);
                continue;
            }
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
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

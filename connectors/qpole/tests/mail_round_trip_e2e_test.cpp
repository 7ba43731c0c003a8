// The single messages of the shared MIME fixtures read by qppop from a
// message-file folder and written by this connector into the Outlook
// Express store stand-in, through the engine. `oestore export` writes the
// store out; Python's email reads each written message with its source's
// subject, sender, To and Cc addresses, date and decoded parts, but for the
// differences the parser's reading of a fixture is known for
// (toolkit/tests/fixture_differences.h) and the builder's shapes listed
// below. Read back by this connector's reader from the store (not the
// store files), the recording writer gets the items the first job read,
// with their unread states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "connectors/qpole/tests/mail_job.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "toolkit/tests/email_oracle.h"
#include "toolkit/tests/fixture_differences.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::qpole::test {
namespace {

namespace fs = std::filesystem;
using toolkit::test::OracleLeaf;
using toolkit::test::OracleMessage;

// The kinds of difference between two readings by Python's email, sorted:
// "subject", "from", "to", "cc", "date", "parts".
std::set<std::string> differenceKinds(const OracleMessage &in, const OracleMessage &out) {
    using toolkit::test::collapsedWhiteSpace;
    std::set<std::string> kinds;
    if (collapsedWhiteSpace(in.subject.value_or("")) != collapsedWhiteSpace(out.subject.value_or("")))
        kinds.insert("subject");
    if (in.fromAddress != out.fromAddress)
        kinds.insert("from");
    auto set = [](const std::vector<std::string> &v) { return std::multiset<std::string>(v.begin(), v.end()); };
    if (set(in.to) != set(out.to))
        kinds.insert("to");
    if (set(in.cc) != set(out.cc))
        kinds.insert("cc");
    if (in.date && in.date != out.date)
        kinds.insert("date");
    // Every attachment's decoded bytes, and the body (the HTML body where
    // the source has one, else its text bodies), are among the written
    // leaves. How the builder shapes the rest (names it gives bodies and
    // attached messages, the bodies it leaves out beside an HTML body) is
    // the builder's own round trip (toolkit/tests/builder_round_trip_test.cpp).
    std::multiset<std::string> written;
    for (const OracleLeaf &leaf : out.leaves) {
        written.insert(toolkit::test::normalizedText(leaf.bytes));
        if (leaf.text)
            written.insert(toolkit::test::normalizedText(std::string(toolkit::test::withoutMetaLine(*leaf.text))));
    }
    bool hasHtml = false;
    for (const OracleLeaf &leaf : in.leaves)
        hasHtml = hasHtml || (!leaf.name && leaf.type == "text/html");
    for (const OracleLeaf &leaf : toolkit::test::leavesWithData(in.leaves)) {
        std::string wanted;
        if (leaf.name)
            wanted = toolkit::test::normalizedText(leaf.bytes);
        else if (leaf.type == "text/html" || (!hasHtml && leaf.type == "text/plain"))
            wanted = toolkit::test::normalizedText(
                std::string(toolkit::test::withoutMetaLine(leaf.text.value_or(leaf.bytes))));
        else
            continue;
        if (written.count(wanted) == 0)
            kinds.insert("parts");
    }
    return kinds;
}

// What differs after the round trip, by fixture file name, and why.
const std::map<std::string, std::set<std::string>> kRoundTripDifferences = {
    // An item with an "smime.p7m" part is written with the top-level type
    // application/pkcs7-mime, which Python reads as one opaque part.
    {"mbox_content-length.mbox.txt.11.eml", {"parts"}},
    {"mbox_content-length.mbox.txt.14.eml", {"parts"}},
    {"mbox_content-length.mbox.txt.18.eml", {"parts"}},
    {"mbox_content-length.mbox.txt.20.eml", {"parts"}},
    // The named text/html part is read as the message's HTML body, and the
    // blank text body beside it is left out with the other text bodies.
    {"mbox_content-length.mbox.txt.24.eml", {"parts"}},
    // The parser's readings listed in toolkit/tests/fixture_differences.h:
    // a forwarded message that begins with a ">From -" line, read among the
    // header lines, and boundary="" read as no boundary (one text body).
    {"mbox_content-length.mbox.txt.15.eml", {"parts"}},
    {"mbox_content-length.mbox.txt.16.eml", {"parts"}},
    {"mbox_simple.mbox.txt.2.eml", {"parts"}},
    // A recipient known by name only ("unlisted-recipients:;") is written
    // as the quoted name alone, which Python reads as an address.
    {"mbox_content-length.mbox.txt.27.eml", {"to"}},
    {"messages_delivery-status.txt", {"to"}},
    // UUCP route addresses, which the engine's mailbox splitting reads
    // differently from Python (listed in toolkit/tests/fixture_differences.h;
    // the sender's differs by its name only, which is not compared here).
    {"mbox_content-length.mbox.txt.6.eml", {"to"}},
};

std::set<std::string> expectedDifferences(const std::string &file) {
    auto it = kRoundTripDifferences.find(fs::path(file).filename().string());
    return it == kRoundTripDifferences.end() ? std::set<std::string>{} : it->second;
}

// The recorded items as "subject | sender | unread" lines, in order.
std::vector<std::string> recordedItems(const std::string &folder) {
    std::vector<std::string> lines;
    for (const testconnector::RecordedItem &item : testconnector::readRecording(folder + "recording.txt").items)
        lines.push_back(item.field("Subject") + " | " + item.field("SenderAddress") + " | " + item.field("MsgUnRead"));
    return lines;
}

TEST(QpoleMailRoundTrip, FixturesWrittenIntoTheStoreReadAsTheirSources) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir scratch;
    const std::string source = scratch.file("mail/Inbox/"), split = scratch.file("split/"),
                      data = scratch.file("data/"), tree = scratch.file("tree/");
    fs::create_directories(source);
    fs::create_directories(split);
    const std::vector<std::string> files = toolkit::test::singleMessages(split);
    ASSERT_FALSE(files.empty());
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < files.size(); ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "%04zu.eml", i);
        fs::copy_file(files[i], source + stem);
        sources.push_back(source + stem);
    }

    const MailJobResult written =
        runMailJob(data, "", kQppopRow, {"demo", "", scratch.file("mail/"), "", "EML", 0}, kOleRow, storeLogon());
    ASSERT_EQ(written.outcome.targetLogon, LogonOk) << logText(written);
    ASSERT_EQ(written.outcome.folders.size(), 1u) << logText(written);
    for (int reason : conformance::reasonsOf(written.outcome.folders[0]))
        EXPECT_EQ(reason, StatusWritten);

    exportStore(data, tree);
    const std::vector<std::string> copies = exportedMessages(tree + "Inbox/");
    ASSERT_EQ(copies.size(), files.size()) << logText(written);
    std::vector<std::string> all = sources;
    all.insert(all.end(), copies.begin(), copies.end());
    std::map<std::string, OracleMessage> read = toolkit::test::runOracle("message", all);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(differenceKinds(read[sources[i]], read[copies[i]]), expectedDifferences(files[i]))
            << files[i] << " written as " << copies[i];
    }

    // Read back from the store by this connector's reader, the items are
    // those qppop read from the files.
    conformance::RecordingTarget first(scratch.file("first/")), back(scratch.file("back/"));
    const MailJobResult direct =
        runMailJob(scratch.file("data-unused/"), "", kQppopRow, {"demo", "", scratch.file("mail/"), "", "EML", 0},
                   kRecordingWriterRow, first.prepare());
    ASSERT_EQ(direct.outcome.targetLogon, LogonOk) << logText(direct);
    const MailJobResult readBack = runMailJob(data, "", kOleRow, storeLogon(), kRecordingWriterRow, back.prepare());
    ASSERT_EQ(readBack.outcome.sourceLogon, LogonOk) << logText(readBack);
    const std::vector<std::string> expected = recordedItems(first.folder());
    EXPECT_EQ(expected.size(), files.size());
    EXPECT_EQ(recordedItems(back.folder()), expected);
}

} // namespace
} // namespace qp::qpole::test

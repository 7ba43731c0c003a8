// The single messages of the shared MIME fixtures through two jobs of the
// shared engine: qppop reads them from a message-file directory into a
// Transport File, and the Transport File is written out by qppop into a new
// message-file tree. Python's email package must read each written file
// with the fixture's subject, sender and recipient addresses and date (the
// time of writing when the fixture has none), and every attachment of the
// fixture with the same decoded bytes, except where a reason is listed
// below. How the builder shapes the bodies and the parts it makes from the
// parser's reading (a "Message Text" part, the META line before an HTML
// body, an attached message as "Message.eml") is the builder's round trip
// (toolkit/tests/builder_round_trip_test.cpp); the demo's test compares
// every leaf of its messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/qppop/tests/message_file_comparison.h"
#include "connectors/qppop/tests/qppop_job.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;

// What differs after the round trip, by fixture file name, and why.
const std::map<std::string, std::vector<std::string>> kRoundTripDifferences = {
    // An item with an "smime.p7m" part is written with the top-level type
    // application/pkcs7-mime, which Python reads as one opaque part.
    {"mbox_content-length.mbox.txt.11.eml", {"attachment smime.p7m missing"}},
    {"mbox_content-length.mbox.txt.14.eml", {"attachment smime.p7m missing"}},
    {"mbox_content-length.mbox.txt.18.eml", {"attachment smime.p7m missing"}},
    {"mbox_content-length.mbox.txt.20.eml", {"attachment smime.p7m missing"}},
    // The named text/html part is read as the message's HTML body, which
    // is written with the META line the reader puts in front of it.
    {"mbox_content-length.mbox.txt.24.eml", {"attachment Page1.htm missing"}},
    // A recipient known by name only is written as the quoted name alone,
    // which Python reads as an address.
    {"mbox_content-length.mbox.txt.27.eml", {"to no To-header on input unlisted-recipients: for "}},
    {"messages_delivery-status.txt", {"to no To-header on input unlisted-recipients: for "}},
    // UUCP route addresses, which the engine's mailbox splitting reads
    // differently from Python (toolkit/tests/fixture_differences.h).
    {"mbox_content-length.mbox.txt.6.eml",
     {"to sblab!att!thumper.bellcore.com!nsb for @develop sblab!att!thumper.bellcore.com!nsb"}},
};

// The differences that this test looks at, one text each.
std::vector<std::string> roundTripDifferences(const OracleMessage &in, const OracleMessage &out) {
    std::vector<std::string> differences;
    OracleMessage headers = out;
    headers.leaves = in.leaves;
    if (!in.date)
        headers.date = in.date;
    differences = messageFileDifferences(in, headers);
    for (const OracleLeaf &leaf : in.leaves) {
        if (!leaf.name || leaf.bytes.empty())
            continue;
        const std::string bytes = toolkit::test::normalizedText(leaf.bytes);
        bool found = false;
        for (const OracleLeaf &written : out.leaves)
            found = found || toolkit::test::normalizedText(written.bytes) == bytes;
        if (!found)
            differences.push_back("attachment " + *leaf.name + " missing");
    }
    return differences;
}

std::vector<std::string> expectedDifferences(const std::string &file) {
    auto it = kRoundTripDifferences.find(fs::path(file).filename().string());
    return it == kRoundTripDifferences.end() ? std::vector<std::string>{} : it->second;
}

TEST(QppopRoundTrip, FixturesThroughATransportFileReadAsTheyWere) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir scratch;
    const std::string source = scratch.file("mail/Inbox/"), split = scratch.file("split/"),
                      output = scratch.file("out/"), transport = scratch.file("mail.trf");
    fs::create_directories(source);
    fs::create_directories(split);
    fs::create_directories(output);
    const std::vector<std::string> files = toolkit::test::singleMessages(split);
    ASSERT_FALSE(files.empty());
    std::map<std::string, std::string> fixtureOf; // "0001" -> fixture path
    for (std::size_t i = 0; i < files.size(); ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "%04zu", i);
        fs::copy_file(files[i], source + stem + ".eml");
        fixtureOf[stem] = files[i];
    }

    // /D218 keeps each file's name in ItemFileName, which the Transport File
    // carries and the writer names its file after.
    const auto first = runJob("/D218", kQppopRow, {"demo", "", scratch.file("mail/"), "", "EML", 0}, kTransportFileRow,
                              {"", "round trip", transport, "", "TF", 0});
    ASSERT_EQ(first.targetLogon, LogonOk);
    const auto second = runJob("", kTransportFileRow, {"", "round trip", transport, "", "TF", 0}, kQppopRow,
                               {"demo", "", output, "", "EML", 0});
    ASSERT_EQ(second.targetLogon, LogonOk);

    std::vector<std::string> all;
    for (const auto &[stem, fixture] : fixtureOf) {
        all.push_back(source + stem + ".eml");
        all.push_back(output + "Inbox/" + stem + ".EML");
    }
    auto read = toolkit::test::runOracle("message", all);
    for (const auto &[stem, fixture] : fixtureOf) {
        const std::string written = output + "Inbox/" + stem + ".EML";
        if (!fs::exists(written)) {
            ADD_FAILURE() << fixture << " was not written";
            continue;
        }
        EXPECT_EQ(roundTripDifferences(read[source + stem + ".eml"], read[written]), expectedDifferences(fixture))
            << fixture << " written as " << written;
    }
}

} // namespace
} // namespace qp::qppop::test

// Round trips through the builder: every single message of the shared MIME
// fixtures is parsed, built again (with TextWithHtml on) and parsed back,
// by the toolkit and by Python's email package. Both must read the same
// subject, sender and recipient addresses, date, parts and decoded part
// bytes as the toolkit read from the fixture.
//
// What the builder drops or changes by design, and the comparison allows
// for:
//  - the header-text part is not written (only with KeepHeaderPart);
//  - removed parts, attachments of 0 bytes, "RAWRFC.dat" parts and parts
//    of kinds it does not write (uuencoded pieces, bodies still to be
//    converted, upload parts) make no MIME part;
//  - only the first HTML body is written;
//  - parts are reordered: text bodies, the HTML body, inline parts with a
//    content id, then the rest in slot order (a PDF with a content id is an
//    attachment);
//  - a body line that begins with "From " gets ">" in front; bodies end
//    their lines with CR LF, and the parser puts a META line in front of an
//    HTML body each time it reads one.
// Where Python reads a built message differently, the reason is listed
// below by file; anything else that differs fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/ascii.h"
#include "platform/clock.h"
#include "toolkit/tests/built_message.h"
#include "toolkit/tests/email_oracle.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::toolkit::test {
namespace {

namespace fs = std::filesystem;

// Where Python's email reads a built message differently from the
// toolkit, by built file name. The toolkit's own round trip has no
// exceptions.
const std::map<std::string, std::vector<std::string>> kKnownDifferences = {
    // An item with an "smime.p7m" part gets the top-level type
    // application/pkcs7-mime (with the multipart's boundary), which Python
    // reads as one opaque part holding the whole body.
    {"mbox_content-length.mbox.txt.11.eml.built.eml", {"part 1 (application/pkcs7-mime): content"}},
    {"mbox_content-length.mbox.txt.14.eml.built.eml", {"part 1 (application/pkcs7-mime): content"}},
    {"mbox_content-length.mbox.txt.15.eml.built.eml", {"part 1 (application/pkcs7-mime): content"}},
    {"mbox_content-length.mbox.txt.16.eml.built.eml", {"part 2 (application/pkcs7-mime): content"}},
    {"mbox_content-length.mbox.txt.18.eml.built.eml", {"part 1 (application/pkcs7-mime): content"}},
    {"mbox_content-length.mbox.txt.20.eml.built.eml", {"part 1 (application/pkcs7-mime): content"}},
    // A recipient known by name only is written as the quoted name alone,
    // which Python reads as an address.
    {"mbox_content-length.mbox.txt.27.eml.built.eml",
     {"recipients postmaster@mm1.sprynet.com for no To-header on input postmaster@mm1.sprynet.com "
      "unlisted-recipients:"}},
    {"messages_delivery-status.txt.built.eml",
     {"recipients postmaster@mm1.sprynet.com for no To-header on input postmaster@mm1.sprynet.com "
      "unlisted-recipients:"}},
    {"re-fwd.msg.built.eml", {"from [] for [user2]", "recipients  for user0"}},
    // UUCP route addresses, read differently by the engine's mailbox
    // splitting and by Python (as in the fixture itself).
    {"mbox_content-length.mbox.txt.6.eml.built.eml",
     {"from [develop!nextmime@ebony@sblab.att.com] for []",
      "recipients @develop:sblab!att!thumper.bellcore.com!nsb robb@develop for robb@develop "
      "sblab!att!thumper.bellcore.com!nsb"}},
    // The Bcc recipient is written as a bcc line; the oracle reads To and
    // Cc only.
    {"intl.msg.built.eml",
     {"recipients PIRARD@vm1.ulg.ac.be keld@dkuug.dk paf@nada.kth.se for PIRARD@vm1.ulg.ac.be "
      "keld@dkuug.dk"}},
};

std::vector<std::string> knownDifferences(const std::string &file) {
    auto it = kKnownDifferences.find(fs::path(file).filename().string());
    return it == kKnownDifferences.end() ? std::vector<std::string>{} : it->second;
}

std::string escapedFromLines(const std::string &text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (startsWithNoCase(line, "From "))
            out += '>';
        out += line;
        if (end == std::string::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string htmlWithoutMetaLines(std::string_view html) {
    for (std::string_view next = withoutMetaLine(html); next.size() != html.size(); next = withoutMetaLine(html))
        html = next;
    return std::string(html);
}

// The content parts of one record level (and its nested records) in the
// order the builder writes them; `i` walks the flat list of parts.
void builtOrder(const std::vector<ParsedPart> &parts, std::size_t &i, int depth, std::vector<ParsedPart> &out) {
    struct Entry {
        ParsedPart part;
        std::vector<ParsedPart> nested;
    };
    std::vector<Entry> level;
    while (i < parts.size() && parts[i].depth == depth) {
        Entry e{parts[i++], {}};
        if (e.part.kind == PartEmbedded)
            builtOrder(parts, i, depth + 1, e.nested);
        level.push_back(std::move(e));
    }
    auto isInline = [](const ParsedPart &p) {
        return p.kind == PartAttachment && !p.contentId.empty() && !endsWithNoCase(p.name, ".pdf");
    };
    for (const Entry &e : level)
        if (e.part.kind == PartText)
            out.push_back(e.part);
    for (const Entry &e : level)
        if (e.part.kind == PartHtml) {
            out.push_back(e.part);
            break;
        }
    for (const Entry &e : level)
        if (isInline(e.part))
            out.push_back(e.part);
    for (const Entry &e : level) {
        if (e.part.kind == PartEmbedded)
            out.insert(out.end(), e.nested.begin(), e.nested.end());
        else if (e.part.kind == PartAttachment && !isInline(e.part) && e.part.size != 0 &&
                 !equalsNoCase(e.part.name, "RAWRFC.dat"))
            out.push_back(e.part);
    }
}

std::vector<std::string> roundTripDifferences(const ParsedMessage &before, const ParsedMessage &after) {
    std::vector<std::string> differences;
    if (collapsedWhiteSpace(before.subject) != collapsedWhiteSpace(after.subject))
        differences.push_back("subject [" + after.subject + "] for [" + before.subject + "]");
    if (before.senderAddress != after.senderAddress)
        differences.push_back("from [" + after.senderAddress + "] for [" + before.senderAddress + "]");
    std::multiset<std::string> was, is;
    for (const ParsedRecipient &r : before.recipients)
        was.insert(r.address);
    for (const ParsedRecipient &r : after.recipients)
        is.insert(r.address);
    if (was != is)
        differences.push_back("recipients " + joined(is) + " for " + joined(was));
    if (before.date != after.date)
        differences.push_back("date " + std::to_string(after.date) + " for " + std::to_string(before.date));

    std::vector<ParsedPart> expected;
    std::size_t i = 0;
    builtOrder(before.parts, i, 0, expected);
    std::erase_if(expected, [](const ParsedPart &p) { return p.data.empty(); });
    std::vector<ParsedPart> actual = after.contentParts();
    if (expected.size() != actual.size())
        differences.push_back("parts: " + std::to_string(actual.size()) + " for " + std::to_string(expected.size()));
    for (std::size_t k = 0; k < expected.size() && k < actual.size(); ++k) {
        const ParsedPart &e = expected[k], &a = actual[k];
        const std::string where = "part " + std::to_string(k + 1) + " (" + e.name + ")";
        bool same;
        if (e.kind == PartText)
            same = normalizedText(escapedFromLines(normalizedText(e.data))) == normalizedText(a.data);
        else if (e.kind == PartHtml)
            same = normalizedText(escapedFromLines(normalizedText(htmlWithoutMetaLines(e.data)))) ==
                   normalizedText(htmlWithoutMetaLines(a.data));
        else
            same = e.data == a.data && e.name == a.name;
        if (!same)
            differences.push_back(where + ": content");
    }
    return differences;
}

using BuilderRoundTripTest = BuilderTest;

TEST_F(BuilderRoundTripTest, FixturesParseBackTheSameInTheToolkitAndInPythonsEmail) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir split, built;
    std::vector<std::string> files = singleMessages(split.path());
    for (const fs::directory_entry &entry : fs::directory_iterator(qp::test::fixturesDir() + "/mime/mime4j-mimetools"))
        if (entry.path().extension() == ".msg")
            files.push_back(entry.path().string());
    ASSERT_GT(files.size(), 50u);

    std::vector<std::string> builtFiles;
    std::map<std::string, ParsedMessage> rebuilt;
    for (const std::string &file : files) {
        settings().TextWithHtml = true;
        ParsedMessage before = parsePath(file);
        if (before.result != 0)
            continue;
        const std::string target = built.file(fs::path(file).filename().string() + ".built.eml");
        build(target);
        ParsedMessage after = parsePath(target);
        EXPECT_EQ(after.result, 0) << file;
        EXPECT_EQ(after.alreadyMigrated, 1) << file;
        EXPECT_EQ(roundTripDifferences(before, after), knownDifferences(file)) << file;
        builtFiles.push_back(target);
        rebuilt[target] = after;
    }
    std::map<std::string, OracleMessage> oracle = runOracle("message", builtFiles);
    for (const std::string &target : builtFiles)
        EXPECT_EQ(messageDifferences(oracle[target], rebuilt[target]), knownDifferences(target)) << target;
}

} // namespace
} // namespace qp::toolkit::test

// The mailbox the IMAP tests fill a Dovecot folder with: shared MIME
// fixtures and made messages whose lines look like parts of an IMAP
// response (a lone ")", a tagged OK, a FLAGS line, a 40,000-byte line,
// 8-bit binary data), with flags and internal dates. Read back by the
// reader's test and copied whole by the IMAP-to-IMAP job's test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {

// One message appended by tests/support/imap_seed.py: the file, its flags
// (blank-separated) and internal date (may be empty).
struct Seed {
    std::string file, flags, date;
};

// A message of `body` lines with CR LF line ends; its Message-ID is built
// from the subject.
inline std::string madeEdgeMessage(const std::string &subject, const std::vector<std::string> &body,
                                   bool dated = true) {
    std::string text = "From: Ann Lee <ann@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject + "\r\n";
    if (dated)
        text += "Date: Tue, 02 Mar 2021 09:30:00 +0000\r\n";
    text += "Message-ID: <" + subject + "@example.org>\r\n\r\n";
    for (const std::string &line : body)
        text += line + "\r\n";
    return text;
}

// The shared fixtures of the mailbox, by path under the fixtures' mime/.
inline const std::vector<std::string> kCorpusFixtures = {
    "comm-central/multipart-message-1.eml", "comm-central/bad-charset.eml", "comm-central/11-plaintext-greek.eml",
    "mimekit/messages_japanese.txt", "mimekit/messages_multipart-related-mhtml.txt"};

// The made messages (written into `madeDir`, a folder path ending in "/")
// and then the fixtures (callers skip without the shared fixtures), in the
// order they are appended. The first carries \Seen, \Flagged and keywords,
// the second \Answered and keywords.
inline std::vector<Seed> corpusSeeds(const std::string &madeDir) {
    std::vector<std::string> tabs(100, "\t");
    tabs.push_back("after the tabs");
    std::string binary;
    for (int at = 0; at < 3000; ++at)
        binary += static_cast<char>(1 + (at * 7) % 255);
    const std::vector<std::pair<std::string, std::string>> edges = {
        {"paren", madeEdgeMessage("paren", {"a body line:", ")", "and on"})},
        {"tagged", madeEdgeMessage("tagged", {"A746 OK Fetch completed", "still the body"})},
        {"tabs", madeEdgeMessage("tabs", tabs)},
        {"flagsline", madeEdgeMessage("flagsline", {"text", " FLAGS (\\Seen)", "last"})},
        {"longline", madeEdgeMessage("longline", {std::string(40000, 'x'), "end"})},
        {"undated", madeEdgeMessage("undated", {"no Date header"}, false)},
        {"binary", "From: ann@example.org\r\nSubject: binary\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                   "Content-Type: text/plain\r\n\r\nsee the file\r\n--b1\r\nContent-Type: application/octet-stream; "
                   "name=\"data.bin\"\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                       binary + "\r\n--b1--\r\n"},
    };
    std::vector<Seed> seeds;
    for (const auto &[name, text] : edges) {
        writeFile(madeDir + name + ".eml", text);
        seeds.push_back({madeDir + name + ".eml", "", "01-Jun-2021 10:00:00 +0000"});
    }
    seeds[0].flags = "\\Seen \\Flagged Project $Forwarded";
    seeds[1].flags = "\\Answered MigrationPrivate Team-B";
    for (const std::string &fixture : kCorpusFixtures)
        seeds.push_back({fixturesDir() + "/mime/" + fixture, "\\Seen", "15-Jan-2020 08:00:00 +0100"});
    return seeds;
}

} // namespace qp::test

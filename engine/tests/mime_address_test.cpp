// Mailbox texts: the splitting rules (a table of cases), the export's
// buffers, and the mailboxes of the shared MIME fixtures against Python's
// email.utils.
#include "engine/services/mime_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/tests/python_oracle.h"
#include "qp/com_encoding.h"
#include "qp/com_mime.h"

namespace qp::engine {
namespace {

// One row of the table: the mailbox text, the two parts expected from it, and a label that becomes
// part of the test's name.
struct MailboxCase {
    const char *label;
    const char *text;
    const char *name;
    const char *address;
    // When set, a name taken from a bare address is kept whole and not cut at the "@".
    bool d202 = false;
};

// gtest finds this by argument type and prints the label in failures in place of the struct's
// bytes.
void PrintTo(const MailboxCase &row, std::ostream *os) { *os << row.label; }

const MailboxCase kMailboxCases[] = {
    {"name_and_address", "Ann Lee <ann@example.com>", "Ann Lee", "ann@example.com"},
    {"no_blank_before_bracket", "Ann Lee<ann@example.com>", "Ann Lee", "ann@example.com"},
    {"quoted_name", "\"Lee, Ann\" <ann@example.com>", "Lee, Ann", "ann@example.com"},
    {"quoted_name_with_spaces", "\"Recipient  with  spaces\" <r@example.com>", "Recipient  with  spaces",
     "r@example.com"},
    {"name_in_apostrophes", "\"'smime-dev@rsa.com'\" <smime-dev@RSA.COM>", "smime-dev@rsa.com", "smime-dev@RSA.COM"},
    {"apostrophe_name_cut_at_the_next", "'Ann' Lee <ann@example.com>", "Ann", "ann@example.com"},
    {"bracket_first_keeps_the_whole_text", "<ann@example.com>", "<ann@example.com>", "ann@example.com"},
    {"unclosed_bracket", "Ann <ann@example.com", "Ann", "ann@example.com"},
    {"comment_name", "ann@example.com (Ann Lee)", "Ann Lee", "ann@example.com"},
    {"comment_name_unclosed", "ann@example.com (Ann Lee", "Ann Lee", "ann@example.com"},
    {"comment_without_address", "(mailbox in US-ASCII)", "mailbox in US-ASCII", ""},
    {"bare_address_cut_at_at", "ann@example.com", "ann", "ann@example.com"},
    {"bare_address_whole_with_d202", "ann@example.com", "ann@example.com", "ann@example.com", true},
    {"local_name_only", "user0", "user0", ""},
    {"address_cut_at_comma", "ann@example.com, bob@example.com", "ann", "ann@example.com"},
    {"blanks_trimmed", " \t Ann Lee \r\n<  ann@example.com  >", "Ann Lee", "ann@example.com"},
    {"encoded_word_left_for_the_decoder", "=?ISO-8859-1?Q?Andr=E9?= Pirard <pirard@vm1.ulg.ac.be>",
     "=?ISO-8859-1?Q?Andr=E9?= Pirard", "pirard@vm1.ulg.ac.be"},
    {"group_without_members", "undisclosed-recipients:;", "undisclosed-recipients:;", ""},
    {"group_with_one_member", "Team: Ann <ann@example.com>;", "Team: Ann", "ann@example.com"},
    {"empty", "", "", ""},
    // Quoted strings: a "<" or "(" inside is part of the name, quoted pairs
    // are unescaped, an unclosed quote still finds the address.
    {"angle_inside_quotes", "\"Bob <Ray> & Co\" <bob@example.org>", "Bob <Ray> & Co", "bob@example.org"},
    {"quoted_pairs", "\"Cy \\\"C\\\" \\\\ Co\" <cy@example.org>", "Cy \"C\" \\ Co", "cy@example.org"},
    {"quoted_name_alone", "\"Bob <Ray>\"", "Bob <Ray>", ""},
    {"paren_inside_quotes", "\"Ann (work)\" <ann@example.com>", "Ann (work)", "ann@example.com"},
    {"unclosed_quote", "\"Ann <ann@example.com>", "Ann", "ann@example.com"},
};

class Mailboxes : public ::testing::TestWithParam<MailboxCase> {};

TEST_P(Mailboxes, SplitIntoNameAndAddress) {
    const MailboxCase &c = GetParam();
    MailboxOptions settings;
    // The option has the opposite sense of the row's flag: a row that does not set d202 expects
    // the cut.
    settings.cutNameAtAt = !c.d202;
    MailboxParts parts = splitMailbox(c.text, settings);
    EXPECT_EQ(parts.displayName, c.name);
    EXPECT_EQ(parts.address, c.address);
}

// The labels have to be unique and made of letters, digits and underscores, as they end up in test
// names.
INSTANTIATE_TEST_SUITE_P(Cases, Mailboxes, ::testing::ValuesIn(kMailboxCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(MailboxExport, FillsBothBuffersAndCutsLongParts) {
    std::string longName(400, 'n');
    std::string text = longName + " <ann@example.com>";
    // Eight spare bytes behind the documented size, so a write past the end lands in memory the
    // test can look at.
    char name[QP_MAILBOX_PART_BUFFER + 8];
    char address[QP_MAILBOX_PART_BUFFER + 8];
    // The marker byte makes such a write visible: the byte just after the buffer must still be an
    // x when the call returns.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(com_ExtractMIMEAddr(text.data(), name, address), 0);
    // One byte of the buffer goes to the terminator, so the name is cut one character short of the
    // buffer's size.
    EXPECT_EQ(std::string(name), longName.substr(0, QP_MAILBOX_PART_BUFFER - 1));
    EXPECT_EQ(name[QP_MAILBOX_PART_BUFFER], 'x'); // nothing written past the buffer
    EXPECT_STREQ(address, "ann@example.com");
    // The function takes a writable pointer, so this makes sure that the caller's text is left as
    // it was.
    EXPECT_EQ(text, longName + " <ann@example.com>");
}

TEST(MailboxExport, FixtureMailboxesSplitAsPythonsEmailUtilsSplitsThem) {
    QP_REQUIRE_FIXTURES();
    // Each "From:", "To:", "Cc:", "Reply-To:" and "Sender:" value of the MIME
    // fixtures that holds one mailbox, as the parser hands it over (encoded
    // words decoded by com_Decode_iso first), with Python's name and address
    // for it. A mailbox without a name gives its address's local part here
    // (Python: an empty name).
    auto lines = qp::test::runPythonLines(
        "import os, re, sys, email.utils\n"
        "from email.header import decode_header, make_header\n"
        "root = sys.stdin.read().strip()\n"
        "seen = set()\n"
        "for folder, _, files in os.walk(root):\n"
        "    for name in sorted(files):\n"
        "        if name.endswith(('.xml', '.json')) or name == 'SOURCES.txt': continue\n"
        "        text = open(os.path.join(folder, name), 'rb').read().decode('latin-1')\n"
        "        for m in re.finditer(r'(?im)^(?:from|to|cc|reply-to|sender):[ \\t]*([^\\r\\n]*)$', text):\n"
        "            value = m.group(1).strip()\n"
        "            if not value or value in seen or ':' in value or '\\\\' in value: continue\n"
        "            seen.add(value)\n"
        "            pairs = email.utils.getaddresses([value])\n"
        "            if len(pairs) != 1 or '@' not in pairs[0][1] or value.startswith('<'): continue\n"
        "            if value.count('@') != 1: continue\n"
        "            realname, address = pairs[0]\n"
        "            try: realname = str(make_header(decode_header(realname)))\n"
        "            except Exception: continue\n"
        "            if not realname: realname = address.split('@')[0]\n"
        "            print(value.encode('latin-1').hex(), realname.encode().hex(), address.encode().hex())\n",
        qp::test::fixturesDir() + "/mime");
    // Without this an empty result from the script would let the loop below run zero times and the
    // test pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        // Each line holds three hex fields separated by blanks: the raw value, the name and the
        // address. Hex keeps blanks and bytes outside ASCII inside the fields from upsetting the
        // split.
        const std::size_t b1 = line.find(' ');
        const std::size_t b2 = line.find(' ', b1 + 1);
        std::string text = qp::test::fromHex(line.substr(0, b1));
        // A copy for the failure messages, because the decoder rewrites the text in place.
        const std::string source = text;
        // The decoder works within this buffer, and its result may be longer than the input. The
        // added bytes are zero, so the text stays terminated.
        text.resize(4800);
        // Decoding has to come before the split: splitMailbox leaves encoded words as they are,
        // while the names from Python are already decoded.
        com_Decode_iso(text.data(), 0);
        char name[QP_MAILBOX_PART_BUFFER];
        char address[QP_MAILBOX_PART_BUFFER];
        com_ExtractMIMEAddr(text.data(), name, address);
        // The script encodes the name as UTF-8, so the decoded text must be UTF-8 as well for the
        // two to match.
        EXPECT_EQ(name, qp::test::fromHex(line.substr(b1 + 1, b2 - b1 - 1))) << source;
        EXPECT_EQ(address, qp::test::fromHex(line.substr(b2 + 1))) << source;
    }
}

} // namespace
} // namespace qp::engine

// Encoded words in header texts: the decoder's rules (white space dropped
// between adjacent words and kept beside plain text, the whole text read in
// the last charset named, malformed words, the DOS repairs), Python's
// email.header as the oracle for single-charset texts, and the encoder:
// whole words, at most 75 characters, never half a UTF-8 character, read
// back the same by our decoder and by Python's strict header parser.
#include "engine/job/engine_job.h"
#include "engine/services/mime_header.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "engine/job/switches.h"
#include "engine/tests/python_oracle.h"
#include "qp/com_encoding.h"

namespace qp::engine {
namespace {

using qp::test::fromHex;
using qp::test::toHex;

// One row is an input, the options it is decoded with, and the two results of the decoder: the
// text it leaves in place and the code page it returns.
struct DecodeCase {
    const char *label;
    std::string input;
    // Decides what happens to a text without any encoded word: with it the byte E9 is read as
    // Latin-1 and becomes é, without it the byte stays as it is and the code page is 0.
    bool latin1Default;
    // Repairs DOS bytes in words labelled ISO-8859-1: 81 becomes ü and E1 becomes ß. A UTF-8 word
    // has to be left out, since in Á, the bytes C3 81, the second byte would be taken for a DOS ü.
    bool d188;
    // Moves DOS Hebrew letters up to their ISO-8859-8 places: 80 and 81 are read as E0 and E1, the
    // first two letters of the alphabet.
    bool d164;
    std::string expected; // UTF-8
    // The value decodeHeaderText returns. It is 0 when no charset took effect: no word and no
    // default, or a text that ends inside the charset name.
    int codePage;
};

// Test names show the row's label.
void PrintTo(const DecodeCase &row, std::ostream *os) { *os << row.label; }

// Bytes outside ASCII are written as hex escapes. A literal is split where a hex digit follows, as
// after \x18, because \x18b would be read as one escape. The row with ISO-8859-15 shows why the
// last charset matters: the plain byte E9 and the encoded A4 are both read in it and give é and €.
const DecodeCase kDecodeCases[] = {
    {"no_word_no_default", "caf\xE9 au lait", false, false, false, "caf\xE9 au lait", 0},
    {"no_word_latin1_default", "caf\xE9 au lait", true, false, false, "café au lait", 28591},
    {"adjacent_words_join", "=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", false, false, false, "ab", 28591},
    {"a_word_split_by_its_sender_joins", "=?UTF-8?Q?FISICA_EXP?=  \t=?UTF-8?Q?ERIMENTAL?=", false, false, false,
     "FISICA EXPERIMENTAL", 65001},
    {"blank_before_a_word_after_plain_text_stays", "Re: =?UTF-8?Q?caf=C3=A9?=", false, false, false, "Re: café", 65001},
    {"blank_after_a_word_before_plain_text_stays", "=?UTF-8?Q?caf=C3=A9?= au =?UTF-8?Q?lait?= x", false, false, false,
     "café au lait x", 65001},
    {"fold_inside_a_base64_word_passed_over", "=?UTF-8?B?w6nD qMOg?=", false, false, false, "éèà", 65001},
    {"fold_inside_a_q_word_passed_over", "=?UTF-8?Q?ab =C3=A9?=", false, false, false, "abé", 65001},
    {"last_charset_converts_the_plain_text_too", "caf\xE9 =?ISO-8859-15?Q?=A4?=", false, false, false, "café €", 28605},
    {"last_charset_wins_over_the_first", "=?KOI8-R?Q?x?= y =?ISO-8859-1?Q?=E9?=", false, false, false, "x y é", 28591},
    {"utf8_q_word_not_converted_again", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus?=", false, false, false, "Grüße aus", 65001},
    {"base64_word", "=?utf-8?B?w6nDqMOg?=", false, false, false, "éèà", 65001},
    {"base64_short_group_before_close", "=?UTF-8?B?QQ?=", false, false, false, "A", 65001},
    {"base64_text_ends_inside_group", "x =?UTF-8?B?w6", false, false, false, "x ", 65001},
    {"malformed_word_ends_the_text", "Hello =?UTF-8?Qx=41?= world", false, false, false, "Hello ", 65001},
    {"text_ends_inside_charset", "Price =?UTF-8", false, false, false, "Price ", 0},
    {"q_equals_without_digits_stays", "=?UTF-8?Q?a=zz?=", false, false, false, "a=zz", 65001},
    {"unterminated_q_word", "=?UTF-8?Q?abc", false, false, false, "abc", 65001},
    {"cancel_byte_becomes_question_mark",
     "a\x18"
     "b =?UTF-8?Q?x?=",
     false, false, false, "a?b x", 65001},
    {"unknown_charset_reads_latin1", "=?x-unknown?Q?=E9?=", false, false, false, "é", 28591},
    {"dos_umlauts_q", "=?ISO-8859-1?Q?Gr=81=e1e?=", false, true, false, "Grüße", 28591},
    {"dos_umlauts_base64", "=?ISO-8859-1?B?hJQ=?=", false, true, false, "äö", 28591},
    {"dos_umlauts_not_in_utf_words", "=?UTF-8?Q?=C3=81?=", false, true, false, "Á", 65001},
    {"dos_hebrew_raised", "=?ISO-8859-8-i?Q?=80=81?=", false, false, true, "אב", 38598},
    // Words of ASCII bytes in charsets where ASCII is not plain text.
    {"utf7_word_of_ascii_bytes", "=?UTF-7?Q?caf+AOk-?=", false, false, false, "café", 65000},
    {"iso2022jp_word_of_ascii_bytes", "=?ISO-2022-JP?B?GyRCRnwbKEI=?=", false, false, false, "日", 50220},
};

class HeaderDecoding : public ::testing::TestWithParam<DecodeCase> {};

// The function takes everything it needs as arguments, so this fixture needs no engine job.
TEST_P(HeaderDecoding, FollowsTheRules) {
    const DecodeCase &c = GetParam();
    HeaderTextOptions settings;
    settings.d188 = c.d188;
    settings.d164 = c.d164;
    // Decoding works in place and the row is const, so it runs on a copy.
    std::string text = c.input;
    // This call also changes the text, so it has to come before the comparison below.
    EXPECT_EQ(decodeHeaderText(text, c.latin1Default, settings), c.codePage);
    EXPECT_EQ(text, c.expected);
}

// The prefix registers these tests as Cases/HeaderDecoding. That keeps them apart from the plain
// TEST of the same name below, as googletest does not allow one suite with two fixture classes.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderDecoding, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(HeaderDecoding, ReadsSingleCharsetTextsLikePythonsEmailHeader) {
    // One charset a text: there Python's decoder and ours agree, also on
    // adjacent words and on the blanks beside plain text.
    const std::vector<std::string> texts = {
        "=?UTF-8?Q?FISICA_EXP?= =?UTF-8?Q?ERIMENTAL?=",
        "Re: =?utf-8?Q?Caf=C3=A9?= menu",
        "=?ISO-8859-1?Q?Andr=E9?= =?ISO-8859-1?Q?_Pirard?= et al",
        "=?ISO-8859-1?Q?Andr=E9?= Pirard",
        "Re: =?iso-8859-1?Q?=A1Hola,_se=F1or!?=",
        "=?utf-8?B?5pel5pys6Kqe44Gu44OG44Kt44K544OI?=",
        "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= meeting",
        "Re: =?KOI8-R?B?8NLJ18XU?= world",
        "=?windows-1252?Q?=93quoted=94_text?=",
        "=?GB2312?B?1tDOxA==?=",
        "=?big5?B?pKSk5Q==?=",
        "=?big5_tw?b?pKSk5Q==?=",             // as Python's email.header labels Big5
        "=?big5_tw?b?x9fH28fgx87H2y5qcGc=?=", // Cyrillic in Big5's ETEN rows
        "=?eucgb2312_cn?b?1tDOxA==?=",        // and GB2312
        "=?euc-kr?B?x9Gxub7u?=",
        "=?shift_jis?B?k/qWe4zq?=",
        "=?ISO-8859-7?Q?=C1=EB=F6=DC?=",
        "=?windows-1251?B?z/Do4uXy?=",
        "=?ISO-8859-2?Q?Za=BF=F3=B3=E6?=",
        "=?GB18030?B?1tDOxA==?=",
    };
    // All texts go to a single Python run, one per line in hex, so no character of a header can
    // disturb the line structure. The answers come back in the same order, also in hex.
    std::string request;
    for (const std::string &text : texts)
        request += toHex(text) + "\n";
    auto expected = qp::test::runPythonLines("import sys\n"
                                             "from email.header import decode_header, make_header\n"
                                             "for line in sys.stdin:\n"
                                             "    t = bytes.fromhex(line.strip()).decode('ascii')\n"
                                             "    print(str(make_header(decode_header(t))).encode().hex())\n",
                                             request);
    // Fatal, because the loop reads the answers by index; a script that stopped halfway would have
    // returned fewer lines.
    ASSERT_EQ(expected.size(), texts.size());
    HeaderTextOptions settings;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string text = texts[i];
        // Each text names a charset, so 0 would mean that its name was not recognised. The Latin-1
        // default is off to make sure that the result comes from the named charset.
        EXPECT_NE(decodeHeaderText(text, false, settings), 0) << texts[i];
        EXPECT_EQ(text, fromHex(expected[i])) << texts[i];
    }
}

// One row is a UTF-8 or converted input with its options, and the two outputs of the encoder: the
// text and the charset name it reports.
struct EncodeCase {
    const char *label;
    std::string input; // UTF-8 unless /CHARSET says otherwise
    // Used for the reported name and not for the word: with 1252 the word is still UTF-8 but the
    // name is windows-1252. For 0 or an unknown number the name stays ISO-8859-1.
    int codePage;
    // Changes the bytes as well as the label of the word: Grüße becomes Gr=FC=DFe in ISO-8859-1,
    // one byte a letter, where UTF-8 needs =C3=BC and =C3=9F.
    std::string forcedCharset; // /CHARSET
    // The text is still converted to the forced charset, but its raw bytes are written without any
    // encoded word around them.
    bool groupWise;            // /CHARSET "... GW"
    // Turns the encoder off; neither the text nor the charset name is written.
    bool d306;
    std::string expected;
    // What the caller is told, which can differ from the label inside the word. A pure ASCII text
    // reports ISO-8859-1 even when the code page is 65001.
    std::string charset;
};

// Test names show the row's label.
void PrintTo(const EncodeCase &row, std::ostream *os) { *os << row.label; }

// Neighbouring words that need encoding form one run, and the white space between them is encoded
// with them, since a reader drops blanks between adjacent encoded words. A plain word ends the
// run: in "é \n x é" the blanks and the line end stay outside both words. A plain word that looks
// like an encoded one must be encoded too, or it would be decoded on reading.
const EncodeCase kEncodeCases[] = {
    {"ascii_unchanged", "Re: Hello, world", 65001, "", false, false, "Re: Hello, world", "ISO-8859-1"},
    {"plain_words_stay_beside_the_word", "Re: Grüße x", 65001, "", false, false, "Re: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= x",
     "utf-8"},
    {"each_run_its_own_word", "Café au lait Frères", 65001, "", false, false,
     "=?UTF-8?Q?Caf=C3=A9?= au lait =?UTF-8?Q?Fr=C3=A8res?=", "utf-8"},
    {"adjacent_8bit_words_one_run", "Qualéamúsica été.zip", 65001, "", false, false,
     "=?UTF-8?Q?Qual=C3=A9am=C3=BAsica_=C3=A9t=C3=A9=2Ezip?=", "utf-8"},
    {"white_space_around_kept", " é\tx ", 65001, "", false, false, " =?UTF-8?Q?=C3=A9?=\tx ", "utf-8"},
    {"line_ends_between_runs_encoded_with_them", "é \r\n é", 65001, "", false, false,
     "=?UTF-8?Q?=C3=A9_=0D=0A_=C3=A9?=", "utf-8"},
    {"line_ends_before_a_plain_word_stay_plain", "é \n x é", 65001, "", false, false,
     "=?UTF-8?Q?=C3=A9?= \n x =?UTF-8?Q?=C3=A9?=", "utf-8"},
    {"a_word_like_an_encoded_word_is_encoded", "=?x?Q?y?= é", 65001, "", false, false,
     "=?UTF-8?Q?=3D=3Fx=3FQ=3Fy=3F=3D_=C3=A9?=", "utf-8"},
    {"charset_names_the_given_code_page", "é", 1252, "", false, false, "=?UTF-8?Q?=C3=A9?=", "windows-1252"},
    {"zero_code_page_keeps_latin1", "é", 0, "", false, false, "=?UTF-8?Q?=C3=A9?=", "ISO-8859-1"},
    {"unknown_code_page_keeps_latin1", "é", 12345, "", false, false, "=?UTF-8?Q?=C3=A9?=", "ISO-8859-1"},
    {"underscore_inside_a_word_escaped", "ü_ü", 65001, "", false, false, "=?UTF-8?Q?=C3=BC=5F=C3=BC?=", "utf-8"},
    {"forced_charset_converts_and_names_the_word", "Grüße", 28591, "ISO-8859-1", false, false,
     "=?ISO-8859-1?Q?Gr=FC=DFe?=", "ISO-8859-1"},
    {"forced_groupwise_only_converts", "Grüße", 65001, "ISO-8859-1", true, false,
     "Gr\xFC\xDF"
     "e",
     "ISO-8859-1"},
    {"d306_leaves_everything", "Grüße", 65001, "", false, true, "Grüße", "untouched"},
};

class HeaderEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(HeaderEncoding, WritesWholeQWords) {
    const EncodeCase &c = GetParam();
    HeaderTextOptions settings;
    settings.charset = c.forcedCharset;
    settings.charsetGroupWise = c.groupWise;
    settings.d306 = c.d306;
    std::string text = c.input;
    // A value the encoder never produces, so the d306 row can tell that the name was left alone
    // and the other rows that it was written.
    std::string charset = "untouched";
    encodeHeaderText(text, c.codePage, charset, settings);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(charset, c.charset);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderEncoding, ::testing::ValuesIn(kEncodeCases),
                         [](const auto &info) { return std::string(info.param.label); });

// Each text has to come back byte for byte, including tabs, double blanks and a word that only
// looks encoded. The last one has 90 letters before its first ü, more than one word can hold,
// followed by characters of two, three and four bytes, so the run has to be split.
const std::vector<std::string> kRoundTripTexts = {
    "Re: Grüße aus Köln (Büro) <info@example.com>",
    "a_b: ü_ü? = 100% [x]",
    "tab\there: é",
    "日本語の件名 / テスト",
    "trailing 8-bit é",
    "é leading",
    "FÍSICA EXPERIMENTAL  two  blanks",
    "=?UTF-8?Q?looks_encoded?= but is plain, ü",
    std::string(300, 'x') + " " + std::string(90, 'y') + "ü " + "€𝄞ü" + std::string(40, 'z'),
};

// The encoded words of an encoded text, and the bytes each one holds.
std::vector<std::pair<std::string, std::string>> encodedWordsOf(const std::string &text) {
    // Meant for the encoder's own output, where "=?" can only start a word because a literal one
    // is written as =3D=3F.
    std::vector<std::pair<std::string, std::string>> words;
    std::size_t at = 0;
    while ((at = text.find("=?", at)) != std::string::npos) {
        std::size_t q = text.find("?Q?", at);
        // The search starts behind "?Q?", because a word whose text begins with an escape, as in
        // ?Q?=C3, would otherwise seem to close right there.
        std::size_t end = text.find("?=", q + 3);
        // The word is taken with its opening and closing marks, since the length limit counts them
        // too.
        std::string word = text.substr(at, end + 2 - at), bytes;
        for (std::size_t i = q + 3; i < end; ++i) {
            if (text[i] == '_')
                bytes += ' ';
            else if (text[i] == '=') {
                // The two digits after the sign are one byte: "C3" gives 195. Skipping them here
                // and the sign in the loop header moves on by three characters.
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                bytes += text[i];
        }
        words.emplace_back(word, bytes);
        at = end + 2;
    }
    return words;
}

// Checks the encoded form first and then two independent readers, so an encoder and a decoder that
// share the same mistake do not confirm each other.
TEST(HeaderEncoding, WordsAreShortWholeAndReadBackTheSame) {
    HeaderTextOptions settings;
    std::string request;
    std::vector<std::string> encoded;
    for (const std::string &original : kRoundTripTexts) {
        std::string text = original;
        std::string charset;
        encodeHeaderText(text, 65001, charset, settings);
        // Kept for the messages of the Python comparison at the end; the text itself is decoded in
        // place before that.
        encoded.push_back(text);
        request += toHex(text) + "\n";
        EXPECT_LE(text.size(), kEncodedHeaderLimit);
        // Checked word by word, because a reader that joins the bytes of adjacent words before
        // converting them could hide a split character. A word ending in E2 82, the first two
        // bytes of €, fails here.
        for (const auto &[word, bytes] : encodedWordsOf(text)) {
            EXPECT_LE(word.size(), kEncodedWordLimit) << word;
            EXPECT_TRUE(isWellFormedUtf8(bytes)) << word; // no character cut in two
        }
        // Every encoded word stands apart from the plain text beside it.
        for (std::size_t at = text.find("=?"); at != std::string::npos; at = text.find("=?", at + 2))
            EXPECT_TRUE(at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') << text;
        // Overwrites the encoded text, so it has to follow the checks above and the line added to
        // the request.
        decodeHeaderText(text, false, settings);
        EXPECT_EQ(text, original);
    }
    // Python's header parser (RFC 2047 as strict readers apply it) reads the
    // same texts.
    auto read = qp::test::runPythonLines(
        "import sys, email, email.policy\n"
        "for line in sys.stdin:\n"
        "    t = bytes.fromhex(line.strip()).decode('ascii')\n"
        "    m = email.message_from_string('Subject: ' + t + '\\n\\n', policy=email.policy.default)\n"
        "    print(str(m['subject']).encode().hex())\n",
        request);
    // Fatal for the same reason as in the decoding test: the answers are matched to the texts by
    // index.
    ASSERT_EQ(read.size(), kRoundTripTexts.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(fromHex(read[i]), kRoundTripTexts[i]) << encoded[i];
}

// 1500 times ü is 3000 bytes, or 9000 characters as =XX escapes before any word marks. The text
// has to be longer than the limit when encoded, or the lower bound below cannot hold.
TEST(HeaderEncoding, StopsWithinItsLimitAfterAWholeWord) {
    std::string original;
    for (int i = 0; i < 1500; ++i)
        original += "ü";
    std::string text = original;
    std::string charset;
    encodeHeaderText(text, 65001, charset, HeaderTextOptions{});
    EXPECT_LE(text.size(), kEncodedHeaderLimit);
    // The encoder may stop early only because another word and the blank before it no longer fit,
    // so the unused room stays below one full word and one blank.
    EXPECT_GT(text.size(), kEncodedHeaderLimit - kEncodedWordLimit - 1);
    // The cut falls between words; a word without its closing mark would be malformed for a
    // reader.
    EXPECT_EQ(text.substr(text.size() - 2), "?=");
    decodeHeaderText(text, false, HeaderTextOptions{});
    // The text is decoded by now, so its size is that of the part that survived, which has to be
    // an exact beginning of the original.
    EXPECT_EQ(original.substr(0, text.size()), text);
}

TEST(HeaderExports, UseTheJobSwitches) {
    // The switches belong to the shared job, so they are saved here and put back below. The checks
    // in between are non-fatal; a fatal one would return early and leave d306 on for later tests.
    EngineSwitches saved = currentJob().switches;
    currentJob().switches.d306 = true;
    char text[64];
    // Filled beforehand to show that the export does not touch the caller's charset buffer when
    // d306 is on.
    char charset[32] = "before";
    qp::copyToBuffer(text, "Grüße");
    EXPECT_EQ(com_Encode_iso(text, 65001, charset), 0);
    EXPECT_STREQ(text, "Grüße");
    EXPECT_STREQ(charset, "before");
    // Restored before the decoding half, which therefore runs with the switches the job had at the
    // start.
    currentJob().switches = saved;

    qp::copyToBuffer(text, "=?ISO-8859-1?Q?caf=E9?=");
    // The export returns the code page of the named charset and leaves UTF-8 in the buffer: the
    // single byte E9 comes back as two.
    EXPECT_EQ(com_Decode_iso(text, 0), 28591);
    EXPECT_STREQ(text, "café");
}

} // namespace
} // namespace qp::engine

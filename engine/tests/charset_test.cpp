// The charset table, code-page conversion through it (every row against
// Python's codecs), UTF-16 output, UTF-7 runs and the euro rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "base/text_buffer.h"
#include "engine/services/charset_table.h"
#include "engine/tests/python_oracle.h"
#include "qp/com_encoding.h"

namespace qp::engine {
namespace {

using qp::test::fromHex;
using qp::test::toHex;

// ---- Lookups ----

struct NameLookup {
    // The label has to be a valid test-name suffix, since the suite's name generator passes it to
    // GoogleTest unchanged: letters, digits and underscores, with no two rows alike.
    const char *label;
    const char *name;
    int codePage;
    const char *nameAfter; // what the caller's buffer holds afterwards
};

// Test names show the row's label.
void PrintTo(const NameLookup &row, std::ostream *os) { *os << row.label; }

// The rows probe both sides of the rewrite: cp1250 becomes windows-1250, while cp1249 is not
// recognised and falls back to 28591 with its text untouched. They also keep two fallbacks apart,
// as an empty name gives 20127 but an unknown one gives 28591. A case such as CP1252 shows that
// matching ignores case and that the rewritten name comes out in lower case.
const NameLookup kNameLookups[] = {
    {"cp1252_capitals", "CP1252", 1252, "windows-1252"},
    {"cp850_stays", "cp850", 850, "cp850"},
    {"cp1250_rewritten", "cp1250", 1250, "windows-1250"},
    {"cp1249_too_low", "cp1249", 28591, "cp1249"},
    {"us_ascii_is_latin1", "us-ascii", 28591, "us-ascii"},
    {"empty_is_ascii", "", 20127, ""},
    {"unknown_is_latin1", "x-unknown", 28591, "x-unknown"},
    {"case_ignored", "Shift_JIS", 932, "Shift_JIS"},
    {"first_of_two_rows", "ISO-2022-JP", 50220, "ISO-2022-JP"},
    {"gb2312_shares_gbk", "gb2312", 936, "gb2312"},
    {"hebrew_logical", "iso-8859-8-I", 38598, "iso-8859-8-I"},
    // Labels Python's email package writes for Big5 and GB2312 words.
    {"python_big5", "big5_tw", 950, "big5_tw"},
    {"python_gb2312", "EUCGB2312_CN", 936, "EUCGB2312_CN"},
};

class CharsetNameLookup : public ::testing::TestWithParam<NameLookup> {};

// The name goes into a writable array first, because the lookup may rewrite it in place and the
// table's literals must not be written to.
TEST_P(CharsetNameLookup, GivesCodePageAndRewritesWindowsNames) {
    char buffer[64];
    qp::copyToBuffer(buffer, GetParam().name);
    // A first argument of 0 asks for the direction name to code page. Any code page from the table
    // below asks for the reverse direction and gets 0 back.
    EXPECT_EQ(com_iso_codepage(0, buffer), GetParam().codePage);
    EXPECT_STREQ(buffer, GetParam().nameAfter);
}

INSTANTIATE_TEST_SUITE_P(Names, CharsetNameLookup, ::testing::ValuesIn(kNameLookups),
                         [](const auto &info) { return std::string(info.param.label); });

// In this direction the answer arrives in the buffer and the return value is 0. An unknown number
// such as 12345 gets the Latin-1 name, and 20127 gets an empty one.
TEST(CharsetCodePageLookup, TakesTheFirstRowOrLatin1) {
    const std::map<int, std::string> expected = {
        {50222, "iso-2022-jp"}, {50227, "iso-2022-cn"}, {936, "GBK"},
        {874, "windows-874"},   {28591, "ISO-8859-1"},  {20127, ""},
        {12345, "ISO-8859-1"},  {65001, "utf-8"},
    };
    for (const auto &[codePage, name] : expected) {
        // The buffer starts with other text so that the empty name expected for 20127 proves a
        // write; an array left alone would fail the comparison.
        char buffer[64] = "something else";
        EXPECT_EQ(com_iso_codepage(codePage, buffer), 0);
        EXPECT_EQ(std::string(buffer), name) << codePage;
    }
}

// ---- Every row converts like Python ----

struct RowOracle {
    // This is the name handed to Python's encode and decode, which need not equal the name in the
    // row under test. Two code pages may share one codec, as 28598 and 38598 do.
    const char *codec; // Python's codec
    // The sample is UTF-8 and must be fully encodable in the codec, because Python's encode raises
    // an error on a character it cannot map, and the later output lines would then be missing.
    const char *sample;
};

// A text in each row's character set; the rows are looked up by code page.
const std::map<int, RowOracle> kRowOracles = {
    {50220, {"iso2022_jp", "Japanese: 日本語のテキスト、カタカナ。"}},
    {20932, {"euc_jp", "日本語のテキスト ひらがな"}},
    {51949, {"euc_kr", "한국어 텍스트"}},
    {51936, {"gb2312", "中文简体 汉字"}},
    {50222, {"iso2022_jp", "ひらがな・カタカナ"}},
    {932, {"cp932", "日本語 ① ㈱"}},
    {50225, {"iso2022_kr", "Korean 한국어"}},
    {437, {"cp437", "Grüße ÄÖÜ é ░▒▓ ½"}},
    {850, {"cp850", "Grüße àéî ø Ø ¤"}},
    {949, {"cp949", "한국어 텍스트 똠방각하"}},
    {20866, {"koi8_r", "Привет мир Ёё"}},
    {21866, {"koi8_u", "Привіт Її Єє Ґґ"}},
    {950, {"cp950", "繁體中文"}},
    {65001, {"utf-8", "Grüße 日本語 😀"}},
    {65000, {"utf-7", "Hi Mom -☺-! 日本語 a+b ~"}},
    {28591, {"latin_1", "Grüße àéîõü ÿ"}},
    {28592, {"iso8859_2", "Zażółć gęślą jaźń čďě"}},
    {28593, {"iso8859_3", "Ħħ Ĝĝ Żż ü"}},
    {28594, {"iso8859_4", "Āā Ēē Ķķ Ļļ Ņņ Ūū"}},
    {28595, {"iso8859_5", "Привет мир"}},
    {28596, {"iso8859_6", "مرحبا ، ؟"}},
    {28597, {"iso8859_7", "Αλφάβητο αβγ"}},
    {28598, {"iso8859_8", "שלום עולם"}},
    {38598, {"iso8859_8", "שלום"}},
    {28599, {"iso8859_9", "ğışİŞ Türkçe"}},
    {28603, {"iso8859_13", "ąčęėįšųūž ĄČ"}},
    {28605, {"iso8859_15", "€ Œœ Šš Žž Ÿ"}},
    {936, {"gbk", "中文简体 繁體"}},
    {54936, {"gb18030", "中文 😀 ä"}},
    {874, {"cp874", "สวัสดีชาวโลก €"}},
    {1250, {"cp1250", "Zażółć čřž €"}},
    {1251, {"cp1251", "Привет € Ђђ"}},
    {1252, {"cp1252", "Grüße € Œ ‘quotes’ …"}},
    {1253, {"cp1253", "Αλφάβητο €"}},
    {1254, {"cp1254", "ğışİŞ €"}},
    {1255, {"cp1255", "שלום €"}},
    {1256, {"cp1256", "مرحبا ، €"}},
    {1257, {"cp1257", "ąčęėįšųūž €"}},
    {1258, {"cp1258", "Đđ Ơơ Ưư ₫ €"}},
    {20127, {"ascii", "plain text"}},
};

// Python has no ISO-2022-CN codec: the form RFC 1922 gives (GB 2312
// designated with ESC $ ) A, shifted out and in) stands in for it.
const std::string kIso2022CnText = "中文";
// The four bytes between shift out (0E) and shift in (0F) are the GB 2312 codes with the high bit
// cleared: D6 D0 CE C4 becomes 56 50 4E 44.
const std::string kIso2022CnBytes = "\x1b$)A\x0e\x56\x50\x4e\x44\x0f";

// Runs the in-place conversion on a private copy and returns the text up to the first zero byte,
// so it suits only encodings without embedded zeros. The optional result receives the raw return
// value, which the limit tests check apart from the text.
std::string convert(std::string text, int from, int to, int *result = nullptr) {
    std::string buffer = text;
    // The conversion writes its output over its input, so the buffer needs room to grow: six bytes
    // for each input byte and 16 spare. The zero fill also terminates the input.
    buffer.resize(text.size() * 6 + 16, '\0');
    int n = com_CodepageToWindows(buffer.data(), from, to);
    if (result)
        *result = n;
    return std::string(buffer.c_str());
}

// Checks both directions against an independent codec. Python's encoding of each sample must read
// back as the sample, and our encoding must be readable by Python. Comparing decoded text rather
// than bytes leaves room for encodings that can write one text in several ways.
TEST(CharsetTable, EveryRowConvertsBothWaysLikePython) {
    // Python encodes each row's sample...
    std::string request;
    // Both passes over the table must skip the same rows, since Python's answers are matched to
    // rows purely by their order.
    for (const CharsetRow &row : charsetTable())
        if (row.codePage != 50227)
            request += std::string(kRowOracles.at(row.codePage).codec) + "\t" +
                       toHex(kRowOracles.at(row.codePage).sample) + "\n";
    // Text travels as hex because the samples contain spaces, and split() would otherwise cut them
    // into extra fields.
    auto encoded = qp::test::runPythonLines("import sys\n"
                                            "for line in sys.stdin:\n"
                                            "    codec, text = line.split()\n"
                                            "    print(bytes.fromhex(text).decode().encode(codec).hex())\n",
                                            request);
    // This has to be an assertion that stops the test, because the loop below indexes the answers
    // without a bounds check.
    ASSERT_EQ(encoded.size(), charsetTable().size() - 2); // the two ISO-2022-CN rows are apart

    // ...we read Python's bytes through the row's name, and write the sample
    // back in the row's code page for Python to read.
    std::string ours;
    // Counts Python's answers, not table rows: it stands still on the ISO-2022-CN rows and so
    // falls behind the row number after them.
    std::size_t line = 0;
    for (const CharsetRow &row : charsetTable()) {
        char name[64];
        qp::copyToBuffer(name, row.name);
        int codePage = com_iso_codepage(0, name);
        if (codePage == 50220 && row.codePage == 50222)
            codePage = row.codePage; // the name's first row wins; convert with this row's own
        // The row's own name must lead back to its code page; otherwise the conversions below
        // would test a different row from the one reported.
        ASSERT_EQ(codePage, row.codePage) << row.name;
        if (codePage == 50227) {
            // Reading is checked against the fixed bytes, while writing is checked only by a round
            // trip through our own reader, as there is no Python codec to judge the output.
            EXPECT_EQ(convert(kIso2022CnBytes, codePage, 65001), kIso2022CnText) << row.name;
            EXPECT_EQ(convert(convert(kIso2022CnText, 65001, codePage), codePage, 65001), kIso2022CnText);
            continue;
        }
        const RowOracle &oracle = kRowOracles.at(codePage);
        std::string pythonBytes = fromHex(encoded[line++]);
        EXPECT_EQ(convert(pythonBytes, codePage, 65001), oracle.sample) << row.name << " " << codePage;
        // Our bytes are only collected here and go to Python in one run after the loop, one line
        // for each row in table order.
        ours += std::string(oracle.codec) + "\t" + toHex(convert(oracle.sample, 65001, codePage)) + "\n";
    }
    // This script splits on the tab alone. If a conversion produced nothing, the hex field would
    // be empty; a plain split() would then yield one field and stop the script, whereas this way
    // the row simply compares unequal.
    auto decoded = qp::test::runPythonLines("import sys\n"
                                            "for line in sys.stdin:\n"
                                            "    codec, data = line.split('\\t')\n"
                                            "    print(bytes.fromhex(data.strip()).decode(codec).encode().hex())\n",
                                            ours);
    line = 0;
    for (const CharsetRow &row : charsetTable()) {
        if (row.codePage == 50227)
            continue;
        // Checked for each row because Python may have stopped early on bytes it could not decode,
        // leaving fewer lines than rows.
        ASSERT_LT(line, decoded.size());
        EXPECT_EQ(fromHex(decoded[line++]), kRowOracles.at(row.codePage).sample) << row.name;
    }
}

// The return value has several meanings. A finished conversion gives the output length plus its
// terminator, equal code pages or an over-long text give the plain input length, and a refusal
// gives 0. In each case without a conversion the text must come back unchanged.
TEST(CodepageToWindows, KeepsToItsLimits) {
    int result = 0;
    EXPECT_EQ(convert("Grüße", 65001, 65001, &result), "Grüße");
    EXPECT_EQ(result, 7); // the length in bytes: nothing was done

    // 32,000 bytes is the first length that is left alone; one byte less is still converted, as
    // the next block shows.
    std::string atLimit(32000, '\xE9');
    EXPECT_EQ(convert(atLimit, 28591, 65001, &result), atLimit);
    EXPECT_EQ(result, 32000);

    std::string below(31999, '\xE9');
    std::string doubled = convert(below, 28591, 65001, &result);
    // Each E9 becomes the two bytes C3 A9, so 31,999 letters give 63,998 bytes, and the terminator
    // makes 63,999.
    EXPECT_EQ(result, 63999);
    EXPECT_EQ(doubled.size(), 63998u);

    // Latin-1 letters in UTF-7 take more than 64,000 bytes: refused, unchanged.
    EXPECT_EQ(convert(below, 28591, 65000, &result), below);
    EXPECT_EQ(result, 0);

    EXPECT_EQ(convert("text", 12345, 65001, &result), "text");
    EXPECT_EQ(result, 0);

    // Neither character exists in Latin-1, so each becomes one question mark, not one for each of
    // its three UTF-8 bytes. Two marks and the terminator give 3.
    EXPECT_EQ(convert("日本", 65001, 28591, &result), "??");
    EXPECT_EQ(result, 3);
}

// UTF-8 that is well-formed is taken as it stands; malformed UTF-8 is still
// repaired first, a "?" for each bad byte.
TEST(CodepageToWindows, RepairsMalformedUtf8) {
    // The literal is broken after \xff because a hex escape takes every hex digit that follows,
    // and "caf" begins with three of them. The emoji is valid UTF-8 but has no place in code page
    // 1252, so it also ends as a single question mark.
    EXPECT_EQ(convert("a\xff"
                      "caf\xc3\xa9 \xf0\x9f\x98\x80",
                      65001, 1252),
              "a?caf\xe9 ?");
    EXPECT_EQ(convert("caf\xc3\xa9", 65001, 28591), "caf\xe9");

    char malformed[16] = "a\xff";
    // The count is in 16-bit units with the terminator: "a", the question mark for the bad byte,
    // and the zero unit.
    EXPECT_EQ(com_CodepageToUnicode(malformed, 65001), 3);
    EXPECT_EQ(std::string(malformed, 6), std::string("a\0?\0\0\0", 6));
    char beyondBmp[16] = "\xf0\x9f\x98\x80";
    EXPECT_EQ(com_CodepageToUnicode(beyondBmp, 65001), 3);
    // U+1F600 lies above the 16-bit range and becomes the surrogate pair D83D DE00, stored low
    // byte first as 3D D8 00 DE. With the terminator that makes three units.
    EXPECT_EQ(std::string(beyondBmp, 6), std::string("\x3d\xd8\x00\xde\0\0", 6));
}

// The conversion works in place, so the buffer must hold two bytes for each unit plus two for the
// terminator. Comparisons give an explicit length because the output contains zero bytes at which
// a C string would end.
TEST(CodepageToUnicode, WritesLittleEndianUnitsWithTerminator) {
    char buffer[32] = "A\xE9";
    EXPECT_EQ(com_CodepageToUnicode(buffer, 28591), 3);
    EXPECT_EQ(std::string(buffer, 6), std::string("A\0\xE9\0\0\0", 6));

    char empty[4] = "";
    EXPECT_EQ(com_CodepageToUnicode(empty, 65001), 1);
    EXPECT_EQ(std::string(empty, 2), std::string("\0\0", 2));

    std::string big(32000, 'a');
    // At 32,000 bytes the call declines and returns 1, the same value an empty text gives. The
    // buffer is therefore compared as well, to show that nothing was written.
    EXPECT_EQ(com_CodepageToUnicode(big.data(), 28591), 1);
    EXPECT_EQ(big, std::string(32000, 'a'));

    char unknown[8] = "abc";
    // An unknown code page gives 0, which differs from the 1 for an empty text, and leaves the
    // bytes as they were.
    EXPECT_EQ(com_CodepageToUnicode(unknown, 12345), 0);
    EXPECT_STREQ(unknown, "abc");
}

// ---- UTF-7 runs and the euro rewrite ----

struct Utf7Run {
    const char *label;
    // Only the characters between the shift marks are given, without the leading "&" and closing
    // "-". The alphabet is base64 with "," in place of "/", and there is no padding.
    const char *run;
    const char *utf8;
};

// Test names show the row's label.
void PrintTo(const Utf7Run &row, std::ostream *os) { *os << row.label; }

// Folder names from RFC 3501, section 5.1.3, and a German draft folder.
const Utf7Run kModifiedRuns[] = {
    {"taipei_with_comma", "U,BTFw", "台北"},
    {"japanese", "ZeVnLIqe", "日本語"},
    {"u_umlaut", "APw", "ü"},
    {"empty", "", ""},
};

class ModifiedUtf7 : public ::testing::TestWithParam<Utf7Run> {};

// Decodes in place. For example "APw" holds the bits 000000 001111 110000; the first sixteen form
// 00FC, which is "ü", and the two left over are dropped.
TEST_P(ModifiedUtf7, DecodesTheRunToUtf8) {
    char buffer[1024];
    qp::copyToBuffer(buffer, GetParam().run);
    EXPECT_EQ(decode_modified_ut7(buffer), 0);
    EXPECT_STREQ(buffer, GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Rfc3501, ModifiedUtf7, ::testing::ValuesIn(kModifiedRuns),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ModifiedUtf7, AgreesWithPythonsUtf7) {
    // Python reads "+<run>-" with "/" for ","; our decoder gets the IMAP form.
    const std::string text = "Entwürfe/Gelöschte Elemente/日本語 ☺";
    // The script encodes each non-ASCII character separately, strips the "+" and "-" around the
    // run, and prints the run beside the character's UTF-8 hex. "ü", for instance, gives "APw
    // c3bc".
    auto lines = qp::test::runPythonLines(
        "import sys\n"
        "t = bytes.fromhex(sys.stdin.read().strip()).decode()\n"
        "for ch in t:\n"
        "    if ord(ch) > 127:\n"
        "        e = ch.encode('utf-7').decode()\n"
        "        print(e[1:e.index('-') if '-' in e else len(e)].replace('/', ','), ch.encode().hex())\n",
        toHex(text));
    // Without this check a script that printed nothing would let the loop below pass without
    // testing anything.
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        std::string run = line.substr(0, line.find(' '));
        char buffer[1024];
        qp::copyToBuffer(buffer, run);
        decode_modified_ut7(buffer);
        EXPECT_EQ(std::string(buffer), fromHex(line.substr(line.find(' ') + 1))) << run;
    }
}

// Unlike the modified decoder, this one writes to a separate buffer and drops zero bytes instead
// of converting to UTF-8. "AOQ" decodes to 00 E4 and leaves just E4, so characters below U+0100
// come out as Latin-1.
TEST(Utf7Run, KeepsTheNonZeroBytes) {
    char out[64];
    EXPECT_EQ(com_decode_ut7("AOQ", out), 0); // U+00E4
    EXPECT_EQ(std::string(out), "\xE4");
    com_decode_ut7("AEEAQgBD", out); // "ABC" in UTF-16
    EXPECT_STREQ(out, "ABC");
    com_decode_ut7("", out);
    EXPECT_STREQ(out, "");
}

// Three different bytes, A4, 0F and CF, become the same three-byte sequence 14 20 AC. The rewrite
// is in place and each sign adds two bytes, so the caller's array needs spare room.
TEST(EuroHack, WritesTheLmbcsEuroSign) {
    char text[64] = "\xA4";
    EXPECT_EQ(EuroHack(text), 0);
    EXPECT_EQ(std::string(text), "\x14\x20\xAC");
    // Places the signs inside longer text to show that what follows is moved along and that
    // another high byte, E9, is kept.
    qp::copyToBuffer(text, "5\x0F or 6\xCF, \xE9");
    EuroHack(text);
    EXPECT_EQ(std::string(text), "5\x14\x20\xAC or 6\x14\x20\xAC, \xE9");
}

} // namespace
} // namespace qp::engine

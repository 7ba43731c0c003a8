// Tests of the code-page layer against Python's codecs (codepage_oracle.py):
// every code page of the table reads and writes what Python does, chunking
// never changes a result, and what cannot be converted becomes "?".

#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/support/hex_text.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

using qp::test::fromHex;
using qp::test::toHex;

// What Python says about one codec: a text it can hold and its encoded bytes.
struct OracleCase {
    // Both fields hold raw bytes; the oracle prints them in hexadecimal and oracle() turns them
    // back.
    std::string utf8;
    std::string bytes;
};

// How strictly a row's written bytes are judged. An encoding that allows more than one valid
// spelling of a text cannot be compared byte by byte, so such a row is held to the round trip
// instead.
enum class Check {
    Exact,      // our bytes equal Python's, and we read Python's bytes back
    DecodeOnly, // we read Python's bytes back and round-trip our own
};

// One code page and how it is compared. `leaveOut` lists hexadecimal code points and ranges that
// the oracle is told to leave out, because the two sides treat them differently.
struct CodePageRow {
    int codePage;
    const char *pythonCodec; // nullptr: Python has none, see `reason`
    const char *leaveOut;    // code points left out of the sample ("80,F8F0-F8F3")
    Check check;
    const char *reason; // why the row leaves something out or only decodes
};

// Lets a failure message show the code page number instead of the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const CodePageRow &row) { return os << row.codePage; }

// The oracle's argument for a row: the codec and what it leaves out.
std::string oracleKey(const CodePageRow &row) {
    // For code page 932 this gives "cp932:80,F8F0-F8F3", for 437 just "cp437". The row must have a
    // codec, since a std::string cannot be made from a null pointer; callers check that first.
    std::string key = row.pythonCodec;
    if (*row.leaveOut)
        key += std::string(":") + row.leaveOut;
    return key;
}

// A code page added to the converter needs a row here, or EveryCodePageHasARow fails. Several rows
// may name the same codec, as 50220, 50221 and 50222 do, but a code page should appear once,
// because its number becomes the name of a test.
const CodePageRow kRows[] = {
    {437, "cp437", "", Check::Exact, ""},
    {737, "cp737", "", Check::Exact, ""},
    {775, "cp775", "", Check::Exact, ""},
    {850, "cp850", "", Check::Exact, ""},
    {852, "cp852", "", Check::Exact, ""},
    {855, "cp855", "", Check::Exact, ""},
    {857, "cp857", "", Check::Exact, ""},
    {858, "cp858", "", Check::Exact, ""},
    {860, "cp860", "", Check::Exact, ""},
    {861, "cp861", "", Check::Exact, ""},
    {862, "cp862", "", Check::Exact, ""},
    {863, "cp863", "", Check::Exact, ""},
    {864, "cp864", "", Check::Exact, ""},
    {865, "cp865", "", Check::Exact, ""},
    {866, "cp866", "", Check::Exact, ""},
    {869, "cp869", "", Check::Exact, ""},
    {874, "cp874", "", Check::Exact, ""},
    {932, "cp932", "80,F8F0-F8F3", Check::Exact,
     "Python reads the lone bytes 0x80, 0xA0 and 0xFD..0xFF as U+0080 and U+F8F0..U+F8F3; "
     "glibc leaves them undefined"},
    {936, "gbk", "", Check::Exact, ""},
    {949, "cp949", "", Check::Exact, ""},
    {950, "cp950", "400-4FF,3040-30FF,2460-24FF", Check::Exact,
     "Python writes kana, Cyrillic and circled digits in the ETEN rows 0xC6..0xC8, where code page 950 has only "
     "user-defined characters: they are read as Python reads them, written as \"?\""},
    {1200, "utf-16-le", "", Check::Exact, ""},
    {1201, "utf-16-be", "", Check::Exact, ""},
    {1250, "cp1250", "", Check::Exact, ""},
    {1251, "cp1251", "", Check::Exact, ""},
    {1252, "cp1252", "", Check::Exact, ""},
    {1253, "cp1253", "", Check::Exact, ""},
    {1254, "cp1254", "", Check::Exact, ""},
    {1255, "cp1255", "", Check::Exact, ""},
    {1256, "cp1256", "", Check::Exact, ""},
    {1257, "cp1257", "", Check::Exact, ""},
    {1258, "cp1258", "300-36F", Check::Exact,
     "glibc joins a letter and a following tone mark into the precomposed letter "
     "(the same text in Unicode's eyes); Python keeps the two"},
    {10000, "mac_roman", "2206,F8FF", Check::Exact,
     "glibc reads 0xC6 as U+0394 and 0xF0 as U+E01E; Python as U+2206 and U+F8FF"},
    {10007, "mac_cyrillic", "20AC", Check::Exact, "glibc has the older 0xFF = U+00A4; Python the euro sign"},
    {10029, "mac_latin2", "", Check::Exact, ""},
    {12000, "utf-32-le", "", Check::Exact, ""},
    {12001, "utf-32-be", "", Check::Exact, ""},
    {20127, "ascii", "", Check::Exact, ""},
    {20866, "koi8_r", "", Check::Exact, ""},
    {20932, "euc_jp", "", Check::Exact, ""},
    {21866, "koi8_u", "", Check::Exact, ""},
    {28591, "iso8859_1", "", Check::Exact, ""},
    {28592, "iso8859_2", "", Check::Exact, ""},
    {28593, "iso8859_3", "", Check::Exact, ""},
    {28594, "iso8859_4", "", Check::Exact, ""},
    {28595, "iso8859_5", "", Check::Exact, ""},
    {28596, "iso8859_6", "", Check::Exact, ""},
    {28597, "iso8859_7", "", Check::Exact, ""},
    {28598, "iso8859_8", "", Check::Exact, ""},
    {28599, "iso8859_9", "", Check::Exact, ""},
    {28600, "iso8859_10", "", Check::Exact, ""},
    {28601, "iso8859_11", "", Check::Exact, ""},
    {28603, "iso8859_13", "", Check::Exact, ""},
    {28604, "iso8859_14", "", Check::Exact, ""},
    {28605, "iso8859_15", "", Check::Exact, ""},
    {28606, "iso8859_16", "", Check::Exact, ""},
    {38598, "iso8859_8", "", Check::Exact, ""},
    {50220, "iso2022_jp", "", Check::Exact, ""},
    {50221, "iso2022_jp", "", Check::Exact, ""},
    {50222, "iso2022_jp", "", Check::Exact, ""},
    {50225, "iso2022_kr", "", Check::DecodeOnly,
     "glibc writes the ESC $ ) C header at the start of the text, Python just before the "
     "first Korean character; both are valid"},
    {50227, nullptr, "", Check::DecodeOnly, "Python has no ISO-2022-CN codec"},
    {51932, "euc_jp", "", Check::Exact, ""},
    {51936, "gb2312", "", Check::Exact, ""},
    {51949, "euc_kr", "", Check::Exact, ""},
    {54936, "gb18030", "", Check::Exact, ""},
    {65000, "utf-7", "", Check::DecodeOnly,
     "Python writes the optional direct characters (!\"#$%&*;<=>@[]^_`{|}) as they are, "
     "glibc in base64; both are valid UTF-7"},
    {65001, "utf-8", "", Check::Exact, ""},
};

// Runs the oracle once for every codec of the table.
const std::map<std::string, OracleCase> &oracle() {
    // A static initialised by a lambda: Python is started at the first use, and later calls get
    // the same map.
    static const std::map<std::string, OracleCase> cases = [] {
        std::map<std::string, OracleCase> result;
        std::vector<std::string> argv = {qp::test::python3(),
                                         qp::test::sourceDir() + "/platform/tests/codepage_oracle.py"};
        std::set<std::string> keys;
        // The set keeps a codec that several rows share, such as iso8859_8 for 28598 and 38598,
        // from being passed twice. Rows with the same codec but different omissions would have
        // different keys and stay apart.
        for (const CodePageRow &row : kRows)
            if (row.pythonCodec && keys.insert(oracleKey(row)).second)
                argv.push_back(oracleKey(row));
        qp::test::CommandResult run = qp::test::runCommand(argv);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns the map. After a failed run the keys are missing, and the tests that look them
        // up fail in turn.
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        std::istringstream lines(run.output);
        std::string key, text, bytes;
        // One line per codec: the key, a tab, the text in hexadecimal, a tab, the encoded bytes in
        // hexadecimal. Hexadecimal keeps tabs and line breaks of the sample from being taken for
        // separators.
        while (std::getline(lines, key, '\t') && std::getline(lines, text, '\t') && std::getline(lines, bytes))
            result[key] = OracleCase{fromHex(text), fromHex(bytes)};
        return result;
    }();
    return cases;
}

// For tests that need the sample of one particular code page. Asking for one without a Python
// codec, such as 50227, throws and fails the test that asked.
const OracleCase &oracleFor(int codePage) {
    for (const CodePageRow &row : kRows)
        if (row.codePage == codePage && row.pythonCodec)
            return oracle().at(oracleKey(row));
    throw std::logic_error("no Python row for code page " + std::to_string(codePage));
}

// Compares the table and the converter in both directions: a supported page without a row would go
// untested, and a row for an unsupported page would be a mistake in the table.
TEST(CodePageTable, EveryCodePageHasARow) {
    std::set<int> rows;
    for (const CodePageRow &row : kRows)
        rows.insert(row.codePage);
    for (int codePage : supportedCodePages())
        EXPECT_TRUE(rows.count(codePage)) << codePage << " is not tested";
    for (int codePage : rows)
        EXPECT_TRUE(isCodePageSupported(codePage)) << codePage;
}

// Every text of bytes 0x01 to 0x7F reads and writes as itself exactly where
// isAsciiCompatible says so; each other code page has an ASCII text that
// reads as something else.
TEST(CodePageTable, AsciiCompatibleExactlyWhereAsciiReadsAsItself) {
    // 127 bytes, 0x01 to 0x7F; the zero byte is left out.
    std::string ascii;
    for (int byte = 1; byte < 0x80; ++byte)
        ascii += static_cast<char>(byte);
    // One kanji, U+65E5, in ISO-2022-JP: ESC $ B switches to two-byte characters, "F|" is the
    // character, and ESC ( B switches back to ASCII. All of these are bytes below 0x80, yet they
    // do not read as themselves.
    const std::string iso2022Jp = "\x1b$BF|\x1b(B";
    // For each page that is not ASCII-compatible, a text of ASCII bytes that reads as something
    // else. In 1200 the bytes of "ab", 0x61 and 0x62, form the one character U+6261. In 864 the
    // byte of "%" is the Arabic percent sign. In UTF-7 "+AOk-" is U+00E9, since the base64 digits
    // "AOk" hold the bits of 0x00E9.
    const std::map<int, std::string> readsOtherwise = {{864, "100%"},
                                                       {1200, "ab"},
                                                       {1201, "ab"},
                                                       {12000, "abcd"},
                                                       {12001, "abcd"},
                                                       {50220, iso2022Jp},
                                                       {50221, iso2022Jp},
                                                       {50222, iso2022Jp},
                                                       {50225, "\x1b$)C\x0e\x30\x21\x0f"},
                                                       {50227, "\x1b$)A\x0eVP\x0f"},
                                                       {65000, "+AOk-"}};
    for (int codePage : supportedCodePages()) {
        SCOPED_TRACE(codePage);
        if (isAsciiCompatible(codePage)) {
            EXPECT_EQ(toHex(*convertToUtf8(codePage, ascii)), toHex(ascii));
            EXPECT_EQ(toHex(*convertFromUtf8(codePage, ascii)), toHex(ascii));
        } else {
            // A new page that is not ASCII-compatible needs an example in the map above; this
            // stops the test before at() would throw.
            ASSERT_EQ(readsOtherwise.count(codePage), 1u) << "no text shows why it is not ASCII-compatible";
            const std::string &text = readsOtherwise.at(codePage);
            EXPECT_NE(toHex(*convertToUtf8(codePage, text)), toHex(text));
        }
    }
    // A number the converter does not know is not ASCII-compatible either.
    EXPECT_FALSE(isAsciiCompatible(12345));
}

// Runs once for each row that has a Python codec; rowsWithPython() supplies the parameters.
class CodePageAgainstPython : public ::testing::TestWithParam<CodePageRow> {};

TEST_P(CodePageAgainstPython, ReadsAndWritesLikePython) {
    const CodePageRow &row = GetParam();
    ASSERT_TRUE(row.pythonCodec);
    // Looks the key up with find() so that a codec the oracle gave no line for is reported by
    // name.
    auto found = oracle().find(oracleKey(row));
    ASSERT_NE(found, oracle().end()) << "no oracle output for " << oracleKey(row);
    const OracleCase &expected = found->second;
    // The sample must reach past ASCII, or the row proves little.
    ASSERT_GT(expected.utf8.size(), 200u);
    bool beyondAscii = std::any_of(expected.utf8.begin(), expected.utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Checked both ways: the ASCII page must have a pure ASCII sample, and the other pages must
    // not.
    EXPECT_EQ(beyondAscii, row.codePage != kCodePageUsAscii);

    // Reading is compared with Python's text for both kinds of row; the difference between Exact
    // and DecodeOnly concerns writing alone.
    auto decoded = convertToUtf8(row.codePage, expected.bytes);
    ASSERT_TRUE(decoded) << decoded.message();
    EXPECT_EQ(toHex(*decoded), toHex(expected.utf8)) << "reading Python's bytes";

    auto encoded = convertFromUtf8(row.codePage, expected.utf8);
    ASSERT_TRUE(encoded) << encoded.message();
    if (row.check == Check::Exact) {
        EXPECT_EQ(toHex(*encoded), toHex(expected.bytes)) << "writing the text";
    }
    // Holds for DecodeOnly rows too: whatever valid form was written, it must read back as the
    // same text. Characters that would be written as "?" fail here, which is why `leaveOut` keeps
    // them out of the sample.
    auto back = convertToUtf8(row.codePage, *encoded);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(*back, expected.utf8) << "reading our own bytes";
}

// Drops rows without a codec. They could not build an oracle key and are covered by a test of
// their own.
std::vector<CodePageRow> rowsWithPython() {
    std::vector<CodePageRow> rows;
    for (const CodePageRow &row : kRows)
        if (row.pythonCodec)
            rows.push_back(row);
    return rows;
}

// The test is named after the code page, so a failure reads like ".../932". GoogleTest needs these
// names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Table, CodePageAgainstPython, ::testing::ValuesIn(rowsWithPython()),
                         [](const auto &info) { return std::to_string(info.param.codePage); });

// Python cannot check ISO-2022-CN; the bytes of two well-known characters
// (GB 2312 0xD6D0 and 0xCEC4 in 7-bit form after SO) can.
TEST(CodePageWithoutPython, IsoCnReadsAndRoundTrips) {
    // The two characters are U+4E2D and U+6587. Their GB 2312 bytes D6 D0 and CE C4 without the
    // high bit are 56 50 and 4E 44, the letters "VPND" in the input below. ESC $ ) A names the
    // character set, 0x0E switches to it and 0x0F switches back.
    const std::string text = "ISO-2022-CN: \xe4\xb8\xad\xe6\x96\x87 ok\n";
    auto decoded = convertToUtf8(50227, "ISO-2022-CN: \x1b$)A\x0eVPND\x0f ok\n");
    ASSERT_TRUE(decoded) << decoded.message();
    EXPECT_EQ(*decoded, text);
    // The written bytes are not compared with a fixed sequence, only read back, so the place where
    // the escape sequence is written is left open.
    auto encoded = convertFromUtf8(50227, text);
    ASSERT_TRUE(encoded) << encoded.message();
    auto back = convertToUtf8(50227, *encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
}

// Feeds `input` in chunks of `size` bytes.
std::string convertInChunks(int from, int to, std::string_view input, std::size_t size) {
    // Uses one converter for the whole input, so whatever it holds back at the end of a chunk must
    // carry over to the next. `size` must be above 0, or the loop would not move on.
    auto converter = CodePageConverter::create(from, to);
    EXPECT_TRUE(converter) << converter.message();
    std::string out;
    // substr() shortens the last piece by itself: 5 bytes in chunks of 2 go in as 2, 2 and 1.
    // feed() appends to `out`, and finish() adds what is still pending, such as the "?" for a cut
    // character or the switch back to ASCII.
    for (std::size_t at = 0; at < input.size(); at += size)
        (*converter)->feed(input.substr(at, size), out);
    (*converter)->finish(out);
    return out;
}

// Chunk boundaries fall inside multibyte characters, escape sequences, UTF-7
// runs and letter + tone mark pairs; every chunk size must give the
// whole-text result, both ways.
TEST(CodePageConverter, ChunkSizeNeverChangesTheResult) {
    // `bytes` is the input for reading and `utf8` the input for writing. They need not match: the
    // damaged samples below have bytes that do not stand for their text.
    struct Input {
        int codePage;
        std::string bytes;
        std::string utf8;
    };
    std::vector<Input> inputs;
    // Pages that have state or multibyte characters to lose at a chunk boundary: escape sequences
    // in 50220 and 50225, base64 runs in 65000, characters of several bytes in the others.
    for (int codePage : {50220, 65000, 65001, 932, 54936, 1200, 50225}) {
        const OracleCase &sample = oracleFor(codePage);
        // A broken character in the middle and a cut one at the end, too.
        inputs.push_back(
            {codePage, sample.bytes + "\xff" + sample.bytes.substr(0, sample.bytes.size() - 1), sample.utf8});
    }
    // 0xEA is the letter U+00EA and 0xF2 the dot below it, which join into U+1EC7. At a boundary
    // between the two, the converter must hold the letter back until it has seen the next byte.
    inputs.push_back({1258, "Vi\xea\xf2t Nam", "Vi\xe1\xbb\x87t Nam"});
    // Switches from halfwidth katakana (ESC ( I) to kanji (ESC $ B) and back to ASCII, so small
    // chunks cut the escape sequences at each of their bytes.
    inputs.push_back({50221, "\x1b(I\x31\x1b$BF|\x1b(B", "\xef\xbd\xb1\xe6\x97\xa5"});

    for (const Input &input : inputs) {
        SCOPED_TRACE(input.codePage);
        // The conversion in one piece is the reference, so this test does not judge whether a
        // result is right, only whether chunking changes it.
        auto whole = convertToUtf8(input.codePage, input.bytes);
        auto wholeBack = convertFromUtf8(input.codePage, input.utf8);
        ASSERT_TRUE(whole && wholeBack);
        // Size 1 puts a boundary after each byte; larger sizes move the boundaries to other places
        // in the text. ASSERT stops at the first size that differs, instead of repeating a long
        // text in the output.
        for (std::size_t size = 1; size <= 40; ++size) {
            ASSERT_EQ(convertInChunks(input.codePage, kCodePageUtf8, input.bytes, size), *whole) << size;
            ASSERT_EQ(convertInChunks(kCodePageUtf8, input.codePage, input.utf8, size), *wholeBack) << size;
        }
    }
}

// finish() must bring the converter back to its starting state. If it stayed in kanji mode, the
// second text would lack its opening ESC $ B and differ from the first.
TEST(CodePageConverter, CanBeUsedForASecondText) {
    auto converter = CodePageConverter::create(kCodePageUtf8, 50220);
    ASSERT_TRUE(converter);
    std::string first, second;
    (*converter)->feed("\xe6\x97\xa5", first);
    (*converter)->finish(first);
    (*converter)->feed("\xe6\x97\xa5", second);
    (*converter)->finish(second);
    EXPECT_EQ(first, "\x1b$BF|\x1b(B");
    EXPECT_EQ(second, first);
}

// One conversion with its exact result. `name` becomes part of the test's name, so it must consist
// of letters and digits.
struct ConversionCase {
    const char *name;
    int from;
    int to;
    std::string input;
    std::string expected;
};

std::ostream &operator<<(std::ostream &os, const ConversionCase &c) { return os << c.name; }

class CodePageConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(CodePageConversion, GivesExpectedText) {
    const ConversionCase &c = GetParam();
    auto out = convertCodePage(c.from, c.to, c.input);
    ASSERT_TRUE(out) << out.message();
    // Compared in hexadecimal, so control characters and broken bytes can be read in a failure
    // message.
    EXPECT_EQ(toHex(*out), toHex(c.expected));
}

using namespace std::string_literals;

// Some literals are split because a hexadecimal escape takes in each hexadecimal digit that
// follows: "\x80b" would be one escape, not a byte and the letter b. Literals with zero bytes need
// the "s" suffix, since a plain one would end at the first zero: "a\0?\0"s keeps its four bytes,
// which are "a?" in UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageConversion,
    ::testing::Values(
        // Characters the target cannot hold.
        ConversionCase{"EuroAndKanjiToLatin1", 65001, 28591, "\xe2\x82\xac and \xe6\x97\xa5\xe6\x9c\xac", "? and ??"},
        ConversionCase{"EmojiTo1252", 65001, 1252,
                       "Gr\xc3\xbc\xc3\x9f"
                       "e \xf0\x9f\x98\x80!",
                       "Gr\xfc\xdf"
                       "e ?!"},
        ConversionCase{"AccentToAscii", 65001, 20127, "na\xc3\xafve", "na?ve"},
        // No look-alikes: a Greek letter is not written as a Latin one.
        ConversionCase{"GreekTo1252", 65001, 1252, "\xce\xb1\xce\xb2", "??"},
        // The "?" between two kanji is written in ASCII mode.
        ConversionCase{"EuroInsideIso2022Jp", 65001, 50220, "\xe6\x97\xa5\xe2\x82\xac\xe6\x9c\xac",
                       "\x1b$BF|\x1b(B?\x1b$BK\\\x1b(B"},
        // Bytes that are not valid in the source; conversion goes on.
        ConversionCase{"BadUtf8", 65001, 65001,
                       "a\xff\xfe"
                       "b\xe3\x81",
                       "a??b?"},
        ConversionCase{"BadUtf8ToUtf16", 65001, 1200, "a\xff", "a\0?\0"s},
        ConversionCase{"EightBitInAscii", 20127, 65001,
                       "a\x80"
                       "b",
                       "a?b"},
        ConversionCase{"UndefinedIn1252", 1252, 65001,
                       "a\x81"
                       "b",
                       "a?b"},
        // UTF-16 and UTF-32 skip one code unit, not one byte.
        ConversionCase{"LoneHighSurrogate", 1200, 65001,
                       "\x00\xd8"
                       "A\x00"s,
                       "?A"},
        ConversionCase{"LoneLowSurrogate", 1201, 65001,
                       "\xdc\x00\x00"
                       "A"s,
                       "?A"},
        ConversionCase{"HighSurrogateAtEnd", 1200, 65001, "A\x00\x3d\xd8"s, "A?"},
        ConversionCase{"OddByteAtEnd", 1200, 65001, "A\x00\x42"s, "A?"},
        ConversionCase{"BeyondUnicode", 12000, 65001,
                       "\x00\x00\x11\x00"
                       "B\x00\x00\x00"s,
                       "?B"},
        ConversionCase{"CutShiftJis", 932, 65001, "\x82\xa0\x82", "\xe3\x81\x82?"},
        // A whole character the target cannot hold is one "?", however many
        // bytes it takes in the source; a broken one is one "?" a byte.
        ConversionCase{"KanjiToLatin1", 932, 28591,
                       "a\x93\xfa"
                       "b\x82\xa0",
                       "a?b?"},
        ConversionCase{"FourByteGb18030To1252", 54936, 1252,
                       "x\x90\x30\x81\x30"
                       "y\x90\x30\x81\x30",
                       "x?y?"},
        ConversionCase{"BrokenEucKrThenHangul", 51949, 65001, "\xb0\xa1\xff\xb0\xa1", "\xea\xb0\x80?\xea\xb0\x80"},
        ConversionCase{"Latin1ToIso2022Jp", 28591, 50220, "caf\xe9", "caf?"},
        // Escapes that 50221/50222 writers and some mailers send are read.
        ConversionCase{"HalfwidthKatakanaEscape", 50220, 65001, "\x1b(I\x31\x1b(B", "\xef\xbd\xb1"},
        // glibc joins a letter and its tone mark into the precomposed letter.
        ConversionCase{"VietnameseToneMark", 1258, 65001, "Vi\xea\xf2t", "Vi\xe1\xbb\x87t"}),
    [](const auto &info) { return std::string(info.param.name); });

// Names as Python's big5 codec writes them, with characters of the ETEN
// extension rows beside plain Big5: code page 950 reads them back, in any
// chunks, and hands them on to a target that keeps a shift state.
TEST(CodePageBig5, ReadsTheEtenRowsPythonWrites) {
    const std::vector<std::string> names = {
        "\u043e\u0442\u0447\u0451\u0442.jpg",                                 // Cyrillic
        "\u0414\u043e\u0433\u043e\u0432\u043e\u0440 \u5831\u544a\u66f8.docx", // Cyrillic and Big5 hanzi
        "\u30ab\u30bf\u30ed\u30b0 \u2460-\u2469 \u2474.pdf",                  // katakana, circled digits
        "\u3042\u3044\u3046 \u30fe.txt",                                      // hiragana
        "\u5831\u544a\u66f8.txt",                                             // plain Big5
    };
    // One name per line in hexadecimal, so the pipe to Python carries plain ASCII and no locale
    // setting can alter the names.
    std::string request;
    for (const std::string &name : names)
        request += toHex(name) + "\n";
    // For each name Python prints two fields: its big5 bytes and its ISO-2022-JP bytes, the latter
    // with "?" for what that encoding lacks.
    auto run = qp::test::runCommand({qp::test::python3(), "-c",
                                     "import sys\n"
                                     "for line in sys.stdin:\n"
                                     "    t = bytes.fromhex(line.strip()).decode('utf-8')\n"
                                     "    print(t.encode('big5').hex(), t.encode('iso2022_jp', 'replace').hex())\n"},
                                    request);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> lines;
    std::istringstream output(run.output);
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    // A missing line would pair the names with the wrong output, so the loop below starts only
    // when the counts agree.
    ASSERT_EQ(lines.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        std::istringstream fields(lines[i]);
        std::string big5Hex, jisHex;
        fields >> big5Hex >> jisHex;
        std::string big5 = fromHex(big5Hex);
        auto utf8 = convertToUtf8(950, big5);
        ASSERT_TRUE(utf8) << utf8.message();
        EXPECT_EQ(*utf8, names[i]);
        // The names mix one-byte and two-byte characters, so these small sizes cut between a lead
        // byte and its second byte.
        for (std::size_t size = 1; size <= 5; ++size)
            EXPECT_EQ(convertInChunks(950, kCodePageUtf8, big5, size), names[i]) << size;
        // Converts straight from 950 to 50220. Characters from the extension rows must switch the
        // target into kanji mode and back like other characters do, and those ISO-2022-JP cannot
        // hold, such as the circled digits, must come out as "?" in ASCII mode.
        auto jis = convertCodePage(950, 50220, big5);
        ASSERT_TRUE(jis) << jis.message();
        EXPECT_EQ(toHex(*jis), toHex(fromHex(jisHex)));
    }
    // A lead byte of the rows with a byte that cannot follow it, and a lone
    // one at the end, are still "?" each.
    EXPECT_EQ(*convertToUtf8(950, "\xc7"
                                  "0\xc7\xd7\xc7"),
              "?0\u043e?");
}

// The committed table is what the generator makes of Python's big5 codec.
TEST(CodePageBig5, GeneratedEtenTableIsUpToDate) {
    // Without --output the generator prints the table, which is compared with the file byte for
    // byte. After a change to the generator the file has to be written again, with the command in
    // the message below.
    auto run = qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/platform/data/gen-big5-eten-rows"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, qp::test::readFile(qp::test::sourceDir() + "/platform/data/big5_eten_rows.inc"))
        << "run platform/data/gen-big5-eten-rows --output platform/data/big5_eten_rows.inc";
}

// An unknown number has to come back as an error that names it, both from the one-call function
// and from create().
TEST(CodePageErrors, UnknownCodePageFailsWithItsNumber) {
    EXPECT_EQ(iconvNameForCodePage(12345), nullptr);
    EXPECT_FALSE(isCodePageSupported(52936));

    auto toUtf8 = convertToUtf8(12345, "abc");
    ASSERT_FALSE(toUtf8);
    EXPECT_EQ(toUtf8.message(), "code page 12345 is not supported");

    // Here the source is known and the target is not; the message must name the one that failed.
    auto converter = CodePageConverter::create(kCodePageUtf8, 0);
    ASSERT_FALSE(converter);
    EXPECT_EQ(converter.message(), "code page 0 is not supported");
}

// What isValidUtf8 accepts comes back unchanged from iconv's UTF-8 to UTF-8,
// so a well-formed text need not be converted; what it refuses is repaired.
TEST(Utf8Validity, WellFormedTextsAreTheOnesIconvGivesBackUnchanged) {
    // The texts sit on the edges of the valid ranges: U+0080 and U+07FF for two bytes, U+0800,
    // U+D7FF and U+E000 around the surrogates for three, U+10000 and U+10FFFF for four. U+FFFE and
    // U+FFFF are well-formed too, although they are not characters.
    const std::string wellFormed[] = {"",
                                      "plain ASCII",
                                      "\xc2\x80\xdf\xbf",
                                      "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80",
                                      "\xef\xbf\xbd\xef\xbf\xbe\xef\xbf\xbf",
                                      "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"};
    for (const std::string &text : wellFormed) {
        EXPECT_TRUE(isValidUtf8(text)) << toHex(text);
        EXPECT_EQ(toHex(*convertCodePage(kCodePageUtf8, kCodePageUtf8, text)), toHex(text));
    }
    // In turn: a lone continuation byte, a cut character, "/" written too long in two and in three
    // bytes, the surrogate U+D800, a value above U+10FFFF, a five-byte form, and a byte that UTF-8
    // does not use.
    const std::string malformed[] = {
        "\x80",  "a\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
        "ok\xff"};
    for (const std::string &text : malformed)
        EXPECT_FALSE(isValidUtf8(text)) << toHex(text);
}

// Serves both directions: Utf8ToUtf16 reads `utf8` and expects `utf16`, Utf16ToUtf8 the reverse.
// Where U+FFFD stands for broken input, the case holds in one direction only.
struct Utf16Case {
    const char *name;
    std::string utf8;
    std::u16string utf16;
};

std::ostream &operator<<(std::ostream &os, const Utf16Case &c) { return os << c.name; }

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf16Case> {};

// A cut character counts as one error, so E2 82 before "a" gives a single U+FFFD and the letter
// stays. Bytes that cannot begin or continue a valid character count one by one: ED A0 80 gives
// three, since A0 may not follow ED.
TEST_P(Utf8ToUtf16, ReplacesWhatIsInvalid) { EXPECT_EQ(utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

// Invalid input follows Unicode's "maximal subpart" practice, which is also
// what Python's decode(errors="replace") does.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    ::testing::Values(Utf16Case{"Mixed", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"a\u00e9\u20ac\U0001F600"},
                      Utf16Case{"StrayBytes",
                                "a\xff"
                                "b\x80",
                                u"a\ufffdb\ufffd"},
                      Utf16Case{"CutCharacterThenAscii",
                                "\xe2\x82"
                                "a",
                                u"\ufffda"},
                      Utf16Case{"CutAtEnd", "a\xf0\x9f\x98", u"a\ufffd"},
                      Utf16Case{"Overlong", "\xc0\xaf\xe0\x80\xaf", u"\ufffd\ufffd\ufffd\ufffd\ufffd"},
                      Utf16Case{"EncodedSurrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
                      Utf16Case{"BeyondUnicode", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"}),
    [](const auto &info) { return std::string(info.param.name); });

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

// A high surrogate counts only with a low one right after it: D83D DE00 is U+1F600, or F0 9F 98
// 80. Alone, either kind becomes U+FFFD (EF BF BD), and the unit after a lone high one is still
// converted, so the "b" in HighThenLetter stays.
TEST_P(Utf16ToUtf8, ReplacesLoneSurrogates) { EXPECT_EQ(utf16ToUtf8(GetParam().utf16), GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf16ToUtf8,
                         ::testing::Values(Utf16Case{"Pair",
                                                     "a\xf0\x9f\x98\x80"
                                                     "b",
                                                     u"a\U0001F600b"},
                                           Utf16Case{"HighThenLetter",
                                                     "\xef\xbf\xbd"
                                                     "b",
                                                     std::u16string{0xD83D, u'b'}},
                                           Utf16Case{"HighAtEnd", "a\xef\xbf\xbd", std::u16string{u'a', 0xD83D}},
                                           Utf16Case{"LowAlone", "\xef\xbf\xbd\xef\xbf\xbd",
                                                     std::u16string{0xDE00, 0xDE00}},
                                           Utf16Case{"Bmp", "\xc3\xa9\xe2\x82\xac\xef\xbf\xbf", u"\u00e9\u20ac\uffff"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Python's UTF-8 decoder is the reference for the replacement rule.
TEST(Utf8ToUtf16AgainstPython, SameReplacementsAsPython) {
    // Mixes broken sequences with ASCII right after them and with valid neighbours. For example C3
    // 28 must give U+FFFD and "(", F0 90 28 one U+FFFD and "(", while EF BF BE and F4 8F BF BF are
    // valid and stay. The text ends in a cut E0 A0 before "y".
    const std::string input = "x\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc\xf8\xa1\xa1\xa1\xa1"
                              "\xf0\x90\x28\xbc\xed\xbf\xbf\xef\xbf\xbe\xf4\x8f\xbf\xbf\xe0\xa0y";
    auto run = qp::test::runCommand({qp::test::python3(), "-c",
                                     "import sys; b = bytes.fromhex(sys.stdin.read());"
                                     "print(b.decode('utf-8', 'replace').encode('utf-8').hex())"},
                                    toHex(input));
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // Cuts off the line break that print() adds, which is not part of the hexadecimal text.
    std::string expected = fromHex(run.output.substr(0, run.output.find('\n')));
    // The replacements are made on the way to UTF-16. Going back to UTF-8 leaves them as they are
    // and gives a form that can be compared with Python's output.
    EXPECT_EQ(toHex(utf16ToUtf8(utf8ToUtf16(input))), toHex(expected));
}

} // namespace
} // namespace qp::platform

// Base64 and uudecoding: RFC 4648 vectors, Python's base64 and binascii as
// oracles, streaming round trips of random data in chunks of every size,
// and the part-file routines with their result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "engine/services/base64.h"
#include "engine/services/uudecode.h"
#include "engine/tests/python_oracle.h"
#include "qp/com_encoding.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

using qp::test::fromHex;
using qp::test::readFile;
using qp::test::TempDir;
using qp::test::toHex;
using qp::test::writeFile;

// The seed is fixed and the standard specifies the output of mt19937, so a given size and seed
// yield the same bytes on each run and a failure can be reproduced. The low 8 bits of one
// generator value make one byte, so zero and 8-bit bytes occur too.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// ---- Base64 texts ----

struct Base64Vector {
    // Both members are C strings whose length is taken up to the first zero byte, so a row with a
    // zero byte inside would be cut short.
    const char *plain;
    const char *encoded;
};

// RFC 4648, section 10.
const Base64Vector kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// Each vector is encoded and its encoded form decoded again. The buffers hold 32 characters, and
// the longest row needs 8 plus the terminator; a longer row needs larger buffers. The empty row
// expects the encoder to report 1 and the decoder to count 0 bytes.
TEST(Base64, Rfc4648VectorsBothWays) {
    for (const Base64Vector &v : kRfc4648) {
        char out[32];
        EXPECT_EQ(com_Base64Encode(reinterpret_cast<const unsigned char *>(v.plain),
                                   static_cast<int>(std::string(v.plain).size()), out, 0),
                  1);
        EXPECT_STREQ(out, v.encoded);
        char text[32];
        // Decoding happens in place: the encoded text is overwritten by the plain bytes and a
        // terminator, so it has to be a writable copy.
        qp::copyToBuffer(text, v.encoded);
        EXPECT_EQ(com_Decode_MimeLine(text), static_cast<int>(std::string(v.plain).size()));
        EXPECT_STREQ(text, v.plain);
    }
}

// The return value is the number of bytes the four characters stand for, 3 less one per "=":
// "Zm8=" gives 2 and "Zg==" gives 1. Bytes of the output beyond that count are not checked.
TEST(Base64, GroupCountsItsPadding) {
    unsigned char out[3];
    EXPECT_EQ(com_decode_base64("Zm9v", out), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "foo");
    EXPECT_EQ(com_decode_base64("Zm8=", out), 2);
    EXPECT_EQ(com_decode_base64("Zg==", out), 1);
    EXPECT_EQ(out[0], 'f');
}

// The bits of FB FF split into 62, 63 and 60, the last filled up with two zero bits. These two
// bytes therefore reach both characters in which the alphabets differ: "+/8=" becomes "-_8=", and
// the "=" stays.
TEST(Base64, UrlSafeOutputKeepsThePadding) {
    const unsigned char bytes[] = {0xFB, 0xFF};
    char out[8];
    com_Base64Encode(bytes, 2, out, 0);
    EXPECT_STREQ(out, "+/8=");
    com_Base64Encode(bytes, 2, out, 1);
    EXPECT_STREQ(out, "-_8=");
}

TEST(Base64, TextDecodingSkipsLineBreaksAndDropsAShortLastGroup) {
    char text[64];
    qp::copyToBuffer(text, "Zm9v\r\nYm Fy\n");
    EXPECT_EQ(com_Decode_MimeLine(text), 6);
    EXPECT_STREQ(text, "foobar");
    // Six characters are one group of four and two left over. This routine discards the two, while
    // Base64Decoder::finish turns the same ending into a further byte, "b".
    qp::copyToBuffer(text, "Zm9vYg");
    EXPECT_EQ(com_Decode_MimeLine(text), 3);
    EXPECT_STREQ(text, "foo");
    // AAEC decodes to 00 01 02. The returned count is what gives the length here, because a string
    // comparison would stop at the first byte.
    qp::copyToBuffer(text, "AAEC"); // zero bytes are data
    EXPECT_EQ(com_Decode_MimeLine(text), 3);
    EXPECT_EQ(std::string(text, 3), std::string("\0\1\2", 3));
}

// The data travels to Python as hex because it is arbitrary binary. 1000 bytes leave one byte
// after 333 groups, so the comparison also covers an ending with two "=".
TEST(Base64, EncodesLikePython) {
    const std::string data = randomBytes(1000, 1);
    auto lines = qp::test::runPythonLines("import sys, base64\n"
                                          "d = bytes.fromhex(sys.stdin.read().strip())\n"
                                          "print(base64.b64encode(d).decode())\n"
                                          "print(base64.urlsafe_b64encode(d).decode())\n",
                                          toHex(data));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(encodeBase64(data), lines[0]);
    EXPECT_EQ(encodeBase64(data, true), lines[1]);
}

// Every encoder and its decoder, fed in chunks of every size from one byte
// up to the whole text.
TEST(Base64, StreamsRoundTripInChunksOfEverySize) {
    const std::string data = randomBytes(500, 2);
    for (std::size_t lineLength : {std::size_t{0}, std::size_t{72}}) {
        for (bool urlSafe : {false, true}) {
            // The text made by one single feed is the reference that the chunked runs must equal.
            // 500 bytes leave two after 166 groups, so the last group comes out only through
            // finish().
            std::string whole;
            Base64Encoder reference(lineLength, urlSafe);
            reference.feed(data, whole);
            reference.finish(whole);
            // Chunk sizes that are not multiples of 3 make the encoder carry one or two bytes from
            // one feed to the next. The last size exceeds the data, so a single feed takes it
            // whole; substr shortens the final chunk by itself.
            for (std::size_t chunk = 1; chunk <= data.size() + 1; ++chunk) {
                Base64Encoder encoder(lineLength, urlSafe);
                std::string encoded;
                for (std::size_t at = 0; at < data.size(); at += chunk)
                    encoder.feed(std::string_view(data).substr(at, chunk), encoded);
                encoder.finish(encoded);
                ASSERT_EQ(encoded, whole) << "line " << lineLength << " chunk " << chunk;

                // The decoder skips "-" and "_" as characters outside its alphabet, so without
                // this translation six bits would vanish at each of them and shift all that
                // follows.
                if (urlSafe) // only ever written; read back through the plain alphabet
                    for (char &c : encoded)
                        c = c == '-' ? '+' : c == '_' ? '/' : c;
                Base64Decoder decoder;
                std::string decoded;
                for (std::size_t at = 0; at < encoded.size(); at += chunk)
                    decoder.feed(std::string_view(encoded).substr(at, chunk), decoded);
                decoder.finish(decoded);
                ASSERT_EQ(decoded, data) << "line " << lineLength << " chunk " << chunk;
            }
        }
    }
}

// Leftover characters carry 6 bits each and yield whole bytes: two give 12 bits and one byte,
// three give 18 bits and two bytes, one gives none. In the last row the padded group "Zm8=" does
// not end the text; decoding goes on with a fresh group after it.
TEST(Base64, DecoderWritesTheWholeBytesOfAnUnpaddedEnd) {
    for (const auto &[text, plain] : std::vector<std::pair<std::string, std::string>>{
             {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"}, {"Zm9vY", "foo"}, {"Zm8=Zm8", "fofo"}}) {
        Base64Decoder decoder;
        std::string out;
        decoder.feed(text, out);
        decoder.finish(out);
        EXPECT_EQ(out, plain) << text;
    }
}

// The decoding rules spelled out one character at a time: characters
// outside the alphabet are skipped, every four others ("=" among them) give
// their bits, "=" none, and 3 bytes less one for each "=" (none for four);
// a last group of one to three characters gives its whole bytes when
// `finish` is set.
std::string decodeByTheRules(std::string_view text, bool finish) {
    // The position of a character in this string is its six-bit value.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, group;
    // Builds a 24-bit value from the group, with zero bits for "=" and for places a short group
    // lacks, then writes its leading bytes and empties the group. For "Zg==" the value is 660000
    // in hex, and one byte gives "f".
    auto emit = [&](std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::size_t bits = i < group.size() ? alphabet.find(group[i]) : std::string::npos;
            value = (value << 6) | (bits == std::string::npos ? 0u : static_cast<std::uint32_t>(bits));
        }
        // The shifts are 16, 8 and 0, so at most three bytes may be asked for.
        for (std::size_t i = 0; i < bytes; ++i)
            out += static_cast<char>(value >> (16 - 8 * i));
        group.clear();
    };
    for (char c : text) {
        if (c != '=' && alphabet.find(c) == std::string::npos)
            continue;
        group += c;
        // "Zg==" gives 3 - 2 = 1 byte. Four "=" are capped at 3, because the subtraction is
        // unsigned and 3 - 4 would wrap to a huge count.
        if (group.size() == 4)
            emit(3 - std::min<std::size_t>(3, static_cast<std::size_t>(std::count(group.begin(), group.end(), '='))));
    }
    // The "=" are taken off before bits are counted: a remainder of "Zg=" has two real characters,
    // 12 bits, and so one byte.
    if (finish && !group.empty())
        emit((group.size() - static_cast<std::size_t>(std::count(group.begin(), group.end(), '='))) * 6 / 8);
    return out;
}

// Text with line breaks, blanks, "=" in and out of place, URL-safe and 8-bit
// characters, fed in chunks of every size: the table decoder follows the
// rules wherever a chunk ends.
TEST(Base64, DecoderFollowsTheRulesOnMessyTextInChunksOfEverySize) {
    // The pieces differ in length, so groups, padding and skipped characters fall at shifting
    // positions relative to each other and to the chunk borders.
    const std::string pieces[] = {"Zm9v", "YmFy",     "QQ==", "=", "\r\n", " ",    "\t", "-",
                                  "_",    "\xc3\xa9", "QUJD", "x", "==",   "\xff", "Zg", "YWJj"};
    std::mt19937 generator(7);
    std::string text;
    while (text.size() < 300)
        text += pieces[generator() % std::size(pieces)];
    // decodeBase64Text is held to the rules without the finishing step, so it drops a short last
    // group; the streaming decoder below must write that group's whole bytes. Hex keeps mismatches
    // in binary data readable.
    EXPECT_EQ(toHex(decodeBase64Text(text)), toHex(decodeByTheRules(text, false)));
    const std::string expected = decodeByTheRules(text, true);
    for (std::size_t chunk = 1; chunk <= text.size(); ++chunk) {
        Base64Decoder decoder;
        std::string decoded;
        for (std::size_t at = 0; at < text.size(); at += chunk)
            decoder.feed(std::string_view(text).substr(at, chunk), decoded);
        decoder.finish(decoded);
        ASSERT_EQ(toHex(decoded), toHex(expected)) << "chunk " << chunk;
    }
}

// A run of padding that fills a whole group, as between two Base64 texts
// put one after the other, gives no bytes; the text after it is decoded.
TEST(Base64, AGroupOfFourPaddingCharactersGivesNoBytes) {
    // "QQ==" gives "A", the padding group nothing and "QUJD" gives "ABC". The text decoder, the
    // streaming decoder and the file routine must agree on this.
    const std::string text = "QQ==\r\n====\r\nQUJD\r\n";
    EXPECT_EQ(decodeBase64Text(text), "AABC");
    Base64Decoder decoder;
    std::string decoded;
    decoder.feed(text, decoded);
    decoder.finish(decoded);
    EXPECT_EQ(decoded, "AABC");

    TempDir dir;
    writeFile(dir.file("part"), text);
    EXPECT_EQ(com_convert_base64(const_cast<char *>(dir.file("part").c_str()), dir.path().c_str()), 0);
    // The content has to be checked as well as the result, since com_convert_base64 also returns 0
    // when it leaves a file undecoded.
    EXPECT_EQ(readFile(dir.file("part")), "AABC");
}

// ---- Base64 part files ----

TEST(Base64Files, EncodeWritesLinesOf72AndAClosingLineBreak) {
    TempDir dir;
    struct Case {
        std::string input;
        std::string expected;
    };
    // 54 bytes encode to exactly 72 characters, one full line. That line gets its own line break
    // and the closing one follows, hence two in the expected text; "abc" ends inside a line and
    // gets one.
    const std::string fifty4 = std::string(54, 'a');
    const std::vector<Case> cases = {
        {"abc", "YWJj\r\n"},
        {fifty4, encodeBase64(fifty4) + "\r\n\r\n"},
        {"abcd", "YWJjZA==\r\n"},
        {"", "\r\n"},
    };
    for (const Case &c : cases) {
        writeFile(dir.file("in"), c.input);
        EXPECT_EQ(com_convert_to_base64(dir.file("in").c_str(), dir.file("out").c_str()), 1);
        EXPECT_EQ(readFile(dir.file("out")), c.expected);
    }
    // This routine returns 1 for success and 0 for an input or output it cannot open, the reverse
    // of com_convert_base64, where 0 is success.
    EXPECT_EQ(com_convert_to_base64(dir.file("missing").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(com_convert_to_base64(dir.file("in").c_str(), dir.file("no/such/out").c_str()), 0);
}

TEST(Base64Files, LargeFileRoundTripsAndMatchesPython) {
    TempDir dir;
    // 300000 bytes become 400000 characters: 5555 full lines and a last one of 40. The Python
    // check therefore exempts the last line and the empty piece after the final line break from
    // the length test.
    const std::string data = randomBytes(300000, 3);
    writeFile(dir.file("part"), data);
    ASSERT_EQ(com_convert_to_base64(dir.file("part").c_str(), dir.file("part.b64").c_str()), 1);

    // Python reads our file back and finds 72-character lines ending in CR LF.
    auto run = qp::test::runCommand({qp::test::python3(), "-c",
                                     "import sys, base64\n"
                                     "e = open(sys.argv[1], 'rb').read()\n"
                                     "lines = e.split(b'\\r\\n')\n"
                                     "ok = all(len(l) == 72 for l in lines[:-2]) and lines[-1] == b''\n"
                                     "print(ok and base64.b64decode(e) == open(sys.argv[2], 'rb').read())\n",
                                     dir.file("part.b64"), dir.file("part")});
    EXPECT_EQ(run.output, "True\n") << run.errors;

    EXPECT_EQ(com_convert_base64(const_cast<char *>(dir.file("part.b64").c_str()), dir.path().c_str()), 0);
    EXPECT_EQ(readFile(dir.file("part.b64")), data);
    // The working file in the folder passed as second argument must be gone after a successful
    // conversion.
    EXPECT_FALSE(std::ifstream(dir.file("base64.tmp")).good());
}

// A row gives the file's content before the call, the expected return code and the content
// afterwards. For a file that is not taken as Base64, the content stays the same and the code is
// still 0.
struct Base64FileCase {
    const char *label;
    std::string content;
    int result;
    std::string after; // the file afterwards
};

// Test names show the row's label.
void PrintTo(const Base64FileCase &row, std::ostream *os) { *os << row.label; }

// Blanks at the end of a line are tolerated, but one inside a line or an 8-bit character makes the
// whole file count as not Base64 and it stays untouched. This is stricter than the text decoders,
// which skip such characters. An empty file returns 1, whereas padding alone returns 0 and leaves
// an empty file.
const Base64FileCase kBase64FileCases[] = {
    {"decoded", "Zm9v\r\nYmFy\r\n", 0, "foobar"},
    {"first_empty_line_skipped", "\nZm9vYmFy\n", 0, "foobar"},
    {"trailing_blanks_still_base64", "Zm9v  \r\nYmFy\t\r\n", 0, "foobar"},
    {"unpadded_end_written_whole", "Zm9vYmE", 0, "fooba"},
    {"blank_inside_a_line_not_base64", "Zm9v YmFy\r\n", 0, "Zm9v YmFy\r\n"},
    {"eight_bit_not_base64", "Zm9v\xE9\r\n", 0, "Zm9v\xE9\r\n"},
    {"image_path_marker_left_alone", "%ImFilePath%\r\n", 0, "%ImFilePath%\r\n"},
    {"empty_file", "", 1, ""},
    {"padding_alone_holds_no_byte", "====\r\n", 0, ""},
    {"padding_group_inside", "Zm9v====YmFy\r\n", 0, "foobar"},
};

class Base64FileDecoding : public ::testing::TestWithParam<Base64FileCase> {};

TEST_P(Base64FileDecoding, ResultAndFile) {
    TempDir dir;
    std::string path = dir.file("PRT00101.TMP");
    writeFile(path, GetParam().content);
    EXPECT_EQ(com_convert_base64(path.data(), dir.path().c_str()), GetParam().result);
    EXPECT_EQ(readFile(path), GetParam().after);
}

// The label becomes part of the test name, so labels must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Base64FileDecoding, ::testing::ValuesIn(kBase64FileCases),
                         [](const auto &info) { return std::string(info.param.label); });

// A missing part gives 1 and a working folder that does not exist gives 2. In the second case the
// valid Base64 part must keep its encoded content.
TEST(Base64Files, FailuresLeaveTheFile) {
    TempDir dir;
    std::string missing = dir.file("missing");
    EXPECT_EQ(com_convert_base64(missing.data(), dir.path().c_str()), 1);
    std::string path = dir.file("part");
    writeFile(path, "Zm9v\r\n");
    std::string noFolder = dir.path() + "no/such/";
    EXPECT_EQ(com_convert_base64(path.data(), noFolder.c_str()), 2);
    EXPECT_EQ(readFile(path), "Zm9v\r\n");
}

// ---- Uudecoding ----

// A uuencoded file made by Python's binascii: "begin" line, 45-byte lines,
// the "`" line and "end". `backtick` false writes blanks for zero bits.
std::string uuencodeWithPython(const std::string &data, bool backtick, const std::string &lineEnd) {
    // b2a_uu accepts at most 45 bytes a call, hence the slices. Just the line feed is stripped
    // from its result, because with `backtick` false trailing blanks are data.
    auto lines =
        qp::test::runPythonLines("import sys, binascii\n"
                                 "d = bytes.fromhex(sys.stdin.read().strip())\n"
                                 "bt = " +
                                     std::string(backtick ? "True" : "False") +
                                     "\n"
                                     "for i in range(0, len(d), 45):\n"
                                     "    print(binascii.b2a_uu(d[i:i+45], backtick=bt).decode().rstrip('\\n'))\n",
                                 toHex(data));
    std::string text = "begin 644 data.bin" + lineEnd;
    for (const std::string &line : lines)
        text += line + lineEnd;
    text += std::string(backtick ? "`" : " ") + lineEnd + "end" + lineEnd;
    return text;
}

TEST(Uudecode, DecodesPythonsFilesInChunksOfEverySize) {
    // The data is 421 bytes, nine lines of 45 and one of 16. Sixteen bytes fill six groups, which
    // decode to 18, so the decoder has to cut the line to its count.
    const std::string data = randomBytes(400, 4) + "plain text at the end";
    for (const std::string &lineEnd : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
        const std::string text =
            "Some words before the data\n" + uuencodeWithPython(data, true, lineEnd) + "and after it\n";
        // With CR LF, some chunk sizes end between the two characters, and the pair must still
        // count as one line end. The words before "begin" and after "end" must add nothing to the
        // output.
        for (std::size_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
            UuDecoder decoder;
            std::string out;
            for (std::size_t at = 0; at < text.size(); at += chunk)
                decoder.feed(std::string_view(text).substr(at, chunk), out);
            decoder.finish(out);
            ASSERT_EQ(decoder.state(), UuDecoder::State::Done) << "chunk " << chunk;
            ASSERT_EQ(out, data) << "chunk " << chunk;
        }
    }
}

TEST(Uudecode, LinesWhoseTrailingBlanksWereStrippedStillDecode) {
    // The 45 zero bytes encode as the count character "M" and 60 blanks, so stripping leaves just
    // "M". The line for "ab" also loses its last blank. The decoder has to take the missing
    // characters as zero bits and rely on the count.
    const std::string data = std::string(45, '\0') + "ab";
    std::string text = uuencodeWithPython(data, false, "\n");
    std::string stripped;
    // The search for a line end succeeds each time because the text is built with a line feed
    // after each line. Without a final one, `end + 1` would wrap to 0 and the loop would start
    // over.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.find_first_not_of(' ') != std::string::npos)
            line.erase(line.find_last_not_of(' ') + 1);
        else
            line = " "; // the zero-count line keeps its count character
        stripped += line + "\n";
        at = end + 1;
    }
    UuDecoder decoder;
    std::string out;
    decoder.feed(stripped, out);
    decoder.finish(out);
    EXPECT_EQ(out, data);
}

struct UudecodeCase {
    const char *label;
    std::string content;
    int result;
};

// Test names show the row's label.
void PrintTo(const UudecodeCase &row, std::ostream *os) { *os << row.label; }

// In "#86)C" the "#" is the count, 35 - 32 = 3, and the rest is "abc". The codes tell the failures
// apart: 2 without a "begin" line, 3 when that line has no name, 5 when "end" never comes. A
// missing zero-count line before "end" is accepted.
const UudecodeCase kUudecodeCases[] = {
    {"no_begin_line", "just text\n", 2},
    {"begin_without_name", "begin 644\n#86)C\n`\nend\n", 3},
    {"no_end", "begin 644 a.txt\n#86)C\n", 5},
    {"end_line_without_zero_line", "begin 644 a.txt\n#86)C\nend\n", 0},
};

class UudecodeFiles : public ::testing::TestWithParam<UudecodeCase> {};

TEST_P(UudecodeFiles, ResultAndFile) {
    TempDir dir;
    std::string path = dir.file("PRT00101.TMP");
    writeFile(path, GetParam().content);
    EXPECT_EQ(com_uudecode(path.data(), dir.path().c_str()), GetParam().result);
    // Rows with result 0 must encode "abc", as that is the content expected for them. For other
    // results the file must be unchanged, even where a data line was already readable, as in the
    // row without "end".
    EXPECT_EQ(readFile(path), GetParam().result == 0 ? std::string("abc") : GetParam().content);
    // The working file must be gone after failures as well as after success.
    EXPECT_FALSE(std::ifstream(dir.file("uutemp$.tmp")).good());
}

INSTANTIATE_TEST_SUITE_P(Cases, UudecodeFiles, ::testing::ValuesIn(kUudecodeCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(UudecodeFiles, ReplacesTheFileWithPythonsData) {
    TempDir dir;
    // 100000 bytes make 2222 full lines and a last one of 10 bytes.
    const std::string data = randomBytes(100000, 5);
    std::string path = dir.file("part");
    writeFile(path, uuencodeWithPython(data, true, "\r\n"));
    EXPECT_EQ(com_uudecode(path.data(), dir.path().c_str()), 0);
    EXPECT_EQ(readFile(path), data);

    std::string missing = dir.file("missing");
    EXPECT_EQ(com_uudecode(missing.data(), dir.path().c_str()), 1);
    // The content is valid again so that the unusable folder is the one cause of failure and code
    // 4 is not hidden by 2, 3 or 5.
    writeFile(path, "begin 644 a.txt\n#86)C\n`\nend\n");
    std::string noFolder = dir.path() + "no/such/";
    EXPECT_EQ(com_uudecode(path.data(), noFolder.c_str()), 4);
}

} // namespace
} // namespace qp::engine

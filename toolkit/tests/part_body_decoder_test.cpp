// PartBodyDecoder: a body decoded and converted while it is read must give
// the part file, byte for byte, that the part-decoding pass makes of the
// body written as it was read (com_convert_base64 on the file, then the
// conversion of the whole text, or the HTML checks and META line on the
// file), however the reader cuts the body into pieces; and it must tell the
// pass what it did.
#include "toolkit/part_body_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "tests/support/test_support.h"
#include "toolkit/html_part_checks.h"
#include "toolkit/part_files.h"

namespace qp::toolkit {
namespace {

// One body given to both routes, the file-based one and the decoder under test. The two flags are
// off in rows that leave them out.
struct DecodingCase {
    const char *name;
    // Kinds 3, 6, 10 and 15 are Base64 bodies; once decoded, 6 is treated like PartText and 10
    // like PartHtml, while 3 and 15 get no further step.
    int kind;                 // as read (transient Base64 kinds included)
    std::string body;         // as the reader hands it on
    std::string charset;      // before the body is read
    // The conversion and the META line go by this charset, not by `charset`, so a decoder that
    // settles on the earlier one fails the rows where the two differ.
    std::string finalCharset; // after it (the quoted-printable reader may change it)
    bool quotedPrintableUmlauts = false;
    bool dropBrokenHtml = false;
};

// GoogleTest finds this by argument type and prints the row's name in place of the raw bytes of
// its body.
void PrintTo(const DecodingCase &row, std::ostream *os) { *os << row.name; }

// The part file and the facts that the file-based steps of the pass give.
struct Finished {
    std::string file;
    bool converted = false;
    bool brokenHtml = false;
    std::string metaCharset;
};

// ASSERT_NE returns from the function it stands in and needs a void one, so a failure here ends
// the writing but not the caller.
void writeFile(const std::string &path, const std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Makes the expected result from the complete body on disk, step by step, with no PartBodyDecoder
// involved. The early returns keep the order of the steps: two-byte bodies first, then the HTML
// steps, then the text conversion.
Finished finishedFromFile(const qp::test::TempDir &dir, const DecodingCase &row) {
    const std::string path = dir.file("as-read");
    writeFile(path, row.body);
    if (row.kind == 3 || row.kind == 6 || row.kind == 10 || row.kind == 15) {
        // The call takes a writable C string, hence the copy with its own terminating NUL. The
        // result is read back from the same path, so the file's bytes after the call count,
        // whatever the call returns.
        std::vector<char> pathBuffer(path.begin(), path.end());
        pathBuffer.push_back('\0');
        (void)com_convert_base64(pathBuffer.data(), dir.path().c_str());
    }
    Finished done;
    done.file = qp::test::readFile(path);
    // Both the kind and the length are those of the body as read. "QQ" of kind 6 also has two
    // bytes, but it is not PartText and so goes on to the conversion.
    const bool twoBytes = (row.kind == PartText || row.kind == PartHtml) && row.body.size() == 2;
    if (twoBytes)
        return done; // the pass removes the part
    if (row.kind == PartHtml || row.kind == 10) {
        // Each run of `scan` reads the file anew, after any Base64 decoding, so several checks can
        // use it in turn.
        const LineScan scan = [&path](const LineScanner::OnPiece &onPiece) { scanLines(path, onPiece); };
        // This check precedes the charset steps: a broken part keeps its bytes, gets no META line
        // and reports an empty metaCharset.
        if (row.dropBrokenHtml && hasBrokenHtmlLine(scan)) {
            done.brokenHtml = true;
            return done;
        }
        done.metaCharset = htmlMetaCharset(scan);
        // A charset named in the HTML wins over the part's own: kHtml gives koi8-r although its
        // row says iso-8859-1. Only the name handed to the META line is cut to 30 characters;
        // done.metaCharset stays whole.
        std::string charset = done.metaCharset.empty() ? row.finalCharset : done.metaCharset.substr(0, 30);
        // With no charset from either source the file stays as it is. HTML is never converted
        // here, so `converted` stays false even when a line is put in front.
        if (!charset.empty())
            done.file = metaLineToAdd(charset, htmlStartOf(scan)) + done.file;
        return done;
    }
    const int codePage = row.finalCharset.empty() ? 0 : codePageOfCharset(row.finalCharset);
    // Code page 0 stands for no usable charset, and UTF-8 text already is in the target encoding;
    // both leave the bytes and `converted` untouched.
    if ((row.kind == PartText || row.kind == 6) && codePage != 0 && codePage != platform::kCodePageUtf8) {
        auto converter = platform::CodePageConverter::create(codePage, platform::kCodePageUtf8);
        if (converter.ok()) {
            // The whole text goes through a single feed, so no cut can fall inside a character, as
            // it can when the decoder gets small pieces.
            std::string converted;
            (*converter)->feed(done.file, converted);
            (*converter)->finish(converted);
            done.file = converted;
            done.converted = true;
        }
    }
    return done;
}

// Runs the decoder as a reader would: built with the charset known before the body, fed piece by
// piece, finished with the charset known after it. The part file's bytes come back in `file`, the
// decoder's own account as the result.
PartDoneWhileRead decodedWhileRead(const qp::test::TempDir &dir, const DecodingCase &row, std::size_t pieceSize,
                                   std::string &file) {
    ToolkitSettings settings;
    settings.QpUmlautLatin1 = row.quotedPrintableUmlauts;
    settings.DropBrokenHtml = row.dropBrokenHtml;
    // Always on, because finishedFromFile looks for the META charset and adds the line without
    // asking for a setting.
    settings.HtmlMetaCharset = true;
    const std::string path = dir.file("while-read");
    std::FILE *out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (!out)
        return {};
    PartBodyDecoder decoder(out, bodySteps(settings, row.kind, row.charset, row.quotedPrintableUmlauts, EarlierParts{}),
                            row.charset);
    // An empty body makes no write call at all, so finish alone must cope with it. The last piece
    // may be shorter, since substr stops at the end.
    for (std::size_t at = 0; at < row.body.size(); at += pieceSize)
        EXPECT_TRUE(decoder.write(std::string_view(row.body).substr(at, pieceSize)));
    // finish must come before fclose, as the decoder may still write, and the file is read only
    // after fclose has flushed it.
    EXPECT_TRUE(decoder.finish(row.finalCharset));
    std::fclose(out);
    file = qp::test::readFile(path);
    return decoder.done();
}

// A Base64 text of `bytes` in lines of 76 characters ending in CR LF.
std::string base64Lines(const std::string &bytes) {
    // 5000 bytes give 1666 * 4 + 8 = 6672 characters of room: 6668 for the 1667 groups, the last
    // one padded, and the rest for the terminating NUL.
    std::string text(bytes.size() / 3 * 4 + 8, '\0');
    com_Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), text.data(),
                     0);
    text.resize(std::char_traits<char>::length(text.c_str()));
    std::string lines;
    // 76 characters are 19 whole groups, so a full line carries 57 bytes and no group is split
    // between lines.
    for (std::size_t at = 0; at < text.size(); at += 76)
        lines += text.substr(at, 76) + "\r\n";
    return lines;
}

// 7 is odd, so every run of 256 indexes from a multiple of 256 yields each byte value once; i /
// 256 shifts the next run by one, so the pattern does not simply repeat.
std::string allBytes(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

std::string repeated(const std::string &text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// The literal is split because a hex escape takes all hex digits that follow: "\xDFe" would be
// read as one escape.
const std::string kLatin1 = "Gr\xFC\xDF"
                            "e aus K\xF6ln!\r\n";
// Two-byte characters, some with a second byte in the ASCII range (0x7B, 0x65), so a converter
// that forgets the first half at a cut gives visibly wrong text.
const std::string kShiftJis = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\r\n";
const std::string kHtml = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
                          "</head>\r\n<body><p>\xF0\xD2\xC9\xD7\xC5\xD4</p></body></html>\r\n";

class PartBodyDecoderTest : public ::testing::TestWithParam<DecodingCase> {};

// Pieces of 1 and 3 bytes cut through Base64 groups, line ends and characters. At 65536 bytes
// every body but LongLinesInHtml arrives in one piece; that one has 200011 bytes and takes four.
TEST_P(PartBodyDecoderTest, GivesThePartFileThePassGives) {
    const DecodingCase &row = GetParam();
    qp::test::TempDir dir;
    const Finished expected = finishedFromFile(dir, row);
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, std::size_t{1} << 16}) {
        std::string file;
        PartDoneWhileRead done = decodedWhileRead(dir, row, pieceSize, file);
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        EXPECT_EQ(file, expected.file);
        EXPECT_EQ(done.size, static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(done.converted, expected.converted);
        EXPECT_EQ(done.brokenHtml, expected.brokenHtml);
        EXPECT_EQ(done.metaCharset, expected.metaCharset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PartBodyDecoderTest,
    ::testing::Values(
        DecodingCase{"Base64Attachment", 3, base64Lines(allBytes(5000)), "", ""},
        DecodingCase{"Base64ShortLastGroup", 15, "QUJDRA\r\n", "", ""},
        DecodingCase{"Base64PaddingBetweenTexts", 3, "QUI=\r\n====\r\nQ0Q=\r\n", "", ""},
        DecodingCase{"Base64WithForeignCharacters", 3, "QU*JD\r\n RE VG\t\r\n", "", ""},
        DecodingCase{"NotBase64KeptAsItStands", 3, "caf\xE9 au lait\r\n" + base64Lines(allBytes(900)), "", ""},
        DecodingCase{"NotBase64AfterTheSample", 3, base64Lines(allBytes(2000)) + "caf\xE9\r\n", "", ""},
        DecodingCase{"ImFilePathMarkerKeptAsItStands", 3, "%ImFilePath%\r\nQUJD\r\n", "", ""},
        DecodingCase{"EmptyBase64Body", 3, "", "", ""},
        DecodingCase{"Latin1Text", PartText, repeated(kLatin1, 500), "iso-8859-1", "iso-8859-1"},
        DecodingCase{"Base64ShiftJisText", 6, base64Lines(repeated(kShiftJis, 50)), "shift_jis", "shift_jis"},
        DecodingCase{"Utf16TextCutAnywhere", PartText, std::string("h\0i\0\r\0\n\0", 8), "utf-16le", "utf-16le"},
        DecodingCase{"Utf8TextStaysAsItIs", PartText, "gr\xC3\xBC\xC3\x9F\r\n", "utf-8", "utf-8"},
        DecodingCase{"TwoByteTextLeftToThePass", PartText, "\r\n", "utf-16le", "utf-16le"},
        DecodingCase{"TwoByteBase64TextIsConverted", 6, "QQ", "utf-16le", "utf-16le"},
        DecodingCase{"CharsetChangedWhileRead", PartText,
                     "stra\xDF"
                     "e\r\n",
                     "windows-1251", "ISO-8859-1", true},
        DecodingCase{"CharsetKeptWhileRead", PartText, "\xC4\xE0\r\n", "windows-1251", "windows-1251", true},
        DecodingCase{"HtmlGetsItsMetaLine", PartHtml, "<p>caf\xE9</p>\r\n", "iso-8859-1", "iso-8859-1"},
        DecodingCase{"HtmlWithoutCharset", PartHtml, "<p>hi</p>\r\n", "", ""},
        DecodingCase{"HtmlMetaCharsetTaken", PartHtml, kHtml, "iso-8859-1", "iso-8859-1"},
        DecodingCase{"Base64HtmlMetaCharsetTaken", 10, base64Lines(kHtml), "us-ascii", "us-ascii"},
        DecodingCase{"BrokenHtmlFound", PartHtml, "<p>a</p>\r\n<p>\?\?\?\?</p>\r\n", "iso-8859-1", "iso-8859-1", false,
                     true},
        DecodingCase{"TwoByteHtmlLeftToThePass", PartHtml, "\r\n", "iso-8859-1", "iso-8859-1"},
        DecodingCase{"LongLinesInHtml", PartHtml, "<p>" + std::string(200000, 'x') + "<html>\r\n", "koi8-r", "koi8-r"}),
    [](const ::testing::TestParamInfo<DecodingCase> &info) { return std::string(info.param.name); });

// A body longer than the decoder holds is written as it was read; the pass
// then finishes the file as it always did.
TEST(PartBodyDecoderLimitTest, LeavesABodyTooLongToHoldToThePass) {
    qp::test::TempDir dir;
    const std::string body = repeated(kLatin1, 120000); // 1.8 MB
    for (int kind : {PartHtml, PartText}) {
        // The expected file is the body itself, not the result of finishedFromFile, since none of
        // the finishing steps may have been done.
        DecodingCase row{"", kind, body, "iso-8859-1", "iso-8859-1", true};
        std::string file;
        PartDoneWhileRead done = decodedWhileRead(dir, row, 1 << 16, file);
        EXPECT_EQ(file, body) << kind;
        EXPECT_FALSE(done.converted) << kind;
        EXPECT_FALSE(done.html) << kind;
    }
}

} // namespace
} // namespace qp::toolkit

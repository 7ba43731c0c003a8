// Part files finished while their bodies are read must be, byte for byte and
// field for field, what the part-decoding pass makes of the same bodies
// written as they were read (the path a host's own part files still take):
// uuencoded files in a text, "Inline.txt" parts in their HTML form, and
// transfer-encoded embedded messages. The while-read side runs with every
// work file blocked (each is a folder), so a step left to the pass through a
// work file would fail and show.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "qp/com_encoding.h"
#include "qp/com_record.h"
#include "toolkit/encoded_message.h"
#include "toolkit/header_parameters.h"
#include "toolkit/part_body_decoder.h"
#include "toolkit/part_decoding.h"
#include "toolkit/part_files.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {
namespace {

// One part as the parser records it after reading its body.
struct BodyAsRead {
    // One of the Part constants or a bare number; the rows use 6 and 10 for bodies that are still
    // in Base64.
    int kind;
    std::string body;         // as the reader hands it on (transfer encoding still in for Base64)
    std::string charset;      // before the body is read
    std::string finalCharset; // after it (the quoted-printable reader may change it)
    // Only passed on to bodySteps(). The body of such a row is already decoded, so the flag does
    // not describe the bytes in it.
    bool quotedPrintable = false;
    std::string name = "Message Text";
};

struct RecordCase {
    // Also becomes the test's name, so it must be unique and hold only characters allowed in an
    // identifier.
    const char *label;
    std::vector<BodyAsRead> parts;
    // This and the next two switches are copied into the settings before either way of reading
    // runs.
    bool findUuencoded = false;
    bool dropBrokenHtml = false;
    bool umlautRule = false;
    // A step the pass still takes on the file (through its work file).
    bool leftToThePass = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the label on a failure instead of
// a dump of the row's bytes.
void PrintTo(const RecordCase &row, std::ostream *os) { *os << row.label; }

// Returns void because ASSERT_NE needs it. A failed open leaves only this function; the caller
// goes on, with the failure recorded.
void writeFile(const std::string &path, const std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Uuencoding of `data` (45 bytes a line, "`" for zero), CR LF line ends.
std::string uuencoded(const std::string &data, const std::string &name) {
    auto character = [](unsigned value) { return static_cast<char>(value == 0 ? '`' : value + 32); };
    std::string text = "begin 644 " + name + "\r\n";
    for (std::size_t at = 0; at < data.size(); at += 45) {
        const std::string line = data.substr(at, 45);
        // The first character gives the number of data bytes in the line, not of characters: a
        // full line of 45 gives 45 + 32 = 77, "M".
        text += character(static_cast<unsigned>(line.size()));
        for (std::size_t i = 0; i < line.size(); i += 3) {
            // Zeroed for each group, so a short last group is padded. For 70000 bytes the last
            // line holds 25, which is eight groups and one byte followed by two zeros; the length
            // character tells a decoder to drop those.
            unsigned b[3] = {};
            for (std::size_t k = 0; k < 3 && i + k < line.size(); ++k)
                b[k] = static_cast<unsigned char>(line[i + k]);
            // Three bytes make one 24-bit number, which the shifts 18, 12, 6 and 0 cut into four
            // 6-bit values, highest first.
            const unsigned value = (b[0] << 16) | (b[1] << 8) | b[2];
            for (int shift = 18; shift >= 0; shift -= 6)
                text += character((value >> shift) & 0x3F);
        }
        text += "\r\n";
    }
    return text + "`\r\nend\r\n";
}

// Repeatable binary data, including NUL and line-end bytes. As 131 is odd, the product alone runs
// through all 256 values before it repeats; adding i / 251 shifts the pattern, so that later
// stretches are not plain copies of the first.
std::string someBytes(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

std::string base64Lines(const std::string &bytes) {
    // Room for the whole groups, a padded last group and the terminator. For 10 bytes this is 3 *
    // 4 + 8 = 20, while the text needs 16 and a NUL.
    std::string text(bytes.size() / 3 * 4 + 8, '\0');
    com_Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), text.data(),
                     0);
    // The buffer is larger than the text, so it is cut at the terminator; otherwise the spare NULs
    // would end up in the lines.
    text.resize(std::char_traits<char>::length(text.c_str()));
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 76)
        lines += text.substr(at, 76) + "\r\n";
    return lines;
}

const std::string kHtml = "<p>caf\xE9</p>\r\n";
// Holds markup characters as well as bytes above 0x7F, so both escaping and the charset matter
// when the text is turned into HTML.
const std::string kInline = "if a < b && c > d\r\ncaf\xE9 & cr\xE8me\r\n";

BodyAsRead html(const std::string &body = kHtml) { return {PartHtml, body, "iso-8859-1", "iso-8859-1"}; }
BodyAsRead inlineText(const std::string &body = kInline, const std::string &charset = "windows-1252") {
    return {PartConvertBody, body, charset, charset, false, "Inline.txt"};
}
BodyAsRead text(const std::string &body, const std::string &charset = "iso-8859-1") {
    return {PartText, body, charset, charset};
}

// The parameter interface is added to ParserTest separately, because TestWithParam would bring in
// the GoogleTest base class a second time.
class FinishedWhileReadTest : public ParserTest, public ::testing::WithParamInterface<RecordCase> {
protected:
    // Owns one message record and the folder of its part files. The folder name must end in a
    // slash, since file names are appended to it directly. Pass it by reference: a copy would free
    // the same record twice.
    struct Record {
        explicit Record(std::string folder) : dir(std::move(folder)) {
            std::filesystem::create_directories(dir);
            // Zeroed memory makes PartCount start at 0, which addPart() and the part file paths
            // rely on.
            record = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
        }
        ~Record() {
            // Has to come before the free below, as it still works on the record; the structure
            // itself came from calloc and is released separately.
            com_Deallocate_All(record, dir.c_str());
            std::free(record);
        }
        std::string dir;
        MessageRecord *record;
    };

    // Call this after the part's file is written. The file's path is made from PartCount, so once
    // the count is raised the same expression names the next part's file.
    void addPart(MessageRecord &record, const BodyAsRead &part) {
        const int index = qp::record::get(record.Fields.PartCount);
        ASSERT_EQ(com_AllocPart(&record), 1);
        PartRecord &added = *record.Parts[index];
        added.Kind = part.kind;
        qp::record::setText(added.Name, part.name);
        // The record describes the part after reading, so it gets the final charset; the earlier
        // one matters only when the decoder's steps are chosen.
        qp::record::setText(added.Charset, part.finalCharset);
        added.Size = static_cast<std::uint32_t>(part.body.size());
        record.Fields.PartCount = index + 1;
    }

    // The log lines of the job that begin "QP " from line `from` on.
    std::vector<std::string> qpLinesFrom(std::size_t from) {
        std::vector<std::string> lines = job().logLines(), out;
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind("QP ", 0) == 0)
                out.push_back(lines[i]);
        return out;
    }

    // Every body written as read, then the pass on the files.
    ParsedMessage afterReading(const RecordCase &row, Record &r) {
        for (const BodyAsRead &part : row.parts) {
            writeFile(partFilePath(r.dir, *r.record, qp::record::get(r.record->Fields.PartCount)), part.body);
            addPart(*r.record, part);
        }
        // Nothing is entered in partsDoneWhileRead on this side, so the result here is the pass's
        // own work and serves as the expected value.
        EXPECT_EQ(DecodePartFiles(r.record, r.dir.c_str()), 0);
        return readRecord(*r.record, 0, r.dir);
    }

    // Every body through the decoder as the parser uses it, the reader's
    // pieces `pieceSize` bytes long, then the pass on what it left.
    ParsedMessage whileReading(const RecordCase &row, Record &r, std::size_t pieceSize) {
        ToolkitState &state = toolkitState();
        // Entries are keyed by path, and each piece size uses its own folder, so those of the
        // round before are of no use here.
        state.partsDoneWhileRead.clear();
        for (const BodyAsRead &part : row.parts) {
            const std::string path = partFilePath(r.dir, *r.record, qp::record::get(r.record->Fields.PartCount));
            std::FILE *out = std::fopen(path.c_str(), "wb");
            EXPECT_NE(out, nullptr);
            // The function returns a value, which rules out ASSERT_NE; the empty message returned
            // here then also fails the comparison in the test.
            if (!out)
                return {};
            // The steps are chosen from what is known before the body is read: the first charset
            // and the parts already in the record. Each part must therefore be added before the
            // decoder of the next one is made.
            PartBodyDecoder decoder(out,
                                    bodySteps(state.settings, part.kind, part.charset, part.quotedPrintable,
                                              earlierPartsOf(state, *r.record, r.dir)),
                                    part.charset);
            for (std::size_t at = 0; at < part.body.size(); at += pieceSize)
                EXPECT_TRUE(decoder.write(std::string_view(part.body).substr(at, pieceSize)));
            // The final charset is known only once the body has been read, so it is handed over
            // here and not to the constructor. finish() comes before fclose() because the decoder
            // may still have to write to the file.
            EXPECT_TRUE(decoder.finish(part.finalCharset));
            std::fclose(out);
            // Tells the pass below which steps this file has already had. Without the entry it
            // would treat the body as untouched and could convert it twice.
            state.partsDoneWhileRead[path] = decoder.done();
            addPart(*r.record, part);
        }
        EXPECT_EQ(decodePartFiles(state, *r.record, r.dir), 0);
        return readRecord(*r.record, 0, r.dir);
    }
};

TEST_P(FinishedWhileReadTest, GivesWhatThePassGivesAfterReading) {
    const RecordCase &row = GetParam();
    settings().FindUuencodedText = row.findUuencoded;
    settings().DropBrokenHtml = row.dropBrokenHtml;
    settings().QpUmlautLatin1 = row.umlautRule;
    settings().HtmlMetaCharset = true;

    // Remembering the log's length lets the "QP " lines of each run be compared on their own,
    // though all runs share one job log.
    std::size_t logged = job().logLines().size();
    Record old(workDir() + "after/");
    const ParsedMessage expected = afterReading(row, old);
    const std::vector<std::string> expectedLines = qpLinesFrom(logged);
    // Pieces of 1 and 7 bytes split line ends, "begin" lines and Base64 groups at awkward places;
    // 65536 hands over a short body whole. The result must not depend on the split.
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        Record r(workDir() + "while" + std::to_string(pieceSize) + "/");
        // Rows marked leftToThePass need the work files, so for them these names stay free.
        if (!row.leftToThePass)
            for (const char *work : {"TEMPFILE.TMP", "uutemp$.tmp", "base64.tmp"})
                std::filesystem::create_directory(r.dir + work);
        logged = job().logLines().size();
        EXPECT_EQ(whileReading(row, r, pieceSize).parts, expected.parts);
        EXPECT_EQ(qpLinesFrom(logged), expectedLines);
    }
}

// The data line decodes to "cat": "#" is 35 - 32 = 3 bytes, and "8V%T" gives 24, 54, 5 and 52,
// which join to the bytes 63 61 74 in hexadecimal.
const std::string kCat = "see the file\r\nbegin 644 cat.txt\r\n#8V%T\r\n`\r\nend\r\n";

INSTANTIATE_TEST_SUITE_P(
    Records, FinishedWhileReadTest,
    ::testing::Values(
        RecordCase{"UuencodedFileInTheText", {text(kCat)}, true},
        RecordCase{"LargerUuencodedFile",
                   {text("words first\r\n" + uuencoded(someBytes(70000), "data.bin") + "bye\r\n")},
                   true},
        RecordCase{
            "UuencodedFileTooLongToHold", {text(uuencoded(someBytes(900000), "big.bin"))}, true, false, false, true},
        RecordCase{"UuencodedFileWithoutEndLine", {text("begin 644 a.txt\r\n#86)C\r\n")}, true},
        RecordCase{"BeginLineWithoutName", {text("begin 644\r\n#86)C\r\n`\r\nend\r\n")}, true},
        RecordCase{"BeginLineInCapitals", {text("BEGIN 644 a.txt\r\n#86)C\r\n`\r\nend\r\n")}, true},
        RecordCase{"TextWithoutUuencodedFileIsConverted", {text("caf\xE9\r\nbegin 7\r\n")}, true},
        // The empty line is searched; the pass then removes it and converts
        // the text after it itself (an earlier text part leaves that text to it).
        RecordCase{"TwoByteTextSearched", {text("\r\n"), text(kCat)}, true, false, false, true},
        RecordCase{"OnlyTheFirstTextWithDataIsSearched", {text("hello\r\n"), text(kCat)}, true},
        RecordCase{"Base64TextBeforeTheSearchedText",
                   {{6, base64Lines("gr\xFC\xDF\r\n"), "iso-8859-1", "iso-8859-1"}, text(kCat)},
                   true},
        RecordCase{"SearchedTextWhoseCharsetChanges",
                   {{PartText,
                     "stra\xDF"
                     "e\r\n",
                     "windows-1251", "ISO-8859-1", true}},
                   true,
                   false,
                   true},
        RecordCase{"InlineTextConverted", {inlineText()}}, RecordCase{"InlineTextAfterHtml", {html(), inlineText()}},
        RecordCase{"InlineTextInUtf8AfterHtml", {html(), inlineText("a<b\r\n\xC3\xA9", "utf-8")}},
        RecordCase{"InlineTextWithoutCharsetAfterHtml", {html(), inlineText("a<b\r\n", "")}},
        RecordCase{"InlineTextLongLineAfterHtml", {html(), inlineText(std::string(150000, '<') + "&\r\nx")}},
        RecordCase{"SecondInlineTextOnlyConverted", {html(), inlineText(), inlineText("second > first\r\n")}},
        RecordCase{"InlineTextAfterBase64Html",
                   {{10, base64Lines("<p>hi</p>\r\n"), "us-ascii", "us-ascii"}, inlineText()}},
        RecordCase{"InlineTextWhoseCharsetChangesAfterHtml",
                   {html(),
                    {PartConvertBody,
                     "stra\xDF"
                     "e <b>\r\n",
                     "windows-1251", "ISO-8859-1", true, "Inline.txt"}},
                   false,
                   false,
                   true},
        RecordCase{"InlineTextAfterEmptyHtml", {html("\r\n"), inlineText()}},
        RecordCase{"InlineTextAfterBrokenHtml", {html("<p>\?\?\?\?</p>\r\n"), inlineText()}, false, true},
        RecordCase{"InlineTextAfterWholeHtmlThatIsChecked", {html(), inlineText()}, false, true},
        RecordCase{"InlineTextBeforeHtml", {inlineText(), html()}, false, false, false, true}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.label); });

// Transfer-encoded embedded messages: the decoded file and the test of its
// first line, against the body written as read and decoded after.
struct EncodedMessageCase {
    const char *label;
    std::string body; // between the part's blank line and the closing delimiter
    // When false, the body is read as Base64, even if the row's text is not valid Base64.
    bool quotedPrintable = false;
};

void PrintTo(const EncodedMessageCase &row, std::ostream *os) { *os << row.label; }

class EncodedMessageWhileReadTest : public ParserTest, public ::testing::WithParamInterface<EncodedMessageCase> {
protected:
    // Holds what both ways of reading share. The boundary must match the "--b--" that the test
    // appends to the body.
    PartBodyRequest request(bool quotedPrintable) const {
        PartBodyRequest body;
        body.boundary = "b";
        body.quotedPrintable = quotedPrintable;
        return body;
    }
};

TEST_P(EncodedMessageWhileReadTest, GivesTheFileDecodedAfterReading) {
    const EncodedMessageCase &row = GetParam();
    // The epilogue gives the reader something beyond the closing delimiter, where it has to stop.
    const std::string input = row.body + "\r\n--b--\r\nepilogue\r\n";
    ToolkitState &state = toolkitState();

    // As it was: the body written as read, then Base64 decoded in the file.
    const std::string oldPath = workDir() + "as-read";
    std::uint64_t size = 0;
    int oldEnd = 0;
    {
        MemoryFile file(input);
        MessageInput reader(file.get(), state.inputChunkSize);
        std::FILE *out = std::fopen(oldPath.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        PartBodyRequest body = request(row.quotedPrintable);
        body.output = out;
        // With kind 3 the Base64 text reaches the file still encoded and is decoded in a second
        // step below; quoted-printable is decoded during this read and needs none.
        body.kind = row.quotedPrintable ? PartAttachment : 3;
        body.keepLineEnds = row.quotedPrintable;
        oldEnd = readPartBody(state, reader, body, size);
        reader.release();
        std::fclose(out);
    }
    // Runs after the block above has closed the file, since the conversion opens it by path and
    // would miss bytes still buffered. An empty body has nothing to convert.
    if (!row.quotedPrintable && size > 0) {
        std::vector<char> pathBuffer(oldPath.begin(), oldPath.end());
        pathBuffer.push_back('\0');
        ASSERT_EQ(com_convert_base64(pathBuffer.data(), workDir().c_str()), 0);
    }
    bool oldIsMessage = false;
    // The first line that is not empty decides: true goes on past blank lines, false ends the
    // scan. A file without such a line counts as no message.
    scanLines(oldPath, [&](std::string_view piece, bool) {
        if (piece.empty())
            return true;
        oldIsMessage = isHeaderLine(piece);
        return false;
    });

    // Blocked only now, because the conversion above was given the same folder to work in.
    std::filesystem::create_directory(workDir() + "base64.tmp");
    // Reads of 1 and 5 bytes split the delimiter and the Base64 groups. Each round writes to the
    // same path, so the file must be started afresh and not appended to.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, kDefaultInputChunkSize}) {
        SCOPED_TRACE("input read " + std::to_string(chunk) + " bytes at a time");
        const std::string path = workDir() + "while-read";
        MemoryFile file(input);
        MessageInput reader(file.get(), chunk);
        EncodedMessageRead read;
        ASSERT_TRUE(readEncodedMessage(state, reader, request(row.quotedPrintable), path, read));
        reader.release();
        EXPECT_EQ(qp::test::readFile(path), qp::test::readFile(oldPath));
        EXPECT_EQ(read.isMessage, oldIsMessage);
        EXPECT_EQ(read.end, oldEnd);
    }
    // Checked once at the end, so it covers the reference reading as well as the three rounds.
    EXPECT_EQ(job().logLineStarting("QP "), "");
}

const std::string kInnerMessage = "From: a@example.com\r\nSubject: inner\r\n\r\nhello\r\n";

// Besides real messages, the rows cover leading blank lines, a first line of over 70000
// characters, plain data, an empty body and text that is not Base64. In the quoted-printable rows
// "=E9" becomes one byte, "=20" a space, and "soft=" joins the next line to make "softbreak".
INSTANTIATE_TEST_SUITE_P(
    Bodies, EncodedMessageWhileReadTest,
    ::testing::Values(EncodedMessageCase{"Base64Message", base64Lines(kInnerMessage)},
                      EncodedMessageCase{"Base64MessageAfterBlankLines", base64Lines("\r\n\r\n" + kInnerMessage)},
                      EncodedMessageCase{"Base64DataThatIsNoMessage", base64Lines("just data\r\nno header\r\n")},
                      EncodedMessageCase{"Base64MessageWithALongFirstLine",
                                         base64Lines(std::string(70000, 'x') + ": y\r\n\r\nbody\r\n")},
                      EncodedMessageCase{"BodyThatIsNoBase64", "caf\xE9: not base64\r\n"},
                      EncodedMessageCase{"EmptyBase64Body", ""},
                      EncodedMessageCase{"QuotedPrintableMessage",
                                         "From: a@example.com\r\nSubject: caf=E9\r\n\r\nsoft=\r\nbreak\r\n", true},
                      EncodedMessageCase{"QuotedPrintableDataThatIsNoMessage", "plain words=20only\r\n", true}),
    [](const ::testing::TestParamInfo<EncodedMessageCase> &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::toolkit::test

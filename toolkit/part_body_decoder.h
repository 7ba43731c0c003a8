// Part bodies decoded and converted on their way into their part files, so
// that each part file is written once, in the form the part-decoding pass
// (decodePartFiles) gives it: Base64 decoded, the first text body converted
// to UTF-8 (or, searched for a uuencoded file, decoded), an HTML body
// checked and given its META line, an "Inline.txt" body converted to UTF-8
// and put in its HTML form. The pass then takes what was done from the
// toolkit state instead of reading the file back. Whatever cannot be decided
// while the body is read is left to the pass, which does it on the file as
// before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/services/base64.h"
#include "platform/codepage.h"
#include "toolkit/part_files.h"
#include "toolkit/toolkit_settings.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// What the parts before a part in its record tell about it, as the pass will
// find them (earlierPartsOf in toolkit/part_decoding.h).
struct EarlierParts {
    bool textBody = false;     // a text part, plain or Base64: this one is no first text body
    bool textWithData = false; // a plain text part with data: the uuencode search takes that one
    bool convertBody = false;  // an "Inline.txt" part: this one is not the first
    bool htmlBody = false;     // an HTML part that the pass surely keeps as HTML
};

// What a part body goes through, chosen from the part's headers before it
// is read (bodySteps).
struct PartBodySteps {
    enum class Text {
        AsItIs, // written as it comes (after Base64)
        ToUtf8, // the text body, converted from its charset to UTF-8
        Html    // an HTML body: checked, and the META line put in front
    };
    bool base64 = false; // a Base64 body (the pending kinds)
    Text text = Text::AsItIs;
    // The charset may still change while the body is read (quoted-printable
    // under QpUmlautLatin1): the body is held and converted at the end.
    bool charsetMayChange = false;
    // A body of exactly two bytes (an empty line) is written as it is: the
    // pass removes such a text or HTML part instead of finishing it.
    bool twoByteBodyRemoved = false;
    bool dropBrokenHtml = false;  // ToolkitSettings::DropBrokenHtml
    bool htmlMetaCharset = false; // ToolkitSettings::HtmlMetaCharset
    // The text part that the search for a uuencoded file (FindUuencodedText)
    // looks through: held whole, and when it holds such a file, that file
    // is decoded into the part file instead of the text.
    bool uuencodeSearch = false;
    // The first "Inline.txt" part of a record that has an HTML body before
    // it: written in its HTML form (kPreformattedStart...), after the
    // conversion to UTF-8. When the HTML body comes after it, the pass puts
    // it in that form from the file, as it cannot be known while it is read.
    bool preformattedHtml = false;
    // Whether the first line that is not empty is a header line (an encoded
    // embedded message): see PartBodyDecoder::beginsWithHeaderLine.
    bool firstLineTest = false;
};

// The steps the pass would take on a part of `kind` (its kind as read,
// transient Base64 kinds included) with `charset` (as recorded, cut to the
// record's length), after the parts `earlier` describes. The text of a part
// is converted while it is read only when the pass is sure to convert it:
// the first text body (unless the uuencode search takes it, which is known
// at its end), and every "Inline.txt" part.
PartBodySteps bodySteps(const ToolkitSettings &settings, int kind, std::string_view charset, bool quotedPrintable,
                        const EarlierParts &earlier);

// The code page of a charset name (com_iso_codepage's table).
int codePageOfCharset(std::string_view charset);

class PartBodyDecoder {
public:
    // Writes to `file`, which the caller closes after finish(). `charset` is
    // the part's charset as it stands before the body is read.
    PartBodyDecoder(std::FILE *file, const PartBodySteps &steps, std::string_view charset);
    ~PartBodyDecoder();
    PartBodyDecoder(const PartBodyDecoder &) = delete;
    PartBodyDecoder &operator=(const PartBodyDecoder &) = delete;

    // Takes the next bytes of the body as the reader gives them. False when
    // the part file cannot be written.
    [[nodiscard]] bool write(std::string_view raw);
    // Ends the body. `charset` is the part's charset as recorded now (the
    // quoted-printable reader may have changed it). False when the part
    // file cannot be written.
    [[nodiscard]] bool finish(std::string_view charset);

    // After finish: what the part file holds, for the pass.
    PartDoneWhileRead done() const { return done_; }
    // After finish, with PartBodySteps::firstLineTest: whether the first
    // line of the part file that is not empty holds a ":" (as the file's
    // line scan gives it), that is, whether the file begins like a message.
    bool beginsWithHeaderLine() const { return firstLineIsHeader_; }

private:
    bool decodeBase64(std::string_view raw);
    bool takeText(std::string_view bytes);
    bool finishText(std::string_view charset);
    bool finishHtml(std::string_view charset);
    bool finishUuencodeSearch(bool &textLeft);
    bool startConverter(std::string_view charset);
    bool convertAndWrite(std::string_view bytes, bool last);
    bool spill();
    bool writeOut(std::string_view bytes);
    bool writeFile(std::string_view bytes);
    void startPreformatted();
    bool finishPreformatted();

    std::FILE *file_;
    PartBodySteps steps_;
    PartDoneWhileRead done_;
    bool decidingBase64_ = false; // holding the body's start for the Base64 test
    bool decodingBase64_ = false;
    engine::Base64Decoder base64_;
    std::string decoded_;
    std::unique_ptr<platform::CodePageConverter> converter_;
    std::uint64_t textLength_ = 0; // the bytes the text steps took
    bool holding_ = false;         // the text waits in held_ for the end
    std::string held_;
    std::string converted_;
    // The HTML form: the lines of what the text steps write, escaped.
    LineScanner::OnPiece preformattedPiece_;
    std::unique_ptr<FileChunkLineScanner> preformatted_;
    bool preformattedStarted_ = false;
    bool writeFailed_ = false;
    // The first-line test.
    LineScanner::OnPiece firstLinePiece_;
    std::unique_ptr<FileChunkLineScanner> firstLine_;
    bool firstLineIsHeader_ = false;
};

} // namespace qp::toolkit

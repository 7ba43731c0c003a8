// Part bodies decoded and converted on their way into their part files, so
// that each part file is written once, in the form the part-decoding pass
// (decodePartFiles) gives it: Base64 decoded, the first text body converted
// to UTF-8, an HTML body checked and given its META line. The pass then
// takes what was done from the toolkit state instead of reading the file
// back. Whatever cannot be decided while the body is read is left to the
// pass, which does it on the file as before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/services/base64.h"
#include "platform/codepage.h"
#include "toolkit/toolkit_settings.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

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
};

// The steps the pass would take on a part of `kind` (its kind as read,
// transient Base64 kinds included) with `charset` (as recorded, cut to the
// record's length), when `textBodySeen` tells whether an earlier part of the
// record is a text body already. The text of a part is converted while it is
// read only when the pass is sure to convert it: the first text body, and
// not when the search for uuencoded text may take the part first.
PartBodySteps bodySteps(const ToolkitSettings &settings, int kind, std::string_view charset, bool quotedPrintable,
                        bool textBodySeen);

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

private:
    bool decodeBase64(std::string_view raw);
    bool takeText(std::string_view bytes);
    bool finishText(std::string_view charset);
    bool finishHtml(std::string_view charset);
    bool startConverter(std::string_view charset);
    bool convertAndWrite(std::string_view bytes, bool last);
    bool spill();
    bool writeOut(std::string_view bytes);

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
};

} // namespace qp::toolkit

// The RTF to plain text converter: the generic converter and the RTF reader
// in one object, with the plain-text personality; and the plain text of a
// whole RTF document, as a mail store gives a message whose only body is
// RTF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/rtf/generic_converter.h"
#include "platform/rtf/output_personality.h"
#include "platform/rtf/parser.h"

namespace rtf {

class Converter2Text : public GenericConverter, public Parser {
public:
    // 8-bit text of the ANSI set read in `ansiCodePage` (see
    // textPersonality).
    explicit Converter2Text(int ansiCodePage);

    // The UTF-8 text of the RTF document of `source`; the shared empty text
    // when it cannot be converted (status() says why). The reference is
    // valid until the next conversion by this object.
    const std::string &convertStream(ByteSource &source, bool skipInformation) override;

    const qp::Status &status() const { return status_; }

private:
    const OutputPersonality &personality_;
    qp::Status status_;
};

// The plain text (UTF-8, lines ended by CR LF) of the RTF document `rtf`:
// its visible text without the document information, 8-bit text read in
// the code page the document declares ("\ansicpg", else Windows-1252),
// the HTML of a document that wraps HTML left out and the text the RTF
// shows for it kept. Nothing when the document cannot be read.
std::optional<std::string> plainTextOfRtf(std::string_view rtf);

} // namespace rtf

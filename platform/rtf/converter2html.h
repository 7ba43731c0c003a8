// The RTF to HTML converter: the generic converter and the RTF reader in
// one object, with the HTML personality.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/rtf/generic_converter.h"
#include "platform/rtf/output_personality.h"
#include "platform/rtf/parser.h"

namespace rtf {

class Converter2HTML : public GenericConverter, public Parser {
public:
    Converter2HTML();

    // Converts the RTF document of `source` into an HTML document. A
    // document the reader finds no token in, or one the converter cannot
    // convert, gives the shared empty text (status() says why); the caller
    // then keeps the RTF. The reference is valid until the next conversion
    // by this object.
    const std::string &convertStream(ByteSource &source, bool skipInformation) override;

    // How the last conversion ended: success, or the converter's message
    // with the code rtf::Exception::kCode.
    const qp::Status &status() const { return status_; }

private:
    OutputPersonality personality_;
    qp::Status status_;
};

} // namespace rtf

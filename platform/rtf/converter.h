// The converter interface: an RTF document in, the output text out.
#pragma once

#include <string>

#include "platform/rtf/byte_source.h"

namespace rtf {

class Converter {
public:
    virtual ~Converter() = default;

    // Converts the RTF document that `source` holds. `skipInformation`
    // keeps only the hyperlink base of the document-information group.
    // Returns the output text, or an empty text when the document cannot
    // be converted; the reference is valid until the next conversion by
    // this object.
    virtual const std::string &convertStream(ByteSource &source, bool skipInformation) = 0;

    // Converts a NUL-terminated RTF text as convertStream does; a null or
    // empty text gives the empty text.
    const std::string &convertText(const char *text, bool skipInformation);

    // The one empty text that failed conversions return.
    static const std::string &emptyText();

protected:
    std::string output_;
};

} // namespace rtf

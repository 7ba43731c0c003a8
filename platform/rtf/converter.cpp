/*
 * Wraps a NUL-terminated text in a string stream, so that it takes the same convertStream path as
 * any other byte source.
 */
#include "platform/rtf/converter.h"

#include <sstream>

namespace rtf {

const std::string &Converter::convertText(const char *text, bool skipInformation) {
    if (!text || !*text)
        return emptyText();
    std::istringstream stream{std::string(text)};
    StreamByteSource source(stream);
    return convertStream(source, skipInformation);
}

const std::string &Converter::emptyText() {
    static const std::string empty;
    return empty;
}

} // namespace rtf

/*
 * Runs the shared conversion with the HTML personality and returns its output, or the empty text
 * when the status is not ok.
 */
#include "platform/rtf/converter2html.h"

#include "platform/rtf/html_personality.h"

namespace rtf {

Converter2HTML::Converter2HTML() : personality_(htmlPersonality()) {}

const std::string &Converter2HTML::convertStream(ByteSource &source, bool skipInformation) {
    status_ = convertFrom(*this, source, personality_, skipInformation);
    return status_.ok() ? output() : emptyText();
}

} // namespace rtf

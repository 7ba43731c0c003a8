/*
 * Runs the shared conversion with a plain-text personality chosen by code page, and offers a
 * one-call form that finds the code page itself.
 */
#include "platform/rtf/converter2text.h"

#include "platform/rtf/rtf_file_conversion.h"
#include "platform/rtf/text_personality.h"

namespace rtf {

Converter2Text::Converter2Text(int ansiCodePage) : personality_(textPersonality(ansiCodePage)) {}

const std::string &Converter2Text::convertStream(ByteSource &source, bool skipInformation) {
    status_ = convertFrom(*this, source, personality_, skipInformation);
    return status_.ok() ? output() : emptyText();
}

std::optional<std::string> plainTextOfRtf(std::string_view rtf) {
    Converter2Text converter(declaredCodePage(rtf.substr(0, kCodePageSearchSize)));
    TextByteSource source(rtf);
    const std::string &text = converter.convertStream(source, true);
    // The status marks failure, not an empty text: a document without visible text still gives an
    // empty string.
    if (!converter.status().ok())
        return std::nullopt;
    return text;
}

} // namespace rtf

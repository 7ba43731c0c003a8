// The HTML output personality: every piece of markup the converter writes
// into an HTML body, the character tables of the five character sets and
// the languages whose letters pass through as raw bytes. All of it is data
// in html_personality.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtf/output_personality.h"

namespace rtf {

// The personality, built once and never changed.
const OutputPersonality &htmlPersonality();

// Writes a text of the document into HTML: "&", "<", ">" and '"' become
// entities, every other byte stays.
void writeHtmlText(std::string &output, std::string_view text);

// Writes a hyperlink target as the value of a quoted attribute: without
// the quotation marks that enclose it in the field instruction, escaped as
// writeHtmlText does.
void writeHtmlAttributeValue(std::string &output, std::string_view target);

} // namespace rtf

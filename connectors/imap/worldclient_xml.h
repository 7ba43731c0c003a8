// The line-by-line XML of WorldClient's data files (AddrBook.mrk,
// Calendar.mrk, TaskList.mrk): one element per line as a rule, element
// texts that may be CDATA running over several lines, ISO-8859-1 unless
// the file says UTF-8, attributes found by their names, dates as
// "YYYY-MM-DD hh:mm".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "qp/time_types.h"

namespace qp::imap {

// Reads the next line of `file` whole, however long, without its line end
// (LF, and the CR before it). False at the end of the file.
bool readWorldClientLine(std::FILE *file, std::string &line);

// The line as the readers examine it: leading TABs removed.
std::string_view withoutLeadingTabs(std::string_view line);

// ISO-8859-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view text);

// No cut: an element text of any length.
inline constexpr std::size_t kNoTextLimit = std::string::npos;

// ReadXmlElementText: the text of the element on `line`.
//  - When the line holds "CDATA[", the text runs from there to the "]"
//    that closes it (each "[" in the text needs one more "]"), at most
//    `limit` characters; when the line ends first, the text goes on with
//    the following lines of `file`, each line break kept as one LF.
//  - Otherwise from the first ">" to the next "<", at most `limit` - 1
//    characters.
// Unless `utf8`, the text is read as ISO-8859-1 and given as UTF-8. A text
// that begins and ends with "?" loses both. `file` may be null (the text
// then ends with the line).
std::string ReadXmlElementText(std::string_view line, std::size_t limit, std::FILE *file, bool utf8);

// ReadXmlDateTime: a date text "YYYY-MM-DD hh:mm" (years above 2100 taken
// as 2100) as the FILETIME of that calendar time, without any zone
// conversion. A text that lacks a part, or names no possible date, leaves
// `date` unchanged and gives false.
bool ReadXmlDateTime(std::string_view text, FILETIME &date);

// The number of an attribute on an element line: the name found without
// regard to case, the value right after the name, "=" and the opening
// quote (`BusyStatus="0"`). 0 when the name is not there.
int attributeValue(std::string_view line, std::string_view name);

// The number after the first double quote that follows the attribute's
// name (found without regard to case); `found` tells whether it was there.
int quotedAttributeNumber(std::string_view line, std::string_view name, bool *found = nullptr);

} // namespace qp::imap

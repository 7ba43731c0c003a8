// What the part-decoding steps read in an HTML part: a "????" line, the
// charset its first meta tag names, its first line and whether it has an
// <html> element, and the META line the parser puts in front of it. Each
// check runs over a line scan, so the same check reads a part file or a
// body still held in memory and gives the same answer for the same bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "toolkit/part_files.h"

namespace qp::toolkit {

// Runs a line scan (scanLines over a file, scanTextLines over a text) with
// the given piece handler.
using LineScan = std::function<void(const LineScanner::OnPiece &)>;

// True when a line holds "????" (a text that went through a code page that
// could not hold it).
bool hasBrokenHtmlLine(const LineScan &scan);

// The charset that the first meta tag ("<meta http..." or "<meta
// charset...") names, or "" when there is none, it names no charset, or it
// names a UTF-16 form ("unicode", "utf-16"), which the part no longer is.
std::string htmlMetaCharset(const LineScan &scan);

// What an HTML text holds at its start: its first line (up to 4 KB), and
// whether it has an <html> element of its own anywhere.
struct HtmlStart {
    std::string firstLine;
    bool htmlElement = false;
};
HtmlStart htmlStartOf(const LineScan &scan);

// The line, CR LF included, that goes in front of an HTML text with the
// given charset: a META line naming the charset, opening an <html> element
// only when the text has none of its own (a document gets one <html>
// element, not two). Empty when the text begins with that line already (a
// message read a second time).
std::string metaLineToAdd(std::string_view charset, const HtmlStart &start);

// The HTML form a text body ("Inline.txt") takes beside an HTML body: its
// lines between these two, each line piece given by preformattedLine.
inline constexpr std::string_view kPreformattedStart = "<HR><pre>\r\n";
inline constexpr std::string_view kPreformattedEnd = "</pre>\r\n";
// A piece of a line of such a text: "&", "<" and ">" escaped, and CR LF
// after it when the line ends there.
std::string preformattedLine(std::string_view piece, bool lineEnds);

} // namespace qp::toolkit

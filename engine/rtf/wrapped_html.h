// HTML that a mail program wrapped into RTF (an RTF text with "\fromhtml"):
// the HTML is recovered from the "\*\htmltag" groups and the text between
// them by a fixed table of prefixes, without reading the RTF as a
// document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rtf {

// The HTML wrapped in `rtf`, or nothing when the text carries no
// "\fromhtml" (exact case). A text with "\fromhtml" but no "\*\htmltag"
// gives the empty HTML. From the first "\*\htmltag" on, CR and LF are
// dropped and each position is matched, with exact case, against this
// table, in order; a position no entry matches is copied as it is:
//
//   "{", "}"          dropped, and the blanks (spaces, tabs) after them
//   "\*\htmltag"      dropped with its number and the blanks after it; when
//                     the number is that of the last "\*\mhtmltag", the
//                     text up to the next "}" goes too; that number is then
//                     forgotten
//   "\*\mhtmltag"     dropped with its number and the blanks after it; the
//                     number is remembered
//   "\pard", "\cbpat2", "\plain"   dropped, and the blanks after them
//   "\par"            CR LF; the blanks after it are skipped
//   "\tab"            two spaces; the blanks after it are skipped
//   "\li", "\fi-"     dropped with the digits after them, and the blanks
//   "\'"              the byte of the two hexadecimal digits after it (a
//                     zero byte is not written)
//   "\pntext"         dropped with the text up to the next "}", and blanks
//   "\htmlrtf"        dropped with everything up to and including the next
//                     "\htmlrtf0" and the one blank that ends it; without a
//                     "\htmlrtf0" the rest of the text goes
//   "\{", "\}"        "{" and "}"; the blanks after them are skipped
//
// Since the entries are tried in this order, "\pard" comes before "\par",
// and a control word that merely begins with an entry is cut by it ("\line"
// gives "ne").
std::optional<std::string> extractWrappedHtml(std::string_view rtf);

} // namespace rtf

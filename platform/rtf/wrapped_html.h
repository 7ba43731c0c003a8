// HTML that a mail program wrapped into RTF (an RTF text with "\fromhtml"):
// the original HTML is recovered by reading the RTF with the reader's
// tokens (control words, control symbols, groups and text) and keeping
// only what belongs to the HTML.
//
// - "{\*\htmltag N ...}" groups hold the HTML's markup: their text is
//   copied. A "{\*\mhtmltag N ...}" group (a tag with its links rewritten)
//   is copied the same way and stands in for the "\*\htmltag" group of the
//   same number that follows it, whose text is then dropped; the number is
//   forgotten at the next "\*\htmltag" group either way.
// - Text between those groups is the HTML's text: it is copied unless an
//   "\htmlrtf" run covers it. "\htmlrtf" (or "\htmlrtf1") starts a run,
//   "\htmlrtf0" ends it; a group starts with the state around it and the
//   state comes back when the group ends, as for any RTF toggle.
// - In both, "\par" is CR LF, "\tab" a tab, "\'hh" the byte hh (a zero
//   byte is not written), "\{", "\}" and "\\" the character, "\~" a
//   non-breaking space ("&nbsp;"), "\_" a hyphen, and "\uN" the character
//   reference "&#N;" (a surrogate pair as one character, a lone surrogate
//   as U+FFFD), followed by its "\ucN" fallback characters, which are
//   skipped.
// - Every other control word is dropped, and so is every destination
//   group: one that starts with "\*" (other than the two tag groups) or
//   with "\fonttbl", "\colortbl", "\stylesheet", "\listtable",
//   "\listoverridetable", "\info", "\pict", "\object", "\pntext", "\pntxta"
//   or "\pntxtb", with everything inside it.
// - Everything before the first tag group is the RTF header and is
//   dropped; a text with no tag group gives the empty HTML. "\binN" data is
//   skipped by the reader.
//
// The HTML's bytes are those of the RTF text (its code page); CR and LF of
// the RTF text are not part of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/rtf/byte_source.h"

namespace rtf {

// The HTML wrapped in `rtf`, or nothing when the text carries no
// "\fromhtml" (exact case).
std::optional<std::string> extractWrappedHtml(std::string_view rtf);

// The HTML read from `source` as above, without looking for "\fromhtml".
std::string extractWrappedHtml(ByteSource &source);

} // namespace rtf

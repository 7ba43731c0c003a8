// The lowest layer of the calendar reader: one property line of an
// iCalendar (2.0) or vCalendar (1.0) text with its folded continuations,
// quoted-printable soft breaks and code-page conversion, and the unescaping
// of property texts.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "toolkit/file_view.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Limits of the line reader: the first physical line of a property, each
// continuation line, and the joined line (which stays below it).
inline constexpr std::size_t kIcsFirstLineLimit = 499;
inline constexpr std::size_t kIcsContinuationLimit = 2499;
inline constexpr std::size_t kIcsJoinedLineLimit = 64000;

// Reads the next property line of `file` into the state's ScratchText:
//  - one physical line (at most 499 characters; the rest of a longer one is
//    the next physical line), cut at its first CR or LF;
//  - a line beginning "ATTACH" is returned as it stands (its base64
//    continuation lines stay unread for the attachment reader);
//  - the following lines that begin with a blank or a tab are joined to it
//    without that character, and so is any line after a soft break (a line
//    that ends in "=" but not "=="; the first line makes one only when it is
//    quoted-printable). The first line that does not continue stays unread.
//    A continuation that would bring the line to 64,000 characters ends the
//    joining and is dropped;
//  - a quoted-printable line ("encoding=quoted-printable" in any case, or
//    `quotedPrintable` set by the caller for a property that continues one)
//    has its "=XX" escapes decoded; an "=" before anything that is not two
//    hexadecimal digits stays as it is;
//  - the line is converted to UTF-8: from code page 850 with the
//    IcsInputCp850 setting, else from ISO-8859-1 unless SourceIsUtf8 is on
//    (one conversion only: a line converted twice would be garbled);
//  - the blanks right after the first ":" are removed.
// Returns 1 at the end of the file (ScratchText unchanged), else 0.
int ReadIcsLine(ToolkitState &state, std::FILE *file, int quotedPrintable);
// The same over a buffered view of the file (the calendar reader's, kept
// for a whole entry).
int ReadIcsLine(ToolkitState &state, FileView &view, int quotedPrintable);
// The same on this connector's toolkit state.
int ReadIcsLine(std::FILE *file, int quotedPrintable);

// Appends `value` to the NUL-terminated text in `target` at `position`,
// turning a backslash and "r" into CR and a backslash and "n" into LF and
// copying every other byte. It stops at the end of the value or when the
// text has `limit` - 1 bytes; a UTF-8 character that would not fit whole is
// left out, so a character is never cut. The text is terminated and
// `position` moved to its end. Nothing is written when `position` is
// outside the target.
void UnescapeIcsText(char *target, std::string_view value, int &position, int limit);

} // namespace qp::toolkit

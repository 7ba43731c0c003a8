// The report texts the readers write: a MAPI date as local date and time
// text, and the lines of a ";"-separated list of display names.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "qp/time_types.h"

namespace qp::exh {

enum class DateForm {
    Long,    // "05 Jul 2024 14:03"
    Numeric, // "07/05/2024 14:03"
};

// `utc` in the machine's local time (its standard bias, and its daylight
// hour when the date falls in daylight time).
FILETIME localTimeOf(FILETIME utc);

// `utc` in the machine's local time as text of `form`. With a record, its
// MessageDate becomes `utc`.
std::string dateText(MessageRecord *record, FILETIME utc, DateForm form);

// Width at which a display-list line is written.
inline constexpr std::size_t kDisplayListLineWidth = 61;
// The longest name of a display list.
inline constexpr std::size_t kDisplayListNameLimit = 127;

// Writes the names of `list` ("Ann; Bob; Cy", each ";" followed by one
// character that is skipped) behind `label` ("To:"), joined with "; ": a
// line "label text" with CR LF whenever the text reaches 61 characters,
// later lines behind three blanks. An empty list writes nothing.
void writeDisplayList(std::FILE *file, std::string_view list, std::string_view label);

} // namespace qp::exh

// The CSV field reader behind com_Parse_CSV_Line: one field at a time from a
// line, with the position kept by the caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp::engine {

// Reads the field that starts at `position` and moves `position` past it.
// Nothing (and `position` unchanged) when `position` is at or past the end
// of the line.
//  - A field that begins with '"' runs to the closing '"'; a doubled quote
//    inside it stands for one quote. The position moves past the closing
//    quote and a comma right after it.
//  - Any other field runs to the next comma; the position moves past it.
//  - A backslash takes the next character literally in both kinds.
//  - At the end of the line the field ends and the position stands on the end.
std::optional<std::string> readCsvField(std::string_view line, std::size_t &position);

} // namespace qp::engine

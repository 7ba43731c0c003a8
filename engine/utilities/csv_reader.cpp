// The CSV field reader.
#include "engine/utilities/csv_reader.h"

#include <algorithm>

namespace qp::engine {

// Reads one field by walking the line byte by byte, the first character deciding whether a quote
// or a comma ends it; callers pass the same position again until nothing comes back.
std::optional<std::string> readCsvField(std::string_view line, std::size_t &position) {
    if (position >= line.size())
        return std::nullopt;
    std::string field;
    std::size_t i = position;
    const bool quoted = line[i] == '"';
    if (quoted)
        ++i;
    while (i < line.size()) {
        char c = line[i];
        if (c == '\\') {
            if (i + 1 < line.size())
                field += line[i + 1];
            i += 2;
            continue;
        }
        if (quoted && c == '"') {
            // The line "a""b",c gives the field a"b and leaves the position on c.
            if (i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                i += 2;
                continue;
            }
            ++i; // the closing quote
            if (i < line.size() && line[i] == ',')
                ++i;
            break;
        }
        if (!quoted && c == ',') {
            ++i;
            break;
        }
        field += c;
        ++i;
    }
    // A backslash as the last byte steps one past the end, so the position is capped.
    position = std::min(i, line.size());
    return field;
}

} // namespace qp::engine

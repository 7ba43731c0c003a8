// Reading Google's JSON answers over the connector kit's JSON reading
// (connectors/kit/json_reading.h, which this header brings along: the
// owning pointer, parsing, member look-ups), with member names matched
// without regard to case as cJSON's object look-up does; the debug copies
// of pages, and the error lines of Google's error documents.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/google/google_state.h"
#include "connectors/kit/json_reading.h"

namespace qp::google {

// The item at `path` below `node`: members separated by "." ("error.message"),
// at most 127 characters of path. `out` is emptied first and, when the
// item is a string, receives at most `size` bytes of it (never cut inside
// a UTF-8 sequence). Returns the item, or null when a step is missing;
// numbers, arrays and objects are returned but copy nothing.
const cJSON *GetJsonString(std::string &out, std::string_view path, std::size_t size, const cJSON *node);

// The integer value of the member `name` of `node`: a JSON number, or a
// string holding a decimal integer (Google writes 64-bit values so, such
// as history ids and sizes); 0 when it is missing or neither.
std::int64_t GetJsonInt(std::string_view name, const cJSON *node);

// Prints the tree formatted, and a line feed, into the file at `path`
// (created or replaced) and logs "QP Info: printed %s"; a file that
// cannot be created logs "QP Info: cannot open debug file %s".
void PrintJsonToFile(const cJSON *node, const std::string &path);

// Logs "QP Info: error code %s, '%s'" (reason, message, at most 250
// bytes each) for each entry of the "errors" array of the "error" object
// of the document in the page whose reason is not empty. Nothing for a
// page that is not JSON or holds no such array.
void LogGoogleErrors(const GoogleState &state);

// Writes the bytes of the current answer (gPageLen of them) into the file
// at `path` and logs "debug: HTML file created: %s"; a file that cannot
// be created logs "QP Info: Cannot open %s".
void SavePageToFile(const GoogleState &state, const std::string &path);

} // namespace qp::google

// The JSON texts the writer sends to Microsoft Graph and reads back from
// its response files: bodies built with cJSON, so that any name (quotes,
// backslashes, line ends, any letters) arrives as it is, and the answer a
// POST left in a file read as JSON.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>

#include "connectors/ews/graph_page.h"
#include "connectors/kit/json_reading.h"

namespace qp::ews {

// The object as compact JSON text; "" when memory ran out.
using connector::jsonText;

// The text as well-formed UTF-8: each byte that begins no well-formed
// sequence becomes U+FFFD. Graph refuses a body that is not UTF-8, and a
// source may hand over texts in another character set.
std::string wellFormedText(std::string_view text);

// Adds the string member `name` with `text` made well-formed; false when
// memory ran out.
bool addTextMember(cJSON *object, const char *name, std::string_view text);

// An object with one string member.
std::string jsonObjectWith(const char *name, const std::string &value);

// The JSON answer a POST left in `path` (at most kJsonReadLimit bytes);
// null when it is missing or not JSON.
CjsonPointer readJsonAnswer(const std::string &path);

} // namespace qp::ews

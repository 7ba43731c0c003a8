// The JSON texts the writer sends to Microsoft Graph and reads back from
// its response files: bodies built with cJSON, so that any name (quotes,
// backslashes, line ends, any letters) arrives as it is, and the answer a
// POST left in a file read as JSON.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/ews/graph_page.h"

namespace qp::ews {

// The object as compact JSON text; "" when memory ran out.
std::string jsonText(const cJSON *object);

// An object with one string member.
std::string jsonObjectWith(const char *name, const std::string &value);

// The JSON answer a POST left in `path` (at most kJsonReadLimit bytes);
// null when it is missing or not JSON.
CjsonPointer readJsonAnswer(const std::string &path);

} // namespace qp::ews

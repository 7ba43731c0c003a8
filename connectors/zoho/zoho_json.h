// Reading Zoho's JSON answers over cJSON, and the indented debug dumps of
// them ("%sdebug/%s/<name>": the log folder, the account address).
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The answer in the buffer as a tree when it is a JSON object; null for
// anything else (not JSON, an array, a number...).
JsonTree parseAnswer(const ZohoState &state);

// Empties `out`, then copies the string value of the member `name` of
// `object` (name compared without regard to case), at most `size` bytes
// (never cut inside a UTF-8 sequence). A missing member, or one that is not
// a string, leaves it empty.
void GetZohoString(std::string &out, std::string_view name, std::size_t size, const cJSON *object);

// The member `name` (any case) when it is an array, else null.
const cJSON *arrayMember(const cJSON *object, std::string_view name);
// True when the member `name` (any case) is the JSON value true.
bool isTrue(const cJSON *object, std::string_view name);

// "<log folder>debug/<account>/": the folder of the dumps.
std::string debugFolder(const ZohoState &state);
// Makes that folder (with "debug/"); false, logged, when it cannot be made.
bool makeDebugFolder(const ZohoState &state);

// Prints the tree indented, and a line end, into `fileName` in the debug
// folder; logs "debug: copied <what> response to <path>" and "QP Info:
// printed <path>" ("QP Warning:" naming the path when it cannot be written).
void dumpJson(const ZohoState &state, const cJSON *tree, const std::string &fileName, const char *what);

} // namespace qp::zoho

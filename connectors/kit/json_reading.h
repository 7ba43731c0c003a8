// Reading and printing JSON over cJSON's tree: an owning pointer to a
// parsed tree, the members of an object, and the string, number and
// array values that the connectors take out of web services' answers.
// Every reader takes a node that may be null (a step that was missing) and
// then gives nothing, so that look-ups chain without a test per step.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qp::connector {

struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
// A parsed tree, or one being built, freed with cJSON_Delete.
using JsonPointer = std::unique_ptr<cJSON, JsonDeleter>;

// `text` parsed as JSON (it need not end in a NUL); null when it is not
// JSON or memory ran out. Bytes after the first value are ignored, as
// cJSON_ParseWithLength ignores them.
JsonPointer parseJson(std::string_view text);

// How a member's name is matched: exactly, or without regard to ASCII
// letter case (cJSON_GetObjectItem's way).
enum class NameMatch { Exact, AnyCase };

// The member `name` of `object`; null when `object` is null, or has no such
// member.
const cJSON *jsonMember(const cJSON *object, const char *name, NameMatch match = NameMatch::Exact);

// The text of a string node; nothing when the node is null or no string.
std::optional<std::string> jsonString(const cJSON *node);
// The value of a number node when it is finite; nothing otherwise.
std::optional<double> jsonNumber(const cJSON *node);

// The text of the string member `name` of `object`; nothing when it is
// missing or no string.
std::optional<std::string> memberString(const cJSON *object, const char *name, NameMatch match = NameMatch::Exact);
// The same, "" when it is missing or no string.
std::string memberText(const cJSON *object, const char *name, NameMatch match = NameMatch::Exact);
// The same cut to at most `maximum` bytes, never inside a UTF-8 character.
std::string memberText(const cJSON *object, const char *name, std::size_t maximum, NameMatch match = NameMatch::Exact);
// The array member `name` of `object`; null when it is missing or no
// array.
const cJSON *memberArray(const cJSON *object, const char *name, NameMatch match = NameMatch::Exact);

// The tree as compact JSON text; "" when `node` is null or memory ran out.
std::string jsonText(const cJSON *node);
// The tree as cJSON formats it (tabs, a member a line); "" when `node` is
// null or memory ran out.
std::string formattedJsonText(const cJSON *node);

} // namespace qp::connector

// JSON reading and printing over cJSON.
#include "connectors/kit/json_reading.h"

#include <cmath>

#include "base/text_buffer.h"

namespace qp::connector {

namespace {

// Takes over a text that cJSON printed.
std::string takePrinted(char *printed) {
    // cJSON's printers return null when they cannot allocate their buffer.
    if (!printed)
        return "";
    std::string text = printed;
    // The buffer comes from cJSON's allocator, so it goes back through cJSON_free, and only after
    // the copy above is made.
    cJSON_free(printed);
    return text;
}

} // namespace

JsonPointer parseJson(std::string_view text) { return JsonPointer(cJSON_ParseWithLength(text.data(), text.size())); }

const cJSON *jsonMember(const cJSON *object, const char *name, NameMatch match) {
    if (!object || !name)
        return nullptr;
    return match == NameMatch::Exact ? cJSON_GetObjectItemCaseSensitive(object, name)
                                     : cJSON_GetObjectItem(object, name);
}

std::optional<std::string> jsonString(const cJSON *node) {
    // cJSON_IsString answers false for a null node, so a missing member ends here before the node
    // is read.
    if (!cJSON_IsString(node) || !node->valuestring)
        return std::nullopt;
    return std::string(node->valuestring);
}

std::optional<double> jsonNumber(const cJSON *node) {
    // A literal too large for a double, such as 1e999, parses to infinity and is turned away here.
    if (!cJSON_IsNumber(node) || !std::isfinite(node->valuedouble))
        return std::nullopt;
    return node->valuedouble;
}

std::optional<std::string> memberString(const cJSON *object, const char *name, NameMatch match) {
    return jsonString(jsonMember(object, name, match));
}

std::string memberText(const cJSON *object, const char *name, NameMatch match) {
    // A missing member and an empty string look alike here; memberString tells them apart.
    return memberString(object, name, match).value_or("");
}

std::string memberText(const cJSON *object, const char *name, std::size_t maximum, NameMatch match) {
    // Reads the node itself instead of going through memberString, so a long text is not copied
    // whole before it is cut.
    const cJSON *member = jsonMember(object, name, match);
    if (!cJSON_IsString(member) || !member->valuestring)
        return "";
    return cutUtf8(member->valuestring, maximum);
}

const cJSON *memberArray(const cJSON *object, const char *name, NameMatch match) {
    const cJSON *member = jsonMember(object, name, match);
    // The array still belongs to the tree and must not be used after the tree is freed.
    return cJSON_IsArray(member) ? member : nullptr;
}

std::string jsonText(const cJSON *node) { return node ? takePrinted(cJSON_PrintUnformatted(node)) : ""; }

std::string formattedJsonText(const cJSON *node) { return node ? takePrinted(cJSON_Print(node)) : ""; }

} // namespace qp::connector

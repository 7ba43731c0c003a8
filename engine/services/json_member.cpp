// The JSON member lookup.
#include "engine/services/json_member.h"

#include "base/text_buffer.h"

namespace qp::engine {

namespace {

constexpr std::size_t kDefaultMemberLength = 256;

} // namespace

std::string CopyJsonMember(const cJSON *object, const char *name, std::size_t maximum) {
    if (!object || !name)
        return {};
    const cJSON *member = cJSON_GetObjectItem(object, name);
    // cJSON_IsString is false for a null pointer, so this also covers a missing member. The text
    // belongs to the cJSON tree; the caller receives its own string.
    if (!cJSON_IsString(member) || !member->valuestring)
        return {};
    return cutUtf8(member->valuestring, maximum == 0 ? kDefaultMemberLength : maximum);
}

} // namespace qp::engine

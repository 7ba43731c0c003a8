// JSON member texts.
#include "connectors/ews/json_member.h"

#include "base/text_buffer.h"

namespace qp::ews {

void GetJsonMemberString(std::string &destination, const char *name, std::size_t maximum, const cJSON *object) {
    destination.clear();
    if (!object || !name)
        return;
    const cJSON *member = cJSON_GetObjectItem(object, name);
    if (cJSON_IsString(member) && member->valuestring)
        destination = cutUtf8(member->valuestring, maximum);
}

} // namespace qp::ews

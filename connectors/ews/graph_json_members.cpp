// AddJsonString, AddJsonEmailAddress and AddJsonDateTime.
#include "connectors/ews/graph_json_members.h"

#include <cstdio>

#include "connectors/ews/graph_json.h"
#include "platform/filetime.h"
#include "qp/com_time.h"

namespace qp::ews {

// Adds optional members to a cJSON tree that the caller owns. A value that is absent (empty text,
// address without '@', null date) adds nothing and still returns true, so callers can treat false
// as out of memory.
bool AddJsonString(cJSON *object, std::string_view text, const char *name) {
    return text.empty() || addTextMember(object, name, text);
}

bool AddJsonEmailAddress(cJSON *array, std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos)
        return true;
    cJSON *entry = cJSON_CreateObject();
    if (!entry || !cJSON_AddItemToArray(array, entry)) {
        // The array has not taken the entry, so it is freed here; cJSON_Delete accepts null. Once
        // added, the entry belongs to the array.
        cJSON_Delete(entry);
        return false;
    }
    return addTextMember(entry, "address", address) && AddJsonString(entry, address.substr(0, at), "name");
}

bool AddJsonDateTime(cJSON *object, const char *name, FILETIME date) {
    FILETIME copy = date;
    if (com_DateIsNull(&copy) != 0)
        return true;
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(copy, &st);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    cJSON *inner = cJSON_AddObjectToObject(object, name);
    return inner && addTextMember(inner, "dateTime", text) && addTextMember(inner, "timeZone", "UTC");
}

} // namespace qp::ews

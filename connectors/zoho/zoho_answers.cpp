// The logon's answers read.
#include "connectors/zoho/zoho_answers.h"

#include "base/ascii.h"
#include "connectors/zoho/folder_table.h"
#include "connectors/zoho/zoho_json.h"

namespace qp::zoho {

// Turns parsed JSON answers into the folder lists and counts the logon works with. The two list
// readers walk an array once, read each element through the zoho_json helpers and pass its text
// through a folder naming function; an element they cannot use is counted and skipped, not treated
// as an error. The helpers give an empty string, null or false for a missing or mistyped member,
// so the loops here need no type checks of their own.
FolderList readCalendarList(const cJSON *answer) {
    FolderList list;
    const cJSON *calendars = cJSON_IsObject(answer) ? cJSON_GetObjectItem(answer, "calendars") : nullptr;
    list.readable = cJSON_IsObject(answer) && (!calendars || cJSON_IsArray(calendars));
    if (!list.readable)
        return list;
    const cJSON *calendar = nullptr;
    cJSON_ArrayForEach(calendar, calendars) {
        ListedFolder folder;
        std::string name;
        GetZohoString(folder.id, "uid", kMemberLimit, calendar);
        GetZohoString(name, "name", kMemberLimit, calendar);
        if (folder.id.empty()) {
            ++list.passedOver;
            continue;
        }
        // The default flag is tested before the name, so a nameless default calendar becomes
        // "Calendar" and does not enter `unnamed`.
        if (isTrue(calendar, "isdefault")) {
            name = "Calendar";
        } else if (name.empty()) {
            list.unnamed.push_back(folder.id);
            name = folder.id;
        }
        folder.name = calendarFolderName(name);
        list.folders.push_back(std::move(folder));
    }
    return list;
}

FolderList readMailFolderList(const cJSON *answer) {
    FolderList list;
    const cJSON *data = arrayMember(answer, "data");
    list.readable = data != nullptr;
    const cJSON *element = nullptr;
    // With `data` null the loop runs zero times, so an unreadable answer comes back with no
    // folders and nothing passed over.
    cJSON_ArrayForEach(element, data) {
        ListedFolder folder;
        std::string path;
        GetZohoString(folder.id, "folderId", kMemberLimit, element);
        GetZohoString(path, "path", kMemberLimit, element);
        if (folder.id.empty() || path.empty()) {
            ++list.passedOver;
            continue;
        }
        folder.name = mailFolderName(path);
        if (folder.name.empty()) { // "/" names no folder
            ++list.passedOver;
            continue;
        }
        list.folders.push_back(std::move(folder));
    }
    return list;
}

// A missing "estatus" reads as an empty string, which differs from "deleted", so such an event
// counts unless its "isbrk" is true.
int countLiveEvents(const cJSON *answer) {
    int count = 0;
    const cJSON *event = nullptr;
    cJSON_ArrayForEach(event, arrayMember(answer, "events")) {
        std::string status;
        GetZohoString(status, "estatus", kMemberLimit, event);
        if (!equalsNoCase(status, "deleted") && !isTrue(event, "isbrk"))
            ++count;
    }
    return count;
}

int arrayLength(const cJSON *object, const char *name) {
    const cJSON *array = arrayMember(object, name);
    return array ? cJSON_GetArraySize(array) : 0;
}

} // namespace qp::zoho

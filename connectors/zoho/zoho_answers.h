// What the logon takes from Zoho's answers, apart from the transfers: the
// calendar list, the live events of a calendar, the mail folder list and
// the length of a list. Each reads a parsed answer (a JSON object, or
// null) and never trusts a member's type: a member of another type counts
// as missing.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qp::zoho {

// The most characters kept of a uid, a name, a folder id or a path.
inline constexpr std::size_t kMemberLimit = 500;

struct ListedFolder {
    std::string name; // the job's name: "Calendar" for the default calendar; levels joined by "^"
    std::string id;   // calendar uid or mail folder id
};

struct FolderList {
    bool readable = false;             // the list member is an array
    std::vector<ListedFolder> folders; // in the answer's order
    int passedOver = 0;                // elements without an id (or a path)
    std::vector<std::string> unnamed;  // uids of calendars without a name, offered under their uid
};

// "calendars": each element's "uid" and "name"; "isdefault" true names it
// "Calendar"; a calendar without a name is offered under its uid. A
// missing "calendars" member is an empty, readable list.
FolderList readCalendarList(const cJSON *answer);

// "data": each element's "folderId" and "path" (the path made a job name).
// A missing "data" member is not readable.
FolderList readMailFolderList(const cJSON *answer);

// The elements of "events" whose "estatus" is not "deleted" (any case) and
// whose "isbrk" is not true.
int countLiveEvents(const cJSON *answer);

// The length of the array member `name` of `object` (0 when it is no array).
int arrayLength(const cJSON *object, const char *name);

} // namespace qp::zoho

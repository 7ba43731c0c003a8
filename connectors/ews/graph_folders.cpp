// Graph folder discovery.
#include "connectors/ews/graph_folders.h"

#include <cstdio>
#include <vector>

#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/json_member.h"
#include "platform/filetime.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"

namespace qp::ews {

namespace {

// Longest texts taken from a folder element.
constexpr std::size_t kNameLimit = 500;
constexpr std::size_t kIdLimit = 500;
constexpr std::size_t kWellKnownLimit = 250;
constexpr std::size_t kParentIdLimit = 1000;

// JSON true and false become 1 and 0, so one helper reads both the counts and "canEdit". A member
// that is missing or of another type gives `absent`, which lets each caller choose its own
// default.
int memberInt(const cJSON *object, const char *name, int absent) {
    const cJSON *member = cJSON_GetObjectItem(object, name);
    if (cJSON_IsBool(member))
        return cJSON_IsTrue(member) ? 1 : 0;
    if (cJSON_IsNumber(member))
        return member->valueint;
    return absent;
}

// The common start of the folder and item URLs here. `version` is given per call because the
// contact folders and calendars are listed from "beta" and the rest is read from "v1.0".
std::string userUrl(const EwsState &state, const char *version) {
    return RequestUrl(graphBase(state, version)).path("/users").segment(state.logon.gGraphUser).text();
}

// "received:<start>..<end>" of the job's mail date range, URL-escaped as
// /KQL texts are; "" without a range.
std::string receivedRange(const EwsState &state) {
    // Zeroed so that a call that sets nothing leaves a null start, which the test below takes as
    // no range.
    FILETIME start{}, end{};
    (void)com_GetDateRange(0, &start, &end);
    if (com_DateIsNull(&start))
        return "";
    if (state.settings.debug) {
        (void)com_LogFileTime("Filter date 1", &start);
        (void)com_LogFileTime("Filter date 2", &end);
    }
    SYSTEMTIME from{}, to{};
    if (!platform::fileTimeToSystemTime(start, &from) || !platform::fileTimeToSystemTime(end, &to))
        return "";
    // With four-digit years the text has 49 characters: 9 for "received:", 19 for each time and 2
    // for the dots.
    char text[96];
    std::snprintf(text, sizeof text, "received:%d-%02d-%02dT%02d:%02d:%02d..%d-%02d-%02dT%02d:%02d:%02d", from.wYear,
                  from.wMonth, from.wDay, from.wHour, from.wMinute, from.wSecond, to.wYear, to.wMonth, to.wDay,
                  to.wHour, to.wMinute, to.wSecond);
    // Escaped here, once, because the mail count adds gKqlQuery to its URL without escaping it
    // again.
    return percentEscape(text);
}

// Adds the children of table entry `index` over all their pages.
void listChildFolders(EwsState &state, std::size_t index) {
    // This reference stays good while the table grows, since it names the table in `state`. A
    // reference to one of its entries would not, which is why entries are reached by index.
    FolderTable &table = state.folders;
    // Set before the first request, so a folder whose listing fails still counts as expanded and
    // is not picked again.
    table.entries[index].ChildrenListed = 1;
    // Copies: adding entries may move the table.
    const std::string parentPath = table.entries[index].HierarchyPath;
    // The folder's id goes into the URL text before any child is added, so the loop below no
    // longer needs the parent's entry.
    const std::string url = RequestUrl(userUrl(state, "v1.0"))
                                .path("/mailfolders")
                                .segment(table.entries[index].FolderId)
                                .path("/childFolders")
                                .query("$top", "1000")
                                .text();
    std::string next = url;
    // Counts the children AddFolderInfo accepted, so that a warning can say how much of the
    // listing was kept.
    int added = 0;
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // A failed page ends this folder's listing only. The children added from earlier pages
        // stay in the table and are expanded in their turn.
        if (page.status != 200) {
            com_Log("QP Warning: unable to retrieve child folders for %s, error=%d", parentPath.c_str(), page.status);
            if (added > 0)
                com_Log("QP Warning: only %d child folders of %s were listed", added, parentPath.c_str());
            return;
        }
        // Done before the page is checked, so a page that turns out to be unreadable still gets
        // its debug output.
        if (state.settings.mailDebug)
            printGraphPage(state, page, "emailfolder");
        if (!page.unreadable().empty()) {
            com_Log("QP Warning: unable to read child folders for %s (%s), %d were listed", parentPath.c_str(),
                    page.unreadable().c_str(), added);
            return;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            // The child is added under the parent's path joined with "^": parent "Inbox" and name
            // "Projects" give "Inbox^Projects". Its item count starts at 0 and is filled in by
            // DiscoverGraphFolders, and its own childFolderCount decides whether it is expanded
            // later.
            std::string id, parentId, name;
            GetJsonMemberString(id, "id", kIdLimit, element);
            GetJsonMemberString(parentId, "parentFolderId", kIdLimit, element);
            GetJsonMemberString(name, "displayName", kNameLimit, element);
            if (AddFolderInfo(table, 0, id, parentId, parentPath + "^" + name, kGraphMail,
                              memberInt(element, "childFolderCount", 0), 1))
                ++added;
        }
        next = page.nextLink;
        // A next link that followableNextLink turns down ends the listing with what was added so
        // far.
        if (!next.empty() && !followableNextLink(state, next, "the child folders of " + parentPath))
            return;
    }
}

// What countClass needs to count one folder class: the folders to pick, the last part of their
// item URL and the names used in debug copies and in the log.
struct ClassCount {
    int folderType;
    const char *collection; // the item collection of one folder
    const char *debugName;
    const char *label; // "<label> folder '%s', count=%d"
};

// Mail is absent because its counts carry the search text and are made in DiscoverGraphFolders.
// The order here is also the order in which the classes are listed and added to the table.
constexpr ClassCount kClassCounts[] = {
    {kGraphContacts, "contacts", "contact", "Contact"},
    {kGraphCalendar, "events", "cal", "Calendar"},
    {kGraphTasks, "tasks", "task", "Task"},
};

// The URL under which one folder's id is placed for counting. These are "v1.0" addresses even for
// contacts and calendars, whose folder lists come from "beta". Any type other than those two gets
// the To Do lists.
std::string folderCollection(const EwsState &state, int folderType) {
    switch (folderType) {
    case kGraphContacts: return userUrl(state, "v1.0") + "/contactfolders";
    case kGraphCalendar: return userUrl(state, "v1.0") + "/calendars";
    default: return userUrl(state, "v1.0") + "/todo/lists";
    }
}

// Needs the class's folders in the table already, so ListGraphFolders has to run for the same type
// first. It walks the whole table and skips the entries of other classes.
void countClass(EwsState &state, const ClassCount &kind) {
    FolderTable &table = state.folders;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table.entries[i].FolderClass != kind.folderType)
            continue;
        // For a calendar this gives ".../calendars/<id>/events" in pages of 500. Only the ids are
        // asked for, since the items are counted and not read.
        const std::string url = RequestUrl(folderCollection(state, kind.folderType))
                                    .segment(table.entries[i].FolderId)
                                    .path("/")
                                    .path(kind.collection)
                                    .query("$top", "500")
                                    .query("$select", "id")
                                    .text();
        const std::string path = table.entries[i].DisplayPath;
        const int count = CountGraphItems(state, url, kind.debugName, path);
        // May be a partial count: CountGraphItems returns what it had when a page failed, after
        // logging a warning.
        table.entries[i].TotalCount = count;
        com_Log("%s folder '%s', count=%d", kind.label, path.c_str(), count);
    }
}

} // namespace

// The steps build on each other: the search text is set before a mail count uses it, the top-level
// mail folders are listed before their children, and the tree is complete before mail is counted.
// The other classes follow, each listed and then counted. Only a failed Inbox request makes the
// result 1; later failures are logged and leave a shorter table or lower counts.
int DiscoverGraphFolders(EwsState &state) {
    com_Log("Attempting to retrieve folder list via Graph");
    // A query that is already set wins over the date range. Without either, the text stays empty
    // and the mail counts run without a search.
    if (state.settings.gKqlQuery.empty())
        state.settings.gKqlQuery = receivedRange(state);

    GraphPage inbox = getGraphPage(state, userUrl(state, "v1.0") + "/mailFolders/inbox");
    // No answer at all (status 0) fails as an error status does: an empty
    // table would otherwise pass for an empty mailbox.
    if (inbox.status < 200 || inbox.status > 299) {
        com_Log("QP Error: unable to retrieve Graph folders, error %d", inbox.status);
        return 1;
    }
    GetJsonMemberString(state.logon.gTopFolderId, "parentFolderId", kParentIdLimit, inbox.json.get());

    (void)ListGraphFolders(state, kGraphMail);

    // One pass suffices: children are appended behind every entry already
    // looked at, so the first entry still to expand is always further on.
    for (std::size_t i = 0; i < state.folders.size(); ++i) {
        // Valid only up to the call below, which can add entries and move the table. Do not use
        // `entry` after it.
        const folder_info &entry = state.folders.entries[i];
        // Folders that report no children cost no request.
        if (entry.ChildrenListed == 0 && entry.ChildFolderCount != 0 && entry.FolderClass == kGraphMail)
            listChildFolders(state, i);
    }

    for (std::size_t i = 0; i < state.folders.size(); ++i) {
        // The table may hold entries of other classes if it was not empty at the start; those are
        // not mail folders and have no "/messages".
        if (state.folders.entries[i].FolderClass != kGraphMail)
            continue;
        std::string url = RequestUrl(userUrl(state, "v1.0"))
                              .path("/mailfolders")
                              .segment(state.folders.entries[i].FolderId)
                              .path("/messages")
                              .query("$top", "500")
                              .query("select", "id")
                              .text();
        // The URL already has query parameters, so the search is joined on with "&". The total
        // then covers the matching messages only, not the whole folder.
        if (!state.settings.gKqlQuery.empty()) {
            // gKqlQuery is URL-escaped already; the quotes around it too.
            url += "&$search=%22" + state.settings.gKqlQuery + "%22";
            com_Log("Using search string %s", state.settings.gKqlQuery.c_str());
        }
        const std::string path = state.folders.entries[i].DisplayPath;
        const int count = CountGraphItems(state, url, "email", path);
        state.folders.entries[i].TotalCount = count;
        com_Log("Email folder '%s', count=%d", path.c_str(), count);
    }

    // A listing that breaks off does not stop the pass: the folders added before the failure are
    // still counted, and the next class follows.
    for (const ClassCount &kind : kClassCounts) {
        (void)ListGraphFolders(state, kind.folderType);
        countClass(state, kind);
    }

    // Comes last, because the item counts are written into the table by the loops above.
    for (const folder_info &entry : state.folders.entries)
        com_Log("Graph Folder: %s, type=%d, count=%d", entry.HierarchyPath.c_str(), entry.FolderClass,
                entry.TotalCount);
    return 0;
}

// The switch only chooses the first URL; all classes then share one paging loop and one way of
// reading an element, with defaults for the members a class does not have.
int ListGraphFolders(EwsState &state, int FolderType) {
    com_Log("Getting Graph folders of type %d", FolderType);
    std::string next;
    switch (FolderType) {
    case kGraphMail: next = RequestUrl(userUrl(state, "v1.0") + "/mailfolders").query("$top", "1000").text(); break;
    case kGraphContacts:
        next =
            RequestUrl(userUrl(state, "beta") + "/contactFolders").query("$top", "1000").query("$count", "true").text();
        break;
    // The selected members include "name" and not "displayName", which is why the loop below falls
    // back to "name".
    case kGraphCalendar:
        next = RequestUrl(userUrl(state, "beta") + "/calendars")
                   .query("$top", "1000")
                   .query("$count", "true")
                   .query("select", "id,name,canEdit")
                   .text();
        break;
    // Any value other than the three above ends up here too, not just kGraphTasks.
    default: next = RequestUrl(userUrl(state, "v1.0") + "/todo/lists").query("$count", "true").text(); break;
    }
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // Only 200 is accepted. Entries from earlier pages remain, so a result of 1 can still mean
        // that some folders were added.
        if (page.status != 200) {
            com_Log("QP Error: unable to retrieve list for folder type %d, error=%d", FolderType, page.status);
            return 1;
        }
        if (state.settings.mailDebug)
            printGraphPage(state, page, "folder");
        if (!page.unreadable().empty()) {
            // The number logged is the size of the whole table, including folders of the classes
            // listed before this one.
            com_Log("QP Warning: unable to read the list of folder type %d (%s), the folders after the %zu listed "
                    "are left out",
                    FolderType, page.unreadable().c_str(), state.folders.size());
            return 1;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            std::string name, id, parentId, wellKnown;
            GetJsonMemberString(name, "displayName", kNameLimit, element);
            if (name.empty())
                GetJsonMemberString(name, "name", kNameLimit, element);
            GetJsonMemberString(id, "id", kIdLimit, element);
            GetJsonMemberString(parentId, "parentFolderId", kIdLimit, element);
            // For the call below, a missing "childFolderCount" becomes 0, so the folder is not
            // expanded, and a missing "canEdit" becomes 1, so just an explicit false or 0 marks a
            // folder as not editable.
            GetJsonMemberString(wellKnown, "wellKnownName", kWellKnownLimit, element);
            (void)AddFolderInfo(state.folders, memberInt(element, "totalItemCount", 0), id, parentId, name, FolderType,
                                memberInt(element, "childFolderCount", 0), memberInt(element, "canEdit", 1));
            // A /CF folder name stays; discovery names the folder otherwise.
            if (wellKnown == "contacts" && state.settings.ContactsFolderName.empty())
                state.settings.ContactsFolderName = name;
        }
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the folders of type " + std::to_string(FolderType)))
            return 1;
    }
    return 0;
}

// Adds up the array sizes page by page: pages of 500, 500 and 37 items give 1037. If the third
// page fails the result is 1000, and only the warning in the log tells it from a full count.
int CountGraphItems(EwsState &state, const std::string &url, const std::string &name, const std::string &folderPath) {
    int count = 0;
    std::string next = url;
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // Looser than the folder listings, which insist on 200. Status 0 means that no answer came
        // and has to be tested separately, as it is below 300.
        if (page.status >= 300 || page.status == 0) {
            com_Log("QP Warning: the item count of %s stopped at error %d after %d items", folderPath.c_str(),
                    page.status, count);
            return count;
        }
        // Item pages follow calDebug, for mail folders as well, while the folder listings follow
        // mailDebug.
        if (state.settings.calDebug)
            printGraphPage(state, page, name + "_folder");
        if (!page.unreadable().empty()) {
            com_Log("QP Warning: the item count of %s stopped at a page that cannot be read (%s) after %d items",
                    folderPath.c_str(), page.unreadable().c_str(), count);
            return count;
        }
        // Runs only after the page was found readable, so an unreadable page cannot pass for an
        // empty one.
        count += cJSON_GetArraySize(page.value());
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the items of " + folderPath))
            return count;
    }
    return count;
}

} // namespace qp::ews

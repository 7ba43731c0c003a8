// The calendar folders and their event counts.
#include "connectors/google/calendar_list.h"

#include <string>

#include "base/ascii.h"
#include "connectors/google/calendar_rules.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "connectors/kit/retry_wait.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Turns the account's calendar list, or the Workspace's resource calendars, into class 2 folders
// in state.folders, each with an event count. CountGoogleCalendars drops incomplete entries, then
// asks takesCalendar, then CountOneCal, whose -1 leaves the calendar out; CountGoogleResources
// takes its folders from an admin request instead. The page loops work alike: send the request,
// parse the answer, go through the items and go on until nextPageToken is empty. Requests leave
// their answer in state, so a list page is parsed into its own tree before CountOneCal sends
// further requests.
std::string debugPath(const GoogleState &state, const std::string &file) {
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + file;
}

// Does nothing without gCalDebug or without a tree, so callers need not test either.
void debugCopy(const GoogleState &state, const cJSON *tree, const std::string &file) {
    if (state.switches.gCalDebug && tree)
        PrintJsonToFile(tree, debugPath(state, file));
}

connector::JsonPointer parsedPage(const GoogleState &state) { return connector::parseJson(pageText(state)); }

// Google writes "primary" as true; a number or a numeric text counts too.
bool isPrimary(const cJSON *entry) {
    const cJSON *primary = jsonMember(entry, "primary", connector::NameMatch::AnyCase);
    return cJSON_IsTrue(primary) || GetJsonInt("primary", entry) != 0;
}

// A path segment of a calendar id: ids hold "@", and some hold "#"
// ("en.usa#holiday@group.v.calendar.google.com").
std::string calendarPath(std::string_view calendarId, std::string_view what) {
    return "calendars/" + urlEscaped(calendarId) + "/" + std::string(what);
}

// The first request of a list has no token and gets no parameter; later ones carry the token
// escaped, since it goes into a query.
std::string pageTokenSuffix(const std::string &token) {
    return token.empty() ? std::string() : "&pageToken=" + urlEscaped(token);
}

// Whether the job takes the calendar (before the ownership test).
bool takesCalendar(const GoogleSwitches &s, bool primary, const std::string &accessRole, const std::string &id) {
    // The order of the tests decides when switches are combined: gD247B wins over the others, and
    // gD247 turns down a secondary calendar before gD247C is looked at. Without these switches an
    // owned secondary calendar is taken only if its id contains kCalendarIdDomain.
    if (s.gD247B)
        return true;
    if (s.gD247 && !primary)
        return false;
    const bool owner = equalsNoCase(accessRole, "owner");
    if (s.gD247C && owner)
        return true;
    if (primary)
        return true;
    return owner && findNoCase(id, kCalendarIdDomain) != std::string::npos;
}

// The access-control test: -1 when the account is not (only) an owner of
// the calendar, 0 when it is or the list cannot be read.
int ownershipTest(GoogleState &state, std::string_view calendarId) {
    const bool debug = state.switches.gDebug;
    // A list that cannot be read gives 0, which CountOneCal treats like ownership, so a failed
    // request here does not cost the account a folder.
    if (!CalendarRequest(state, calendarPath(calendarId, "acl"), "")) {
        com_Log("QP Info: cannot retrieve calendar ACL");
        return 0;
    }
    connector::JsonPointer tree = parsedPage(state);
    if (!tree) {
        com_Log("QP Info: cannot retrieve calendar ACL");
        return 0;
    }
    // Tested here although debugCopy tests it too, because building the name raises aclDebugCount,
    // which would otherwise move on without a copy being written.
    if (state.switches.gCalDebug)
        debugCopy(state, tree.get(), "calendar_acl" + std::to_string(state.calendar.aclDebugCount++) + ".js");
    const cJSON *items = memberArray(tree.get(), "items", connector::NameMatch::AnyCase);
    // An answer without an items member gives 0, whereas an empty items array passes through the
    // loop without a match and ends in -1.
    if (!items)
        return 0;
    bool owner = false, notOwner = false;
    std::string lastId;
    const cJSON *rule = nullptr;
    cJSON_ArrayForEach(rule, items) {
        std::string id, role;
        (void)GetJsonString(id, "id", 250, rule);
        (void)GetJsonString(role, "role", 250, rule);
        lastId = id;
        // A rule id is a type and a value, as in "user:X", and the part after the first colon is
        // compared with the account. An id without a colon, such as "default", is compared whole.
        const std::size_t colon = id.find(':');
        const std::string scope = colon == std::string::npos ? id : id.substr(colon + 1);
        if (!equalsNoCase(scope, state.logon.gUser))
            continue;
        if (debug)
            com_Log("debug: found match on %s, role=%s", id.c_str(), role.c_str());
        if (equalsNoCase(role, "owner"))
            owner = true;
        else
            notOwner = true;
    }
    // Any other role outweighs an owner role: an account matched by both an owner rule and a
    // reader rule gets -1, and so does one that no rule matches.
    if (!notOwner && owner)
        return 0;
    if (debug) {
        if (notOwner)
            com_Log("debug: match of %s found, but not owner, so skipping calendar", state.logon.gUser.c_str());
        else
            com_Log("debug: %s is not owner, so skipping calendar", lastId.c_str());
    }
    return -1;
}

// Names the list entry that lacks a member, by what it has.
void logIncompleteEntry(const char *member, const std::string &summary, const std::string &id) {
    const std::string name = !summary.empty() ? summary : !id.empty() ? id : std::string("(unnamed)");
    com_Log("QP Info: calendar list entry %s has no %s, left out", name.c_str(), member);
}

} // namespace

int CountOneCal(GoogleState &state, std::string_view calendarId) {
    const GoogleSwitches &s = state.switches;
    const std::string id(calendarId);
    com_Log("At CountOneCal for %s", id.c_str());
    // This comes before the ownership test, so a run that does not count sends no request at all
    // and gets 0 here, not -1.
    if (s.gNoInventory || (!state.logon.gIsSource && !s.gUndo))
        return 0;
    if (!s.gD247B && !s.gCalResource && ownershipTest(state, calendarId) == -1)
        return -1;

    int count = 0;
    int debugNumber = 0;
    std::string token;
    for (;;) {
        // Each page repeats the same maxResults and singleEvents values, as Google expects the
        // query to stay the same while a page token is followed.
        std::string extra = "&maxResults=" + std::to_string(kEventCountPage) + pageTokenSuffix(token);
        if (s.gForceExpansion)
            extra += "&singleEvents=true";
        // A failing page ends the count but keeps what the earlier pages gave: 200 events on the
        // first page and an error on the second return 200.
        if (!CalendarRequest(state, calendarPath(calendarId, "events"), extra)) {
            com_Log("QP Info: cannot retrieve calendar events");
            break;
        }
        connector::JsonPointer tree = parsedPage(state);
        const cJSON *items = memberArray(tree.get(), "items", connector::NameMatch::AnyCase);
        // An answer that parses but has no items ends the count silently; only text that is not
        // JSON is logged.
        if (!items) {
            if (!tree)
                com_Log("QP Info: the events of calendar %s are not JSON, the count ends", id.c_str());
            break;
        }
        debugCopy(state, tree.get(), "calendar" + std::to_string(debugNumber++) + ".js");
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, items) {
            // Without expansion an item with recurringEventId is a changed or
            // cancelled instance of a series counted already; with it every
            // item is an instance, and each is an event the reader delivers.
            if (s.gForceExpansion || memberText(item, "recurringEventId", connector::NameMatch::AnyCase).empty())
                ++count;
        }
        token = memberText(tree.get(), "nextPageToken", connector::NameMatch::AnyCase);
        if (token.empty())
            break;
    }
    return count;
}

int CountGoogleCalendars(GoogleState &state) {
    const GoogleSwitches &s = state.switches;
    if (s.gDebug)
        com_Log("debug: in CountGoogleCalendars");
    int added = 0;
    int retries = 0;
    int pageNumber = 0;
    // Lives across pages, so a calendar of that name on the first page still counts when the
    // primary one comes on a later page.
    bool nameSeen = false;
    std::string token;
    for (;;) {
        if (!CalendarRequest(state, "users/me/calendarList", pageTokenSuffix(token))) {
            com_Log("QP Info: cannot access calendar list (2)");
            // The token has not changed, so the loop asks for the same page again. The retry count
            // is not reset after a success: kCalendarListRetries is the budget of the whole walk,
            // not of each page.
            if (state.transport.gResponse == 400 && retries < kCalendarListRetries) {
                ++retries;
                com_Log("QP Info: retrying calendarList");
                connector::sleepOnClock(2000);
                continue;
            }
            LogGoogleErrors(state);
            return 0;
        }
        connector::JsonPointer tree = parsedPage(state);
        if (!tree) {
            com_Log("QP Info: calendar list page %d is not JSON, the list ends there", pageNumber);
            return 0;
        }
        debugCopy(state, tree.get(), "count_scalendars" + std::to_string(pageNumber) + ".js");
        ++pageNumber;
        token = memberText(tree.get(), "nextPageToken", connector::NameMatch::AnyCase);
        const cJSON *items = memberArray(tree.get(), "items", connector::NameMatch::AnyCase);
        if (s.gDebug)
            com_Log("debug: number of calendars: %d", items ? cJSON_GetArraySize(items) : 0);
        const cJSON *entry = nullptr;
        cJSON_ArrayForEach(entry, items) {
            const std::string summary = memberText(entry, "summary", connector::NameMatch::AnyCase);
            const std::string id = memberText(entry, "id", connector::NameMatch::AnyCase);
            const std::string accessRole = memberText(entry, "accessRole", connector::NameMatch::AnyCase);
            const std::string timeZone = memberText(entry, "timeZone", connector::NameMatch::AnyCase);
            const bool primary = isPrimary(entry);
            if (summary.empty() || id.empty() || timeZone.empty()) {
                logIncompleteEntry(summary.empty() ? "summary" : id.empty() ? "id" : "time zone", summary, id);
                continue;
            }
            // Asked before CountOneCal, so a calendar that is turned down costs no request and no
            // time zone message.
            if (!takesCalendar(s, primary, accessRole, id))
                continue;
            // The reader gives the calendar's events this zone's Windows
            // text; a name without one is said here, once per calendar.
            if (IanaToWindowsZone(timeZone).empty())
                com_Log("QP Info: calendar %s: time zone %s has no Windows zone, its entries keep none",
                        summary.c_str(), timeZone.c_str());
            if (equalsNoCase(summary, s.gCalendarFolderName))
                nameSeen = true;
            // If gCalendarFolderName is "Calendar" and a secondary calendar of that name is listed
            // before a primary one called "Work", the primary stays "Work", which avoids two
            // folders of one name. Listed the other way round, the primary has already become
            // "Calendar".
            const std::string folderName = primary && !s.gD272 && !nameSeen ? s.gCalendarFolderName : summary;
            const int count = CountOneCal(state, id);
            // Only -1 leaves the calendar out; a count of 0 still makes a folder, as an empty or
            // uncounted calendar is a valid one.
            if (count == -1)
                continue;
            // The key is the calendar's own summary even when the folder was renamed, because
            // ConvertCalendarFolder compares the key with the summary in the list. Putting
            // folderName there would keep a renamed primary calendar from being found.
            if (AddFolder(state.folders, folderName, summary, "", count, 2))
                ++added;
        }
        if (token.empty())
            break;
    }
    if (s.gDebug)
        com_Log("debug: done CountGoogleCalendars");
    return added;
}

int CountGoogleResources(GoogleState &state) {
    const GoogleSwitches &s = state.switches;
    if (s.gDebug)
        com_Log("debug: in CountGoogleResources");
    int added = 0;
    int pageNumber = 0;
    std::string token;
    for (;;) {
        const std::string extra = "&maxResults=" + std::to_string(kResourcePage) + pageTokenSuffix(token);
        // Unlike in CountGoogleCalendars, a failing page only ends the loop, and the number of
        // folders added so far is returned. There is no retry.
        if (!AdminRequest(state, "my_customer/resources/calendars", extra)) {
            com_Log("QP Info: cannot access resource list, http response %d", state.transport.gResponse);
            break;
        }
        connector::JsonPointer tree = parsedPage(state);
        if (!tree) {
            com_Log("QP Info: resource list page %d is not JSON, the list ends there", pageNumber);
            break;
        }
        debugCopy(state, tree.get(),
                  pageNumber == 0 ? std::string("count_resources.js")
                                  : "count_resources" + std::to_string(pageNumber) + ".js");
        ++pageNumber;
        token = memberText(tree.get(), "nextPageToken", connector::NameMatch::AnyCase);
        const cJSON *items = memberArray(tree.get(), "items", connector::NameMatch::AnyCase);
        com_Log("Resources found (%d):", items ? cJSON_GetArraySize(items) : 0);
        const cJSON *resource = nullptr;
        cJSON_ArrayForEach(resource, items) {
            std::string name, type, email;
            (void)GetJsonString(name, "resourceName", 250, resource);
            (void)GetJsonString(type, "resourceType", 250, resource);
            (void)GetJsonString(email, "resourceEmail", 250, resource);
            com_Log("   Resource Name: %s", name.c_str());
            com_Log("   Resource Type: %s", type.c_str());
            com_Log("   Resource Email: %s\n", email.c_str());
            // The address serves both as the calendar id for CountOneCal and as the folder's key,
            // so a resource without one could be neither counted nor found again.
            if (email.empty()) {
                com_Log("QP Info: resource %s has no address, left out", name.c_str());
                continue;
            }
            const int count = CountOneCal(state, email);
            // Without gCalResourceEmail each resource with an address becomes a folder. With it
            // the match ignores case, and the folder's key takes the spelling of the switch rather
            // than that of the list.
            if (s.gCalResourceEmail.empty()) {
                if (AddFolder(state.folders, name, email, "", count, 2))
                    ++added;
            } else if (equalsNoCase(email, s.gCalResourceEmail)) {
                com_Log("Match found with %s\n", name.c_str());
                if (AddFolder(state.folders, name, s.gCalResourceEmail, "", count, 2))
                    ++added;
            }
        }
        if (token.empty())
            break;
    }
    if (s.gDebug)
        com_Log("debug: Done CountGoogleResources");
    return added;
}

// Code that reaches the two functions through state.hooks depends on this having run. The lambdas
// capture nothing and work on the state they are called with, so they keep no reference to the one
// passed here.
void installCalendarListHooks(GoogleState &state) {
    state.hooks.countGoogleCalendars = [](GoogleState &s) { return CountGoogleCalendars(s); };
    state.hooks.countGoogleResources = [](GoogleState &s) { return CountGoogleResources(s); };
}

} // namespace qp::google

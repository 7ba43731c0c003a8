// The logon, step by step.
#include "connectors/zoho/logon.h"

#include <new>

#include "connectors/zoho/event_list.h"
#include "connectors/zoho/logon_parameters.h"
#include "connectors/zoho/tasks_reader.h"
#include "connectors/zoho/zoho_answers.h"
#include "connectors/zoho/zoho_hosts.h"
#include "connectors/zoho/zoho_json.h"
#include "connectors/zoho/zoho_transport.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_signin.h"

namespace qp::zoho {

namespace {

// The one result for a failed logon: fail() gives it for a step and a failed sign-in returns it
// too.
constexpr int kLogonFailed = 4;
// The page size asked for. CountMailItems advances by what a page really held, so a server that
// sends shorter pages does not make it skip messages.
constexpr int kMailPage = 200;
// Engine global slots: the log folder and the work folder.
constexpr int kLogFolderSlot = 2;
constexpr int kWorkFolderSlot = 6;

// Gives an engine folder ending in "/", so callers can append a file name directly. An empty slot
// stays empty; adding the slash there would turn it into the root folder.
std::string globalFolder(int slot) {
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    std::string folder = text;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The request a message names: its path and query on its host.
std::string requestOf(const std::string &url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
    return "GET " + (path == std::string::npos ? url : url.substr(path));
}

// Why a 200 answer could not be read, for the log.
std::string unreadableReason(const ZohoState &state) {
    // Looks at the response buffer of the last request, so it must be called before another
    // ZohoGet replaces the answer.
    return state.transport.response.empty() ? "the answer is empty" : "the answer is no JSON object";
}

// Logs the failure of a logon step and gives the logon's result.
int fail(const std::string &line) {
    // Goes through "%s" because the line holds a request, whose percent escapes would otherwise be
    // read as format directives.
    com_Log("%s", line.c_str());
    return kLogonFailed;
}

// GETs `url`; on 200 and a JSON object, the tree. Otherwise logs the
// step's line: `statusLine` (a "%d" for the status; "" to go on without
// it) or `parseLine`, each with the request, and gives null.
struct StepAnswer {
    // The two fields let the caller choose its own message, as getStep itself logs nothing:
    // statusFailed means a status other than 200, while a null tree with statusFailed false means
    // a 200 answer that parseAnswer did not accept.
    JsonTree tree{nullptr, cJSON_Delete};
    bool statusFailed = false;
};
StepAnswer getStep(ZohoState &state, const std::string &url) {
    StepAnswer answer;
    (void)ZohoGet(state, url);
    if (state.transport.httpStatus != 200) {
        answer.statusFailed = true;
        return answer;
    }
    answer.tree = parseAnswer(state);
    return answer;
}

// Puts the request and an optional reason in brackets: a line "X" with reason "status 401" becomes
// "X (GET /api/v1/calendars: status 401)".
std::string withRequest(const std::string &line, const std::string &url, const std::string &reason = "") {
    return line + " (" + requestOf(url) + (reason.empty() ? "" : ": " + reason) + ")";
}

std::string statusText(std::string_view prefix, int status) { return std::string(prefix) + std::to_string(status); }

// Calendars are required: a bad status, an unreadable answer or a missing list ends the logon.
// Entries that lack a uid or a name only cost a warning.
int readCalendars(ZohoState &state) {
    const std::string url = zohoUrl(ZohoHost::Calendar, "/api/v1/calendars");
    StepAnswer answer = getStep(state, url);
    if (answer.statusFailed)
        return fail(
            withRequest(statusText("QP Error: cannot read calendar, httpResponse=", state.transport.httpStatus), url));
    if (!answer.tree)
        return fail(withRequest("QP Error: unable to parse zoho calendar data", url, unreadableReason(state)));
    if (state.switches.calDebug)
        dumpJson(state, answer.tree.get(), "calendar_list.js", "calendar");
    const FolderList list = readCalendarList(answer.tree.get());
    if (!list.readable)
        return fail(withRequest("QP Error: unable to parse zoho calendar data", url, "\"calendars\" is no array"));
    if (list.passedOver)
        com_Log("QP Warning: %d calendars without a uid are passed over (%s)", list.passedOver, requestOf(url).c_str());
    for (const std::string &uid : list.unnamed)
        com_Log("QP Warning: calendar %s has no name; it is offered under its uid (%s)", uid.c_str(),
                requestOf(url).c_str());
    // The count stays 0 until countItems fills it in. The result is dropped because AddZohoFolder
    // logs a full table itself, and the logon goes on with the folders that fitted.
    for (const ListedFolder &folder : list.folders)
        (void)AddZohoFolder(state.folders, folder.name, folder.id, 0, CalendarClass);
    return 0;
}

// Adds no folder. The answer is only checked and, with the contact debug switch on, dumped; yet a
// failure here still ends the logon.
int readContactCategories(ZohoState &state) {
    const std::string url =
        zohoUrl(ZohoHost::Contacts, "/api/v1/accounts/self/categories?include=contacts.total_count");
    StepAnswer answer = getStep(state, url);
    if (answer.statusFailed)
        return fail(withRequest("QP Error: unable to obtain contact category data", url,
                                statusText("status ", state.transport.httpStatus)));
    if (!answer.tree)
        return fail(withRequest("QP Error: unable to parse zoho contact category data", url, unreadableReason(state)));
    if (state.switches.contactDebug)
        dumpJson(state, answer.tree.get(), "category_list.js", "contact category");
    return 0;
}

// Adds the single "Contacts" folder with its count already set, since countItems passes over this
// class. Its id is empty; ConvertFolder reaches the contacts by class alone.
int readContacts(ZohoState &state) {
    const std::string url = zohoUrl(ZohoHost::Contacts, "/api/v1/accounts/self/contacts?per_page=499&page=1");
    StepAnswer answer = getStep(state, url);
    if (answer.statusFailed)
        return fail(withRequest("QP Error: unable to obtain contacts data", url,
                                statusText("status ", state.transport.httpStatus)));
    if (!answer.tree)
        return fail(withRequest("QP Error: unable to parse zoho contact data", url, unreadableReason(state)));
    if (state.switches.contactDebug)
        dumpJson(state, answer.tree.get(), "contact_list.js", "contact");
    (void)AddZohoFolder(state.folders, "Contacts", "", arrayLength(answer.tree.get(), "contacts"), ContactsClass);
    return 0;
}

// Walks the task pages only for their totals: the callback looks at nothing and returns true to go
// on to the next page.
int readTasks(ZohoState &state) {
    const TaskListOutcome listed = forEachTaskPage(state, [](const cJSON *) { return true; });
    // A first page that cannot be fetched leaves the account without a "Tasks" folder but does not
    // fail the logon, unlike a first page that arrives and cannot be read.
    if (listed.result == TaskListResult::NotRetrieved && listed.pages == 0) {
        com_Log("QP Warning: Cannot obtain task list, error %d (%s)", listed.status, listed.request.c_str());
        return 0;
    }
    if (listed.result == TaskListResult::Unreadable && listed.pages == 0)
        return fail("QP Error: unable to parse zoho task data (" + listed.request + ": " + unreadableReason(state) +
                    ")");
    // Reached with a failure only after at least one good page. The folder is then still offered,
    // with the tasks counted up to that point.
    if (listed.result != TaskListResult::Listed)
        com_Log("QP Warning: the count of the tasks stops at %d (%s)", listed.tasks, listed.request.c_str());
    (void)AddZohoFolder(state.folders, "Tasks", "", listed.tasks, TasksClass);
    return 0;
}

// Mail folders may be refused without ending the logon: a status other than 200 is a warning, and
// the job keeps the folders found so far. A 200 answer that cannot be read is an error.
int readMailFolders(ZohoState &state) {
    const std::string url = zohoUrl(ZohoHost::Mail, "/api/accounts/" + pathSegment(state.logon.accountId) + "/folders");
    StepAnswer answer = getStep(state, url);
    if (answer.statusFailed) {
        com_Log("%s", withRequest(
                          statusText("QP Warning: Cannot obtain mail folders, error ", state.transport.httpStatus), url)
                          .c_str());
        return 0;
    }
    // The tree may be null here; the one test of readable covers both an answer that is no JSON
    // object and one without a "data" array, and the message tells them apart.
    const FolderList list = readMailFolderList(answer.tree.get());
    if (!list.readable)
        return fail(withRequest("QP Error: unable to parse Zoho folder data", url,
                                answer.tree ? "no \"data\" array" : unreadableReason(state)));
    if (state.switches.mailDebug)
        dumpJson(state, answer.tree.get(), "folder_list.js", "mail folder");
    if (list.passedOver)
        com_Log("QP Warning: %d mail folders without a folderId or path are passed over (%s)", list.passedOver,
                requestOf(url).c_str());
    for (const ListedFolder &folder : list.folders)
        (void)AddZohoFolder(state.folders, folder.name, folder.id, 0, MailClass);
    return 0;
}

// Runs once the table is complete and sends at least one request per calendar and mail folder.
// Contacts and tasks keep the counts their steps gave them. A count that fails never fails the
// logon.
void countItems(ZohoState &state) {
    for (ZohoFolder &folder : state.folders.folders) {
        if (folder.Class == CalendarClass)
            folder.Count = CountCalendarEvents(state, folder.Id);
        else if (folder.Class == MailClass)
            folder.Count = CountMailItems(state, folder.Id);
    }
}

} // namespace

// Uses the windows of jobEventListWindows and a callback that ignores each uid, as only the total
// is wanted.
int CountCalendarEvents(ZohoState &state, const std::string &calendarUid) {
    const EventListOutcome listed =
        listCalendarSeries(state, calendarUid, jobEventListWindows(), [](const std::string &) {});
    // A list that breaks off counts as 0, whatever was seen before; CountMailItems, in contrast,
    // keeps its partial count.
    if (listed.result != EventListResult::Listed) {
        com_Log("QP Warning: the events of calendar %s are not counted (%s: %s)", calendarUid.c_str(),
                listed.request.c_str(),
                listed.result == EventListResult::NotRetrieved ? statusText("status ", listed.status).c_str()
                                                               : unreadableReason(state).c_str());
        return 0;
    }
    return listed.series;
}

// The start position is 1-based. For 450 messages the requests start at 1, 201, 401 and 451, the
// pages hold 200, 200, 50 and 0, and the result is 450.
int CountMailItems(ZohoState &state, const std::string &folderId) {
    int count = 0;
    for (int start = 1;;) {
        const std::string url =
            zohoUrl(ZohoHost::Mail, "/api/accounts/" + pathSegment(state.logon.accountId) +
                                        "/messages/view?folderId=" + pathSegment(folderId) +
                                        "&limit=" + std::to_string(kMailPage) + "&start=" + std::to_string(start));
        StepAnswer answer = getStep(state, url);
        // Null for a failed status, an unreadable answer and a missing array alike, so this one
        // test ends the count for all three.
        const cJSON *data = arrayMember(answer.tree.get(), "data");
        if (!data) {
            com_Log("QP Warning: the count of mail folder %s stops at %d (%s: %s)", folderId.c_str(), count,
                    requestOf(url).c_str(),
                    answer.statusFailed ? statusText("status ", state.transport.httpStatus).c_str()
                    : answer.tree       ? "no \"data\" array"
                                        : unreadableReason(state).c_str());
            return count;
        }
        const int page = cJSON_GetArraySize(data);
        // Only an empty page ends the list. A short page is not taken for the last one, at the
        // cost of one more request.
        if (page == 0)
            return count;
        count += page;
        start += page;
    }
}

// The order matters: switches first, then the two early returns, the transport, the sign-in that
// yields token and account id, the folder steps that need them, and the counts last.
int zohoLogon(ZohoState &state, const LogonArguments &arguments) {
    ReadZohoSwitches(state.switches);
    // Report-only jobs succeed without a transport, a sign-in or a folder table. Either the tag or
    // misc asks for it here, or the flag that fillLogonDialog has set.
    if (arguments.misc == "NULL" || arguments.tag.rfind("MRO", 0) == 0 || state.logon.reportOnly) {
        com_Log("Logon for Migration Report Only");
        return 0;
    }
    if (arguments.param == 0)
        return 1;
    com_Log("Logon for Zoho mail, database=%s, Tag=%s, AdrType=%d", arguments.database.c_str(), arguments.tag.c_str(),
            arguments.adrType);
    LogonValues &logon = state.logon;
    logon.workDir = globalFolder(kWorkFolderSlot);
    logon.logDir = globalFolder(kLogFolderSlot);
    // Starts from an empty table, so a second logon does not append to the first one's folders and
    // shift the numbering.
    state.folders = FolderTable();
    try {
        if (!openTransport(state))
            return fail("QP Error: Error in curl init");
    } catch (const std::bad_alloc &) {
        // Releases whatever openTransport had set up before the allocation failed.
        closeTransport(state);
        return fail("QP Error: Could not allocate pagedata");
    }
    // Set as soon as the transport is open, before the sign-in. A later failure leaves it true and
    // the transport open; zohoLogoff undoes both.
    logon.loggedOn = true;
    logon.account = arguments.database;
    if (state.switches.dumps())
        (void)makeDebugFolder(state);
    const curl_version_info_data *version = curl_version_info(CURLVERSION_NOW);
    com_Log("libcurl version: %s", version && version->version ? version->version : "");
    com_Log("SSL version: %s", version && version->ssl_version ? version->ssl_version : "");

    std::string account = logon.account;
    // The sign-in may write a name back into this buffer, so it is widened to at least
    // SignInNameBufferSize. A longer address gets its own length plus one, and the added bytes are
    // NUL.
    account.resize(std::max<std::size_t>(account.size() + 1, SignInNameBufferSize), '\0');
    std::string token(SignInBufferSize, '\0');
    std::string accountId(SignInNameBufferSize, '\0');
    const int signedIn = com_zohoAuthenticate(account.data(), token.data(), logon.refreshKey.c_str(), accountId.data());
    if (signedIn != 0) {
        com_Log("debug: return from com_ZohoAuthenticate: %d", signedIn);
        return kLogonFailed;
    }
    // Copying through c_str() stops at the first NUL and so drops the padding; assigning the
    // strings themselves would carry the zero bytes into the request URLs.
    logon.account = account.c_str();
    logon.accessToken = token.c_str();
    logon.accountId = accountId.c_str();
    if (arguments.logonInfo)
        arguments.logonInfo[0] = '\0';

    // This order fixes the folder numbers: calendars, Contacts, Tasks, then mail folders.
    // ConvertFolder indexes the table by that number, so reordering the steps renumbers the job's
    // folders. The first step with a nonzero result ends the logon.
    for (int (*step)(ZohoState &) : {readCalendars, readContactCategories, readContacts, readTasks, readMailFolders}) {
        if (const int result = step(state); result != 0)
            return result;
    }
    countItems(state);
    return 0;
}

// Clears the folder table and the access token, so a new logon has to sign in again before it can
// read. The other logon values stay as they are.
int zohoLogoff(ZohoState &state) {
    com_Log("at Logoff for QPZOH");
    state.folders = FolderTable();
    closeTransport(state);
    state.logon.loggedOn = false;
    state.logon.accessToken.clear();
    return 0;
}

} // namespace qp::zoho

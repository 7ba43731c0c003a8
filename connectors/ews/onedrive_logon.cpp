// The logon's Graph and OneDrive steps.
#include "connectors/ews/onedrive_logon.h"

#include <cjson/cJSON.h>

#include <fstream>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "connectors/ews/drive_folders.h"
#include "connectors/ews/graph_folders.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

constexpr std::size_t kUpnLimit = 250;
constexpr std::size_t kDriveTextLimit = 1000;
constexpr std::size_t kAttachFolderIdLimit = 1000;

std::string usersUrl(const EwsState &state) { return RequestUrl(graphBase(state, "v1.0")).path("/users").text(); }

// The common stem for the mySite, drives and root children requests, which differ only in what is
// added to it.
std::string userUrl(const EwsState &state, const std::string &user) {
    return RequestUrl(graphBase(state, "v1.0")).path("/users").segment(user).text();
}

// The JSON answer a POST left in `path` (at most kJsonReadLimit bytes).
CjsonPointer readJsonAnswer(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string json(kJsonReadLimit, '\0');
    in.read(json.data(), static_cast<std::streamsize>(json.size()));
    // The buffer starts at the full limit and is cut to what was really read. A file that could
    // not be opened gives zero bytes, and parsing those gives a null pointer.
    json.resize(static_cast<std::size_t>(in.gcount()));
    return CjsonPointer(cJSON_ParseWithLength(json.data(), json.size()));
}

// The mailbox's principal name from the user list.
void lookUpPrincipalName(EwsState &state) {
    EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    com_Log("Getting UPN name for %s", l.gEWSUser.c_str());
    const std::string url = RequestUrl(usersUrl(state))
                                .query("$filter", "mail eq " + odataString(l.gEWSUser))
                                .query("$select", "userPrincipalName")
                                .text();
    GraphPage page = getGraphPage(state, url);
    // A failed look-up does not stop the logon: gUPN keeps the value it had, and the set-up goes
    // on with that.
    if (page.status != 200) {
        com_Log("QP Info: unable to retrieve UPN name, http Error=%d", page.status);
        return;
    }
    std::string upn;
    // Only the first user in the answer is used. An empty list leaves `upn` empty and is treated
    // like a failure below.
    if (const cJSON *value = page.value(); value && cJSON_GetArraySize(value) > 0)
        GetJsonMemberString(upn, "userPrincipalName", kUpnLimit, cJSON_GetArrayItem(value, 0));
    if (upn.empty()) {
        com_Log("QP Info: unable to retrieve UPN name, http Error=%d", page.status);
        return;
    }
    s.gUPN = upn;
    com_Log("Found UPN %s", upn.c_str());
    // Graph mode addresses the mailbox by gGraphUser, so it has to follow the name just found.
    if (s.gUseGraph)
        l.gGraphUser = upn;
}

// The engine's local detach folder in place of OneDrive.
int detachLocally(EwsState &state) {
    (void)com_SetGlobal(14, 0, nullptr);
    char folder[1024] = "";
    (void)com_GetGlobal(14, folder);
    // The last byte is forced to zero so that the log line below cannot read past the buffer,
    // however the call filled it.
    folder[sizeof folder - 1] = '\0';
    com_Log("QP Info: will detach files to local drive %s", folder);
    // With gDetach off the logon still succeeds. Only the upload to OneDrive is given up.
    state.settings.gDetach = false;
    return LogonOk;
}

// Finds the attachment folder among the drive root's children, over all
// pages (the first match is kept), or creates it.
void settleAttachmentFolder(EwsState &state) {
    EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    // One URL serves both steps: the pages are read from it, and a missing folder is created by a
    // POST to it.
    const std::string rootChildren = userUrl(state, s.gUPN) + "/drive/root/children";
    std::string next = RequestUrl(rootChildren).query("$top", "500").text();
    bool found = false;
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // An unreadable page ends the search but not the routine. If no earlier page had the
        // folder, the code goes on to create one.
        if (page.status != 200 || !page.value()) {
            com_Log("QP Warning: unable to read the OneDrive root while looking for folder %s (%s)",
                    s.gAttachFolderName.c_str(),
                    page.status != 200 ? ("error " + std::to_string(page.status)).c_str() : page.unreadable().c_str());
            break;
        }
        com_Log("Number of OneDrive files: %d, looking for folder %s", cJSON_GetArraySize(page.value()),
                s.gAttachFolderName.c_str());
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            // Graph gives a "folder" member only to folders, so a plain file with the wanted name
            // is never taken for the attachment folder.
            if (!cJSON_GetObjectItem(element, "folder"))
                continue;
            std::string name, id;
            GetJsonMemberString(name, "name", kDriveTextLimit, element);
            GetJsonMemberString(id, "id", kAttachFolderIdLimit, element);
            com_Log("OneDrive folder: name=%s, id=%s", name.c_str(), id.c_str());
            // The comparison ignores case, so "Attachments" matches a setting of "attachments".
            // The walk goes on after a match so that the remaining folders are still logged.
            if (!found && equalsNoCase(name, s.gAttachFolderName)) {
                l.gDriveFolderId = id;
                found = true;
            }
        }
        next = page.nextLink;
        // The link comes from the server's answer, so it is checked before it is requested. A
        // refused link ends the walk with what was found so far.
        if (!next.empty() && !followableNextLink(state, next, "the OneDrive root"))
            break;
    }
    if (found)
        return;

    com_Log("Attempting to create attachment directory");
    // The body has the form
    // {"name":"...","folder":{},"@microsoft.graph.conflictBehavior":"rename"}. The empty "folder"
    // object is what makes Graph create a folder.
    CjsonPointer body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "name", s.gAttachFolderName.c_str());
    cJSON_AddItemToObject(body.get(), "folder", cJSON_CreateObject());
    // With "rename" Graph picks another name when this one is taken instead of refusing the
    // request. The folder is used by its id from here on, so a changed name does no harm to the
    // uploads.
    cJSON_AddStringToObject(body.get(), "@microsoft.graph.conflictBehavior", "rename");
    char *text = cJSON_PrintUnformatted(body.get());
    // Printing returns null when memory runs out, and a std::string must not be built from null.
    const std::string json = text ? text : "";
    cJSON_free(text);
    const std::string response = l.gWorkDir + "onedrive.js";
    (void)DoPostGraph(state, rootChildren, json, response, "");
    std::string id;
    // Only 201 (Created) makes the answer file worth reading. With any other status `id` stays
    // empty and the creation counts as failed.
    if (state.transport.gHTTPResponse == 201) {
        GetJsonMemberString(id, "id", kAttachFolderIdLimit, readJsonAnswer(response).get());
    }
    if (id.empty()) {
        // The caller does not learn of this through a return value. It tests gDetach afterwards,
        // and the logon itself still succeeds.
        s.gDetach = false;
        com_Log("QP Info: unable to create attachment directory");
        return;
    }
    l.gDriveFolderId = id;
    com_Log("QP Info: attachment directory created");
}

} // namespace

int setUpOneDriveForAttachments(EwsState &state) {
    EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    // This must come first, because the user URLs below are built from gUPN.
    lookUpPrincipalName(state);

    std::string drives;
    // A consumer account skips the mySite question and goes straight to me/drives.
    if (!l.gConsumerAccount) {
        com_Log("debug: getting mySite for %s", s.gUPN.c_str());
        const std::string url = RequestUrl(userUrl(state, s.gUPN)).query("$select", "mySite").text();
        GraphPage page;
        for (int attempt = 0; attempt < kMySiteAttempts; ++attempt) {
            page = getGraphPage(state, url);
            // Only a 200 whose body is not JSON is asked for again. An HTTP error or a readable
            // answer ends the loop at once.
            if (page.status != 200 || page.parsed())
                break;
        }
        if (page.status == 200 && page.parsed()) {
            std::string mySite;
            GetJsonMemberString(mySite, "mySite", kDriveTextLimit, page.json.get());
            // A readable answer without a site means the user has no OneDrive, so me/drives is not
            // tried. The result is either the local folder or a failed logon.
            if (mySite.empty()) {
                com_Log("QP Info: mySite is empty");
                if (s.gDetachDynamic)
                    return detachLocally(state);
                com_Log("QP Error: no access to OneDrive for attachment uploads");
                return LogonNoConnection;
            }
            drives = userUrl(state, s.gUPN) + "/drives";
        } else {
            com_Log("QP Info: unable to retrieve mySite, error=%d", page.status);
            // A failed request, or a 200 that stayed unreadable through every attempt, moves the
            // set-up to the consumer route. The flag lives in the shared logon state and stays set
            // after this routine.
            l.gConsumerAccount = true;
        }
    }
    // This is a separate test and not an else of the one above, because the branch above may have
    // just set the flag.
    if (l.gConsumerAccount)
        drives = graphBase(state, "v1.0") + "/me/drives";

    com_Log("Getting remote drive information");
    GraphPage page = getGraphPage(state, drives);
    // A readable but empty drive list passes this test. What is checked is that the drives can be
    // reached, not how many there are.
    if (page.status != 200 || !page.value()) {
        com_Log("QP Info: no access to OneDrive for attachment uploads, http error %d", page.status);
        if (!s.gDetachDynamic) {
            com_Log("QP Error: logon failed due to no OneDrive access");
            return LogonNoConnection;
        }
        return detachLocally(state);
    }
    com_Log("Number of OneDrive drives: %d", cJSON_GetArraySize(page.value()));
    const cJSON *drive = nullptr;
    // The drives are only logged. None is chosen here, since the attachment folder is looked up
    // through the user's own drive root.
    cJSON_ArrayForEach(drive, page.value()) {
        std::string name, id;
        GetJsonMemberString(name, "name", kDriveTextLimit, drive);
        GetJsonMemberString(id, "id", kDriveTextLimit, drive);
        com_Log("OneDrive: name=%s, id=%s", name.c_str(), id.c_str());
    }

    // An empty folder id stands for the root itself, so nothing has to be searched for or created
    // in this case.
    if (equalsNoCase(s.gAttachFolderName, "root") || l.gOneDrive)
        l.gDriveFolderId.clear();
    else
        settleAttachmentFolder(state);
    // A source in OneDrive mode reads the drive and uploads nothing.
    if (s.gDetach && l.gReader == 0)
        com_Log("QP Info: all detached attachments will be uploaded to OneDrive");
    return LogonOk;
}

int discoverGraphAtLogon(EwsState &state) {
    // Any result but 0 counts as a failed connection. The warning about a full table is given only
    // after a successful discovery.
    if (DiscoverGraphFolders(state) != 0)
        return LogonNoConnection;
    warnFolderTableFull(state.folders);
    return LogonOk;
}

int listOneDriveAtLogon(EwsState &state, int checkValue) {
    const EwsSettings &s = state.settings;
    (void)ListOneDriveFolder(state, "", "Root");
    // Only the result 4 ends the logon. Other results of the SharePoint listing let it go on with
    // the folders already in the table.
    if (s.d319e && ListSharePointDrives(state) == 4)
        return LogonNoConnection;
    // The shared items are listed when either condition asks for them, so both must be absent to
    // finish here.
    if (checkValue != 1 && !s.d319) {
        warnFolderTableFull(state.folders);
        return LogonOk;
    }
    int shared = ListSharedWithMe(state);
    // A negative count means the list could not be read. It becomes 0, so "Shared With Me" still
    // appears in the table, just with no items.
    if (shared < 0) {
        com_Log("QP Warning: the list of items shared with %s cannot be read, they are left out",
                state.settings.gUPN.c_str());
        shared = 0;
    }
    folder_info entry;
    entry.TotalCount = shared;
    // The entry sits at the top level, so its three paths are the same single name.
    entry.DisplayPath = entry.HierarchyPath = entry.SortPath = "Shared With Me";
    entry.FolderId = "shared";
    if (!addFolderEntry(state.folders, std::move(entry)))
        return LogonNoConnection;
    warnFolderTableFull(state.folders);
    return LogonOk;
}

} // namespace qp::ews

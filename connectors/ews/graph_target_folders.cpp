// Graph target folders.
#include "connectors/ews/graph_target_folders.h"

#include <filesystem>

#include "base/ascii.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

constexpr std::size_t kIdLimit = 1000;
constexpr int kCreated = 201;

const char *collectionOf(int folderType) {
    switch (folderType) {
    case 1: return "contactFolders";
    case 2: return "calendars";
    case 3: return "taskFolders";
    default: return "mailFolders";
    }
}

// "^" shown as "/", a "/" of a name doubled.
std::string displayPath(const std::string &path) {
    std::string out;
    for (char c : path)
        out += c == '^' ? "/" : c == '/' ? "//" : std::string(1, c);
    return out;
}

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The refused answer kept in the debug folder as "foldererr0.js".
void keepRefusedAnswer(const EwsState &state, const std::string &response) {
    std::error_code ignored;
    std::filesystem::create_directories(debugFolder(state), ignored);
    const std::string copy = debugFolder(state) + "foldererr0.js";
    if (com_fcopy(response.c_str(), copy.c_str()) >= 0)
        com_Log("Copied error file to %s", copy.c_str());
    removeFile(response);
}

// POSTs `body` to `url`; the new resource's id, or "" (with the status in
// `status`) when Graph did not create it.
std::string createResource(EwsState &state, const std::string &url, const std::string &body, int &status) {
    const std::string response = state.logon.gWorkDir + "foldercreate.tmp";
    (void)DoPostGraph(state, url, body, response, "");
    status = state.transport.gHTTPResponse;
    if (status != kCreated)
        return "";
    std::string id;
    CjsonPointer answer = readJsonAnswer(response);
    GetJsonMemberString(id, "id", kIdLimit, answer.get());
    if (!id.empty())
        removeFile(response);
    else
        status = 0;
    return id;
}

} // namespace

int FindOrCreateGraphFolder(EwsState &state, const std::string *groupFolder, const std::string &name, int folderType) {
    FolderTable &table = state.folders;
    std::string &target = state.target.gGraphTargetFolderId;
    target.clear();
    const char *collection = collectionOf(folderType);
    std::string path = name;
    if (groupFolder && !groupFolder->empty() && !equalsNoCase(*groupFolder, "root"))
        path = *groupFolder + "^" + name;
    com_Log("Trying to locate or create Graph folder (type=%s, fclass=%d) %s", collection, folderType, path.c_str());
    // Exchange compares folder names without regard to case, so the table
    // does too: a case variant of a folder that exists is that folder, not
    // a creation the server refuses. A calendar has no levels: the group
    // folder names none of them.
    const std::string &wanted = folderType == 2 ? name : path;
    for (const folder_info &entry : table.entries) {
        if (entry.FolderClass != folderType || (!equalsNoCase(entry.HierarchyPath, wanted) && folderType != 3))
            continue;
        com_Log("Found existing folder");
        if (entry.CanEdit == 0) {
            com_Log("QP Warning: unable to add items to this folder");
            return 0;
        }
        target = entry.FolderId;
        return 1;
    }
    const std::string user = RequestUrl(graphBase(state, "v1.0")).path("/users").segment(state.logon.gGraphUser).text();
    int status = 0;
    if (folderType == 2) {
        const std::string id = createResource(state, user + "/calendars", jsonObjectWith("name", name), status);
        if (id.empty()) {
            com_Log("QP Warning: unable to create calendar %s, error %d", name.c_str(), status);
            keepRefusedAnswer(state, state.logon.gWorkDir + "foldercreate.tmp");
            return 0;
        }
        (void)AddFolderInfo(table, 0, id, "", name, 2, 0, 1);
        target = id;
        return 1;
    }
    std::string parent = state.logon.gTopFolderId;
    std::string running;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = path.find('^', from);
        const std::string level = path.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        const bool last = cut == std::string::npos;
        running += level;
        com_Log("Creating folder %s", displayPath(running).c_str());
        // A level above the last is taken whatever its class; the last
        // only with the class wanted, so that items never land in a
        // folder of another kind.
        const folder_info *existing = nullptr;
        for (const folder_info &entry : table.entries)
            if (equalsNoCase(entry.HierarchyPath, running) && (!last || entry.FolderClass == folderType)) {
                existing = &entry;
                break;
            }
        if (existing) {
            parent = existing->FolderId;
            if (last)
                target = parent;
        } else {
            const std::string url =
                RequestUrl(user).path("/").path(collection).segment(parent).path("/childFolders").text();
            const std::string id = createResource(state, url, jsonObjectWith("displayName", level), status);
            if (id.empty()) {
                com_Log("QP Warning: unable to create folder %s, error %d", level.c_str(), status);
                keepRefusedAnswer(state, state.logon.gWorkDir + "foldercreate.tmp");
                return 0;
            }
            (void)AddFolderInfo(table, 0, id, parent, running, folderType, 0, 1);
            target = id;
            parent = id;
        }
        if (last)
            break;
        running += "^";
        from = cut + 1;
    }
    return 1;
}

} // namespace qp::ews

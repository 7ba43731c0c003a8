// OneDrive target folders.
#include "connectors/ews/drive_target_folders.h"

#include <filesystem>

#include "base/ascii.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Finds or creates the drive folder that takes the uploads and leaves its id in gDriveFolderId.
// SetOneDriveTargetFolder splits the path at "^" and hands each level to EnsureDriveSubfolder,
// which replaces the parent's id by the child's, so one id variable walks down the tree. An empty
// gDriveFolderId stands for the drive's root, both as the plain target and after a failure.
constexpr std::size_t kNameLimit = 250;
constexpr std::size_t kIdLimit = 1000;

// The children URL of a drive folder.
std::string childrenUrl(const EwsState &state, const std::string &folderId) {
    const std::string &user = state.settings.gUPN.empty() ? state.logon.gEWSUser : state.settings.gUPN;
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users").segment(user).path("/drive");
    // The root has no "/items" address here; the word "root", in any case, selects its own path.
    if (equalsNoCase(folderId, "root"))
        url.path("/root/children");
    else
        url.path("/items").segment(folderId).path("/children");
    return url.text();
}

// The request body of a new folder; a name in use gets another.
std::string newFolderBody(const std::string &name) {
    CjsonPointer body(cJSON_CreateObject());
    if (!body || !cJSON_AddStringToObject(body.get(), "name", name.c_str()) ||
        !cJSON_AddObjectToObject(body.get(), "folder") ||
        !cJSON_AddStringToObject(body.get(), "@microsoft.graph.conflictBehavior", "rename"))
        return "";
    return jsonText(body.get());
}

} // namespace

void SetOneDriveTargetFolder(EwsState &state, std::string path, const std::string &groupFolder) {
    std::string &folder = state.logon.gDriveFolderId;
    // Cleared before anything can fail, so a return from the loop leaves the root as target and
    // not the folder of an earlier call.
    folder.clear();
    // Five characters are "Root^", so "Root^Mail^In" becomes "Mail^In". A bare "Root" is emptied
    // by the next test.
    if (startsWithNoCase(path, "Root^"))
        path.erase(0, 5);
    if (equalsNoCase(path, "Root"))
        path.clear();
    // Group folder "Team" and path "Mail" give "Team^Mail"; with an empty path "Team" alone is the
    // target.
    if (!groupFolder.empty() && !equalsNoCase(groupFolder, "root"))
        path = path.empty() ? groupFolder : groupFolder + "^" + path;
    std::string id = "root";
    bool levels = false;
    std::size_t from = 0;
    // `from` may equal the size after a trailing "^", and the level is then empty. Empty levels
    // are skipped, so "A^^B" and "A^B^" both lead to B under A.
    while (from <= path.size() && !path.empty()) {
        const std::size_t cut = path.find('^', from);
        const std::string level = path.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        if (!level.empty()) {
            if (EnsureDriveSubfolder(state, level, id) != 1)
                return;
            levels = true;
        }
        if (cut == std::string::npos)
            break;
        from = cut + 1;
    }
    // No level: the drive's root, which the empty id names.
    if (levels)
        folder = id;
}

// Creates only after every page has been searched without a match. `folderId` is changed only on
// success, so the caller keeps the parent's id otherwise.
int EnsureDriveSubfolder(EwsState &state, const std::string &name, std::string &folderId) {
    // Kept without the query, because the same address also takes the request that creates the
    // folder.
    const std::string url = childrenUrl(state, folderId);
    std::string next = RequestUrl(url).query("$top", std::to_string(kDriveChildrenPage)).text();
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // Gives up instead of creating: an unread page may hold the folder, and with "rename" a
        // second one would appear under another name.
        if (page.status != 200 || !page.unreadable().empty())
            return 0;
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            // A file of the same name does not count as a match.
            if (!cJSON_GetObjectItem(element, "folder"))
                continue;
            std::string childName;
            GetJsonMemberString(childName, "name", kNameLimit, element);
            if (!equalsNoCase(childName, name))
                continue;
            std::string id;
            GetJsonMemberString(id, "id", kIdLimit, element);
            if (id.empty())
                continue;
            folderId = id;
            return 1;
        }
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the OneDrive folder's children"))
            return 0;
    }
    com_Log("Attempting to create subfolder %s", name.c_str());
    const std::string response = state.logon.gWorkDir + "onedrive.js";
    (void)DoPostGraph(state, url, newFolderBody(name), response, "");
    std::string id;
    // Only 201 has its answer read. Any other status leaves `id` empty, so a refusal and an answer
    // without an id end in the same failure below.
    if (state.transport.gHTTPResponse == 201) {
        CjsonPointer answer = readJsonAnswer(response);
        GetJsonMemberString(id, "id", kIdLimit, answer.get());
    }
    std::error_code ignored;
    std::filesystem::remove(response, ignored);
    if (id.empty()) {
        com_Log("QP Info: unable to create subfolder %s", name.c_str());
        return 0;
    }
    folderId = id;
    return 1;
}

} // namespace qp::ews

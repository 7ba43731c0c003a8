// OneDrive and SharePoint listing.
#include "connectors/ews/drive_folders.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/json_member.h"
#include "platform/settings.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Lists a user's OneDrive and a SharePoint site's libraries into the folder table, and the items
// shared with the user into a work file. Both folder walks are recursive: listChildren gathers one
// folder's pages, the caller descends into the subfolders found, and only then enters the folder
// itself with its file count. Libraries go the other way round, entered first with a count of 0
// and walked afterwards. The functions share the EwsState, whose SharePointSite must be settled
// before a SharePoint URL is built, which ListSharePointDrives does before it calls
// ListSharePointFolder.
constexpr std::size_t kItemIdLimit = 1000;
constexpr std::size_t kDriveIdLimit = 500;
constexpr std::size_t kTextLimit = 250;

// The OneDrive user: the principal name the logon settled, else the mailbox.
const std::string &oneDriveUser(const EwsState &state) {
    return state.settings.gUPN.empty() ? state.logon.gEWSUser : state.settings.gUPN;
}

// Reads SharePointSite as it stands at the call, so an empty site must have been filled in by
// then.
std::string siteUrl(const EwsState &state) {
    return RequestUrl(graphBase(state, "v1.0")).path("/sites").segment(state.logon.SharePointSite).text();
}

struct DriveFolder {
    std::string id, name;
};

// One folder's children over all pages: its subfolders and the number of
// its files. `failure` says why the listing stopped short ("" when it did
// not); what came before the failure is kept.
struct DriveChildren {
    std::vector<DriveFolder> folders;
    int files = 0;
    std::string failure;
};

// Collects the whole folder before returning, so no page is held while the callers recurse. `path`
// serves only the check of the next link, and `failure` is worded to fit into the callers'
// warnings.
DriveChildren listChildren(EwsState &state, const std::string &url, std::size_t nameLimit, const std::string &path) {
    DriveChildren children;
    std::string next = url;
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // The status is tested before the content, so a refusal is reported by its number, for
        // example "error 404", and not as an unreadable page.
        if (page.status != 200) {
            children.failure = "error " + std::to_string(page.status);
            return children;
        }
        if (!page.unreadable().empty()) {
            children.failure = page.unreadable();
            return children;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            // The presence of a "folder" member decides. A child without it, whatever else it may
            // be, counts as a file of this folder.
            if (cJSON_GetObjectItem(element, "folder")) {
                DriveFolder folder;
                GetJsonMemberString(folder.id, "id", kItemIdLimit, element);
                GetJsonMemberString(folder.name, "name", nameLimit, element);
                children.folders.push_back(std::move(folder));
            } else {
                ++children.files;
            }
        }
        next = page.nextLink;
        // The link comes from the answer, so it is checked before it is requested. Stopping here
        // sets `failure`, because the count covers only the pages read so far: with 500 files on
        // the first page and 120 on a refused second one, `files` would be 500.
        if (!next.empty() && !followableNextLink(state, next, path)) {
            children.failure = "a next page on another host";
            return children;
        }
    }
    return children;
}

// False (with the warning) when a folder's path is too long for the table.
bool pathFits(const std::string &path, const char *kind) {
    // The size is in bytes, not characters, and the limit itself still fits: 1,023 bytes pass and
    // 1,024 do not.
    if (path.size() <= kDrivePathLimit)
        return true;
    com_Log("QP Warning: the path of %s folder %s is longer than %zu bytes, the folder and its files are left out",
            kind, path.c_str(), kDrivePathLimit);
    return false;
}

// A line's text: a tab or line end inside a name would split its line.
std::string oneLine(std::string text) {
    // Each such character becomes one space, so the length stays the same and a CR LF pair turns
    // into two spaces.
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

std::string sharePointSiteHost(const std::string &address) {
    const std::size_t at = address.find('@');
    if (at == std::string::npos)
        return "";
    std::string domain = address.substr(at + 1);
    domain = domain.substr(0, domain.find('.'));
    return domain + platform::settings().get("SharePointDomainSuffix", ".sharepoint.com");
}

// Depth first: each subfolder's call adds its own entries before this folder's entry is added. The
// results of those calls are dropped, so a subfolder that cannot be listed does not stop its
// siblings or its parent.
int ListOneDriveFolder(EwsState &state, const std::string &itemId, const std::string &path) {
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users").segment(oneDriveUser(state)).path("/drive");
    if (itemId.empty())
        url.path("/root/children");
    else
        url.path("/items").segment(itemId).path("/children");
    url.query("$top", "500");
    const DriveChildren children = listChildren(state, url.text(), kTextLimit, "OneDrive folder " + path);
    for (const DriveFolder &folder : children.folders) {
        // The levels are joined by "^", so folder "B" under path "A" becomes "A^B". A path that
        // does not fit drops the whole subtree, as the paths below it would be longer still.
        const std::string childPath = path + "^" + folder.name;
        if (pathFits(childPath, "OneDrive"))
            (void)ListOneDriveFolder(state, folder.id, childPath);
    }
    // Tested after the loop on purpose: subfolders from the pages that did arrive are still
    // listed. Only this folder goes without an entry, because its file count would be incomplete.
    if (!children.failure.empty()) {
        com_Log("QP Warning: unable to list OneDrive folder %s (%s), its files are left out", path.c_str(),
                children.failure.c_str());
        return 0;
    }
    (void)AddFolderInfo(state.folders, children.files, itemId, "", path, 0, 0, 1);
    return 1;
}

int ListSharePointDrives(EwsState &state) {
    // A site that is already set wins; the mailbox address is only the fallback. The result is
    // stored in the state because siteUrl reads it from there, also for the folders below.
    if (state.logon.SharePointSite.empty())
        state.logon.SharePointSite = sharePointSiteHost(state.logon.gEWSUser);
    // Marks where the libraries start, since the table may already hold other entries.
    const std::size_t first = state.folders.size();
    std::string next = siteUrl(state) + "/drives";
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // The content is looked at only for status 200; the message below makes the same choice
        // between the number and the reason.
        if (page.status != 200 || !page.unreadable().empty()) {
            com_Log("QP Warning: unable to list the SharePoint libraries of %s (%s)",
                    state.logon.SharePointSite.c_str(),
                    page.status != 200 ? ("error " + std::to_string(page.status)).c_str() : page.unreadable().c_str());
            // Leaves only the paging loop, so the libraries entered from earlier pages are still
            // walked below.
            break;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            std::string id, name;
            GetJsonMemberString(id, "id", kItemIdLimit, element);
            GetJsonMemberString(name, "name", kTextLimit, element);
            // The count is 0 for now and is replaced once the library's root has been listed. The
            // drive id and the path stored here are read back from the entry by the second loop.
            if (!AddFolderInfo(state.folders, 0, id, "", "SharePoint^" + name, 0, 0, 1))
                return 4;
        }
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the SharePoint libraries"))
            break;
    }
    // The end is fixed before the walk, which adds folder entries to the same table. With 3
    // entries before and 2 libraries, the loop covers indexes 3 and 4 and does not take the
    // folders added from 5 on for libraries.
    const std::size_t last = state.folders.size();
    for (std::size_t i = first; i < last; ++i) {
        // Copies: the walk below adds entries and may move the table.
        const std::string driveId = state.folders.entries[i].FolderId;
        const std::string library = state.folders.entries[i].DisplayPath;
        const std::string url = RequestUrl(siteUrl(state))
                                    .path("/drives")
                                    .segment(driveId)
                                    .path("/root/children")
                                    .query("$top", "1000")
                                    .text();
        const DriveChildren children = listChildren(state, url, kItemIdLimit, "SharePoint library " + library);
        // Only 4 ends the walk, as a full table or lack of memory would hit the next folder too. A
        // folder that could not be listed returns 0 and the next one follows.
        for (const DriveFolder &folder : children.folders)
            if (ListSharePointFolder(state, driveId, folder.id, folder.name, library) == 4)
                return 4;
        // On failure the library keeps its entry with the count of 0, unlike a folder, which gets
        // no entry at all.
        if (!children.failure.empty())
            com_Log("QP Warning: unable to list SharePoint library %s (%s), its files are left out", library.c_str(),
                    children.failure.c_str());
        else
            state.folders.entries[i].TotalCount = children.files;
    }
    return 0;
}

// Works like the OneDrive walk but passes a full table up as 4. The drive id goes down unchanged,
// because an item is addressed within its library's drive at every level.
int ListSharePointFolder(EwsState &state, const std::string &driveId, const std::string &itemId,
                         const std::string &name, const std::string &parentPath) {
    const std::string path = parentPath + "^" + name;
    // Returning 0 skips this folder and its subtree while the caller goes on with the siblings.
    if (!pathFits(path, "SharePoint"))
        return 0;
    const std::string url = RequestUrl(siteUrl(state))
                                .path("/drives")
                                .segment(driveId)
                                .path("/items")
                                .segment(itemId)
                                .path("/children")
                                .query("$top", "1000")
                                .text();
    const DriveChildren children = listChildren(state, url, kTextLimit, "SharePoint folder " + path);
    for (const DriveFolder &folder : children.folders)
        if (ListSharePointFolder(state, driveId, folder.id, folder.name, path) == 4)
            return 4;
    // Comes after the subfolders, so those already found keep their entries although this folder
    // gets none.
    if (!children.failure.empty()) {
        com_Log("QP Warning: unable to list SharePoint folder %s (%s), its files are left out", path.c_str(),
                children.failure.c_str());
        return 0;
    }
    folder_info entry;
    entry.TotalCount = children.files;
    entry.DisplayPath = entry.HierarchyPath = entry.SortPath = path;
    entry.FolderId = itemId;
    // For a library folder this field holds the id of the drive, not of the folder above. The
    // children URL needs both ids, so the entry has to carry both.
    entry.ParentFolderId = driveId;
    return addFolderEntry(state.folders, std::move(entry)) ? 0 : 4;
}

int ListSharedWithMe(EwsState &state) {
    const std::string path = state.logon.gWorkDir + kSharedIdsFile;
    // Opening for writing empties a file left from an earlier run. Binary mode keeps each line end
    // a single "\n" on every platform.
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::string next = RequestUrl(graphBase(state, "v1.0"))
                           .path("/users")
                           .segment(oneDriveUser(state))
                           .path("/drive/sharedWithMe")
                           .query("$top", "1000")
                           .text();
    int count = 0;
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // The lines written so far stay valid and are counted. An error before the first line
        // gives 0 without a warning.
        if (page.status != 200) {
            if (count > 0)
                com_Log("QP Warning: the list of shared items stopped at error %d after %d items", page.status, count);
            break;
        }
        if (!page.parsed()) {
            // -1 is returned only while no line has been written; after that the list is kept and
            // the warning tells where it stopped. The file has to be closed here because this path
            // does not reach the close at the end.
            if (count == 0) {
                std::fclose(file);
                return -1;
            }
            com_Log("QP Warning: the list of shared items stopped at a page that is not JSON after %d items", count);
            break;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            const cJSON *remote = cJSON_GetObjectItem(element, "remoteItem");
            const cJSON *parent = remote ? cJSON_GetObjectItem(remote, "parentReference") : nullptr;
            // cJSON_IsObject is false for a null pointer too, so an item without "remoteItem" or
            // without its "parentReference" is skipped here and not counted.
            if (!cJSON_IsObject(parent))
                continue;
            std::string id, name, created, driveId;
            GetJsonMemberString(id, "id", kItemIdLimit, element);
            GetJsonMemberString(name, "name", kTextLimit, element);
            GetJsonMemberString(created, "createdDateTime", kTextLimit, element);
            GetJsonMemberString(driveId, "driveId", kDriveIdLimit, parent);
            // Each field goes through oneLine, so the two tabs written here are the only ones in
            // the line. Drive "d1" and item "i7" end it as "id=d1/items/i7".
            std::fprintf(file, "shared=%s%c%s%cid=%s/items/%s\n", oneLine(name).c_str(), '\t', oneLine(created).c_str(),
                         '\t', oneLine(driveId).c_str(), oneLine(id).c_str());
            ++count;
        }
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the shared items"))
            break;
    }
    // The error flag must be read before fclose, after which the stream is gone. The close is
    // tested as well, since it writes out what is still buffered and can fail on a full disk.
    const bool written = !std::ferror(file);
    if (std::fclose(file) != 0 || !written) {
        com_Log("QP Warning: unable to write %s, the shared items are left out", path.c_str());
        return 0;
    }
    return count;
}

} // namespace qp::ews

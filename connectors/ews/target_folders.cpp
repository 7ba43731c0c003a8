// EWS target folders.
#include "connectors/ews/target_folders.h"

#include <cstdio>
#include <filesystem>

#include "base/ascii.h"
#include "base/html_text.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

// Turns a "^" path into the id of a target folder, which is left in state.target.gTargetFolderId.
// SearchCreateFolder drives the work: it adjusts the path, asks FindFolder for it, walks up to an
// existing ancestor and has CreateFolder make the levels below. The target id is the state they
// share: FindFolder sets it when name and class both match, and CreateFolder reads it as the
// parent and replaces it with the new folder's id. It therefore has to be cleared between look-ups
// that are not meant to leave a parent behind.
constexpr std::size_t kAnswerLineLimit = 2000;
// New entries carry this text in place of their name, so the ListedName comparison of FindFolder's
// second pass does not recognise them by name; the HierarchyPath comparison of the first pass
// does.
constexpr const char *kCreatedListedName = "(Created by QPC)";

// The first entry whose `field` matches, or -1.
template <typename Test>
int firstEntry(const FolderTable &table, Test test) {
    // Table order decides between duplicates: the first match wins and later ones are never looked
    // at.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (test(table.entries[i]))
            return static_cast<int>(i);
    return -1;
}

int byPath(const FolderTable &table, const std::string &wanted) {
    return firstEntry(table, [&](const folder_info &entry) { return equalsNoCase(entry.HierarchyPath, wanted); });
}

void removeFile(const std::string &path) {
    // The error_code overload keeps a failed removal from throwing; a file that is already gone is
    // no error either.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// What a CreateFolder answer says.
struct CreateAnswer {
    // Empty unless a complete quoted Id was read; CreateFolder takes an empty id as the sign that
    // nothing was created.
    std::string id;
    bool exists = false;
    std::string code; // the first response code other than NoError
};

CreateAnswer readCreateAnswer(const EwsState &state, const std::string &path) {
    CreateAnswer answer;
    // An answer file that cannot be opened yields an empty CreateAnswer, which CreateFolder
    // reports as result 2.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return answer;
    std::string line;
    bool codeNext = false;
    // The tests below count on a tag and its text coming as separate lines: the response code is
    // the line that follows its opening tag.
    while (readResponseLine(file, kAnswerLineLimit, line)) {
        if (state.settings.debug)
            com_Log("debug: fline=%s", line.c_str());
        // Tested before codeNext is set for the current line, so that the flag still speaks of the
        // previous one. NoError is passed over, which lets a later error code be kept.
        if (codeNext && answer.code.empty() && line != "NoError")
            answer.code = line;
        codeNext = startsWithNoCase(line, "<m:ResponseCode");
        if (equalsNoCase(line, "ErrorFolderExists"))
            answer.exists = true;
        if (answer.id.empty() && startsWithNoCase(line, "<t:FolderId Id=")) {
            // With <t:FolderId Id="AbC" the quotes are at 15 and 19, so substr(16, 3) gives AbC.
            // Without a quote, open + 1 wraps to 0 and the second search fails too; with a single
            // quote it also fails, and the id stays empty.
            const std::size_t open = line.find('"');
            const std::size_t close = line.find('"', open + 1);
            if (close != std::string::npos)
                answer.id = line.substr(open + 1, close - open - 1);
        }
    }
    std::fclose(file);
    return answer;
}

} // namespace

const char *ewsFolderClass(int folderType) {
    switch (folderType) {
    case 1: return "IPF.Contact";
    case 2: return "IPF.Appointment";
    case 3: return "IPF.Task";
    default: return "IPF.Note";
    }
}

// SearchCreateFolder appends this in two cases: the table has the path with another class, or the
// server says the name exists. A contacts folder "Team" then becomes "Team-Contacts".
const char *classSuffix(int folderType) {
    switch (folderType) {
    case 1: return "-Contacts";
    case 2: return "-Calendar";
    case 3: return "-Tasks";
    default: return "-Email";
    }
}

// The target id is written on result 1 alone. Results 0 and 2 leave the previous id standing, so a
// caller that wants "no target" after a miss has to clear it first.
int FindFolder(EwsState &state, const std::string &wanted, int folderType) {
    const FolderTable &table = state.folders;
    const bool debug = state.settings.debug;
    int index = byPath(table, wanted);
    if (index < 0 && state.settings.d264) {
        if (equalsNoCase(wanted, "Sent Items") || equalsNoCase(wanted, "Sent Mail")) {
            com_Log("QP Info: could not find Sent Items, looking for Sent");
            index = byPath(table, "Sent");
        } else if (equalsNoCase(wanted, "Deleted Items") || equalsNoCase(wanted, "Deleted Mail")) {
            com_Log("QP Info: could not find Deleted Items, looking for 'Trash'");
            index = byPath(table, "Trash");
        } else {
            // A path without "^" is a top-level folder; deeper folders with the same ListedName
            // are passed over.
            index = firstEntry(table, [&](const folder_info &entry) {
                return entry.HierarchyPath.find('^') == std::string::npos && equalsNoCase(entry.ListedName, wanted);
            });
        }
    }
    if (index < 0) {
        if (debug)
            com_Log("debug: FindFolder FAILED for %s", wanted.c_str());
        return 0;
    }
    const folder_info &entry = table.entries[static_cast<std::size_t>(index)];
    // The class is checked on the first match only. A later entry with the same path and the right
    // class is not searched for.
    if (entry.FolderClass != folderType) {
        if (debug)
            com_Log("debug: folder %s exists with type=%d but looking for type %d", wanted.c_str(), entry.FolderClass,
                    folderType);
        return 2;
    }
    state.target.gTargetFolderId = entry.FolderId;
    if (debug)
        com_Log("debug: FindFolder TRUE for %s at index %d", wanted.c_str(), index);
    return 1;
}

void PrefixClassFolder(const EwsState &state, std::string &path, int folderType) {
    const EwsSettings &s = state.settings;
    if (s.d219 || state.logon.gPublicFolders) {
        // With "-" in place of "^" the path becomes a single level: "Team^Plans" turns into
        // "Team-Plans".
        for (char &c : path)
            if (c == '^')
                c = '-';
        return;
    }
    // Types other than 1 and 2 take TasksFolderName, so callers should pass just the contact,
    // calendar and task types here.
    const std::string &classFolder = folderType == 1   ? s.ContactsFolderName
                                     : folderType == 2 ? s.CalendarFolderName
                                                       : s.TasksFolderName;
    if (classFolder.empty() || startsWithNoCase(path, classFolder))
        return;
    // With ContactsFolderName "Contacts", the path "Team" becomes "Contacts^Team".
    path = classFolder + "^" + path;
}

// The server learns the parent from the target id, while parentPath merely names it in the table
// and the log. The caller must keep the two pointing at the same folder.
int CreateFolder(EwsState &state, std::string &parentPath, const std::string &name, const std::string &folderClass,
                 int folderType) {
    LogonValues &l = state.logon;
    if (state.settings.debug)
        com_Log("debug: CreateFolder, Fullpath=%s, name=%s, class=%s", parentPath.c_str(), name.c_str(),
                folderClass.c_str());
    l.gTimeZoneContext = false;
    const std::string level = name.substr(0, name.find('^'));
    const std::string fullPath = parentPath.empty() ? level : parentPath + "^" + level;
    // Both forms begin after "<t:", which the request body puts in front. The distinguished root
    // form is used while no target is set.
    const std::string parent =
        state.target.gTargetFolderId.empty()
            ? "DistinguishedFolderId Id=\"" + htmlEscaped(l.gRootFolderId) + "\">#Delegate</t:DistinguishedFolderId>"
            : "FolderId Id=\"" + htmlEscaped(state.target.gTargetFolderId) + "\"></t:FolderId>";
    const std::string body = "<ParentFolderId>\n<t:" + parent + "\n</ParentFolderId>\n<Folders>\n<t:Folder>\n" +
                             "<t:FolderClass>" + htmlEscaped(folderClass) + "</t:FolderClass>\n<t:DisplayName>" +
                             htmlEscaped(level) + "</t:DisplayName>\n</t:Folder>\n</Folders>\n";
    const std::string response = l.gWorkDir + "create.xml";
    if (SoapRequest(state, "CreateFolder", "", body, response, "", "") != 1) {
        // The running number keeps a later failure from overwriting the copy of an earlier one.
        const std::string copyName =
            "createfolder_error" + std::to_string(l.graphDebugCopies["createfolder_error"]++) + ".js";
        std::error_code ignored;
        std::filesystem::create_directories(debugFolder(state), ignored);
        const std::string copy = debugFolder(state) + copyName;
        (void)com_fcopy(response.c_str(), copy.c_str());
        removeFile(response);
        com_Log("QP Error: unable to create folder, http error %d, see %s", state.transport.gHTTPResponse,
                copy.c_str());
        return 2;
    }
    const CreateAnswer answer = readCreateAnswer(state, response);
    removeFile(response);
    // A missing id means failure whatever the HTTP result was. "Exists" is returned without an
    // error line because the caller can answer it with another name.
    if (answer.id.empty()) {
        if (state.settings.debug)
            com_Log("debug: unable to locate FolderId");
        if (answer.exists)
            return 1;
        com_Log("QP Info: the server refused folder %s (%s)", fullPath.c_str(),
                answer.code.empty() ? "no folder id in its answer" : answer.code.c_str());
        return 2;
    }
    // The new folder becomes the target, so the next call creates its level inside this one.
    state.target.gTargetFolderId = answer.id;
    folder_info entry;
    entry.DisplayPath = entry.HierarchyPath = entry.SortPath = fullPath;
    entry.FolderId = answer.id;
    entry.FolderClass = folderType;
    entry.ListedName = kCreatedListedName;
    (void)addFolderEntry(state.folders, std::move(entry));
    // Changed on success alone: after a result of 1 the caller can try a renamed level from the
    // same parent path.
    parentPath = fullPath;
    return 0;
}

void SearchCreateFolder(EwsState &state, const std::string *groupFolder, std::string path, int suppress,
                        const std::string &folderClass, int folderType) {
    const bool debug = state.settings.debug;
    if (debug)
        com_Log("debug: SearchCreateFolder for folder %s, class=%s, suppress=%d", path.c_str(), folderClass.c_str(),
                suppress);
    std::string &target = state.target.gTargetFolderId;
    target.clear();
    bool rooted = false;
    // Both spellings are five characters long, which is what erase(0, 5) removes.
    if (startsWithNoCase(path, "root^") || startsWithNoCase(path, "root:")) {
        path.erase(0, 5);
        rooted = true;
    }
    if (suppress > 0) {
        int seen = 0;
        std::size_t cut = std::string::npos;
        // For "A^B^C" and suppress 1, cut is 1 and "B^C" remains. With more levels asked for than
        // there are, as in "A^B" and 5, the count stops at the last "^" and "B" remains; a path
        // without "^" is unchanged.
        for (std::size_t i = 0; i < path.size() && seen < suppress; ++i)
            if (path[i] == '^') {
                ++seen;
                cut = i;
            }
        if (seen > 0) {
            path.erase(0, cut + 1);
            if (debug)
                com_Log("Suppressing %d levels of folder hierarchy: %s", seen, path.c_str());
        }
    }
    // An empty group folder is the root too: nothing goes in front.
    if (groupFolder && !groupFolder->empty() && !equalsNoCase(*groupFolder, "root") && !rooted)
        path = *groupFolder + "^" + path;
    if (const std::size_t top = path.find('^'); top != std::string::npos) {
        if (FindFolder(state, path.substr(0, top), folderType) == 2) {
            path.erase(0, top + 1);
            com_Log("QP Info: removing top level folder due to folder type mismatch, new folder=%s", path.c_str());
        }
    }
    // The look-up of the top level may have set its id as the target; it must not pass for the
    // result of the whole path.
    target.clear();
    int found = FindFolder(state, path, folderType);
    if (found == 2) {
        path += classSuffix(folderType);
        com_Log("Checking for folder %s", path.c_str());
        found = FindFolder(state, path, folderType);
    }
    if (found == 1) {
        com_Log("Existing folder found");
        return;
    }
    if (path.empty())
        return;
    // The deepest existing ancestor; its path is the parent of the levels
    // to create.
    std::string ancestor = "^" + path;
    std::string parentPath;
    target.clear();
    // The leading "^" makes rfind succeed on every round and gives the walk its end: "^A^B^C"
    // becomes "^A^B", then "^A", then empty. The full path is not asked for again, as it was just
    // looked up.
    for (;;) {
        ancestor.erase(ancestor.rfind('^'));
        if (ancestor.empty())
            break;
        if (FindFolder(state, ancestor.substr(1), folderType) != 0) {
            parentPath = ancestor.substr(1);
            break;
        }
    }
    // Skips the parent and its "^": path "A^B^C" with parent "A" leaves "B^C".
    std::string rest = parentPath.empty() ? path : path.substr(parentPath.size() + 1);
    int result = 0;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('^');
        const std::string level = rest.substr(0, cut);
        result = CreateFolder(state, parentPath, level, folderClass, folderType);
        // The server has a folder that the look-up did not yield. The suffixed name is tried once;
        // if that exists as well, the result stays 1 and the loop ends as a failure.
        if (result == 1) {
            const std::string renamed = level + classSuffix(folderType);
            com_Log("QP Info: folder %s already exists, changing name to %s", parentPath.c_str(), renamed.c_str());
            result = CreateFolder(state, parentPath, renamed, folderClass, folderType);
        }
        if (result != 0)
            break;
        rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    }
    if (result != 0) {
        com_Log("Unable to create folder, ret=%d", result);
        // The parent's id is still the target: nothing may land there.
        target.clear();
        return;
    }
    com_Log("Created new folder: %s", parentPath.c_str());
}

} // namespace qp::ews

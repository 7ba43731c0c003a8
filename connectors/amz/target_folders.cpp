// The WorkMail writer's target folders.
#include "connectors/amz/target_folders.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/amz/mail_writer.h"
#include "connectors/amz/soap_request.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/ews/response_lines.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// Settles which folder the next items are written to and keeps its id in
// state.writer.gTargetFolderId, which the steps here share. InitWrite picks the name by folder
// type, SearchCreateFolder looks it up in state.folders.entries, and CreateFolder makes the
// missing levels one at a time, using the id left by the step before as the parent. An empty id is
// how a failure travels back to InitWrite. CloseWrite ends the folder: it sends a waiting mail
// bundle and releases the calendar buffer.
constexpr std::size_t kAnswerLineLimit = 2000;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The id of the first "<t:FolderId " line with "Id=" in the answer, "" when
// none (each line logged under /DEBUG).
std::string createdFolderId(const AmzState &state, const std::string &path) {
    const bool debug = state.switches.debug;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "";
    if (debug)
        com_Log("debug: starting folderid loop");
    std::string line, id;
    while (id.empty() && ews::readResponseLine(file, kAnswerLineLimit, line)) {
        if (debug)
            com_Log("debug: fline=%s", line.c_str());
        const std::size_t at = line.find("Id=");
        if (!startsWithNoCase(line, "<t:FolderId ") || at == std::string::npos || at + 4 > line.size())
            continue;
        // The id starts four characters after the match, past Id= and its opening quote, and runs
        // to the next quote: a match at 12 with the closing quote at 19 gives the three characters
        // 16 to 18. Without a closing quote the rest of the line is taken.
        const std::size_t end = line.find('"', at + 4);
        id = line.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    }
    std::fclose(file);
    return id;
}

} // namespace

const char *folderClassText(int folderType) {
    switch (folderType) {
    case 1: return "IPF.Contact";
    case 2: return "IPF.Appointment";
    case 3: return "IPF.Task";
    default: return "IPF.Note";
    }
}

int FindTargetFolder(AmzState &state, const std::string &path) {
    for (const WorkMailFolder &entry : state.folders.entries)
        if (equalsNoCase(entry.Path, path)) {
            state.writer.gTargetFolderId = entry.FolderId;
            return 1;
        }
    return 0;
}

int CreateFolder(AmzState &state, std::string &fullPath, const std::string &name, const std::string &folderClass) {
    std::string &target = state.writer.gTargetFolderId;
    if (state.switches.debug)
        com_Log("debug: CreateFolder, Fullpath=%s, name=%s, class=%s", fullPath.c_str(), name.c_str(),
                folderClass.c_str());
    const std::string level = name.substr(0, name.find(kSeparator));
    if (!fullPath.empty())
        fullPath += kSeparator;
    fullPath += level;
    // With a target set, the new folder goes inside it; with none, inside the root folder, where
    // SoapRequest fills in the #Delegate mark. That mark therefore has to reach it unchanged.
    const std::string parent = target.empty()
                                   ? "<t:DistinguishedFolderId Id=\"" + ews::xmlText(state.logon.gRootFolderName) +
                                         "\">#Delegate</t:DistinguishedFolderId>"
                                   : "<t:FolderId Id=\"" + ews::xmlText(target) + "\"/>";
    const std::string body = "<ParentFolderId>\n" + parent + "\n</ParentFolderId>\n<Folders>\n<t:Folder>\n" +
                             "<t:FolderClass>" + ews::xmlText(folderClass) + "</t:FolderClass>\n<t:DisplayName>" +
                             ews::xmlText(level) + "</t:DisplayName>\n</t:Folder>\n</Folders>\n";
    const std::string response = state.session.gWorkDir + "create.xml";
    // A level that is not created leaves no target: its items must not
    // land in the parent instead.
    if (SoapRequest(state, "CreateFolder", "", body, response, "", "") != 1) {
        com_Log("QP Warning: unable to create folder");
        removeFile(response);
        target.clear();
        return 0;
    }
    const std::string id = createdFolderId(state, response);
    removeFile(response);
    if (id.empty()) {
        if (state.switches.debug)
            com_Log("debug: unable to locate FolderId");
        target.clear();
        return 0;
    }
    // The new folder becomes the parent for the next call, which is how SearchCreateFolder gets
    // one level inside another.
    target = id;
    // When the table is full the folder is still the target, but a later search will not find it
    // by path.
    if (!state.folders.full()) {
        WorkMailFolder entry;
        entry.Name = level;
        entry.Path = fullPath;
        entry.DisplayPath = displayPathOf(fullPath);
        entry.FolderClass = folderClassOf(folderClass);
        entry.FolderId = id;
        state.folders.entries.push_back(std::move(entry));
    }
    return 1;
}

void SearchCreateFolder(AmzState &state, const MessageRecord *record, const std::string &folderName, int suppress,
                        const std::string &folderClass) {
    const bool debug = state.switches.debug;
    if (debug)
        com_Log("debug: SearchCreateFolder for folder %s, class=%s, suppress=%d", folderName.c_str(),
                folderClass.c_str(), suppress);
    std::string &target = state.writer.gTargetFolderId;
    target.clear();
    std::string path = folderName;
    if (suppress > 0) {
        std::size_t cut = std::string::npos, from = 0;
        int seen = 0;
        // Hops over one separator per level: for "A^B^C" and suppress 2, from moves to 2 and then
        // to 4, leaving "C". A path with too few separators, such as "A" with suppress 1, is kept
        // whole.
        while (seen < suppress && (cut = path.find(kSeparator, from)) != std::string::npos) {
            ++seen;
            from = cut + 1;
        }
        if (seen == suppress) {
            path.erase(0, from);
            if (debug)
                com_Log("Suppressing %d levels of folder hierarchy: %s", suppress, path.c_str());
        }
    }
    if (record) {
        // An empty group folder is the root too: "^Inbox" names no folder.
        const std::string group(record::text(record->Fields.GroupFolder));
        if (!group.empty() && !equalsNoCase(group, "root"))
            path = group + kSeparator + path;
    }
    if (FindTargetFolder(state, path)) {
        if (debug)
            com_Log("debug: existing folder found");
        return;
    }
    if (path.empty())
        return;
    // The deepest existing ancestor: its path is where the creation starts.
    std::string ancestor = std::string(1, kSeparator) + path;
    std::string fullPath;
    for (;;) {
        // "A^B^C" starts as "^A^B^C" and is cut to "^A^B", then "^A", each looked up without its
        // leading separator. That extra separator gives rfind something to find on each pass, and
        // the cut that empties the text ends the search.
        ancestor.erase(ancestor.rfind(kSeparator));
        if (ancestor.empty())
            break;
        if (FindTargetFolder(state, ancestor.substr(1))) {
            fullPath = ancestor.substr(1);
            break;
        }
    }
    // For the ancestor "A" of "A^B^C" the text from position 2 on, "B^C", is still to be created.
    // FindTargetFolder has already made the ancestor the target, so the first new level goes
    // inside it; with no ancestor the target is empty and creation starts at the root.
    std::string rest = fullPath.empty() ? path : path.substr(fullPath.size() + 1);
    while (!rest.empty()) {
        const std::size_t cut = rest.find(kSeparator);
        // A failed CreateFolder has emptied the target, so returning here leaves none, while the
        // levels created before it stay in the mailbox.
        if (!CreateFolder(state, fullPath, rest.substr(0, cut), folderClass))
            return;
        rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    }
    if (debug)
        com_Log("debug: Created new folder: %s", fullPath.c_str());
}

int InitWrite(AmzState &state, const MessageRecord *record, const std::string &folderName, int folderType) {
    const AmzSettings &s = state.settings;
    const LogonValues &l = state.logon;
    WriterValues &w = state.writer;
    if (state.switches.debug)
        com_Log("debug: at InitWrite, FolderName=%s, GroupFolder=%s, Folder Type=%d", folderName.c_str(),
                record ? std::string(record::text(record->Fields.GroupFolder)).c_str() : "", folderType);
    std::string name = folderName;
    // Mail alone passes the record and the /D49 count, so group folders and left-out levels do not
    // affect contacts, calendar or tasks.
    switch (folderType) {
    case 0:
        SearchCreateFolder(state, record, folderName, s.folderLevelsLeftOut, folderClassText(0));
        w.gNotesTarget = folderName == l.gNotesFolder ? 1 : 0;
        break;
    case 1:
        name = s.d219 ? folderName : l.gContactsFolder;
        SearchCreateFolder(state, nullptr, name, 0, folderClassText(1));
        break;
    case 3: SearchCreateFolder(state, nullptr, l.gTasksFolder, 0, folderClassText(3)); break;
    case 2:
        if (w.calendarBuffer.empty())
            w.calendarBuffer.assign(kCalendarBufferSize, '\0');
        name = s.d219 ? folderName : l.gCalendarFolder;
        SearchCreateFolder(state, nullptr, name, 0, folderClassText(2));
        break;
    default: break;
    }
    w.targetName = name;
    w.targetReported = false;
    if (w.gTargetFolderId.empty()) {
        com_Log("QP Warning: cannot create folder \"%s\"", name.c_str());
        return 1;
    }
    return 0;
}

int CloseWrite(AmzState &state, int folderType) {
    WriterValues &w = state.writer;
    if (folderType == 0 && w.gBundleCount > 0)
        (void)sendPendingBundle(state);
    w.calendarBuffer.clear();
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back. The empty buffer
    // makes the next InitWrite for a calendar allocate it anew.
    w.calendarBuffer.shrink_to_fit();
    return 0;
}

} // namespace qp::amz

// InitWrite, CloseWrite and the answer of a created folder.
#include "connectors/groupwise-ws/target_folders.h"

#include <string_view>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/folder_table.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::gws {
namespace {

// Lines of a createItem answer are read up to this many characters.
constexpr std::size_t kCreateAnswerLineLimit = 249;

// Lets chooseClassFolder treat the three folder classes alike: name points at the GwsSwitches
// member that holds the wanted folder's name.
struct ClassTarget {
    const char *kind; // "contact", "calendar" or "task", as the log lines name it
    const char *what; // the folder's kind, for the error of a mailbox without one
    std::string GwsSwitches::*name;
};

// The returned pointer is to a static and stays valid. Null means the type has no class target,
// and InitWrite goes on to the mail case.
const ClassTarget *classTarget(int folderType) {
    static const ClassTarget kContacts{"contact", "address book", &GwsSwitches::ContactsFolderName};
    static const ClassTarget kCalendar{"calendar", "calendar folder", &GwsSwitches::CalendarFolderName};
    static const ClassTarget kTasks{"task", "task folder", &GwsSwitches::TasksFolderName};
    switch (folderType) {
    case AddressBookFolder: return &kContacts;
    case CalendarFolder: return &kCalendar;
    case TaskFolder: return &kTasks;
    default: return nullptr;
    }
}

// The folder's items have no container to go into: they fail.
void noTarget(WritingState &writing) {
    writing.TargetContainerId.clear();
    writing.targetMissing = true;
}

// One pass serves both outcomes: a name match, ignoring case, ends the search, while the first
// entry of the class is remembered as the fallback. With folders Home and Work, a wanted "work"
// picks Work and a wanted "Trips" picks Home.
void chooseClassFolder(GwsState &state, const ClassTarget &target, int folderType) {
    const std::string &wanted = state.switches.*target.name;
    com_Log("debug: Writing to GW %s folder %s", target.kind, wanted.c_str());
    const FolderEntry *first = nullptr;
    for (const FolderEntry &entry : state.folders.entries) {
        if (entry.FolderClass != folderType)
            continue;
        if (equalsNoCase(entry.Name, wanted)) {
            state.writing.TargetContainerId = entry.Id;
            return;
        }
        if (!first)
            first = &entry;
    }
    if (!first) {
        com_Log("QP Error: the mailbox has no %s, folder %s is not written", target.what,
                state.writing.targetFolder.c_str());
        noTarget(state.writing);
        return;
    }
    com_Log("QP Info: %s folder not found, using %s", target.kind, first->Name.c_str());
    state.writing.TargetContainerId = first->Id;
}

// A level's name as the folder request carries it: escaped, with "/" and
// "\" made "-" (GroupWise refuses them in a name).
std::string folderNameText(std::string_view level) {
    std::string name = escapedXml(level);
    for (char &c : name)
        if (c == '/' || c == '\\')
            c = '-';
    return name;
}

// Creates folder `level` under `parentId`; its id into `id`. False (with
// the error logged) when the server did not create it.
bool createFolder(GwsState &state, const std::string &parentId, std::string_view level, const std::string &path,
                  std::string &id) {
    const std::string body = "<m:createItemRequest>\n<item type=\"Folder\">\n<parent>" + parentId +
                             "</parent>\n<name>" + folderNameText(level) + "</name>\n</item>\n</m:createItemRequest>\n";
    const std::string answer = state.session.workDir + "crfolder.xml";
    (void)GwsSoapRequest(state, body, "createItemRequest", answer);
    if (state.switches.mailDebug) {
        // Each creation reuses crfolder.xml, so the counter keeps the debug copies apart.
        const std::string copy =
            debugCopyPath(state, "crfolder" + std::to_string(state.writing.folderCopies++) + ".xml");
        (void)com_fcopy(answer.c_str(), copy.c_str());
        com_Log("debug: copied create folder response to %s", copy.c_str());
    }
    // Checked before the answer is read: a failed transfer leaves an empty file, which would read
    // as code 0.
    if (state.transport.gHTTPResponse != 200) {
        com_Log("QP Error: failed to create folder %s, HTTP response=%d", path.c_str(), state.transport.gHTTPResponse);
        return false;
    }
    const int code = ReadCreateResponse(answer, id);
    // A missing code also reads as 0, so the id must be there too before the folder counts as
    // created.
    if (code != 0 || id.empty()) {
        com_Log("QP Error: unable to create folder %s, code=%d", path.c_str(), code);
        return false;
    }
    return true;
}

// Compares exactly, case included, unlike the search by class. The pointer leads into the table,
// so take what is needed from it before an entry is added.
const FolderEntry *folderAtPath(const FolderTable &table, const std::string &path) {
    for (const FolderEntry &entry : table.entries)
        if (entry.Path == path)
            return &entry;
    return nullptr;
}

// Takes the folder when the whole path is known; otherwise walks down from the root and creates
// what is missing. For Projects^2020^May with only Projects known, 2020 is created under the id of
// Projects, and May under the new id. A failure midway leaves the target missing, but levels
// already added stay in the table for later folders.
void chooseMailFolder(GwsState &state, const std::string &folderName, const std::string &groupFolder) {
    FolderTable &table = state.folders;
    if (table.RootFolderId.empty()) {
        com_Log("QP Error: no root folder found, folder %s is not written", folderName.c_str());
        noTarget(state.writing);
        return;
    }
    const std::string path = mailTargetPath(folderName, groupFolder);
    if (const FolderEntry *found = folderAtPath(table, path)) {
        if (state.switches.debug)
            com_Log("debug: found existing folder, id=%s", found->Id.c_str());
        state.writing.TargetContainerId = found->Id;
        return;
    }
    std::string parentId = table.RootFolderId, accumulated;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('^', start);
        // For A^B, the first round has end 1 and level A; the second starts at 2, finds no
        // separator and takes the rest, B.
        const std::string_view level =
            std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
        accumulated += level;
        if (state.switches.debug)
            com_Log("debug: Creating folder %s", accumulated.c_str());
        if (const FolderEntry *existing = folderAtPath(table, accumulated)) {
            parentId = existing->Id;
        } else {
            std::string id;
            if (!createFolder(state, parentId, level, accumulated, id)) {
                noTarget(state.writing);
                return;
            }
            // Patched only when an entry was added, since back() would otherwise be some other
            // folder's. The stored path keeps a slash that folderNameText turned into a dash, so a
            // later lookup by the reader's path matches.
            if (AddFolderEntry(table, MailFolder, id, parentId, accumulated, 0, true, "")) {
                // The entry's Path is the whole path, as later folders look it up.
                table.entries.back().Path = accumulated;
                table.entries.back().Name = accumulated;
                table.entries.back().SortName = accumulated;
            }
            parentId = id;
        }
        if (end == std::string::npos)
            break;
        // Added only when another level follows, so accumulated never ends in a separator when it
        // is compared with a stored Path.
        accumulated += '^';
        start = end + 1;
    }
    state.writing.TargetContainerId = parentId;
}

} // namespace

// The special names are compared with the whole path, after the group is put in front: Sent alone
// becomes Sent Items, but Sent in group Archive stays Archive^Sent. The test for "root" minds
// case, unlike those for the special names.
std::string mailTargetPath(const std::string &folderName, const std::string &groupFolder) {
    std::string path = folderName;
    if (!groupFolder.empty() && groupFolder != "root")
        path = groupFolder + "^" + folderName;
    if (equalsNoCase(path, "Sent") || equalsNoCase(path, "Sent Mail"))
        path = "Sent Items";
    else if (equalsNoCase(path, "Inbox"))
        path = "Mailbox";
    return path;
}

// Returns 0 even when no target was found; that shows in targetMissing, which is cleared here for
// each folder. A null record counts as having no group folder.
int InitWrite(GwsState &state, const MessageRecord *record, const std::string &folderName, int folderType) {
    const std::string groupFolder = record ? std::string(record::text(record->Fields.GroupFolder)) : std::string();
    if (state.switches.debug)
        com_Log("debug: at GWS InitWrite, FolderName=%s, GroupFolder=%s, Folder Type=%d", folderName.c_str(),
                groupFolder.c_str(), folderType);
    state.writing.targetFolder = folderName;
    state.writing.targetMissing = false;
    if (const ClassTarget *target = classTarget(folderType)) {
        chooseClassFolder(state, *target, folderType);
        return 0;
    }
    if (folderType != MailFolder)
        return 0;
    chooseMailFolder(state, folderName, groupFolder);
    return 0;
}

// Must run before the next InitWrite, because the key is made from the container id still set.
// With an empty id there is no container to close.
int CloseWrite(GwsState &state, int folderType) {
    if (state.switches.debug)
        com_Log("debug: at GWS CloseWrite, FolderType=%d", folderType);
    // What the folder's groups noted is recorded by now.
    if (!state.writing.TargetContainerId.empty())
        state.writing.groupNote.folderClosed("contacts:" + state.writing.TargetContainerId);
    return 0;
}

// Relies on tag and value standing on lines of their own: after a matching tag the next line is
// taken as its value. If a tag repeats, the last value wins; if the text ends right after a tag,
// what was read before stands.
int ReadCreateResponse(const std::string &answerPath, std::string &id) {
    id.clear();
    FileHandle answer = openFile(answerPath, "rb");
    if (!answer)
        return 1;
    int code = 0;
    std::string line;
    while (readAnswerLine(answer.get(), kCreateAnswerLineLimit, line)) {
        if (equalsNoCase(line, "<gwm:id>") || equalsNoCase(line, "<gwt:code>")) {
            const bool isId = equalsNoCase(line, "<gwm:id>");
            std::string value;
            if (!readAnswerLine(answer.get(), kCreateAnswerLineLimit, value))
                break;
            if (isId)
                id = value;
            else
                code = clampedInt(answerNumber(value));
        }
    }
    return code;
}

} // namespace qp::gws

// Reading the folder list.
#include "connectors/groupwise-ws/folder_list.h"

#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "qp/com_log.h"

namespace qp::gws {

namespace {

// In bytes. Ids and parent ids are cut alike, so a long parent id still equals the id it names.
constexpr std::size_t kValueLimit = 250;
constexpr const char *kCountIds = "msgids.tmp";

// One folder element as it is read; emptied after each "</gwt:folder>".
struct FolderRead {
    // `type` comes from the element's contents (folderType, calendarAttribute), `kind` from the
    // type attribute of its opening tag.
    std::string type, id, name, kind, parent;
    int count = 0;
    // Tells a count of 0 given by the server from no count at all; it becomes the entry's
    // CountKnown.
    bool countSeen = false;
    bool sharedByMe = false;
};

// The next line, cleaned, as a value of at most kValueLimit characters.
std::string valueAfter(std::FILE *answer) {
    std::string line;
    // Takes the line after the tag just read, so call it once per tag; at the end of the answer
    // the value is empty.
    if (!readAnswerLine(answer, kListLineLimit, line))
        return {};
    if (line.size() > kValueLimit)
        line.resize(kValueLimit);
    return line;
}

// The class bit of a folder for the sharing mask: 1 the user's own, 2
// shared by the user, 4 shared with the user.
int sharingBit(const FolderRead &f) {
    if (!equalsNoCase(f.kind, "SharedFolder"))
        return 1;
    return f.sharedByMe ? 2 : 4;
}

// Whether a folder that ends is listed, and as what.
bool listed(GwsState &state, FolderRead &f, int &folderClass) {
    const GwsSwitches &switches = state.switches;
    if (equalsNoCase(f.type, "root")) {
        // Tested before the empty-parent check below, which would drop a root without a parent
        // before its id is kept.
        state.folders.RootFolderId = f.id;
        // The root is the mailbox itself: listed, it would become a folder
        // above every other one.
        return false;
    }
    if (f.parent.empty() || equalsNoCase(f.type, "query") || equalsNoCase(f.kind, "ProxyFolder"))
        return false;
    // Mask 0 lists every sharing class. Mask 5 (1 + 4) keeps the user's own folders and those
    // shared with the user; one shared by the user gives 2 & 5 = 0 and is dropped.
    const int mask = switches.SharedFolderMask;
    if (mask != 0) {
        if (switches.debug)
            com_Log("debug: Name=%s, FolderType=%s (%s), sharedByMe=%d, shNormal=%d, shOutgoing=%d, shIncoming=%d",
                    f.name.c_str(), f.kind.c_str(), f.type.c_str(), f.sharedByMe ? 1 : 0, mask & 1 ? 1 : 0,
                    mask & 2 ? 1 : 0, mask & 4 ? 1 : 0);
        if ((sharingBit(f) & mask) == 0)
            return false;
    }
    if (equalsNoCase(f.type, "Contacts") || equalsNoCase(f.type, "UserContacts"))
        return false;
    // These comparisons mind case, unlike those above; any other type is listed as a mail folder.
    folderClass = f.type == "Calendar" ? CalendarFolder : f.type == "Checklist" ? TaskFolder : MailFolder;
    if (switches.resourceMailboxCalendar && equalsNoCase(state.session.UserRecipType, "Resource")) {
        if (folderClass == CalendarFolder)
            return false;
        // In a resource mailbox the folder "Mailbox" stands in for the calendars dropped above.
        // The new name reaches the table because `f` is passed by reference.
        if (f.name == "Mailbox") {
            f.name = "Calendar";
            folderClass = CalendarFolder;
        }
    }
    return true;
}

// Counts the items of the folders whose count the list did not give, and
// of every calendar and task list, through item id lists.
void countItems(GwsState &state) {
    const std::string ids = state.session.workDir + kCountIds;
    for (FolderEntry &entry : state.folders.entries) {
        // Calendars and task lists are counted even when the server gave a number; a mail folder
        // only when it gave none.
        if (entry.FolderClass != CalendarFolder && entry.FolderClass != TaskFolder && entry.CountKnown)
            continue;
        // listed() never yields this class, so this spares only entries added to the table
        // elsewhere.
        if (entry.FolderClass == AddressBookFolder)
            continue;
        const bool checkContainer = entry.FolderClass == CalendarFolder && !state.switches.anyCalendarContainer;
        // Each folder reuses the same id file, which is removed after the last one.
        entry.ItemCount = GetItemIds(state, entry.Id, ids, checkContainer).written;
        if (state.switches.debug)
            com_Log("debug: Calculated item count for folder (class=%d) %s: %d", entry.FolderClass,
                    entry.SortName.c_str(), entry.ItemCount);
    }
    (void)std::remove(ids.c_str());
}

} // namespace

bool readFolderList(GwsState &state, const std::string &path) {
    com_Log("In ParseGWFolders");
    std::FILE *answer = std::fopen(path.c_str(), "rb");
    if (!answer)
        return false;
    FolderTable &table = state.folders;
    FolderRead f;
    std::string line;
    while (readAnswerLine(answer, kListLineLimit, line)) {
        if (startsWithNoCase(line, "<gwt:displaySettings")) {
            // Reads through the closing tag, so an id or name inside the display settings can't
            // replace the folder's own.
            while (readAnswerLine(answer, kListLineLimit, line) && line != "</gwt:displaySettings>")
                if (line.rfind("<gwt:folderType>", 0) == 0)
                    f.type = valueAfter(answer);
        } else if (line == "<gwt:id>") {
            f.id = valueAfter(answer);
        } else if (line == "<gwt:name>") {
            f.name = valueAfter(answer);
        } else if (line == "<gwt:parent>") {
            f.parent = valueAfter(answer);
        } else if (line == "<gwt:count>") {
            f.count = std::atoi(valueAfter(answer).c_str());
            f.countSeen = true;
        } else if (line == "<gwt:isSharedByMe>") {
            f.sharedByMe = valueAfter(answer).rfind('1', 0) == 0;
        } else if (line == "<gwt:folderType>") {
            std::string type = valueAfter(answer);
            // These two values leave the type found earlier in the element as it was.
            if (!equalsNoCase(type, "proxy") && !equalsNoCase(type, "subscribe"))
                f.type = std::move(type);
        } else if (line == "<gwt:calendarAttribute>") {
            // Spelled as listed() compares it, so the folder gets the calendar class.
            f.type = "Calendar";
        } else if (line == "</gwt:folder>") {
            int folderClass = MailFolder;
            if (listed(state, f, folderClass)) {
                // A full table doesn't stop the reading: leftOut counts every folder refused, and
                // a root further down still gives its id.
                if (!AddFolderEntry(table, folderClass, f.id, f.parent, f.name, f.countSeen ? f.count : 0, f.countSeen,
                                    f.kind))
                    ++table.leftOut;
            }
            // Without this, a folder lacking a parent, count or sharing flag would inherit the
            // previous folder's.
            f = FolderRead{};
        } else if (line.rfind("<gwt:folder", 0) == 0) {
            const std::size_t at = line.find("type=\"gwt:");
            if (at != std::string::npos) {
                // 10 is the length of type="gwt: so type="gwt:SharedFolder" gives SharedFolder. If
                // the closing quote is missing, the rest of the line is taken.
                const std::size_t from = at + 10;
                f.kind = line.substr(from, std::min(line.find('"', from), line.size()) - from);
                if (f.kind.size() > kValueLimit)
                    f.kind.resize(kValueLimit);
            }
        }
    }
    std::fclose(answer);
    return true;
}

bool ParseGWFolders(GwsState &state, const std::string &path) {
    if (!readFolderList(state, path))
        return false;
    // Needs the whole list read first, since a folder may come before its parent.
    BuildFolderPaths(state.folders);
    countItems(state);
    if (state.switches.debug)
        com_Log("debug: end ParseGWFolders");
    return true;
}

} // namespace qp::gws

// The public-folder walk.
#include "connectors/ews/public_folders.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/ascii.h"
#include "base/html_text.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/listing_lines.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// One page's folders.
struct PublicFolder {
    std::string name, id;
    int count = 0;
    // The numbers are those of classOfText. The starting value 0 is also the mail class, so a
    // folder without a class text counts as mail.
    int folderClass = 0;
};

struct Page {
    bool read = false; // the answer could be opened and read whole
    // Set only by the server's own mark. The walk can also end for other reasons, so a false here
    // does not promise another page.
    bool last = false;
    std::vector<PublicFolder> folders;
};

// The whole text must match, apart from case. A longer class such as "IPF.Note.Custom" matches
// nothing and keeps `current`.
int classOfText(const std::string &text, int current) {
    if (equalsNoCase(text, "IPF.Task"))
        return 3;
    if (equalsNoCase(text, "IPF.Appointment"))
        return 2;
    if (equalsNoCase(text, "IPF.Note"))
        return 0;
    if (equalsNoCase(text, "IPF.Contact"))
        return 1;
    return current;
}

// Reads one answer. `topLevel`: only "</t:Folder>" closes an entry and the
// class text is ignored.
Page readPage(const std::string &path, bool topLevel) {
    Page page;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        com_Log("QP Error: unable to open %s", path.c_str());
        return page;
    }
    ListingLines lines(file);
    std::string line;
    PublicFolder folder;
    while (lines.next(line)) {
        // This test stands apart from the chain below, so a line that carries the last-page mark
        // is still examined for folder data.
        if (marksLastPage(line))
            page.last = true;
        // The tag and its value arrive as separate lines, so the value is taken by reading one
        // line further.
        if (line == "<t:DisplayName>") {
            if (lines.next(line))
                folder.name = valueOfLine(line, true);
        } else if (line.rfind("<t:FolderId", 0) == 0) {
            // The page is returned with `read` still false, but the folders completed before the
            // damage stay in it and are still added by walkPages.
            if (!folderIdOfLine(line, folder.id)) {
                com_Log("QP Error: the public folder list %s is damaged: a folder id has no closing quote (line %d)",
                        path.c_str(), lines.lineNumber());
                std::fclose(file);
                return page;
            }
        } else if (line == "<t:FolderClass>") {
            // The line is read before `topLevel` is tested, so the class text is consumed at the
            // top level as well and never reaches the tag tests.
            if (lines.next(line) && !topLevel)
                folder.folderClass = classOfText(valueOfLine(line, false), folder.folderClass);
        } else if (line == "<t:TotalCount>") {
            if (lines.next(line))
                folder.count = std::atoi(line.c_str());
        } else if (line == "</t:Folder>" ||
                   (!topLevel &&
                    (line == "</t:ContactsFolder>" || line == "</t:TasksFolder>" || line == "</t:CalendarFolder>"))) {
            // The walk joins hierarchy paths with '^', so one inside a name would look like a
            // further level. A folder "A^B" is stored as "A<B".
            std::replace(folder.name.begin(), folder.name.end(), '^', '<');
            page.folders.push_back(folder);
            // Starting afresh keeps a value missing from the next folder from being filled with
            // this folder's.
            folder = PublicFolder{};
        }
    }
    // An overlong line ends the loop just as the end of the file does, so the two must be told
    // apart before the page may count as read.
    const bool tooLong = lines.tooLong();
    std::fclose(file);
    if (tooLong) {
        com_Log("QP Error: the public folder list %s is damaged: a line is longer than 2000 characters (line %d)",
                path.c_str(), lines.lineNumber());
        return page;
    }
    page.read = true;
    return page;
}

void logFindFolderFailure(const EwsState &state) {
    const std::string &fault = state.transport.gFaultString;
    if (fault.empty())
        com_Log("QP Error: FindFolder, HTTP Response=%d", state.transport.gHTTPResponse);
    else
        com_Log("QP Error: FindFolder, HTTP Response=%d (EWS: %s)", state.transport.gHTTPResponse, fault.c_str());
}

void removeFile(const std::string &path) {
    // With an error code the removal does not throw when the file is missing or locked.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Requests the pages under `parentElement` and hands each page's folders
// to `add` (which returns false to stop: the table is full). `debugCopy`
// names each page's debug copy.
template <typename Add, typename DebugCopy>
void walkPages(EwsState &state, const std::string &parentElement, const std::string &responseFile, bool topLevel,
               Add &&add, DebugCopy &&debugCopy) {
    const bool debugCopies = state.settings.mailDebug || state.settings.dataDebug;
    for (int offset = 0;; offset += kFolderPageSize) {
        // Any result but 1 ends this walk. The callers are not told, and folders added from
        // earlier pages stay in the table.
        if (SoapRequest(state, "FindFolder", "Traversal=\"Shallow\"", shallowFindFolderBody(parentElement, offset),
                        responseFile, "", "") != 1) {
            logFindFolderFailure(state);
            break;
        }
        // The copy must be made before the answer file is removed below.
        if (debugCopies)
            debugCopy();
        const Page page = readPage(responseFile, topLevel);
        // Removing the file keeps a later page from being read out of an old answer.
        removeFile(responseFile);
        bool more = page.read;
        for (const PublicFolder &folder : page.folders)
            more = add(folder) && more;
        // A page that brings no folder ends the walk even when the server
        // did not say it was the last, so a wrong answer cannot loop.
        if (!more || page.last || page.folders.empty())
            break;
    }
}

} // namespace

// `parentElement` goes into the request as it stands, so the caller must pass finished XML with
// its id already escaped.
std::string shallowFindFolderBody(const std::string &parentElement, int offset) {
    return "<FolderShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n</FolderShape>\n"
           "<IndexedPageFolderView MaxEntriesReturned=\"" +
           std::to_string(kFolderPageSize) + "\" Offset=\"" + std::to_string(offset) +
           "\" BasePoint=\"Beginning\"/>\n<ParentFolderIds>\n" + parentElement + "\n</ParentFolderIds>\n";
}

void DiscoverPublicFolders(EwsState &state) {
    com_Log("Retrieving public folders");
    const std::string response = state.logon.gWorkDir + "folders.xml";
    FolderTable &table = state.folders;
    walkPages(
        state, "<t:DistinguishedFolderId Id=\"publicfoldersroot\"/>", response, true,
        [&](const PublicFolder &folder) {
            // Top-level entries get neither a class nor a parent id here, as readPage skips the
            // class text at this level.
            folder_info entry;
            entry.DisplayPath = entry.HierarchyPath = entry.SortPath = folder.name;
            entry.TotalCount = folder.count;
            entry.FolderId = folder.id;
            return addFolderEntry(table, std::move(entry));
        },
        [&] { copyToDebugFolder(state, response, "publicfolders.xml", "debug: copied top level public folders to "); });
    // The table doubles as the work queue. Each call appends subfolders at its end and the size is
    // read again on every turn, so the loop reaches them later, level by level. With top folders A
    // and B, A's children are stored after B and searched after it. A full table ends the loop.
    for (std::size_t i = 0; i < table.size() && !table.full(); ++i)
        DiscoverPublicSubfolders(state, i);
}

void DiscoverPublicSubfolders(EwsState &state, std::size_t parent) {
    FolderTable &table = state.folders;
    if (parent >= table.size())
        return;
    // Copies: the table may grow (and move) while the subfolders come in.
    const std::string parentHierarchy = table.entries[parent].HierarchyPath;
    const std::string parentDisplay = table.entries[parent].DisplayPath;
    const std::string parentId = table.entries[parent].FolderId;
    com_Log("Retrieving subfolders of %s", parentHierarchy.c_str());
    const std::string response = state.logon.gWorkDir + "subfolders.xml";
    // The counter outlives the call, so each page of every parent gets a debug file of its own:
    // subfolder0.xml, subfolder1.xml and so on.
    static int copies = 0;
    walkPages(
        state, "<t:FolderId Id=\"" + htmlEscaped(parentId) + "\"/>", response, false,
        [&](const PublicFolder &folder) {
            folder_info entry;
            // The two paths differ in their separator. "Leads" under "Sales" gives the hierarchy
            // path "Sales^Leads" and the display path "Sales/Leads".
            entry.HierarchyPath = parentHierarchy + "^" + folder.name;
            entry.DisplayPath = entry.SortPath = parentDisplay + "/" + folder.name;
            entry.FolderClass = folder.folderClass;
            entry.FolderId = folder.id;
            entry.ParentFolderId = parentId;
            return addFolderEntry(table, std::move(entry));
        },
        [&] {
            copyToDebugFolder(state, response, "subfolder" + std::to_string(copies++) + ".xml",
                              "debug: copied public subfolders to ");
        });
}

} // namespace qp::ews

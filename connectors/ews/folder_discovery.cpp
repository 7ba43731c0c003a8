// Mailbox folder discovery through EWS.
#include "connectors/ews/folder_discovery.h"

#include <cstdio>
#include <filesystem>

#include "base/ascii.h"
#include "base/html_text.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/folder_listing.h"
#include "connectors/ews/listing_lines.h"
#include "connectors/ews/logon_error.h"
#include "connectors/ews/public_folders.h"
#include "connectors/ews/soap_request.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Fills the folder table at logon by paging through a deep FindFolder. discoverMailboxFolders
// stores each answer in folders.xml, has readPageVerdict scan it and appends it to
// fullfolders.xml, which ParseFolders reads once after the last page. finishFolderTable then works
// on the filled table, so it has to run after the listing. Both work files have fixed names in the
// job's work folder, and deleting them ignores errors, so a file that does not exist is harmless.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// What one stored page says.
struct PageVerdict {
    bool opened = false;
    bool last = false;
    bool error = false;    // a FindFolderResponseMessage of class Error
    std::string errorText; // its MessageText
    bool folders = false;  // the page names at least one folder
};

// Scans the whole page line by line without building an XML tree. A file that cannot be opened
// leaves opened false, which the caller must test before the other fields.
PageVerdict readPageVerdict(const std::string &path) {
    PageVerdict verdict;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return verdict;
    verdict.opened = true;
    ListingLines lines(file);
    std::string line;
    bool inError = false;
    while (lines.next(line)) {
        if (marksLastPage(line))
            verdict.last = true;
        if (line.rfind("<m:FindFolderResponseMessage", 0) == 0 &&
            line.find("ResponseClass=\"Error\"") != std::string::npos) {
            // inError stays set until the next MessageText, so only a text that follows an error
            // response is taken as the error's words.
            verdict.error = inError = true;
        } else if (inError && line == "<m:MessageText>") {
            // The text stands on the line after its tag and is cut at the first '<': "Access
            // denied.</m:MessageText>" gives "Access denied.".
            if (lines.next(line))
                verdict.errorText = valueOfLine(line.substr(0, line.find('<')), true);
            inError = false;
        } else if (line.rfind("<t:FolderId", 0) == 0) {
            verdict.folders = true;
        }
    }
    std::fclose(file);
    return verdict;
}

// Appends the page to the listing file; false when it cannot be written.
bool appendPage(const std::string &page, const std::string &listing) {
    std::FILE *in = std::fopen(page.c_str(), "rb");
    if (!in)
        return false;
    // Append mode puts the pages one behind another, so the listing is a chain of whole answers
    // and not one XML document.
    std::FILE *out = std::fopen(listing.c_str(), "ab");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buffer[8192];
    std::size_t count = 0;
    bool written = true;
    while (written && (count = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        written = std::fwrite(buffer, 1, count, out) == count;
    // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
    // before the file is closed.
    written = !std::ferror(in) && written;
    std::fclose(in);
    // fclose stands first so that it runs even after a failed write, and because buffered bytes
    // may fail to reach the disk only then.
    return std::fclose(out) == 0 && written;
}

} // namespace

std::string deepFindFolderBody(const std::string &rootId, int offset) {
    return "<FolderShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n</FolderShape>\n"
           "<IndexedPageFolderView MaxEntriesReturned=\"" +
           std::to_string(kFolderPageSize) + "\" Offset=\"" + std::to_string(offset) +
           "\" BasePoint=\"Beginning\"/>\n<ParentFolderIds>\n<t:DistinguishedFolderId Id=\"" + htmlEscaped(rootId) +
           "\">#Delegate</t:DistinguishedFolderId>\n</ParentFolderIds>\n";
}

int discoverMailboxFolders(EwsState &state) {
    const EwsSettings &s = state.settings;
    const std::string page = state.logon.gWorkDir + "folders.xml";
    const std::string listing = state.logon.gWorkDir + "fullfolders.xml";
    // A listing left by an earlier run would otherwise stay in front of the new pages, since
    // appendPage only adds.
    removeFile(listing);
    // The offset counts folders, not pages: with pages of 500, a mailbox of 1200 folders is asked
    // for at 0, 500 and 1000.
    for (int offset = 0;; offset += kFolderPageSize) {
        if (s.debug)
            com_Log("debug: at login Findfolder");
        const int posted = SoapRequest(state, "FindFolder", "Traversal=\"Deep\"",
                                       deepFindFolderBody(state.logon.gRootFolderId, offset), page, "", "");
        if (s.curlDebug)
            com_Log("curl debug: return from SoapRequest: %d, http response=%d", posted, state.transport.gHTTPResponse);
        if (posted != 1) {
            removeFile(page);
            removeFile(listing);
            return failLogon(LogonNoConnection, kFindFolderHttpError, state.transport.gHTTPResponse,
                             "QP Error: FindFolder, HTTP Response=" + std::to_string(state.transport.gHTTPResponse),
                             state.transport.gFaultString);
        }
        const PageVerdict verdict = readPageVerdict(page);
        if (!verdict.opened) {
            removeFile(listing);
            return failLogon(LogonNoConnection, kFindFolderFileError, 0, "QP Error: unable to open " + page,
                             state.transport.gFaultString);
        }
        // Here the request went through but the server refused it, hence LogonBadUser and not
        // LogonNoConnection. The debug copy must be made before the page is deleted.
        if (verdict.error) {
            if (s.mailDebug)
                copyToDebugFolder(state, page, "findfolder.xml", "debug: copied findfolder response to ");
            removeFile(page);
            removeFile(listing);
            return failLogon(LogonBadUser, kFindFolderAnswerError, 0,
                             "QP Error: FindFolder failed with error '" + verdict.errorText + "'");
        }
        // Only a page that passed the checks above is appended, so the listing never holds an
        // error answer.
        if (!appendPage(page, listing)) {
            removeFile(page);
            removeFile(listing);
            return failLogon(LogonNoConnection, kFindFolderFileError, 0, "QP Error: unable to open " + listing,
                             state.transport.gFaultString);
        }
        // A page without folders ends the listing even when the server did
        // not mark it the last, so a wrong answer cannot loop.
        if (verdict.last || !verdict.folders)
            break;
    }
    const ListingResult parsed = ParseFolders(state, listing);
    removeFile(page);
    removeFile(listing);
    return parsed == ListingResult::Parsed ? LogonOk : LogonNoConnection;
}

void finishFolderTable(EwsState &state) {
    FolderTable &table = state.folders;
    // The sort paths must be set before the loop, which logs them.
    setSortPathsFromHierarchy(table);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const folder_info &entry = table.entries[i];
        com_Log("%d: type=%d, path=%s (original: %s), count=%d", static_cast<int>(i), entry.FolderClass,
                entry.SortPath.c_str(), entry.ListedName.c_str(), entry.TotalCount);
    }
    warnFolderTableFull(table);
}

} // namespace qp::ews

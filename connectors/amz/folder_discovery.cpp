// The logon's GetFolder and FindFolder pages.
#include "connectors/amz/folder_discovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/html_text.h"
#include "connectors/amz/soap_request.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// The longest piece eachLine hands over. Its buffer has one byte more, for the terminating NUL
// that fgets writes.
constexpr std::size_t kLineLimit = 2000;
// readPage looks for the last-page mark and the error class in this many bytes from the start of a
// page. A mark further in is not seen, and the page then counts as neither last nor failed.
constexpr std::size_t kPageHeadBytes = 1000;
constexpr std::size_t kCopyBlock = 8192;

// The error_code overload keeps a missing file from throwing, so callers can remove files that may
// never have been written.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Reads the stored answer line by line up to the limit (a longer line is
// read in pieces, none of which is taken for more than it is).
template <typename Visit>
void eachLine(std::FILE *file, Visit &&visit) {
    char line[kLineLimit + 1];
    while (std::fgets(line, sizeof line, file))
        visit(std::string_view(line, std::strlen(line)));
}

// What one stored page says.
struct PageVerdict {
    // All three start false, so a page that says nothing recognisable is no error but names no
    // folder either, which ends the loop in discoverFolders.
    bool last = false;
    bool error = false;
    bool folders = false;
};

// Reads the page twice: the head as one block for the two marks, then the whole page by lines for
// folder ids. It leaves the stream at the start, ready for appendPage.
PageVerdict readPage(std::FILE *page) {
    PageVerdict verdict;
    char head[kPageHeadBytes + 1] = "";
    const std::size_t read = std::fread(head, 1, kPageHeadBytes, page);
    const std::string_view text(head, read);
    const std::size_t marker = text.find("IncludesLastItemInRange");
    // The name is 23 characters long and is followed by an equals sign and a quote, so offset 25
    // is the first letter of the value: 't' for true. The size check covers a head that ends
    // inside the attribute.
    if (marker != std::string_view::npos && marker + 25 < text.size())
        verdict.last = text[marker + 25] == 't';
    verdict.error = text.find("FindFolderResponseMessage ResponseClass=\"Error\"") != std::string_view::npos;
    // The head read has moved the position, so the line scan must start over or it would miss the
    // ids in the first 1000 bytes.
    std::rewind(page);
    eachLine(page, [&](std::string_view line) {
        if (line.starts_with("<t:FolderId "))
            verdict.folders = true;
    });
    // appendPage copies from the current position. Without this second rewind it would find the
    // end of the file and add nothing to the listing.
    std::rewind(page);
    return verdict;
}

// Adds the rest of an open page, byte for byte, to the end of the listing, which is created when
// absent. Returns false when the listing cannot be opened or when a read, a write or the close
// fails.
bool appendPage(std::FILE *page, const std::string &listing) {
    std::FILE *out = std::fopen(listing.c_str(), "ab");
    if (!out)
        return false;
    char buffer[kCopyBlock];
    std::size_t count = 0;
    bool written = true;
    while (written && (count = std::fread(buffer, 1, sizeof buffer, page)) > 0)
        written = std::fwrite(buffer, 1, count, out) == count;
    // fclose stands first so that the listing is closed even after a failed write. Its result
    // counts because buffered bytes may reach the disk only here.
    return std::fclose(out) == 0 && written && !std::ferror(page);
}

} // namespace

// The root name goes into an attribute value, so it is escaped; a quote or an ampersand in it
// would otherwise break the request.
std::string rootGetFolderBody(const std::string &rootName) {
    return "<FolderShape>\n<t:BaseShape>Default</t:BaseShape>\n</FolderShape>\n<FolderIds>\n"
           "<t:DistinguishedFolderId Id=\"" +
           htmlEscaped(rootName) + "\">#Delegate</t:DistinguishedFolderId>\n</FolderIds>\n";
}

// The offset counts folders, not pages: with a page size of 500, the third page is asked for with
// offset 1000.
std::string findFolderBody(const std::string &rootName, int offset) {
    return "<FolderShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n</FolderShape>\n"
           "<IndexedPageFolderView MaxEntriesReturned=\"" +
           std::to_string(kFolderPageSize) + "\" Offset=\"" + std::to_string(offset) +
           "\" BasePoint=\"Beginning\"/>\n<ParentFolderIds>\n<t:DistinguishedFolderId Id=\"" + htmlEscaped(rootName) +
           "\">#Delegate</t:DistinguishedFolderId>\n</ParentFolderIds>\n";
}

// Posts GetFolder, sorts a failure by its HTTP status, then takes the root id and the server
// version from the stored answer in one pass. The answer file is removed on both the failed and
// the normal way out. ParseFolders later needs the root id as the start of its walk.
int findRootFolder(AmzState &state) {
    LogonValues &l = state.logon;
    SessionValues &s = state.session;
    const std::string response = s.gWorkDir + "response.xml";
    if (SoapRequest(state, "GetFolder", "", rootGetFolderBody(l.gRootFolderName), response, "", "") != 1) {
        // The status tells the failures apart: 0 means that no HTTP answer came, 401 a refused
        // logon, and the rest are reported with their number.
        const int status = state.transport.gHTTPResponse;
        removeFile(response);
        if (status == 0) {
            com_Log("QP Error: invalid server name");
            return LogonBadDatabase;
        }
        if (status == 401) {
            com_Log("QP Error: invalid user name or password");
            return LogonBadUser;
        }
        com_Log("QP Error: HTTP Response=%d", status);
        return LogonNoConnection;
    }
    // Cleared first so that a version from an earlier logon cannot pass the check below when this
    // answer names none or cannot be opened.
    s.gServerVersion = 0;
    if (std::FILE *file = std::fopen(response.c_str(), "r")) {
        eachLine(file, [&](std::string_view line) {
            if (line.starts_with("<t:FolderId ")) {
                const std::size_t at = line.find("Id=\"");
                // A missing piece carries npos on to the next search, so one test at the end is
                // enough. For Id="AAM" found at 12, the value starts at 16, the closing quote is
                // at 19, and three characters are taken.
                const std::size_t end = at == std::string_view::npos ? at : line.find('"', at + 4);
                if (end != std::string_view::npos)
                    l.gRootFolderId = line.substr(at + 4, end - at - 4);
            }
            const std::size_t info = line.find("ServerVersionInfo");
            const std::size_t major = info == std::string_view::npos ? info : line.find("MajorVersion", info);
            const std::size_t quote = major == std::string_view::npos ? major : line.find('"', major);
            // Twelve characters are enough for the number, and atoi stops at the closing quote:
            // from 15" Minor it reads 15.
            if (quote != std::string_view::npos)
                s.gServerVersion = std::atoi(std::string(line.substr(quote + 1, 12)).c_str());
        });
        std::fclose(file);
    }
    removeFile(response);
    com_Log("WorkMail EWS server version: %d", s.gServerVersion);
    if (s.gServerVersion == 0) {
        com_Log("QP Error: cannot find EWS server");
        return LogonNoConnection;
    }
    if (s.gServerVersion >= 15)
        s.gSendServerVersion = true;
    return LogonOk;
}

// Fetches page after page into one file, overwrites that file each time and appends it to the
// listing, which is parsed once after the last page. Needs the root id that findRootFolder has
// set.
int discoverFolders(AmzState &state) {
    const std::string page = state.session.gWorkDir + "folders.xml";
    const std::string listing = state.session.gWorkDir + "fullfolders.xml";
    // Shallow asks for the direct children of the root only, Deep for the folders at every level
    // below it.
    const char *traversal = state.session.gPublicFolders ? "Traversal=\"Shallow\"" : "Traversal=\"Deep\"";
    // Pages are appended, so a listing left from an earlier run would put its folders into this
    // one.
    removeFile(listing);
    // The failure exits below go through here, so neither working file stays behind.
    const auto fail = [&](int result) {
        removeFile(page);
        removeFile(listing);
        return result;
    };
    // The step equals the page size asked for, so the pages join without gap or overlap: 0, 500,
    // 1000 and so on.
    for (int offset = 0;; offset += kFolderPageSize) {
        const int posted = SoapRequest(state, "FindFolder", traversal,
                                       findFolderBody(state.logon.gRootFolderName, offset), page, "", "");
        if (state.switches.curlDebug)
            com_Log("curl debug: return from SoapRequest: %d, http response=%d", posted, state.transport.gHTTPResponse);
        if (posted != 1) {
            com_Log("QP Error: FindFolder, HTTP Response=%d", state.transport.gHTTPResponse);
            return fail(LogonNoConnection);
        }
        std::FILE *file = std::fopen(page.c_str(), "rb");
        if (!file) {
            com_Log("QP Error: unable to open %s", page.c_str());
            return fail(LogonNoConnection);
        }
        // An answer that arrived with a good HTTP status can still carry an EWS error, so the page
        // is checked before it is added to the listing.
        const PageVerdict verdict = readPage(file);
        if (verdict.error) {
            std::fclose(file);
            com_Log("QP Error: FindFolder failed");
            return fail(LogonBadUser);
        }
        const bool appended = appendPage(file, listing);
        std::fclose(file);
        if (!appended) {
            com_Log("QP Error: unable to open %s", listing.c_str());
            return fail(LogonNoConnection);
        }
        // Tested after the append, so the folders of the last page are in the listing too.
        if (verdict.last || !verdict.folders)
            break;
        // Answers that never mark their last page stop once the pages could
        // fill the table: what lies beyond would be left out anyway.
        if (offset + kFolderPageSize > static_cast<int>(kMaxFolders)) {
            com_Log("QP Warning: FindFolder gave %d pages without marking the last one; the listing stops there",
                    offset / kFolderPageSize + 1);
            break;
        }
    }
    (void)ParseFolders(state.folders, listing, state.logon.gRootFolderId, state.logon.gReader);
    removeFile(page);
    removeFile(listing);
    return LogonOk;
}

} // namespace qp::amz

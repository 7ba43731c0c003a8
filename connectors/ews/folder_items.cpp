// The EWS contact and task readers' listing and item requests.
#include "connectors/ews/folder_items.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Reads a folder's items in two stages. ListFolderItems pages through FindItem and writes one
// "id;changeKey" line per item to itemids.tmp; ReadListedItems then goes through that file and
// hands each pair to the caller's readItem. The listing is complete before the first item is
// handed over, so a failed listing converts nothing. FetchFolderItem requests one item's full
// properties by such a pair.
constexpr std::size_t kListingLineLimit = 1024;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Whether the page includes the folder's last item: the character after
// the opening quote of its first IncludesLastItemInRange attribute is 't'.
bool lastPage(const std::string &answer) {
    FileHandle page = openFile(answer, "rb");
    std::string line;
    static constexpr std::string_view kAttribute = "IncludesLastItemInRange=";
    while (page && readResponseLine(page.get(), kListingLineLimit, line)) {
        const std::size_t at = line.find(kAttribute);
        if (at != std::string::npos) {
            // The extra 1 steps over the opening quote: with the 24 characters of the attribute
            // found at 0, the value starts at 25.
            const std::size_t value = at + kAttribute.size() + 1;
            // The length test covers a line that ends right after the attribute; that counts as
            // not the last page.
            return value < line.size() && line[value] == 't';
        }
    }
    return false;
}

} // namespace

// Returns 1 when the id file is complete and 0 on a failure. After a 0 the file may hold only some
// of the ids, so it must not be read.
int ListFolderItems(EwsState &state, const FolderItemsListing &listing) {
    const std::string idsPath = listing.workDir + "itemids.tmp";
    FileHandle ids = openFile(idsPath, "wb");
    if (!ids) {
        com_Log("QP Warning: cannot create work file %s", idsPath.c_str());
        return 0;
    }
    const std::string answer = listing.workDir + listing.answerName;
    for (int offset = 0;; offset += kFolderItemsPageSize) {
        const std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n"
                                 "<IndexedPageItemView MaxEntriesReturned=\"" +
                                 std::to_string(kFolderItemsPageSize) + "\" Offset=\"" + std::to_string(offset) +
                                 "\" BasePoint=\"Beginning\"/><ParentFolderIds>\n<t:FolderId Id=\"" +
                                 htmlEscaped(listing.folderId) + "\"/>\n</ParentFolderIds>\n";
        std::string code;
        // The response code is read only after a successful request, and an error code inside the
        // answer fails the listing as a lost request does.
        if (!SoapRequest(state, "FindItem", "Traversal=\"Shallow\"", body, answer, "", "") ||
            GetEwsResponseCode(answer, code) != 0) {
            com_Log("%s", listing.failureLine.c_str());
            removeFile(answer);
            return 0;
        }
        const bool last = lastPage(answer);
        int found = 0;
        FileHandle page = openFile(answer, "rb");
        std::string id, changeKey;
        // ReadNextItemId gives 0 at the end of the page and 2 for an id that cannot be used; such
        // an item is logged and left out while the rest of the page goes on.
        for (int read; page && (read = ReadNextItemId(page.get(), id, changeKey, false)) != 0;) {
            if (read == 2) {
                com_Log("QP Warning: the %s listing holds an unreadable item id, item not converted: %s",
                        listing.debugWord.c_str(), id.c_str());
                continue;
            }
            std::fprintf(ids.get(), "%s;%s\n", id.c_str(), changeKey.c_str());
            ++found;
        }
        // Closes the answer before it is deleted and the next request writes to the same path.
        page.reset();
        removeFile(answer);
        if (state.settings.debug)
            com_Log("debug: %d %s entries found at offset %d", found, listing.debugWord.c_str(), offset);
        // A page that yields no id also ends the loop, so an answer without the last-page mark
        // cannot keep it running forever.
        if (last || found == 0)
            break;
    }
    // The file is closed before success is reported, so a list that was not fully written is not
    // taken for a complete one.
    if (!closeWritten(ids)) {
        com_Log("QP Warning: cannot write work file %s", idsPath.c_str());
        return 0;
    }
    return 1;
}

// The extended property is named on its own because AllProperties does not include MAPI properties
// of this kind. The id and change key are escaped since they go into XML attributes.
std::string folderItemRequestBody(const std::string &id, const std::string &changeKey) {
    return "<ItemShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n<t:BodyType>Text</t:BodyType>\n"
           "<t:AdditionalProperties>\n<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>\n"
           "</t:AdditionalProperties>\n</ItemShape>\n<ItemIds>\n<t:ItemId Id=\"" +
           htmlEscaped(id) + "\" ChangeKey=\"" + htmlEscaped(changeKey) + "\"/>\n</ItemIds>\n";
}

bool FetchFolderItem(EwsState &state, const std::string &id, const std::string &changeKey,
                     const std::string &answerPath, std::string &code) {
    // Checked for each item, because reading a large folder can outlast the access token.
    refreshTokenIfExpired(state);
    // Without this, a failed request could leave the previous item's answer to be read as this
    // one's.
    removeFile(answerPath);
    code.clear();
    const int posted = SoapRequest(state, "GetItem", "", folderItemRequestBody(id, changeKey), answerPath, "", "");
    // Runs even when the request failed, so that code can still report what an answer says;
    // success needs both results.
    const int failed = GetEwsResponseCode(answerPath, code);
    return posted == 1 && failed == 0;
}

// Cuts at the first semicolon: "AAA=;BBB=" gives "AAA=" and "BBB=". A line without one returns
// false and leaves both outputs as they were.
bool splitItemIdLine(const std::string &line, std::string &id, std::string &changeKey) {
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string::npos)
        return false;
    id = line.substr(0, semicolon);
    changeKey = line.substr(semicolon + 1);
    return true;
}

int ReadListedItems(EwsState &state, const FolderItemsListing &listing, const connector::ItemLoop &loop,
                    const std::function<void(const std::string &id, const std::string &changeKey)> &readItem) {
    int result = ListFolderItems(state, listing);
    if (result == 1) {
        FileHandle ids = openFile(listing.workDir + "itemids.tmp", "rb");
        std::string line, id, changeKey;
        // The stop is tested before each line, so no further item is started once the loop has
        // stopped.
        while (ids && !loop.stopped() && readResponseLine(ids.get(), 4096, line))
            if (splitItemIdLine(line, id, changeKey))
                readItem(id, changeKey);
        // A stop or an abort replaces the listing's 1, so a folder read in part is not reported as
        // done.
        if (loop.stopAsked() || loop.result() == ConvertFolderAborted)
            result = ConvertFolderAborted;
    }
    // Both work files go on every outcome, including the partial id file of a failed listing.
    removeFile(listing.workDir + "itemids.tmp");
    removeFile(listing.workDir + listing.answerName);
    return result;
}

} // namespace qp::ews

// The WorkMail folder item listing and item fetch.
#include "connectors/amz/item_listing.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/file_handle.h"
#include "connectors/amz/impersonation_token.h"
#include "connectors/amz/item_text.h"
#include "connectors/amz/soap_request.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/kit/retry_wait.h"
#include "qp/com_log.h"

namespace qp::amz {
namespace {

// The longest line of the item list that is read.
constexpr std::size_t kListLineLimit = 1024;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// One FindItem answer: its ids onto the list, and whether it holds the
// last item. An answer without IncludesLastItemInRange is not a page.
bool readPage(const std::string &answer, std::FILE *list, int &found, bool &last) {
    std::string text;
    {
        FileHandle file = openFile(answer, "rb");
        if (!file)
            return false;
        char block[65536];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;)
            text.append(block, got);
    }
    constexpr std::string_view kLastItem = "IncludesLastItemInRange=";
    const std::size_t at = text.find(kLastItem);
    if (at == std::string::npos)
        return false;
    // The extra 1 steps over the opening quote, so "true" is told by its "t". A text that ends
    // here counts as not the last page.
    const std::size_t value = at + kLastItem.size() + 1;
    last = value < text.size() && text[value] == 't';
    // Opened anew because ReadItemId reads on from the stream's position, one item per call, and
    // has to start at the top.
    FileHandle page = openFile(answer, "rb");
    std::string id, changeKey;
    while (page && ReadItemId(page.get(), id, changeKey) == 1) {
        std::fprintf(list, "%s;%s\n", id.c_str(), changeKey.c_str());
        // Emptied so that an item without a change key cannot be listed with the key of the item
        // before it.
        changeKey.clear();
        ++found;
    }
    return true;
}

} // namespace

// Writes one "id;changeKey" line per item, page after page, in the form ReadListedItem takes
// apart. `listed` is added to, not set, so the caller gives it its starting value. After a false
// return the list file may hold the earlier pages and `listed` their count.
bool ListFolderItems(AmzState &state, const std::string &folderId, const std::string &listPath,
                     const std::string &answerPath, const ListingSteps &steps, int &listed) {
    FileHandle list = openFile(listPath, "wb");
    if (!list)
        return false;
    // The token is checked before every page, since a long listing can outlast it. The offset
    // moves by the page size asked for, not by the number of items found.
    for (int offset = 0;; offset += kItemPageSize) {
        (void)renewTokenWhenDue(state);
        const std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n"
                                 "<IndexedPageItemView MaxEntriesReturned=\"" +
                                 std::to_string(kItemPageSize) + "\" Offset=\"" + std::to_string(offset) +
                                 "\" BasePoint=\"Beginning\"/>" + steps.restriction +
                                 "<ParentFolderIds>\n<t:FolderId Id=\"" + ews::xmlText(folderId) +
                                 "\"/>\n</ParentFolderIds>\n";
        removeFile(answerPath);
        if (!SoapRequest(state, "FindItem", "Traversal=\"Shallow\"", body, answerPath, "", "")) {
            removeFile(answerPath);
            return false;
        }
        // Runs while the answer file exists and before readPage opens it, so the callback must
        // leave the file in place.
        if (steps.onAnswer)
            steps.onAnswer(answerPath);
        bool last = false;
        int found = 0;
        const bool page = readPage(answerPath, list.get(), found, last);
        removeFile(answerPath);
        if (!page)
            return false;
        listed += found;
        if (steps.onPage)
            steps.onPage(offset, found);
        // The test for an empty page ends the loop even if the server does not mark a last item.
        if (last || found == 0)
            break;
    }
    return closeWritten(list);
}

bool ReadListedItem(std::FILE *list, std::string &id, std::string &changeKey) {
    std::string line;
    for (;;) {
        line.clear();
        int c = 0;
        // Characters past the limit are dropped but still consumed, so the next call starts on a
        // new line.
        while ((c = std::fgetc(list)) != EOF && c != '\n')
            if (line.size() < kListLineLimit)
                line.push_back(static_cast<char>(c));
        // A last line without a line end is still used; the end is reported once nothing was read
        // before it.
        if (c == EOF && line.empty())
            return false;
        const std::size_t semicolon = line.find(';');
        if (semicolon == std::string::npos)
            continue;
        // Split at the first semicolon, so an id must not contain one, while a change key may.
        // Lines without any, blank ones included, were passed over above.
        id = line.substr(0, semicolon);
        changeKey = line.substr(semicolon + 1);
        return true;
    }
}

// On success the answer file stays for the caller to read. With needNoError a delivered answer
// must also give response code 0, otherwise it is retried like a failed request.
bool FetchItemWithRetries(AmzState &state, const std::string &body, const std::string &answerPath, bool needNoError) {
    for (int attempt = 1;; ++attempt) {
        removeFile(answerPath);
        std::string code;
        if (SoapRequest(state, "GetItem", "", body, answerPath, "", "") &&
            (!needNoError || ews::GetEwsResponseCode(answerPath, code) == 0))
            return true;
        // The setting counts requests, not repeats: 3 means three requests and two waits, and 1 or
        // less means a single request.
        if (attempt >= state.settings.gGetItemRetries)
            return false;
        com_Log("QP Info: unable to GetItem in folder loop, retrying");
        // The wait grows with each attempt: a gPostWait of 5 gives 5 seconds, then 10.
        connector::sleepOnClock(attempt * state.transport.gPostWait * 1000);
    }
}

} // namespace qp::amz

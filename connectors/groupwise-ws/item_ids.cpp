// Item id lists through server cursors.
#include "connectors/groupwise-ws/item_ids.h"

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/answer_scan.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/kit/retry_wait.h"
#include "platform/filetime.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Lists a folder's item ids by paging through a server cursor. GetItemIds makes the cursor, has
// ExtractCursor take its number from the answer, then asks for block after block and has
// ExtractMsgIds append the ids to the list file until a block holds no item. These requests all
// put their answer into the same cursor.tmp in the work folder, so an answer must be read before
// the next request goes out. Their HTTP status comes back through state.transport. A block that
// fails ends the listing, but the ids written before it stay in the file.
constexpr int kSessionInvalid = 59910;
constexpr int kRenewalWaitMilliseconds = 5000;
constexpr const char *kCursorAnswer = "cursor.tmp";
constexpr std::size_t kCursorLineLimit = 1999;

// Only the date is taken from `time`; the clock is the caller's text, so a filter covers whole
// days. A start of 5 March 2020, 14:30, with "00:00:00Z" gives "2020-03-05T00:00:00Z".
std::string dayText(const FILETIME &time, const char *clock) {
    SYSTEMTIME fields{};
    (void)platform::fileTimeToSystemTime(time, &fields);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%s", fields.wYear, fields.wMonth, fields.wDay, clock);
    return text;
}

// The folder as the log names it: its path when the table has it.
std::string folderNamed(const GwsState &state, const std::string &folderId) {
    const FolderEntry *entry = findFolderById(state.folders, folderId);
    return entry ? entry->Path + " (id " + folderId + ")" : folderId;
}

// Guards the cursor, which goes into the later request bodies without escaping: only one to ten
// digits pass.
bool isNumber(std::string_view text) {
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Copies a cursor answer to the debug folder; returns the copy's path.
std::string copyCursorAnswer(GwsState &state, const std::string &answer) {
    const std::string copy = debugCopyPath(state, "cursor" + std::to_string(state.itemIds.cursorCopies++) + ".xml");
    (void)com_fcopy(answer.c_str(), copy.c_str());
    return copy;
}

// `filter` is a ready-made element or empty, so it goes in as it is, while the folder id is plain
// data and must be escaped.
std::string createCursorBody(const std::string &folderId, const std::string &filter) {
    return "<m:createCursorRequest>\n<container>" + escapedXml(folderId) + "</container>\n<view>id messageId</view>\n" +
           filter + "</m:createCursorRequest>\n";
}

} // namespace

std::string dateFilterElement(const FILETIME &start, const FILETIME &end) {
    // Only the start decides: with a null start the end is not looked at, and the cursor request
    // goes out without a filter.
    if (com_DateIsNull(&start))
        return {};
    return "<filter>\n<element type=\"FilterGroup\">\n<op>and</op>\n<element type=\"FilterEntry\">\n<op>gt</op>\n"
           "<field>created</field>\n<value>" +
           dayText(start, "00:00:00Z") +
           "</value>\n</element>\n<element type=\"FilterEntry\">\n<op>lt</op>\n<field>created</field>\n<value>" +
           dayText(end, "23:59:59Z") + "</value>\n</element>\n</element>\n</filter>\n";
}

// A tag and its value stand on two lines, so each tag found here brings one more read. Reading
// ends at the cursor tag; when several codes stand before it, the last one counts.
int ExtractCursor(const std::string &answerPath, std::string &cursor) {
    cursor.clear();
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        com_Log("Unable to open %s, error %d", answerPath.c_str(), errno);
        // The caller sees an empty cursor with this code. As it is not kSessionInvalid, it brings
        // no new login.
        return 1;
    }
    int code = 0;
    std::string line;
    while (readAnswerLine(answer, kCursorLineLimit, line)) {
        if (startsWithNoCase(line, "<gwt:code>")) {
            if (readAnswerLine(answer, kCursorLineLimit, line))
                code = std::atoi(line.c_str());
        } else if (startsWithNoCase(line, "<gwm:cursor>")) {
            // The end tag of an empty element, or any other text, fails isNumber and leaves the
            // cursor empty.
            if (readAnswerLine(answer, kCursorLineLimit, line) && isNumber(line))
                cursor = line;
            break;
        }
    }
    std::fclose(answer);
    return code;
}

BlockIds ExtractMsgIds(std::FILE *ids, const std::string &answerPath, std::string_view containerFilter,
                       std::string_view folderId, bool debug) {
    BlockIds block;
    if (debug)
        com_Log("debug: at ExtractMsgIds, SourceContainer=%s, OrigId=%s", std::string(containerFilter).c_str(),
                std::string(folderId).c_str());
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        // itemCount is 0 here as it is in an empty block. Without this flag GetItemIds would take
        // an unreadable answer for the regular end of the list.
        block.readable = false;
        return block;
    }
    std::string line, container, id;
    while (readAnswerLine(answer, kListLineLimit, line)) {
        if (!startsWithNoCase(line, "<gwt:item"))
            continue;
        container.clear();
        id.clear();
        bool matched = false;
        // The end of the file ends an item too; what was read of it by then is still counted and
        // can be written.
        while (readAnswerLine(answer, kListLineLimit, line) && !equalsNoCase(line, "</gwt:item>")) {
            // Once a container has matched, the item's other lines are only read past, so
            // `container` keeps the match: with the filter F, the containers X, F, Y leave F. An
            // id is therefore taken only when it stands before that container.
            if (matched)
                continue;
            if (startsWithNoCase(line, "<gwt:container")) {
                if (readAnswerLine(answer, kListLineLimit, line)) {
                    container = line;
                    matched = startsWithNoCase(container, containerFilter);
                }
            } else if (equalsNoCase(line, "<gwt:id>")) {
                if (readAnswerLine(answer, kListLineLimit, line))
                    id = line;
            }
        }
        // Compared with folderId and not with the filter, so the matches are counted even when the
        // filter is empty and linked items are listed as well.
        if (container == folderId)
            ++block.containerMatches;
        // Counted before the two tests below may drop the item. GetItemIds stops at a block with
        // itemCount 0, so a block whose items are all filtered out must not look like the end.
        ++block.itemCount;
        if (!containerFilter.empty() && !equalsNoCase(container, containerFilter))
            continue;
        // An item without an id gives no line: an empty line would name no item.
        if (id.empty())
            continue;
        std::fputs(id.c_str(), ids);
        std::fputc('\n', ids);
        ++block.written;
    }
    std::fclose(answer);
    if (debug)
        com_Log("debug: End ExtractMsgIds, found %d MsgIds, %d container matches, item count=%d", block.written,
                block.containerMatches, block.itemCount);
    return block;
}

// The old id file is removed before anything is asked of the server. When no cursor can be made,
// the caller then finds no file instead of the ids of the folder listed before.
ItemIdList GetItemIds(GwsState &state, const std::string &folderId, const std::string &idsPath, bool checkContainer) {
    const GwsSwitches &switches = state.switches;
    ItemIdList list;
    if (switches.debug)
        com_Log("debug: at GetItemIds, Id=%s, CheckContainer=%d", folderId.c_str(), checkContainer ? 1 : 0);
    (void)std::remove(idsPath.c_str());
    // The offline mode writes one made-up id and sends no request, so the readers' loop still has
    // a line to work on.
    if (switches.fakeServer) {
        if (std::FILE *ids = std::fopen(idsPath.c_str(), "wb")) {
            std::fputs("Fake Msg ID Here\n", ids);
            std::fclose(ids);
        }
        return list;
    }

    FILETIME start{}, end{};
    (void)com_GetDateRange(0, &start, &end);
    state.itemIds.ServerDateFilter = dateFilterElement(start, end);

    const std::string answer = state.session.workDir + kCursorAnswer;
    std::string cursor;
    int code = 0;
    // Runs at most twice. The first kSessionInvalid brings a new login and a second create, whose
    // answer is taken as it is because `renewed` is set. A failed renewal leaves the loop as well,
    // and the cursor test below decides.
    for (bool renewed = false;;) {
        (void)GwsSoapRequest(state, createCursorBody(folderId, state.itemIds.ServerDateFilter), "createCursorRequest",
                             answer);
        // Not tried again here: the new login is only for an answer that arrived with 200 and
        // names the expired session in its code.
        if (state.transport.gHTTPResponse != 200) {
            com_Log("QP Error: failed to create cursor for folder %s, httpResponse=%d; none of its items are listed",
                    folderNamed(state, folderId).c_str(), state.transport.gHTTPResponse);
            list.complete = false;
            return list;
        }
        code = ExtractCursor(answer, cursor);
        if (code != kSessionInvalid || renewed)
            break;
        renewed = true;
        com_Log("QP Info: found 'Invalid session string', re-connecting");
        connector::sleepOnClock(kRenewalWaitMilliseconds);
        if (!RenewSession(state))
            break;
    }
    // Covers an answer that could not be opened (code 1), a refusal with its own code, and a
    // cursor value that is no number.
    if (cursor.empty()) {
        com_Log("QP Error: Unable to extract cursor, error %d, for folder %s; none of its items are listed", code,
                folderNamed(state, folderId).c_str());
        com_Log("Copied cursor response to %s", copyCursorAnswer(state, answer).c_str());
        list.complete = false;
        return list;
    }

    std::FILE *ids = std::fopen(idsPath.c_str(), "wb");
    if (!ids) {
        com_Log("Unable to open %s, err=%d", idsPath.c_str(), errno);
        list.complete = false;
        return list;
    }
    // One body serves every block: reading forward from the current position leaves it to the
    // server to move the cursor on, so no offset is kept here.
    const std::string blockBody = "<m:readCursorRequest>\n<container>" + escapedXml(folderId) +
                                  "</container>\n<cursor>" + cursor +
                                  "</cursor>\n<forward>true</forward>\n<position>current</position>\n<count>" +
                                  std::to_string(kCursorBlock) + "</count>\n</m:readCursorRequest>\n";
    // An empty filter also lets through the items that are only linked into the folder.
    const std::string filter = checkContainer ? folderId : std::string();
    // The end is known only from an empty block: 250 items come as 100, 100 and 50, and a fourth
    // request finds none.
    for (int block = 1;; ++block) {
        (void)GwsSoapRequest(state, blockBody, "readCursorRequest", answer);
        // Both are tested because an answer with HTTP 200 can still carry an error status of its
        // own.
        if (state.transport.gHTTPResponse != 200 || state.transport.LastStatusCode != 0) {
            com_Log("QP Error: failed to retrieve message block %d of folder %s, httpResponse=%d, status=%d; its item "
                    "list is incomplete",
                    block, folderNamed(state, folderId).c_str(), state.transport.gHTTPResponse,
                    state.transport.LastStatusCode);
            list.complete = false;
            break;
        }
        if (switches.mailDebug || switches.calDebug)
            com_Log("debug: copied cursor response to %s", copyCursorAnswer(state, answer).c_str());
        const BlockIds ids_ = ExtractMsgIds(ids, answer, filter, folderId, switches.debug);
        list.written += ids_.written;
        list.containerMatches += ids_.containerMatches;
        if (!ids_.readable) {
            com_Log("QP Error: cannot read message block %d of folder %s from %s; its item list is incomplete", block,
                    folderNamed(state, folderId).c_str(), answer.c_str());
            list.complete = false;
            break;
        }
        if (ids_.itemCount == 0)
            break;
    }
    // Closed before the copy and the return, so that buffered ids are in the file when it is
    // copied here or read by the caller.
    std::fclose(ids);
    if (switches.mailDebug) {
        const std::string copy =
            debugCopyPath(state, "msgidfile" + std::to_string(state.itemIds.idFileCopies++) + ".dat");
        (void)com_fcopy(idsPath.c_str(), copy.c_str());
    }

    (void)GwsSoapRequest(state,
                         "<m:destroyCursorRequest>\n<container>" + escapedXml(folderId) + "</container>\n<cursor>" +
                             cursor + "</cursor>\n</m:destroyCursorRequest>\n",
                         "destroyCursorRequest", answer);
    // Only logged: the ids are already in the file, so the list's completeness does not depend on
    // this request.
    if (state.transport.gHTTPResponse != 200)
        com_Log("QP Info: failed to destroy cursor, httpResponse=%d", state.transport.gHTTPResponse);
    if (switches.debug)
        com_Log("debug: End GetItemIds, found %d MsgIds, %d container matches", list.written, list.containerMatches);
    return list;
}

} // namespace qp::gws

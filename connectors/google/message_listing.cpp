// The three listings of a label folder.
#include "connectors/google/message_listing.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "platform/clock.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Fills the list file with a folder's message ids by one of three routes that share a
// MessageListing. The history and retry routes return false when the next route has to take over,
// and the file then holds none of their lines. The full route returns nothing and reports a
// partial list through `incomplete` or `stopAsked`. The paged routes send a request with DoGet,
// check `gResponse`, parse the page and carry its nextPageToken into the next request until the
// token is empty.
constexpr int kPageAttempts = 3;
constexpr int kInvalidAnswerLimit = 4;
constexpr std::int64_t kKeepAliveSeconds = 60;

using JsonTree = connector::JsonPointer;

JsonTree parsePage(const GoogleState &state) { return connector::parseJson(pageText(state)); }

// The counter is shared by both kinds of page and moves only when a copy is written, so after
// history1.js the next message list page becomes msglist2.js.
void debugCopy(MessageListing &listing, const cJSON *tree, const char *kind) {
    GoogleState &state = listing.state;
    if (state.switches.gMailDebug && tree)
        PrintJsonToFile(tree, state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + kind +
                                  std::to_string(++state.logon.gDebugCount) + ".js");
}

void writeLine(MessageListing &listing, const std::string &id, const std::string &threadId) {
    std::fprintf(listing.list, "%s;%s\n", id.c_str(), threadId.c_str());
}

// Empties the list file for the listing that follows.
void emptyList(MessageListing &listing) {
    // Mode "wb" cuts the file to zero length, which removes the lines of history pages already
    // written.
    std::FILE *reopened = std::freopen(listing.listPath.c_str(), "wb", listing.list);
    listing.list = reopened;
}

std::string pageTokenQuery(const std::string &token) {
    return token.empty() ? std::string() : "&pageToken=" + urlEscaped(token);
}

} // namespace

// Each page repeats the same startHistoryId and only the page token changes. A failure on a later
// page discards the earlier pages too, because the listing that follows writes its own complete
// list.
bool listHistory(MessageListing &listing) {
    GoogleState &state = listing.state;
    const GoogleFolder &folder = listing.folder;
    std::unordered_set<std::string> seen;
    std::string token;
    for (;;) {
        const std::string path = "gmail/v1/users/me/history?labelId=" + urlEscaped(folder.GoogleId) +
                                 pageTokenQuery(token) +
                                 "&maxResults=100&startHistoryId=" + std::to_string(folder.HistoryId);
        (void)DoGet(state, googleUrl(GoogleHost::Apis, path));
        const int status = state.transport.gResponse;
        if (status != 200) {
            // Only server errors are logged; a 4xx status moves on to the next listing without a
            // line here.
            if (status >= 500)
                com_Log("QP Info: unable to obtain folder history, error %d", status);
            emptyList(listing);
            return false;
        }
        JsonTree tree = parsePage(state);
        if (!tree) {
            com_Log("QP Info: unable to obtain folder history, error %d", status);
            emptyList(listing);
            return false;
        }
        debugCopy(listing, tree.get(), "history");
        const cJSON *history = cJSON_GetObjectItem(tree.get(), "history");
        // A page without "history" has no further records. On the first page this means nothing
        // was added, which counts as success with an empty list.
        if (!history)
            return true;
        const cJSON *record = nullptr;
        cJSON_ArrayForEach(record, history) {
            const cJSON *added = cJSON_GetObjectItem(record, "messagesAdded");
            const cJSON *entry = nullptr;
            cJSON_ArrayForEach(entry, added) {
                const cJSON *message = cJSON_GetObjectItem(entry, "message");
                std::string id, threadId;
                (void)GetJsonString(id, "id", 250, message);
                (void)GetJsonString(threadId, "threadId", 250, message);
                // Several history records can name the same message, so `seen` spans all pages and
                // lets only the first occurrence through.
                if (!id.empty() && seen.insert(id).second)
                    writeLine(listing, id, threadId);
            }
        }
        (void)GetJsonString(token, "nextPageToken", 250, tree.get());
        if (token.empty())
            return true;
    }
}

bool listFailedItems(MessageListing &listing) {
    GoogleState &state = listing.state;
    const toolkit::FailedIdsFile &failed = state.reader.failedIds;
    if (!state.switches.gRetryFailed || !failed.retryMode())
        return false;
    // No value means the earlier list could not be used and another listing must run. An empty set
    // of ids still returns true, so the folder then has nothing to retry.
    const auto ids = failed.failedItemsOf(listing.folder.DisplayPath);
    if (!ids)
        return false;
    if (state.switches.gDebug)
        com_Log("debug: searching for failed messages");
    for (const std::string &id : *ids) {
        // Only message ids are known here, so the thread part stays empty: id "abc" gives the line
        // "abc;".
        writeLine(listing, id, "");
        ++listing.listed;
        if (state.switches.gDebug)
            com_Log("debug: found failed message: %s", id.c_str());
    }
    return true;
}

void listAllMessages(MessageListing &listing) {
    GoogleState &state = listing.state;
    const GoogleSwitches &s = state.switches;
    const GoogleFolder &folder = listing.folder;
    listing.fullListing = true;
    if (s.gDebug)
        com_Log("debug: at NewMessages");
    // The deadline is tested only between pages, so reports come at least 60 seconds apart, and
    // later when a page takes long.
    std::int64_t nextKeepAlive = nowUnixSeconds() + kKeepAliveSeconds;
    int invalidAnswers = 0;
    std::string token;
    for (;;) {
        (void)renewTokenIfDue(state, "4");
        std::string path;
        // These two ids are not sent as labels; their folders are found by a search query. The
        // queries and `gMsgDate` go into the URL unchanged, so they must already be in URL form,
        // unlike the label id and the token, which are escaped here.
        if (folder.GoogleId == "unlabeled" || folder.GoogleId == "snoozed") {
            const std::string &query =
                folder.GoogleId == "unlabeled" ? state.logon.gUnlabeledQuery : state.logon.gSnoozedQuery;
            path = "gmail/v1/users/me/messages?maxResults=500&q=" + query + pageTokenQuery(token);
        } else {
            path = "gmail/v1/users/me/messages?labelIds=" + urlEscaped(folder.GoogleId) + pageTokenQuery(token) +
                   "&maxResults=100&q=" + s.gMsgDate;
        }
        bool answered = false;
        for (int attempt = 1; attempt <= kPageAttempts; ++attempt) {
            if (s.gDebug)
                com_Log("debug: at get message list page");
            (void)DoGet(state, googleUrl(GoogleHost::Apis, path));
            if (state.transport.gResponse == 200) {
                answered = true;
                break;
            }
            com_Log("QP Info: cannot obtain gmail message list, http response %d, retrying", state.transport.gResponse);
            // No pause follows the last attempt, so a page that fails three times costs two waits,
            // one second in all.
            if (attempt < kPageAttempts)
                platform::clock().sleepMilliseconds(500);
        }
        if (!answered) {
            com_Log("QP Error: giving up on message list");
            listing.incomplete = true;
            return;
        }
        if (s.gDebug)
            com_Log("debug: at parse of message list");
        JsonTree tree = parsePage(state);
        if (!tree || !cJSON_IsObject(tree.get())) {
            com_Log("QP Warning: unable to parse message list");
            const std::string_view text = pageText(state);
            (void)com_HexDump("Message List", text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 256)));
            // The lines of earlier pages stay in the file, so `incomplete` is what tells the
            // caller that the list is partial.
            listing.incomplete = true;
            return;
        }
        debugCopy(listing, tree.get(), "msglist");
        if (!cJSON_GetObjectItem(tree.get(), "resultSizeEstimate")) {
            com_Log("QP Warning: invalid message list response!");
            state.switches.gCurlDebug = true;
            // The count covers the whole listing and is not reset by a good page: three invalid
            // answers on one page and one on a later page end it. Below the limit the token is
            // unchanged, so `continue` asks for the same page again, now with `gCurlDebug`
            // switched on.
            if (++invalidAnswers >= kInvalidAnswerLimit) {
                listing.incomplete = true;
                return;
            }
            continue;
        }
        const cJSON *messages = cJSON_GetObjectItem(tree.get(), "messages");
        // A valid answer without "messages" is a normal end, so `incomplete` stays false.
        if (!messages) {
            com_Log("QP Info: no messages found to migrate - either zero count or filtered by date");
            return;
        }
        if (s.gDebug)
            com_Log("debug: message list count: %d", cJSON_GetArraySize(messages));
        const cJSON *entry = nullptr;
        cJSON_ArrayForEach(entry, messages) {
            std::string id, threadId;
            (void)GetJsonString(id, "id", 250, entry);
            (void)GetJsonString(threadId, "threadId", 250, entry);
            if (id.empty())
                continue;
            writeLine(listing, id, threadId);
            ++listing.listed;
        }
        (void)GetJsonString(token, "nextPageToken", 250, tree.get());
        if (token.empty())
            return;
        if (nowUnixSeconds() > nextKeepAlive) {
            nextKeepAlive = nowUnixSeconds() + kKeepAliveSeconds;
            if (listing.statusCallback) {
                char text[] = "keepalive";
                int out1 = 0, out2 = 0, stop = 0;
                listing.statusCallback(listing.record, text, 0, &out1, &out2, &stop);
                // A stop keeps the lines written so far and sets `stopAsked`, not `incomplete`.
                if (stop) {
                    com_Log("QP Info: AbortEx found");
                    listing.stopAsked = true;
                    return;
                }
            }
        }
    }
}

} // namespace qp::google

// The account's task lists.
#include "connectors/google/task_lists.h"

#include "connectors/google/gmail_labels.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

constexpr std::size_t kIdLimit = 500;
constexpr std::size_t kTitleLimit = 250;
constexpr std::size_t kPageTokenLimit = 500;

} // namespace

// The suffix is built by plain joining, so extra must bring its own leading "&" and be escaped
// already; only the token is escaped here. With extra "&showHidden=True" the first page gets
// "&maxResults=100&showHidden=True".
std::string taskPageQuery(const std::string &extra, const std::string &pageToken) {
    std::string query = "&maxResults=" + std::to_string(kTaskPageSize) + extra;
    if (!pageToken.empty())
        query += "&pageToken=" + urlEscaped(pageToken);
    return query;
}

std::string taskDebugPath(const GoogleState &state, const std::string &name) {
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + name;
}

bool readTaskLists(GoogleState &state, std::vector<TaskListEntry> &lists, const std::string &debugName) {
    lists.clear();
    std::string pageToken;
    // The page number serves the debug file names only; the paging itself runs on pageToken, which
    // is empty for the first request.
    for (int page = 0;; ++page) {
        if (!TasksRequest(state, "users/@me/lists", taskPageQuery("", pageToken))) {
            com_Log("QP Info: cannot access task lists");
            LogGoogleErrors(state);
            return false;
        }
        const connector::JsonPointer answer = connector::parseJson(pageText(state));
        if (!answer) {
            com_Log("QP Info: cannot access task lists");
            return false;
        }
        if (!debugName.empty())
            PrintJsonToFile(answer.get(),
                            taskDebugPath(state, debugName + (page ? std::to_string(page) : std::string()) + ".js"));
        const cJSON *items = cJSON_GetObjectItem(answer.get(), "items");
        // An answer without an "items" array ends the reading as a success, so an account without
        // lists gives an empty result and not an error.
        if (!cJSON_IsArray(items))
            return true;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, items) {
            // Declared inside the loop so that no id or title carries over from the item before.
            // An item without an id is left out.
            TaskListEntry entry;
            (void)GetJsonString(entry.id, "id", kIdLimit, item);
            (void)GetJsonString(entry.title, "title", kTitleLimit, item);
            if (!entry.id.empty())
                lists.push_back(std::move(entry));
        }
        (void)GetJsonString(pageToken, "nextPageToken", kPageTokenLimit, answer.get());
        // The token just read goes into the next request; an empty one marks the last page.
        if (pageToken.empty())
            return true;
    }
}

} // namespace qp::google

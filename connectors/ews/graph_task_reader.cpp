// The Graph task reader.
#include "connectors/ews/graph_task_reader.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "connectors/ews/graph_item_list.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_task.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/reader_item_loop.h"
#include "connectors/kit/item_loop.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Converts one To Do list by first writing the ids of its tasks to a work file, then taking them
// one at a time through the item loop. In normal mode a task is fetched, parsed into the request's
// shared record and handed on; in delete mode only its title and body are fetched and the body
// decides whether a DELETE follows. Each item starts with beginItem and must then end by being
// handed on, skipped, dropped or abandoned. The outcome is computed from the loop, plus the delete
// mode counter.
constexpr const char *kTaskListFile = "taskids.tmp";
constexpr const char *kDeleteAnswerFile = "taskdelres.tmp";
constexpr const char *kDuplicateFolder = "Task";
constexpr std::size_t kTitleLimit = 1000;
constexpr std::size_t kBodyLimit = 32758;
// HTTP 204, "No Content", the answer Graph gives to a DELETE that succeeded.
constexpr int kStatusDeleted = 204;

// Takes the error code form of remove, so a file that does not exist or cannot be removed raises
// no exception.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

class GraphTaskReader {
public:
    GraphTaskReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder),
          run_(readerFolderRun(s_, request_, kDuplicateFolder)), loop_(run_, checks_) {}

    ConvertOutcome run();

private:
    std::string work(const char *name) const { return request_.workDir + name; }
    RequestUrl tasksUrl() const {
        RequestUrl url(graphBase(state_, "v1.0"));
        url.path("/users")
            .segment(state_.logon.gGraphUser)
            .path("/todo/lists")
            .segment(folder_.FolderId)
            .path("/tasks");
        return url;
    }
    void readTask(const std::string &id);
    void deleteIfMarked(const std::string &id);

    // Members are built in the order declared here, whatever the initializer list says: run_ needs
    // s_ and request_, and loop_ needs run_ and checks_, so loop_ has to stay below them.
    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    GraphItemChecks checks_;
    connector::FolderRun run_;
    connector::ItemLoop loop_;
    int seen_ = 0; // delete mode: tasks looked at
};

void GraphTaskReader::readTask(const std::string &id) {
    // The request's one record is reused for each task; ParseGraphTask resets it, so the list name
    // and ObjectType must be set after that call or they would be wiped.
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    GraphPage page = getGraphPage(state_, tasksUrl().segment(id).text());
    // Status 0 stands for no HTTP answer at all and has to be tested apart, as it would pass for a
    // number below 300.
    if (page.status >= 300 || page.status == 0) {
        com_Log("QP Warning: unable to obtain task, error %d", page.status);
        com_Log("QP Warning: task %s of list %s was not fetched, not converted", id.c_str(), folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    if (s_.dataDebug || s_.calDebug)
        printGraphPage(state_, page, "task");
    if (!page.parsed() || !cJSON_IsObject(page.json.get())) {
        com_Log("QP Info: cannot parse info for task %s", id.c_str());
        com_Log("QP Warning: task %s of list %s is not a JSON object, not converted", id.c_str(),
                folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    (void)ParseGraphTask(state_, page.json.get(), record, folder_.FolderId, id, request_.workDir);
    (void)record::setText(record.Fields.AddressBookName, folder_.SortPath);
    record.Fields.ObjectType = ObjectTask;
    handItemOn(loop_);
}

// Delete mode: every task is reported when it was looked at; one whose
// body holds the migrated marker (any letter case) is deleted and
// reported once more.
void GraphTaskReader::deleteIfMarked(const std::string &id) {
    loop_.beginItem();
    GraphPage page = getGraphPage(state_, tasksUrl().segment(id).text() + "?select=title,body");
    if (page.status >= 300 || page.status == 0 || !page.parsed()) {
        // Only an answer that arrived with a status below 300 and did not parse is logged here as
        // a parse error.
        if (page.status > 0 && page.status < 300)
            com_Log("QP Info: cannot parse info for task %s", id.c_str());
        loop_.abandonItem();
        return;
    }
    // Counted after the fetch has succeeded, so abandoned tasks are missing from the number given
    // to GraphFolderOutcome.
    ++seen_;
    std::string title, body;
    GetJsonMemberString(title, "title", kTitleLimit, page.json.get());
    GetJsonMemberString(body, "content", kBodyLimit, cJSON_GetObjectItemCaseSensitive(page.json.get(), "body"));
    (void)record::setText(request_.record->Fields.Title, title);
    (void)loop_.skipItem(StatusWritten);
    if (!ContainsNoCase(body, MigratedMarkerComment))
        return;
    // DoPostGraph leaves its status in the shared transport state, so gHTTPResponse has to be read
    // before another request is made.
    const std::string answer = work(kDeleteAnswerFile);
    (void)DoPostGraph(state_, tasksUrl().segment(id).text(), "", answer, "DELETE");
    if (state_.transport.gHTTPResponse != kStatusDeleted)
        com_Log("QP Info: failed to delete task '%s', error=%d", title.c_str(), state_.transport.gHTTPResponse);
    removeFile(answer);
    (void)record::setText(request_.record->Fields.Title, title);
    (void)loop_.skipItem(StatusWritten);
}

ConvertOutcome GraphTaskReader::run() {
    com_Log("Converting via Graph task list %s", folder_.SortPath.c_str());
    GraphListing listing{
        .firstUrl = tasksUrl().text() + "?$top=500&select=id",
        .path = work(kTaskListFile),
        .failureText = "QP Warning: unable to retrieve tasks, http error",
        .debugStem = "taskdata",
        .debug = s_.dataDebug || s_.calDebug,
        .what = "the tasks of " + folder_.SortPath,
    };
    if (!WriteGraphItemList(state_, listing)) {
        com_Log("QP Warning: cannot create the task list %s, list %s not converted", listing.path.c_str(),
                folder_.SortPath.c_str());
        return {};
    }
    // The ids are on file before the first task is touched, so deleting tasks in this loop cannot
    // shift the listing they came from.
    ReadGraphItemList(state_, listing.path, loop_, [this](const std::string &id) {
        if (s_.deleteMsg)
            deleteIfMarked(id);
        else
            readTask(id);
    });
    removeFile(listing.path);
    return GraphFolderOutcome(loop_, request_, folder_, s_.deleteMsg, seen_);
}

} // namespace

ConvertOutcome ReadGraphTaskList(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    GraphTaskReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews

// The EWS reader of a tasks folder.
#include "connectors/ews/task_reader.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/file_handle.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/folder_items.h"
#include "connectors/ews/reader_item_loop.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/task_item.h"
#include "connectors/kit/folder_run.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/translate_first_checks.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Reads a tasks folder item by item and passes the tasks on through the item loop.
// ConvertTaskFolder builds one TaskFolderReader, whose run() lets ReadListedItems call readItem
// for the listed ids. readItem fetches the answer into "task.xml", has ReadTaskItem fill the
// request's single record, and hands it to the loop, which applies TaskChecks. Record and file are
// reused, so an item must be finished before the next one starts.
constexpr const char *kDuplicateFolder = "Tasks";

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The tasks' checks: the task date range by the start (reason 2), then
// address translation and the duplicate test by "Tasks"; no filter or
// skip-subjects list.
class TaskChecks : public connector::TranslateFirstChecks {
public:
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        // The date check comes first, so a task outside the range costs no address translation or
        // duplicate test. Its answer 2 ends the whole folder, another answer than 1 drops this
        // task alone, and 1 lets it go on.
        const FILETIME start = record.Fields.StartDate;
        const int date = com_Check_MaxTaskDate(&start);
        if (date == 2)
            return connector::ItemVerdict::endFolder(StatusOutOfDateRange);
        if (date != 1)
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        return translatedDuplicateOrStop(record, run, stopAsked);
    }
};

class TaskFolderReader {
public:
    // Members are initialised in the order of their declaration, not of this list. s_, request_
    // and checks_ must stay declared above loop_, which is built from them.
    TaskFolderReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder),
          loop_(readerFolderRun(s_, request_, kDuplicateFolder), checks_) {}
    ConvertOutcome run();

private:
    std::string work(const char *name) const { return request_.workDir + name; }
    void readItem(const std::string &id, const std::string &changeKey);

    // The references point to objects of the caller, so the reader must not outlive the
    // ConvertTaskFolder call that made it.
    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    TaskChecks checks_;
    connector::ItemLoop loop_;
    int deleted_ = 0;
    int result_ = 1;
};

void TaskFolderReader::readItem(const std::string &id, const std::string &changeKey) {
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    // Loop and checks are told of the new item before anything is read into the record, because
    // ReadTaskItem expects one that has been reset.
    loop_.beginItem();
    checks_.nextItem();
    const std::string path = work("task.xml");
    std::string code;
    if (!FetchFolderItem(state_, id, changeKey, path, code)) {
        // The folder goes on: its other tasks are read.
        com_Log("QP Warning: unable to retrieve task entry");
        com_Log("QP Warning: task %s of folder %s could not be fetched (HTTP %d, %s), not converted", id.c_str(),
                folder_.SortPath.c_str(), state_.transport.gHTTPResponse, code.empty() ? "no answer" : code.c_str());
        // Remembers the failure for the folder's result while the listing carries on with the next
        // task.
        result_ = 0;
        (void)loop_.dropItem();
        return;
    }
    const TaskItemRead read = ReadTaskItem(state_, path, record, request_.workDir);
    // Unlike a failed fetch, this drops the task without changing result_.
    if (read.result == 0) {
        com_Log("QP Warning: task %s of folder %s: its answer cannot be read, not converted", id.c_str(),
                folder_.SortPath.c_str());
        (void)loop_.dropItem();
        return;
    }
    // The server's delete took place inside ReadTaskItem, so it is counted as soon as that
    // returns.
    if (read.deleted)
        ++deleted_;
    const std::string title(record::text(f.Title));
    if (s_.lsub)
        com_Log("Exchange task: %s", title.c_str());
    if (s_.calDebug)
        copyToDebugFolder(state_, path,
                          state_.logon.gUserFilePrefix + "-taskdat" +
                              std::to_string(++state_.reader.calendarDebugCopies) + ".xml",
                          "debug: copied task xml to ");
    for (const std::string &warning : read.warnings)
        com_Log("QP Warning: task \"%s\" of folder %s: %s", title.c_str(), folder_.SortPath.c_str(), warning.c_str());
    // Warnings still let the task through; a problem stops it here, before it can reach the
    // writer.
    if (!read.problem.empty()) {
        com_Log("QP Warning: task \"%s\" of folder %s: %s, not converted", title.c_str(), folder_.SortPath.c_str(),
                read.problem.c_str());
        (void)loop_.dropItem();
        return;
    }
    // ReadTaskItem leaves the object type to its caller, so it has to be set before the record is
    // handed on.
    f.ObjectType = ObjectTask;
    handItemOn(loop_);
}

ConvertOutcome TaskFolderReader::run() {
    FolderItemsListing listing{folder_.FolderId, request_.workDir, "tasks.xml", "QP Warning: unable to retrieve tasks",
                               "task"};
    const int listed =
        ReadListedItems(state_, listing, loop_,
                        [this](const std::string &id, const std::string &changeKey) { readItem(id, changeKey); });
    // A listing result other than 1 replaces what the items left in result_. A listing that went
    // well keeps the 0 of a task that could not be fetched.
    if (listed != 1)
        result_ = listed;
    // The items share this one file name and readItem does not remove it, so the last answer is
    // cleared away here.
    removeFile(work("task.xml"));
    return readerOutcome(loop_, result_, s_.deleteMsg, deleted_);
}

} // namespace

ConvertOutcome ConvertTaskFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    TaskFolderReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews

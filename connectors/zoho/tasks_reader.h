// The Zoho tasks reader: the "Tasks" folder from the mail interface's task
// list, asked for in pages of 499 with "from" until a page comes back
// short (the logon counts the folder the same way), each task mapped into
// the record, checked and handed to the writer through the kit's item
// loop. The loop's differences: the task date test logged, an empty title
// in the filter's place (reason 6), no skip-subjects list, the duplicate
// store under "Tasks", and the /MAXATTACHSIZE limit. A page holds the
// tasks themselves, so one page at a time is in memory.
#pragma once

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <string_view>

#include "connectors/zoho/mail_reader.h"
#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

// Tasks asked for per list page.
inline constexpr int kTaskPageSize = 499;

enum class TaskListResult {
    Listed,       // every page read
    NotRetrieved, // a page answered with another status than 200
    Unreadable,   // a page's answer was no JSON object
};

struct TaskListOutcome {
    TaskListResult result = TaskListResult::Listed;
    int status = 0;      // of the failed page
    int pages = 0;       // pages read
    int tasks = 0;       // tasks handed on
    std::string request; // "GET <path>" of the failed page
};

// The task list page by page: `take` receives each page's "tasks" inside
// "data" (null when the page has none) and returns false to stop. Under
// /CALDEBUG each page is dumped ("task_list.js", then "task_list<from>.js").
TaskListOutcome forEachTaskPage(ZohoState &state, const std::function<bool(const cJSON *tasks)> &take);

// ConvertTasks: result 0 (99 after the writer's 1235).
ConvertOutcome ConvertTasks(ZohoState &state, const ConvertRequest &request);

// A task's date "dd/mm/yyyy" and time "hh:mm" as a UTC FILETIME: day 1 to
// 31, month 1 to 12, year 2000 to 9999, hour 0 to 23, minute 0 to 59
// (seconds 0). Otherwise, or without a time, `out` is left unchanged and
// the result is false.
bool ParseTaskDateTime(std::string_view date, std::string_view time, FILETIME &out);

// Fills the record's task fields from one element of "tasks" (the body
// through com_WriteNotes into `workDir`).
void ZohoTaskToRecord(ZohoState &state, const cJSON *task, MessageRecord &record, const std::string &workDir);

} // namespace qp::zoho

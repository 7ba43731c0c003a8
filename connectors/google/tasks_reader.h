// The task reader: the account's Google Tasks lists as folders of class 3,
// each offered with its count of tasks, and the tasks of one list read
// into engine task records and handed to the writer. A list is found again
// by its title; its tasks (hidden ones too) are collected page by page
// into the work file "gtasks.tmp" (task_work_file.h) and converted once
// the list is read. Under /DELETEMSG the tasks whose notes carry the
// system's mark are deleted instead of collected.
//
// The loop's differences from the kit's: the date test takes the task's
// due date, else its completion date (a task with neither passes); no
// filter and no skip-subjects list; a task without a title is skipped
// (reason 6); the duplicate store under "Tasks"; the addresses are
// translated before the checks; the writer numbers tasks from 1.
#pragma once

#include <string>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/google_state.h"

namespace qp::google {

// Adds the task lists with at least one counted task to the folder list
// (none under /NOINVENTORY, which counts nothing). Returns 0.
int CountGoogleTasks(GoogleState &state);

// ConvertFolder of a task list folder: result 1 when the list was read
// (a page refused on the way is logged as an error and the tasks before it
// are converted), 0 when the lists cannot be read, the list is not found
// or a work file cannot be made, 99 after the writer's 1235. itemsOut: the
// tasks handed to the writer, 0 under /DELETEMSG.
ConvertOutcome ConvertTask(GoogleState &state, const ConvertRequest &request, const std::string &folderPath);

// The logon's producer of the task list folders.
void installTasksReaderHooks(GoogleState &state);

} // namespace qp::google

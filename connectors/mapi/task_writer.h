// The task writer: one task record written as one message of class
// "IPM.Task" in the current target folder (the task folder InitWrite or
// the legacy InitConvertTasks opened), with its subject, body, attachments
// and RTF body, its dates and reminder, status and percentage, categories
// and, for a recurring task, the recurrence structure in its task form.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// What WriteTask answers.
enum TaskWriteResult {
    TaskWritten = 0,     // the task is saved in the target folder
    TaskNoMessage = 5,   // no message could be created (or no target folder)
    TaskPropsNotSet = 6, // the body could not be read, or the property array or the body not set
    TaskNotSaved = 7,    // SaveChanges failed
};

// The most UTF-16 units of a task's subject.
inline constexpr std::size_t kTaskSubjectUnits = 255;
// PidLidTaskOrdinal and PidLidTaskVersion of a written task.
inline constexpr long kTaskOrdinal = -1000;
inline constexpr long kTaskVersion = 2;
// PidLidTaskState of a task not assigned to anyone.
inline constexpr long kTaskStateNotAssigned = 1;
// PR_INTERNET_CPID of a written task.
inline constexpr long kTaskCodePage = 1250;

// The task's PidLidTaskStatus (0 not started, 1 in progress, 2 complete,
// 3 waiting on others, 4 deferred) from the record: PercentComplete 100
// gives 2, otherwise EntryType, 1 to 99 percent gives 1; then a TaskStatus
// of 1 to 5 decides (1 gives 0 ... 5 gives 4). EntryType is set to the
// status wherever a rule decides it.
long computeTaskStatus(MessageRecord &record);

// `WriteTask`: writes the record as one task into the current target
// folder; `workDir` holds the record's part files. The body (the first
// text part) is written whole through a stream, the subject cut at
// kTaskSubjectUnits units at a character boundary; a named property that
// cannot be resolved or set is logged and left out, an attachment that
// cannot be read is logged and left out. A result other than TaskWritten
// leaves nothing in the store, after a "QP Warning:" line naming the task.
// Changes EntryType (computeTaskStatus) and what the recurrence writer
// adjusts.
int WriteTask(ExhState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::exh

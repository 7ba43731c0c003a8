// The WorkMail writer's target folders: InitWrite settles the EWS id of
// the folder the engine's next items go into, finding its "^" path in
// the folder table or creating the missing levels top down with
// CreateFolder (each new folder appended to the table, so later folders
// of the job find it); CloseWrite sends a mail bundle still waiting and
// frees the calendar work buffer.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// The folder classes the writer creates.
const char *folderClassText(int folderType);

// When a table entry has `path` (any case), its id becomes the target
// and the result is 1; else 0, the target unchanged.
int FindTargetFolder(AmzState &state, const std::string &path);

// Creates the folder `name` (cut at its first "^") under the target, or
// under the mailbox's search root (with the delegate's mailbox) when no
// target is set; `fullPath` gets "^" and the name. Returns 1 with the new
// folder the target and an entry of the table (unless the table is full);
// 0 when the request failed or its answer holds no folder id ("QP
// Warning: unable to create folder" for a failed request), the target
// then empty: nothing may be filed into the parent instead.
int CreateFolder(AmzState &state, std::string &fullPath, const std::string &name, const std::string &folderClass);

// Settles the target of `folderName`: `suppress` leading levels left out
// (/D49), the record's group folder in front unless it is "root", the
// path found in the table, else its deepest existing ancestor found and
// the missing levels created below it. The target is empty afterwards
// when no folder was found and a level could not be created.
void SearchCreateFolder(AmzState &state, const MessageRecord *record, const std::string &folderName, int suppress,
                        const std::string &folderClass);

// InitWrite for the folder `folderName` of class `folderType` (0 mail, 1
// contacts, 2 calendar, 3 tasks; another value keeps the target as it
// was). Returns 0 with a target, 1 without ("QP Warning: cannot create
// folder "<name>"").
int InitWrite(AmzState &state, const MessageRecord *record, const std::string &folderName, int folderType);

// CloseWrite: a mail folder's waiting bundle is sent (its refused
// messages are named in warnings: they were answered written) and the
// calendar work buffer freed. Returns 0.
int CloseWrite(AmzState &state, int folderType);

} // namespace qp::amz

// The writer side of the Google connector: InitWrite, WriteMsg and
// CloseWrite. Mail is composed into "inrfc.tmp" (composer_settings.h),
// wrapped into the upload body "rawdata.tmp" (upload_body.h) and sent as one
// multipart upload of messages.insert into the folder's label
// (target_label.h); with /D256 the bare message goes to a Google Group's
// archive instead. Each item's result is the answer to its own upload:
// 0 stored, 1234 the item failed (the reader reports it and goes on),
// 1235 the target takes no more items of the folder. Contacts go to the
// contacts writer (contacts_writer.h), calendar entries to the calendar
// writer (calendar_writer.h), tasks to the task writer (tasks_writer.h);
// the Drive target mode is not built yet: its items get 1234.
#pragma once

#include <string>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// Gmail's largest message (messages.insert's maxSize) and the Groups
// archive's.
inline constexpr long long kGmailMessageLimit = 52'428'800;
inline constexpr long long kGroupMessageLimit = 26'214'400;

// InitWrite for one source folder of `folderType`: the label of a mail
// folder, or nothing in Groups mode. Returns 0.
int initWrite(GoogleState &state, MessageRecord *record, const std::string &folderName, int folderType);

// WriteMsg for one item; `pattern` is the display-name pattern of the
// write text, `itemNumber` numbers the debug copies.
int writeItem(GoogleState &state, MessageRecord *record, const std::string &pattern, const std::string &workDir,
              int itemNumber);

// CloseWrite. Returns 0.
int closeWrite(GoogleState &state, int folderType);

// The writer's steps of the logon and the logoff: the thread file of /D320
// (read at the logon, written at the logoff, where the rest of the
// writer's state is cleared as well).
void installMailWriterHooks(GoogleState &state);

} // namespace qp::google

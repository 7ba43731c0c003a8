// The writer of the Outlook Express and PIM files connector: InitWrite,
// WriteMsg and CloseWrite. Mail goes into the Outlook Express store
// (mail_writer.h). Calendar entries and tasks go into the calendar file
// `OutputPath` (the toolkit's vCalendar writer), one frame per folder,
// each folder appended to the file; under /CSVTASK the calendar entries
// also go into a CSV task list beside it. Contacts go into `OutputPath` as
// CSV lines (contact_csv_writer.h).
//
// Every item's text is written whole with one write and is on its way to
// the disk before WriteMsg answers; a write that fails is cut back off the
// file, so the file never holds half an item. A file kept from an earlier
// run (under /DEDUP the logon keeps it) is checked at the job's first
// open: a last frame that a stopped run left without its end gets it, an
// unfinished block at the end is cut off, and an item whose UID a whole
// block there carries (written, but stopped before it was recorded as
// migrated) is answered as written without being written again.
#pragma once

#include <string>

#include "connectors/qpole/ole_state.h"
#include "qp/message_record.h"
#include "toolkit/vcalendar_writer.h"

namespace qp::qpole {

// The toolkit writer's settings from the connector's switches.
toolkit::VCalendarSettings vcalendarSettings(const OleSwitches &switches);

// `InitWrite` for a folder of class `folderType`: 1 opens the contact
// file, 2 opens the calendar frame, 3 the task frame (both in `OutputPath`), mail (0 and any other
// class) the store folder `folderName` under the record's GroupFolder.
// Returns 0 in every case; an output that cannot be opened is logged and
// leaves no file open.
int InitWrite(OleState &state, const MessageRecord *record, const std::string &folderName, int folderType);

// `WriteMsg` by the record's ObjectType: a contact (1), calendar entry (2)
// or task (3) into the open file (WriteMsgWritten); a keep-alive item (7) writes
// nothing (WriteMsgWritten); mail (0 and any other) into the store, after
// com_CharConvert, with `writeText` as the builder's name pattern.
// WriteMsgItemFailed, with a line naming the cause, when no file is open,
// a write fails, the mail item does not reach the store, or the contact is
// a distribution list.
int WriteMsg(OleState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir);

// `CloseWrite`: ends the frame InitWrite began and closes the files.
// Returns 0.
int CloseWrite(OleState &state, int folderType);

// `FlushWritten`: puts what was written on disk. 0, or 1 when a file could
// not be synced.
int FlushWritten(OleState &state);

// The CSV task list's path: `OutputPath` cut at its first ".vcs" (in any
// case), followed by ".CSV".
std::string csvTaskPath(const std::string &outputPath);

} // namespace qp::qpole

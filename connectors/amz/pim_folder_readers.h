// The WorkMail contact, calendar and task folder readers, which
// ConvertFolder hands folders of class 1, 2 and 3. The three share one
// shape on the kit's ItemLoop: the folder's item ids listed with FindItem
// pages, each item fetched with GetItem (all properties, text body; a
// calendar entry also with the meeting's global object id), filled in by
// the reader of its class, checked and handed to the writer. Their
// differences from the common loop, declared in one place: no filter and
// no skip-subjects list; a fixed folder name in the duplicate store
// ("AddressBook", "Calendar", "Tasks"); the calendar's "Upcoming events
// only" and date range and the tasks' date range give reason 2 without
// ending the folder; addresses are translated before the duplicate test;
// a writer's 1235 does not end the folder; the writer numbers the items
// handed to it; attachments are not counted.
#pragma once

#include "connectors/amz/folder_table.h"
#include "connectors/amz/mail_reader.h"

namespace qp::amz {

// Each sets ItemsOut to the items handed to the writer; the result is 0
// (the runner's stop request and the item limit end the walk, a writer's
// 1235 does not). A listing that fails logs "QP Warning:
// unable to retrieve contacts" (calendar, tasks) and reads nothing; an
// item GetItem does not deliver after gGetItemRetries tries, or that its
// reader cannot convert, is reported not written (6) with a "QP Warning:"
// and the folder goes on.
ReadOutcome ConvertContactFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder);
ReadOutcome ConvertCalendarFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder);
ReadOutcome ConvertTaskFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder);

} // namespace qp::amz

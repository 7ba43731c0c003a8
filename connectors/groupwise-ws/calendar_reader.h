// The calendar folder reader: ConvertFolder hands a calendar folder (class
// 2) to ConvertCalendarFolder, which lists the folder's item ids, fetches
// each item with getItemRequest, reads it (appointment_parser.h) and writes
// it through the kit's item loop after the calendar date test and the
// duplicate test. Under /D127 the instances of recurring series are held
// back (recurring_series.h); after the folder, ProcessRecurringEntries
// writes each series as one recurring entry built from its first instance,
// when every instance the rule counts was seen unchanged, or else as its
// single instances. Entries written there get no date test.
//
// Where this loop differs from the kit's common order: the /LSUB
// skip-subjects test comes first (reason 6, "Skipping this calendar
// event"); there is no filter; the addresses are translated, and blanks in
// attendee addresses become "_", before the duplicate test; the writer is
// handed the number of entries written so far and an empty text; a writer
// result 1235 does not stop the folder.
#pragma once

#include <string>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/folder_table.h"
#include "connectors/groupwise-ws/item_folder_run.h"
#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// itemsOut counts the entries the folder loop wrote; the series step's are
// not counted.
using CalendarFolderOutcome = ItemFolderOutcome;

CalendarFolderOutcome ConvertCalendarFolder(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder);

// Writes the series saved while the folder was read, then removes their
// files and empties the table.
void ProcessRecurringEntries(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder);

// Replaces every blank in the attendees' addresses with "_".
void FixAttendeeAddresses(MessageRecord &record);

// The body of the getItemRequest of a calendar item.
std::string calendarItemRequest(const std::string &itemId);

} // namespace qp::gws

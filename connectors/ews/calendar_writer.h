// WriteCals: one calendar entry into the current target calendar folder
// with one CreateItem, sent again with a changed request after a schema
// refusal (without HTML, then with the character filter) or a series
// without occurrences (a day later), and again after a server error; then
// its attachments. Who organises the meeting decides whether Exchange
// sends invitations (SendOnlyToAll) or not (SendToNone).
//
// An entry in flight is noted in the job folder ("ews-calendar.txt", the
// journal layout of bundle_journal.h: the folder, then the entry's global
// object id, start and end, and subject) until its answer is read. After a
// lost answer, and when a later run hands the noted entry again, the entry
// is looked up in the target folder (stored_item_lookup.h) and counted
// written when the folder holds it, so a kill or a dropped connection
// never stores an entry twice.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The WriteMsgResult of an entry Exchange refused.
inline constexpr int kCalendarFailed = 1234;

// The in-flight note's file.
std::string calendarNotePath(const EwsState &state);

// Writes the calendar entry `record` (its part files in `workDir`).
// Returns 1 when it was created (also when /D207 skipped it, when the
// answer named no item id, and when a look-up found it stored), 1234 when
// it was refused or could not be sent.
int WriteCals(EwsState &state, MessageRecord *record, const std::string &workDir);

} // namespace qp::ews

// The WorldClient file target: contacts and lists written as an address
// book, calendar entries as a calendar, when the target logon took an
// output path instead of a server. Each folder's items go to a work file
// beside the output that keeps every folder of the job; at each folder's
// end the whole file is written under a temporary name and renamed over
// the output path, so a failed or killed job leaves the old file whole. The
// work file outlives a killed job (the job's work folder does not), so a
// rerun under /DEDUP finds the items that job wrote and recorded; a job
// that finished its files removes it at Logoff.
#pragma once

#include <string>

#include "connectors/imap/imap_state.h"
#include "qp/connector.h"

namespace qp::imap {

// The work files: the output path with these endings.
inline constexpr const char *kWorldClientAddressWork = ".wcaddr.tmp";
inline constexpr const char *kWorldClientCalendarWork = ".wcfile.tmp";

// Opens the output for a contacts (1) or calendar (2) folder: 0, or 1 with a
// "QP Error:" when the output path or the work file cannot be written.
int InitWorldClientWrite(ImapState &state, int folderType);

// One contact or list; one calendar entry. 0 when written, 1234
// (WriteMsgItemFailed) with a "QP Warning:" when no output of that kind is
// open.
int WriteAddr(ImapState &state, MessageRecord *record, const std::string &workDir);
int WriteCals(ImapState &state, MessageRecord *record, const std::string &workDir);

// The RecurType's recurrence element, CR LF after each line.
std::string WriteRecurrenceElement(const MessageRecord &record);

// Writes the output file whole from the work file: 0 always (a file that
// cannot be finished is logged and the old one stays).
int CloseWorldClientWrite(ImapState &state);

// At Logoff: removes the work file of each kind whose last folder was
// written into the output; a work file of a folder not finished stays.
void EndWorldClientWrite(ImapState &state);

} // namespace qp::imap

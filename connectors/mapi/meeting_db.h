// The meeting duplicate database of the appointment writer (/D226): the
// identity each meeting got the first time a job wrote it, by its hash id,
// so that the copies of one meeting in several mailboxes (one job each)
// carry the same global object id. The records are rows of the table
// Meetings of an ODBC data source named by a file DSN (/D226 followed by
// its path), else lines of "MeetingDb.dat" in the system folder (at most
// kMaxMeetingRecords). Nothing here fails an item: a meeting that cannot
// be looked up or stored keeps the identity the writer gave it.
#pragma once

#include <optional>
#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The logon's step under /D226: reads the calendar identities
// (LoadCalendarIds), then connects to the data source when /D226 named one
// (ConnectMeetingDb), else reads the file (LoadMeetingDbFile). Always 0.
int OpenMeetingDb(ExhState &state);

// Connects to the file DSN of /D226 ("FILEDSN=<path>"). A failure is
// logged, leaves the database unconnected (lookups then use the in-memory
// table, which starts empty) and still gives 0.
int ConnectMeetingDb(ExhState &state);

// Reads "MeetingDb.dat" into the table under its lock: "Existing meeting
// database not found, creating new %s" when there is none, else "Read %d
// meeting records in %s"; each damaged line is skipped with a "QP Warning:"
// naming the file and the line. A file that cannot be read is logged and
// will not be replaced at logoff.
void LoadMeetingDbFile(ExhState &state);

// The identity stored for `hashId` (compared exactly), nullopt when there
// is none or the lookup failed.
std::optional<std::string> FindMeeting(ExhState &state, const std::string &hashId);

// Stores the identity of a meeting: a row of the data source, or a record
// of the table ("QP Warning: meeting database is full!" when it holds
// kMaxMeetingRecords, and a warning for a record the file could not keep).
// Always 0.
int AddMeetingRecord(ExhState &state, const std::string &hashId, const std::string &identity);

// The logoff's step: forgets the calendar identities, then disconnects
// from the data source, or saves the table: under the file's lock, the
// records other jobs saved since this logon read it are kept and this
// job's new ones added after them, and the file is replaced whole ("Saved
// %d meeting records to %s").
void CloseMeetingDb(ExhState &state);

// The hash id of a calendar entry: its UID when that has 1 to
// kMaxMeetingHashId characters, else the 32 upper-case hexadecimal digits
// of the engine's meeting digest.
std::string MeetingHashId(const MessageRecord &record);

} // namespace qp::exh

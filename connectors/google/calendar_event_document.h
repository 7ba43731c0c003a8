// The Calendar API event document of one calendar record, as the calendar
// writer imports or inserts it: summary, the system's own-item property,
// the description (the body, with the lists of changed instances and of
// the original attendees under /D346 and /D308), location, organizer,
// iCalUID, start and end in the job's zone, the recurrence rule,
// transparency, reminders, attendees (/D345 limits them), the attachments
// uploaded to Drive and the visibility. Built with cJSON, so that no text
// of the item can add members or break the document.
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/google_state.h"
#include "qp/message_record.h"

namespace qp::google {

// Longest description, in bytes: the notes buffer less its terminator.
inline constexpr std::size_t kNotesLimit = 49'151;
// A change or attendee block stops growing past this many characters.
inline constexpr std::size_t kChangeBlockLimit = 50'000;

// Builds the document of `record` and returns it printed (cJSON's
// formatted layout). `retry` is false on the first attempt: only then are
// attachments uploaded (their file ids kept in the parts' ContentId as
// "<id>;<mime type>") and the organizer written. `zoneName` goes into the
// `timeZone` members. The record's UID becomes the iCalUID sent; its
// StartDate and EndDate are adjusted (the caller keeps the received ones).
std::string BuildEventJson(GoogleState &state, MessageRecord &record, bool retry, const std::string &zoneName,
                           const std::string &workDir);

// Puts the change block (mode 0: the changed and cancelled instances, only
// when the record has breakouts, then the attendees) or the attendee block
// (mode 1) in front of `notes`.
void PrependEventChanges(std::string &notes, const MessageRecord &record, int mode);

// 1 when /D345 (`allowed`) lets the attendee `address` in: every address
// when it is empty, the addresses it contains when it holds "@", else the
// addresses whose domain it contains (letter case ignored).
int AttendeeAllowed(std::string_view allowed, std::string_view address);

// "<role>, <response>" of a recipient type and status.
std::string AttendeeRoleText(int type, int status);

// Removes every CR and LF.
void StripLineBreaks(std::string &text);

// Whether the iCalUID of every event is new (the source's UID is kept only
// from the Notes, EWS and GroupWise Web Services readers, unless /D356).
bool makesNewICalUid(const GoogleState &state);

// The item's digest in hex, computed (and the record's digest put back)
// when the reader did not compute it.
std::string itemDigestHex(MessageRecord &record, const std::string &workDir);

} // namespace qp::google

// Digests of items: the duplicate-store digest of an item, chosen by the
// job's digest letters (/D56), and the meeting digest of a calendar entry.
//
// Digest letters and what each adds:
//   N  mail and tasks: SenderName, SenderAddress; contacts: FirstName,
//      MiddleName, LastName, BusinessPhone, HomePhone, EmailAddress,
//      EmailAddress2, EmailAddress3, Company; calendar entries:
//      OrganizerName, OrganizerAddress
//   S  mail: Subject; calendar entries and tasks: Title, Location
//   D  mail: MessageDate (an empty text when DateDefaulted says the reader
//      stood in a date for a missing one); calendar entries and tasks:
//      StartDate, EndDate;
//      tasks also CompletedDate and "%d:%d" of Priority and PercentComplete
//   F  the folder text, its first "\?\UNC" taken out
//   U  MessageId, else UID        X  UID, else MessageId
//   R  each recipient as "Name,Address", in order of Name (any case)
//   H  each attachment as "Name;Size"
//   A  attachment data   B  text and HTML bodies   T  text bodies
//   M  HTML bodies       I  header-text parts
// Dates are written "%d/%d/%d %d:%d:%d" (month, day, year, hour, minute,
// second of the UTC value). Every input goes into the digest followed by its
// length as 8 bytes, little-endian, so that different fields can never run
// together into the same digest ("ab" + "c" differs from "a" + "bc").
#pragma once

#include <string>
#include <string_view>

#include "engine/job/switches.h"
#include "engine/services/digest.h"
#include "qp/message_record.h"

namespace qp::engine {

// "%d/%d/%d %d:%d:%d" of a UTC FILETIME: month, day, year, hour, minute,
// second without leading zeros (all 0 for a value beyond the calendar).
std::string digestDateText(FILETIME date);

// The item's digest by the letters of `switches.digestFields`. Recurring
// calendar entries with a UID under /D127 are identified by the UID (cut at
// its first "-timestamp"), the folder text when the letters hold F, and
// their start and end alone. The record's parts are walked in slot order,
// nested records in place of their embedded parts; a part whose Size is 0
// gets its part file's length stored into it. The recipients of the record
// keep their order. Under /TRACEMD5 every input is logged as a debug line.
Md5Digest itemDigest(MessageRecord &record, std::string_view workDir, std::string_view folder,
                     const EngineSwitches &switches);

// `com_GetMeetingHash`'s digest: "Title;Location;OrganizerName", then
// "start;end" as digest dates, then at most the first 10 recipients as
// "Name (Address)", ordered as texts without regard to case, each added
// separately. The record is not changed.
Md5Digest meetingDigest(const MessageRecord &record);

} // namespace qp::engine

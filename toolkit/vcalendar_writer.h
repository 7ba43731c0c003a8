// The vCalendar and vTodo writer: a calendar entry as a VEVENT block (its
// attendees, organizer, folded description, recurrence rule, deleted and
// changed instances and alarm; with OneCalendarPerEvent a whole VCALENDAR
// object with the engine's VTIMEZONE), a task as a VTODO block, an
// attachment as an ATTACH property, and the CSV task line. Lines end in LF
// alone.
//
// Nothing here keeps state or touches a file: each routine appends text to
// the caller's string, and the caller writes a block whole. The host's
// switches come in as VCalendarSettings, so that every connector that
// renders calendar entries this way links this one writer.
//
// Texts that could break a line apart are made safe as they are written:
// values under ENCODING=QUOTED-PRINTABLE are quoted-printable ("=" and
// control bytes as =XX; bytes of 128 and above stay as they are), and
// attendee names, file names, the organizer, the alarm text and
// addresses lose their control bytes, so that no record text can end a
// property or add one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::toolkit {

struct VCalendarSettings {
    bool OneCalendarPerEvent = false; // each entry its own VCALENDAR 2.0 object with its VTIMEZONE
    bool OracleProperties = false;    // TRANSP, STATUS, SEQUENCE, DCREATED and X-ORACLE-CLASS lines
    bool UtcTimes = true;             // times without a zone end in "Z"; off: floating times
    int AttachmentBits = 0;           // attachments are written when the bit of value 2 is set
    bool TextsAreUtf8 = false;        // texts stay UTF-8; off: converted to the record's CodePage
    bool Attendees = true;            // ATTENDEE lines, and the organizer in changed instances, are written
};

// The body text buffer's size; a body is read up to 16,384 bytes of it.
inline constexpr std::size_t kCalendarNotesSize = 18432;

// The publisher's domain in the Evolution calendar's zone identifiers.
inline constexpr std::string_view kEvolutionTzidDomain = "softwarestudio.org";

// The frame of a calendar folder: "BEGIN:VCALENDAR\nVERSION:1.0\n", or
// with `evolution` the Evolution calendar's 2.0 frame with its London zone.
std::string calendarFrameStart(bool evolution);
inline constexpr std::string_view kCalendarFrameEnd = "END:VCALENDAR\n";
// The frame of a task folder.
inline constexpr std::string_view kTaskFrameStart = "BEGIN:VCALENDAR\nVERSION:1.0\n";

// The calendar entry in `record` (ObjectType 2) as its blocks: the master
// VEVENT and one VEVENT per changed instance, within a VCALENDAR object of
// their own under OneCalendarPerEvent. Part files and the body are read
// from `workDir` (ends in "/"). The record is changed as the output needs
// it: the title (the Subject when it has none) is cut at its first line
// break, an end before the start is
// moved to the start, and the dates are moved into the zone they are
// written in; its ItemDigest stays as it was.
void WriteVEvent(MessageRecord &record, const std::string &workDir, const VCalendarSettings &settings,
                 std::string &out);

// The task in `record` (ObjectType 3) as a VTODO block. The title (the
// Subject when it has none) is cut at its first line break.
void WriteVTodo(MessageRecord &record, const std::string &workDir, const VCalendarSettings &settings, std::string &out);

// The ATTACH property of an attachment: its line with the part's name,
// then the file's bytes in Base64, 72 characters a line, each line
// beginning with a blank, and an empty line. A file that cannot be opened
// leaves the ATTACH line without data and logs "QP Error: cannot open cal
// attachment <path>|"; false then.
bool WriteCalAttachment(const std::string &path, const PartRecord &part, std::string &out);

// The value of a property whose name is already written: each line break
// (CR LF, CR or LF) as "\n", lines of 76 characters (a character of 128 or above never starts a
// new line), each later line beginning with a TAB; an empty text gives a
// line feed alone.
void WriteFoldedValue(std::string_view text, std::string &out);

// The CSV task list's line of a calendar entry: title, start and due dates
// ("month/day/year" of the dates the record holds), an empty completion
// date, the body and the priority, each in double quotes (a double quote
// inside doubled), separated by commas.
std::string CsvTaskLine(MessageRecord &record, const std::string &workDir);
// The CSV task list's first line.
inline constexpr std::string_view kCsvTaskHeader =
    "\"Subject\",\"Start Date\",\"Due Date\",\"Date Completed\",\"Notes\",\"Priority\"\n";

// A text as the value of an ENCODING=QUOTED-PRINTABLE property: "=" and
// bytes below 32 and 127 as "=XX", everything else as it is.
std::string quotedPrintableValue(std::string_view text);

// An attendee's name as a CN parameter value: control bytes and double
// quotes dropped, the rest in double quotes when it holds ";", ":" or ",".
std::string attendeeNameParameter(std::string_view name);

} // namespace qp::toolkit

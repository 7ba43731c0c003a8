// The calendar reader: one VEVENT or VTODO of an iCalendar (2.0) or
// vCalendar (1.0) text into a calendar or task record (parse_vcs_entry),
// the changed instances of a recurring entry from the calendar parts of its
// nested messages (ApplyIcsBreakouts), and the host's step that turns the
// entry's EXDATE values into deleted instances (AddExdateBreakouts).
//
// Lines come from ReadIcsLine and date-times from ParseICalDateTime
// (ical_lines.h, ical_datetime.h); the recurrence rule goes to
// ParseRecurrenceRule (recurrence_reader.h); attendees and the organizer
// reach the record through the host's AddCalendarRecipient hook
// (ical_attendees.h), attachments through ReadIcsAttachment
// (ical_attachments.h). The entry's working state lives in ToolkitState.
#pragma once

#include <cstdio>
#include <string>

#include "qp/message_record.h"
#include "qp/time_types.h"
#include "toolkit/file_view.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Bytes of the reader's out texts (UID, series UID, PRODID).
inline constexpr std::size_t kEntryTextSize = 251;

// What an entry gives besides the record.
struct CalendarEntryOutputs {
    std::string uid;          // the entry's UID (cut at "@")
    std::string seriesUid;    // the UID of the series a changed instance belongs to
    int alarmBeforeEvent = 0; // 1: a VALARM began before any VEVENT
    int entryKind = 0;        // 1 VTODO, 99 cancelled, else 0
    int lotusUtf8 = 0;        // 1: "X-LOTUS-CHARSET:UTF-8" was read
    int malarmRead = 0;       // 1: an MALARM line was read
    FILETIME malarmTime{};
    FILETIME created{};      // CREATED or DCREATED, else StartDate
    FILETIME recurrenceId{}; // the RECURRENCE-ID time
    bool recurrenceIdRead = false;
    std::string prodId; // the PRODID value
    bool prodIdRead = false;
};

// Reads the next entry of `file` into `record` (cleared by the caller),
// with attachment parts in `workDir` (ending in "/"). The state's
// EntryZone, DescriptionText and entry flags start cleared; ExdateList and
// PeriodList are added to (the host empties them). Returns 0 when
// "END:VEVENT" or "END:VTODO" ended the entry, 1 when the file ended (the
// record then holds what was read).
int readCalendarEntry(ToolkitState &state, std::FILE *file, MessageRecord &record, const std::string &workDir,
                      CalendarEntryOutputs &outputs);
// The same through the caller's view of the file, which it keeps from one
// entry to the next (its tell() gives where an entry begins, its seek()
// goes back to one): the view stands after the entry when this returns,
// and the file is set there only when the view syncs it (or ends).
int readCalendarEntry(ToolkitState &state, FileView &view, MessageRecord &record, const std::string &workDir,
                      CalendarEntryOutputs &outputs);

// The same with the toolkit's named arguments, on this connector's state:
// out texts of at least kEntryTextSize bytes; `recurrenceId` and `prodId`
// are written only when the entry has them; `unused` is not read.
int parse_vcs_entry(std::FILE *file, MessageRecord *record, const char *workDir, char *uid, char *seriesUid,
                    int *alarmBeforeEvent, int *entryKind, int *lotusUtf8, int *malarmRead, FILETIME *malarmTime,
                    FILETIME *created, FILETIME *recurrenceId, char *prodId, int unused);

// Turns each date of the state's ExdateList into a deleted breakout of the
// record (OriginalDate the date, read by ParseSeriesDateTime for the
// record's AllDay); dates that cannot be read are skipped.
void AddExdateBreakouts(ToolkitState &state, MessageRecord &record);

// For each part of `nested` whose name holds ".ics": reads its
// RECURRENCE-ID, DTSTART, DTEND and SUMMARY, and makes every breakout of
// `top` whose OriginalDate is that RECURRENCE-ID (in an all-day series: on
// the same date on the local clock) a changed instance with those times and
// that title.
void ApplyIcsBreakouts(ToolkitState &state, MessageRecord &top, MessageRecord &nested, const std::string &workDir);
void ApplyIcsBreakouts(MessageRecord *top, MessageRecord *nested, const char *workDir);

} // namespace qp::toolkit

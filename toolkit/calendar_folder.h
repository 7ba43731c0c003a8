// A folder of calendar files read entry by entry into the engine's record:
// each file is a calendar text (iCalendar or vCalendar) or a message whose
// calendar parts hold one. The toolkit's calendar reader (parse_vcs_entry)
// fills the record. The calendar reader hands on the events: recurring
// events wait for a second pass over their file, so that their changed and
// cancelled instances (RECURRENCE-ID entries, in any order in the file) and
// their EXDATE values reach the writer as the breakouts of one record per
// series. The task reader (task_folder.cpp) hands on the tasks.
//
// The module knows nothing of the connector that compiles it in: the host
// names the files and the options in a CalendarFolderRequest, sets the
// toolkit's settings (zone biases, UTF-8, code page 850), installs
// AddCalendarRecipient as the toolkit's recipient hook and keeps the notes
// buffer. All state lives for one call, except the per-file base name and
// the attendee domain that AddCalendarRecipient reads.
#pragma once

#include <functional>
#include <string>

#include "base/file_handle.h"
#include "qp/connector.h"
#include "qp/message_record.h"
#include "toolkit/calendar_options.h"
#include "toolkit/ical_reader.h"

namespace qp::calendarfiles {

// Most recurring events of one file whose writing waits for the second
// pass, and most changed instances kept per event.
inline constexpr int kMaxRecurringEvents = 3000;
inline constexpr int kMaxChangedInstances = 512;
// Most EXDATE breakouts added to one record.
inline constexpr int kMaxExdateBreakouts = 512;

struct CalendarFolderRequest {
    std::string directory; // the folder's directory, ends in "/"
    std::string pattern;   // file pattern in it ("*.eml")
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr;
    std::string workDir;                     // ends in "/"
    StatusCallback statusCallback = nullptr; // may be null
    int itemLimit = 0;                       // most entries handed towards the writer; 0 or less: no limit
    bool debug = false;                      // "debug:" lines
    bool logSubjects = false;                // "Recurring event: ..." lines
    char *notesBuffer = nullptr;             // the host's notes text, of notesBufferSize bytes
    std::size_t notesBufferSize = 0;
    bool *utf8Flag = nullptr; // the host's UTF-8 flag: set by a byte-order mark or a charset mark
    // Where the files come from when set: each call names the next file to
    // read (its path and its name) or returns false at the end of the
    // folder; the directory search of `directory` and `pattern` is then
    // not made. A host that downloads its files one by one sets it.
    std::function<bool(std::string &path, std::string &name)> nextFile;
    // The host's own texts. With `noFilesLabel` ("(calendar)", "(tasks):")
    // an empty search logs "QP Info: no files found for <label> <path>,
    // error=<n>" (the system's error number, 0 when the folder exists but
    // nothing matched); with `skipLinesAreWarnings` the calendar reader's
    // skip lines begin "QP Warning:" instead of "QP Info:".
    std::string noFilesLabel;
    bool skipLinesAreWarnings = false;
    // The readers' options, all off unless the host turns them on.
    CalendarReaderOptions options;
};

struct CalendarFolderResult {
    int itemsOut = 0;       // entries the writer took
    int refused = 0;        // entries the writer refused (1234 or 1235)
    int attachmentsOut = 0; // attachment parts of the folder's message files
};

// Reads every file of the request's directory that matches its pattern
// (regular files whose names do not begin with '.'), in name order. A
// message file (".eml" in its name) is parsed as a message: its parts named
// ".ics" or ".vcs" are its calendar text, read from their decoded copies;
// a message without one is reported as not written ("QP Info: skipping
// non-calendar .eml file"). Each VEVENT becomes one record: VTODOs are
// skipped ("QP Info: skipping VTODO"), a recurring event goes to the writer
// once with its changed instances, cancelled instances and EXDATE values as
// breakouts. The dates an event's RDATE properties add that its rule (or,
// without a rule, its start) does not give, and that no EXDATE or cancelled
// instance removes, each go to the writer after it as a single entry with
// its fields, logged as "QP Info: event <title>: <n> added date(s) (RDATE)
// written as single entries, <m> already among its instances". Reasons: 0 written; 1 duplicate; 2 outside the date range; 6
// not written (refused by the filter or by the writer, a skipped entry or
// file, a changed instance taken into its series). A file that cannot be
// opened is logged and passed over.
//
// The request's options act in this order on each entry: the bare UID;
// the owner, PRODID and declined tests and the VTODO skip, each reason 6
// with its "QP Warning:" line; all-day normalisation; changed instances as
// entries; the upcoming test ("QP Warning: skipping entry on date", reason
// 2). A series is read again in the second pass with the bare UID, its
// TimeZoneName emptied, the PRODID test (skipped without a status call)
// and the normalisation. The fixed reminder replaces the MALARM's. With
// expandSeries a series reaches the writer as its instances: it is
// recorded as migrated and counted once when the writer took each
// instance, and reported 6 (neither recorded nor counted) when it refused
// one.
CalendarFolderResult ReadCalendarFolder(const CalendarFolderRequest &request);

// Reads the tasks of every file of the request's directory that matches its
// pattern (regular files whose names do not begin with '.'), in name order,
// as ReadCalendarFolder reads its files. Each VTODO, cancelled ones
// included, becomes one task record (ObjectType 3, ApptType 5; a task
// without a usable start takes its CREATED time); events, cancelled ones
// included, pass without a status call. Of the request's limits only
// itemLimit is read; the result's itemsOut is the number of tasks the
// writer took, which is also the item number handed to the writer with
// each task (from 0). Of the options: the bare UID, the fixed reminder, the
// attachment limit and the upcoming test (a task that starts before the
// logon: reason 2, "QP Warning: Task skipped because of start date"). Reasons: 0 written; 1 duplicate; 2 outside the task
// date range ("QP Warning: Task skipped - max date"); 6 not written (the
// writer's 1234 or 1235, a message file without a calendar part). A file
// that cannot be opened is logged and passed over.
CalendarFolderResult ReadTaskFolder(const CalendarFolderRequest &request);

// The entries of `component` ("VEVENT" or "VTODO") in a calendar file, or
// in all files a pattern ('*' in its file name) finds: the lines, up to
// "END:VCALENDAR", that begin with "BEGIN:" and the component in any case
// (blanks after the colon ignored). A file that cannot be opened counts 0;
// a pattern that finds nothing logs "QP Info: no files found for <path>",
// or with a `noFilesLabel` ("(count)") "QP Info: no files found for <label>
// <path>, error=<n>".
int CountCalendarEntries(const std::string &pathOrPattern, const std::string &component,
                         const std::string &noFilesLabel = "");

// The toolkit's recipient hook for calendar entries: adds an attendee (or
// the organizer, type RecipOrganizer) to the record. A name with a
// "!uuid!<id>!" mark loses the mark, and the organizer is the mailbox owner
// when the id names the current calendar file; a name "<address>" becomes
// the address's local part; with no e-mail text, a name "Display <address>"
// gives both, and a name holding '@' is the address. Names and addresses
// keep at most 120 bytes (whole UTF-8 characters); an address without '@'
// stays as it is unless the attendee domain completes a marked id.
// `name` is changed in place, never made longer. Returns 0.
int AddCalendarRecipient(MessageRecord *record, char *name, char *address, int organizer, int status,
                         int recipientType);

// The current calendar file's base name as AddCalendarRecipient compares it:
// the file name cut at its first ".vcal" and then at its first ".vcs" (any
// case). Set by ReadCalendarFolder per file; tests set it directly.
void setCalendarFileBaseName(const std::string &fileName);

// The mail domain AddCalendarRecipient gives an attendee that a
// "!uuid!<id>!" mark names without '@': the name then ends in
// "@<domain>>" and the address is "<id>@<domain>". Empty (the default):
// such names and addresses stay as they are.
void setAttendeeIdDomain(const std::string &domain);

// ---- Steps the calendar and task readers share ----

// The text of one file of a calendar folder, ready to be read entry by
// entry from its start.
struct CalendarText {
    enum Opened { Ready, CannotOpen, NoCalendarPart };
    Opened opened = CannotOpen;
    FileHandle file;         // when Ready
    int attachmentParts = 0; // attachment parts of a message file beside its calendar parts
};

// Opens `path` (whose file name is `name`) of the request's folder for the
// reader of `objectType` (ObjectCalendar or ObjectTask): logs "opened VCS
// calendar file <path>" or "Opened VCS task file <path>" when it opens,
// else "QP Warning: fopen on file %s, error %d". A message file (".eml" in its name) is
// parsed and its ".ics" and ".vcs" parts, decoded, are its calendar text;
// without one it logs "QP Info: skipping non-calendar .eml file" and is
// NoCalendarPart. Sets the file base name for AddCalendarRecipient, turns
// on UTF-8 for a text that begins with a byte-order mark, and empties the
// notes text. The record is cleared, with `objectType`, before and after
// the message is parsed.
CalendarText openCalendarText(const CalendarFolderRequest &request, const std::string &path, const std::string &name,
                              int objectType);

// Hands `read` each file of the request's folder: those `nextFile` names,
// else the regular files of the directory search whose names do not begin
// with '.', in name order, while `stopped` is false. False (after the
// "no files found" line) when the search finds nothing.
bool forEachFolderFile(const CalendarFolderRequest &request, const std::function<bool()> &stopped,
                       const std::function<void(const std::string &, const std::string &)> &read);

// Frees the record's parts, recipients and breakouts, resets it and sets
// its ObjectType.
void clearRecord(const CalendarFolderRequest &request, int objectType);

// Sets the host's UTF-8 flag when the toolkit has met UTF-8 text.
void noteUtf8(const CalendarFolderRequest &request);

// The entry's description (the toolkit's DescriptionText, cut to the notes
// buffer at a whole character) becomes the notes text and the record's
// body part.
void writeEntryNotes(const CalendarFolderRequest &request);

// An MALARM time sets the reminder: ApptType 4 (unless 2) and the minutes
// from the alarm to the start on the job's local clock.
void applyMalarmReminder(MessageRecord &record, const toolkit::CalendarEntryOutputs &outputs);

} // namespace qp::calendarfiles

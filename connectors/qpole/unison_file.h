// Unison calendar files: text files of entries, one field a line. A line's
// first character names its field and its value starts at the third
// character:
//
//   S  start, whole minutes after 1 January 1991 00:00 UTC
//   D  duration in minutes
//   T  title            G  place            M  organizer name
//   C  "[...]" an attendee, any other value a line of the entry's notes
//
// A line that begins with a blank, an empty line, or the end of the file
// ends the entry; an entry without a start (S missing or 0) is no entry.
// The entries are parsed from lines by UnisonEntryParser, kept apart from
// reading the file, so that the reader, the count and the fuzz target read
// a file alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/qpole/mail_folder_reader.h"
#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

// The longest line of a Unison file: the rest of a longer line is passed
// over.
inline constexpr std::size_t kUnisonLineLimit = 249;
// The largest number an S or D value keeps (minutes; about 1,900 years).
inline constexpr std::int64_t kUnisonMinutesLimit = 1000000000;
// The comment file of the work folder that collects an entry's notes.
inline constexpr const char *kUnisonCommentFile = "unison.tmp";

struct UnisonEntry {
    std::int64_t startMinutes = 0;      // S
    std::int64_t durationMinutes = 0;   // D
    std::string title;                  // T
    std::string location;               // G
    std::string organizer;              // M
    std::vector<std::string> attendees; // C values that begin with '['
};

// Reads the next line of `file` into `line`: at most kUnisonLineLimit
// characters (the rest of a longer line is passed over), without its line
// end (LF or CR LF; a CR alone is kept). False at the end of the file.
bool readUnisonLine(std::FILE *file, std::string &line);

// What one line of a Unison file is to the entry being read.
enum class UnisonLine {
    Field,     // a field of the entry (or a line of no field)
    Notes,     // a line of the entry's notes: valueOf(line)
    EntryEnd,  // a separator that ended an entry
    Separator, // a separator after no entry (none begun, or one without a start)
};

// Builds entries from the lines of a file, one line at a time. The notes
// lines are left to the caller as they come; the entry's other fields are
// kept until it ends.
class UnisonEntryParser {
public:
    // The value of a line without its field: from the third character, cut
    // at a NUL.
    static std::string_view valueOf(std::string_view line);
    // A number value: blanks, an optional sign and the digits that follow,
    // any text after them ignored, held within kUnisonMinutesLimit; 0
    // without digits.
    static std::int64_t numberOf(std::string_view value);

    // Takes one line; at EntryEnd the entry is in `ended` and the parser
    // starts the next one.
    UnisonLine addLine(std::string_view line, UnisonEntry &ended);
    // The end of the file: true when it ended an entry (in `ended`).
    bool finish(UnisonEntry &ended);

private:
    bool endEntry(UnisonEntry &ended);
    UnisonEntry current_;
};

// `CountUnisonEntries`: the entries of the Unison file at `path`; 0 when it
// cannot be opened.
int CountUnisonEntries(const std::string &path);

// `ReadUnisonFile` for the calendar folder whose source is the Unison file
// `CurrentSourcePath`: each entry becomes a calendar record (title, place,
// organizer name, attendees with no address, notes, start and end in UTC)
// that passes the calendar's duplicate test and goes to the writer.
// Reasons: 0 written; 1 duplicate; 2 before the logon under upcoming-only,
// or outside the calendar date range (not written); 6 refused by the
// writer. A file that cannot be opened gives "QP Warning: fopen on file %s,
// error %d" and no item. ItemsOut is the number of entries handed to the
// writer.
ConvertResult ReadUnisonFile(OleState &state, const ConvertRequest &request);

} // namespace qp::qpole

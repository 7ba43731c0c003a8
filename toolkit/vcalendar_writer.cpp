// The vCalendar and vTodo writer.
#include "toolkit/vcalendar_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/services/base64.h"
#include "platform/filetime.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::toolkit {

namespace {

// Turns calendar entries, tasks and their attachments into vCalendar text, or a CSV line, appended
// to or returned as strings. The exported writers share the helpers here: time stamps built on one
// FILETIME conversion, text cleaning, code page conversion and the attendee, attachment and UID
// steps. For an entry, the order matters: the title and end date are corrected first, the dates
// are then moved in place into the zone they are written in, and only after that are the time
// lines formatted. The master event's UID, organizer line and RSVP value are computed once and
// handed on to the blocks of its changed instances.
constexpr int kUtf8CodePage = 65001;
// Columns of a folded or quoted-printable line.
constexpr std::size_t kFoldColumns = 76;
// Bytes of an attachment per Base64 line of 72 characters.
constexpr std::size_t kAttachmentLineBytes = 54;
// The property name before a task's description, counted as its first
// line's columns.
constexpr std::string_view kTaskDescriptionName = "DESCRIPTION;ENCODING=QUOTED-PRINTABLE:";
// The most bytes a changed instance's body file or attendee line gives.
constexpr std::size_t kBodyFileLimit = kCalendarNotesSize - 1;
// Longer attendee lines are cut to this many bytes before they are split into fields, so a cut can
// cost the address or the flag.
constexpr std::size_t kAttendeeLineLimit = 1023;

// The array size is deduced, so this takes real character fields only, not pointers. The result is
// a copy that later changes to the record don't touch.
template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    return std::string(record::text(field));
}

// TAB counts as a control byte, but bytes of 128 and above do not, so multi-byte characters pass
// through whole.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The bytes are dropped, not replaced by blanks: "Room", CR, LF, "5" becomes "Room5" on one line.
std::string withoutControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        if (!isControl(c))
            out += static_cast<char>(c);
    return out;
}

// High half first, with upper-case digits: "=" is 0x3D and gives "=3D", a CR gives "=0D".
void appendHexEscape(unsigned char c, std::string &out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// A line feed that ends a CR LF pair, which the CR stands for. A line feed
// alone is a line break of its own (bodies written on Unix have no CR).
bool isLineFeedOfBreak(std::string_view text, std::size_t at) {
    // The test on `at` comes before the look back, so a text that starts with LF is not read
    // before its beginning. In CR LF LF only the first LF is skipped, which leaves two breaks.
    return text[at] == '\n' && at > 0 && text[at - 1] == '\r';
}

// `text` cut at its first CR or LF.
std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find_first_of("\r\n"))); }

// The title cut at its first line break. An entry or task that a reader
// gave only a Subject (as mail-like sources do) has its title there.
void cutTitle(MessageRecord &record) {
    // The corrected title goes back into the record, so later uses of Title, among them the
    // fallback subject of changed instances, see one line.
    ItemFields &f = record.Fields;
    std::string_view title = record::text(f.Title);
    if (title.empty())
        title = record::text(f.Subject);
    // An owned copy, because `title` may be a view into the very field that setText writes next.
    const std::string cut = firstLine(title);
    (void)record::setText(f.Title, cut);
}

// A UTF-8 text in the record's code page, unless texts stay UTF-8.
std::string converted(std::string_view text, int codePage, const VCalendarSettings &settings) {
    // An empty text must return here; there is nothing to convert, and the memcpy below needs no
    // special case for it.
    if (settings.TextsAreUtf8 || text.empty() || codePage == kUtf8CodePage)
        return std::string(text);
    // No Windows code page takes more bytes for a character than UTF-8
    // does; the room is for the exports' limit all the same.
    std::vector<char> buffer(text.size() * 4 + 16, '\0');
    // The buffer is larger than the text and filled with zeros, so the copied text is already
    // NUL-terminated for the in-place conversion.
    std::memcpy(buffer.data(), text.data(), text.size());
    // When the conversion fails, the text goes out unconverted in UTF-8 instead of being lost.
    if (com_CodepageToWindows(buffer.data(), kUtf8CodePage, codePage) <= 0)
        return std::string(text);
    return std::string(buffer.data());
}

// The buffer starts as zeros, so a read that puts nothing into it gives an empty body. The result
// ends at the first NUL.
std::string bodyText(MessageRecord &record, const std::string &workDir) {
    std::vector<char> notes(kCalendarNotesSize, '\0');
    (void)com_ReadNotes(&record, notes.data(), workDir.c_str());
    return std::string(notes.data());
}

// Up to `limit` bytes of a file; empty when it cannot be opened.
std::string fileStart(const std::string &path, std::size_t limit) {
    // Opened in binary mode so that CR LF pairs arrive unchanged for the line break handling of
    // WriteFoldedValue.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::string bytes(limit, '\0');
    // Shrinks the string to the bytes really read; a file shorter than `limit` would otherwise
    // leave a tail of NULs.
    bytes.resize(std::fread(bytes.data(), 1, limit, file));
    std::fclose(file);
    // The text ends at a NUL, as a C string read from the file would.
    return bytes.substr(0, bytes.find('\0'));
}

// A time that cannot be converted falls back to FILETIME zero, which is 1 January 1601. The stamp
// helpers therefore have a date to print, and WriteVTodo uses the year 1601 as its sign of a
// missing start date.
SYSTEMTIME brokenDown(FILETIME when) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(when, &st))
        (void)platform::fileTimeToSystemTime(FILETIME{0, 0}, &st);
    return st;
}

// Stops at the minutes; callers append the seconds as "00" and, where wanted, the "Z". 5 March
// 2024, 09:30 gives "20240305T0930".
std::string minuteStamp(FILETIME when) {
    const SYSTEMTIME st = brokenDown(when);
    char text[48];
    (void)std::snprintf(text, sizeof text, "%d%02d%02dT%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return text;
}

// Keeps the real seconds and ends in "Z", so the time passed in has to be UTC. Used for the dates
// that identify or place single instances of a series.
std::string secondStamp(FILETIME when) {
    const SYSTEMTIME st = brokenDown(when);
    char text[48];
    (void)std::snprintf(text, sizeof text, "%d%02d%02dT%02d%02d%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour,
                        st.wMinute, st.wSecond);
    return text;
}

// The date alone, for VALUE=DATE lines. The caller must already have moved the time to the right
// local day, since nothing is shifted here.
std::string dateStamp(FILETIME when) {
    const SYSTEMTIME st = brokenDown(when);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%d%02d%02d", st.wYear, st.wMonth, st.wDay);
    return text;
}

// Month and day are not padded: 5 March 2024 gives "3/5/2024".
std::string slashDate(FILETIME when) {
    const SYSTEMTIME st = brokenDown(when);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%d/%d/%d", st.wMonth, st.wDay, st.wYear);
    return text;
}

// Takes the time by value, so the caller must assign the result back to change a record's date.
FILETIME toLocalTime(FILETIME when) {
    (void)com_TimeToLocal(&when);
    return when;
}

// The UID: the item digest as 32 lower-case hexadecimal digits. The digest
// the reader's duplicate test put into the record is kept, since the
// engine records that one as migrated after the write.
std::string uidOf(MessageRecord &record, const std::string &workDir) {
    // com_MsgIsDuplicate leaves its digest in the record's ItemDigest, so the old bytes are saved
    // first and put back once the text is made.
    unsigned char kept[sizeof record.Fields.ItemDigest];
    std::memcpy(kept, record.Fields.ItemDigest, sizeof kept);
    (void)com_MsgIsDuplicate(&record, workDir.c_str(), DuplicateDigestOnly, "");
    // Two digits a byte plus one NUL. Each snprintf call may write three bytes, and its NUL is
    // overwritten by the next byte's digits.
    char hex[2 * sizeof kept + 1] = "";
    for (std::size_t i = 0; i < sizeof kept; ++i)
        (void)std::snprintf(hex + 2 * i, 3, "%02x", record.Fields.ItemDigest[i]);
    std::memcpy(record.Fields.ItemDigest, kept, sizeof kept);
    return hex;
}

// Both strings stay empty when no zone applies; an empty id makes appendTime write times without a
// TZID.
struct EventZone {
    std::string id;       // the zone's Windows name as the TZID; empty: none
    std::string timezone; // its VTIMEZONE block
};

// Under OneCalendarPerEvent: the entry's zone, with StartDate and EndDate
// moved into its local time.
EventZone zoneOf(MessageRecord &record) {
    ItemFields &f = record.Fields;
    EventZone zone;
    // One byte longer than the field and zeroed, so the name is terminated even when it fills the
    // whole field.
    char name[sizeof f.TimeZoneName + 1] = "";
    std::memcpy(name, f.TimeZoneName, sizeof f.TimeZoneName);
    if (!name[0])
        return zone;
    char block[VTimeZoneTextSize] = "";
    char id[VTimeZoneNameSize] = "";
    (void)com_GetVTimeZone(name, block, id);
    zone.timezone = block;
    zone.id = id;
    // Without an id the dates stay unmoved. Any block text is still returned, and the entry is
    // written as one without a zone.
    if (zone.id.empty())
        return zone;
    // The zone is looked up by the Windows name the VTIMEZONE was built
    // from, which every name com_GetVTimeZone knows has.
    int bias = 0, daylightBias = 0, entry = 0;
    (void)com_GetTZInfo(zone.id.c_str(), &bias, &daylightBias, &entry, nullptr);
    // Daylight saving is decided on the time before it is shifted. The biases are subtracted: with
    // a bias of 300 and a daylight bias of -60, a summer time moves by -300 + 60 = -240.
    const auto moved = [&](FILETIME when) {
        const bool daylight = com_TZDateIsDST(&when, zone.id.c_str(), nullptr, nullptr) != 0;
        (void)com_OffsetFileTimeVal(&when, -bias);
        if (daylight)
            (void)com_OffsetFileTimeVal(&when, -daylightBias);
        return when;
    };
    // Start and end are moved separately, so an entry that spans a clock change gets the right
    // offset at each end.
    f.StartDate = moved(f.StartDate);
    f.EndDate = moved(f.EndDate);
    return zone;
}

// One DTSTART or DTEND line.
void appendTime(std::string_view name, FILETIME when, bool allDay, const EventZone &zone,
                const VCalendarSettings &settings, std::string &out) {
    // All-day wins over the zone. With a TZID the time is local and must not carry a "Z"; without
    // one, UtcTimes decides. For 5 March 2024, 09:30 the three forms end in
    // ";VALUE=DATE:20240305", ":20240305T093000" after the TZID, and ":20240305T093000Z".
    out += name;
    if (allDay)
        out += ";VALUE=DATE:" + dateStamp(when) + "\n";
    else if (!zone.id.empty())
        out += ";TZID=\"" + zone.id + "\":" + minuteStamp(when) + "00\n";
    else
        out += ":" + minuteStamp(when) + (settings.UtcTimes ? "00Z\n" : "00\n");
}

// Carries state through a run over the recipients. A fresh object is needed for each run that must
// not start with the last attendee's role and status.
struct AttendeeValues {
    std::string role, partStatus; // kept from one attendee to the next
    std::string rsvp;
};

void appendRecipientAttendees(const MessageRecord &record, const VCalendarSettings &settings, AttendeeValues &values,
                              std::string &out) {
    // RecipientCount comes from the record and is not trusted as a bound: the loop also stops at
    // the number of slots in the array.
    const int count = record.Fields.RecipientCount;
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        // Slots can be empty, and the organizer is left out because it has an ORGANIZER line of
        // its own.
        if (!recipient || recipient->Type == RecipOrganizer)
            continue;
        if (recipient->Type == RecipTo)
            values.role = "REQ-PARTICIPANT";
        else if (recipient->Type == RecipCc)
            values.role = "OPT-PARTICIPANT";
        // A status outside 0 to 3 changes nothing, so the attendee gets the previous one's
        // PARTSTAT. A type other than To or Cc does the same with the role.
        switch (recipient->Status) {
        case 0: values.partStatus = "NEEDS-ACTION"; break;
        case 1: values.partStatus = "ACCEPTED"; break;
        case 2: values.partStatus = "DECLINED"; break;
        case 3: values.partStatus = "TENTATIVE"; break;
        default: break;
        }
        out += "ATTENDEE;CN=" +
               attendeeNameParameter(converted(record::text(recipient->Name), record.Fields.CodePage, settings)) +
               ";ROLE=" + values.role + ";PARTSTAT=" + values.partStatus + ";RSVP=" + values.rsvp +
               ":mailto:" + withoutControlBytes(record::text(recipient->Address)) + "\n";
    }
}

// A changed instance's attendees from its attendee file: lines of
// "name;address;required-flag".
void appendFileAttendees(const std::string &path, const MessageRecord &record, const VCalendarSettings &settings,
                         const std::string &rsvp, std::string &out) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return;
    std::string line;
    // Handles one collected line and empties it for the next. "name;address;1" gives
    // REQ-PARTICIPANT; "name;address" has no flag, which atoi reads as 0, and so gives
    // OPT-PARTICIPANT.
    const auto flush = [&] {
        if (line.size() > kAttendeeLineLimit)
            line.resize(kAttendeeLineLimit);
        const std::size_t first = line.find(';');
        const std::string name = line.substr(0, first);
        std::string address, flag;
        if (first != std::string::npos) {
            const std::size_t second = line.find(';', first + 1);
            // With no second semicolon the count passed is npos, so the address runs to the end of
            // the line.
            address = line.substr(first + 1, second == std::string::npos ? second : second - first - 1);
            if (second != std::string::npos)
                flag = line.substr(second + 1);
        }
        const bool required = std::atoi(flag.c_str()) != 0;
        out += "ATTENDEE;CN=" + attendeeNameParameter(converted(name, record.Fields.CodePage, settings)) +
               ";ROLE=" + (required ? "REQ-PARTICIPANT" : "OPT-PARTICIPANT") + ";RSVP=" + rsvp +
               ":mailto:" + withoutControlBytes(address) + "\n";
        line.clear();
    };
    // `c` is an int so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            flush();
            continue;
        }
        if (c != '\r')
            line += static_cast<char>(c);
    }
    // A last line without a line feed is still in `line` here and would be lost without this call.
    if (!line.empty())
        flush();
    std::fclose(file);
}

void appendAttachments(const MessageRecord &record, const std::string &workDir, const VCalendarSettings &settings,
                       std::string &out) {
    // Only the bit of value 2 matters: 2 and 3 write attachments, 0, 1 and 4 do not.
    if ((settings.AttachmentBits & 2) == 0)
        return;
    const int count = record.Fields.PartCount;
    // The slot index `i` is also part of the file's name, so empty or skipped slots must still be
    // counted. A file that fails to open does not stop the remaining attachments.
    for (int i = 0; i < count && i < RecordMaxParts; ++i) {
        const PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartAttachment)
            (void)WriteCalAttachment(record::partFileName(workDir, record.Fields.MessageNumber, i), *part, out);
    }
}

// Writes one VEVENT for an instance that differs from its series. The master's UID together with
// RECURRENCE-ID, the instance's original date, tells a reader which occurrence is replaced.
void appendChangedInstance(MessageRecord &record, const BreakoutRecord &breakout, int sequence, const std::string &uid,
                           const std::string &organizerLine, const AttendeeValues &masterAttendees,
                           const VCalendarSettings &settings, std::string &out) {
    const ItemFields &f = record.Fields;
    out += "BEGIN:VEVENT\nUID:" + uid + "\n";
    // An empty location or subject means the instance did not change it, so the master's value is
    // written.
    std::string location = textOf(breakout.Location), subject = textOf(breakout.Subject);
    if (location.empty())
        location = textOf(f.Location);
    if (subject.empty())
        subject = textOf(f.Title);
    out +=
        "LOCATION;ENCODING=QUOTED-PRINTABLE:" + quotedPrintableValue(converted(location, f.CodePage, settings)) + "\n";
    out += "SUMMARY;ENCODING=QUOTED-PRINTABLE:" + quotedPrintableValue(converted(subject, f.CodePage, settings)) + "\n";
    // Without a body file the block has no DESCRIPTION line at all, unlike the master event, which
    // always has one.
    if (breakout.BodyFile[0]) {
        out += "DESCRIPTION:";
        WriteFoldedValue(converted(fileStart(textOf(breakout.BodyFile), kBodyFileLimit), f.CodePage, settings), out);
    }
    if (settings.Attendees) {
        // The line is ready-made with its line feed, or empty when the entry has no organizer.
        out += organizerLine;
        if (breakout.SecondFile[0]) {
            appendFileAttendees(textOf(breakout.SecondFile), record, settings, masterAttendees.rsvp, out);
        } else {
            // The copy keeps only the RSVP value. Role and status still hold those of the master's
            // last attendee and are cleared so that they don't leak into this block's first one.
            AttendeeValues values = masterAttendees;
            values.role.clear();
            values.partStatus.clear();
            appendRecipientAttendees(record, settings, values, out);
        }
    }
    // These three times are written in UTC with seconds, independent of UtcTimes and of the
    // entry's zone.
    out += "RECURRENCE-ID:" + secondStamp(breakout.OriginalDate) + "\n";
    out += "DTSTART:" + secondStamp(breakout.Start) + "\n";
    out += "DTEND:" + secondStamp(breakout.End) + "\n";
    out += "SEQUENCE:" + std::to_string(sequence) + "\nEND:VEVENT\n";
}

} // namespace

// No soft breaks are inserted, so the value stays on one line however long it is. "a=b" gives
// "a=3Db".
std::string quotedPrintableValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '=' || isControl(c))
            appendHexEscape(c, out);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Inner double quotes must go, since one would end the quoted value early: Sales; "East" becomes
// "Sales; East" in a single pair of quotes.
std::string attendeeNameParameter(std::string_view name) {
    std::string clean;
    for (unsigned char c : name)
        if (!isControl(c) && c != '"')
            clean += static_cast<char>(c);
    if (clean.find_first_of(";:,") != std::string::npos)
        return "\"" + clean + "\"";
    return clean;
}

// The VCALENDAR object is left open; the caller adds the entries and then kCalendarFrameEnd. In
// the zone rules, BYDAY=-1SU means the last Sunday of the month.
std::string calendarFrameStart(bool evolution) {
    if (!evolution)
        return "BEGIN:VCALENDAR\nVERSION:1.0\n";
    return "BEGIN:VCALENDAR\nCALSCALE:GREGORIAN\nPRODID:-//Ximian//NONSGML Evolution Calendar//EN\nVERSION:2.0\n"
           "BEGIN:VTIMEZONE\nTZID:/" +
           std::string(kEvolutionTzidDomain) +
           "/Olson_20011030_5/Europe/London\nX-LIC-LOCATION:Europe/London\n"
           "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0100\nTZNAME:BST\nDTSTART:19700329T010000\n"
           "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\nEND:DAYLIGHT\n"
           "BEGIN:STANDARD\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0000\nTZNAME:GMT\nDTSTART:19701025T020000\n"
           "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nEND:VTIMEZONE\n";
}

void WriteFoldedValue(std::string_view text, std::string &out) {
    std::string line;
    bool first = true;
    // Every line after the first starts with a TAB, which marks it as a continuation. The TAB is
    // not counted in the line's 76 columns.
    const auto put = [&] {
        if (!first)
            out += '\t';
        out += line;
        out += '\n';
        line.clear();
        first = false;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (isLineFeedOfBreak(text, at))
            continue;
        if (c == '\n')
            c = '\r';
        // The check comes before the character is added, so a text of exactly 76 characters stays
        // on one line and 100 ASCII letters give lines of 76 and 24. Requiring a byte below 128
        // keeps a multi-byte UTF-8 character from being split.
        if (line.size() >= kFoldColumns && c < 0x80)
            put();
        // A break is written as two characters, a backslash and an "n", and is never divided: a
        // line holding 75 columns grows to 77.
        if (c == '\r')
            line += "\\n";
        else
            line += static_cast<char>(c);
    }
    // Runs even when nothing is pending, so an empty text still ends the property's line.
    put();
}

bool WriteCalAttachment(const std::string &path, const PartRecord &part, std::string &out) {
    out += "ATTACH;FMTTYPE=application/binary;ENCODING=BASE64;VALUE=BINARY;X-Z1UZ-FILENAME=\"";
    // A double quote would close the file name parameter early, so it is dropped along with the
    // control bytes.
    for (unsigned char c : record::text(part.Name))
        if (!isControl(c) && c != '"')
            out += static_cast<char>(c);
    out += "\":\n";
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        com_Log("QP Error: cannot open cal attachment %s|", path.c_str());
        return false;
    }
    char chunk[kAttachmentLineBytes * 64];
    // Holds bytes that don't yet fill an output line. fread may return any number of bytes, so
    // line borders cannot depend on the size of its reads.
    std::string pending;
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        pending.append(chunk, got);
        std::size_t at = 0;
        // 54 bytes are 18 groups of three and encode to 72 characters without padding, so "=" can
        // occur only in the file's last line. `at` moves on only while a full line remains, so the
        // subtraction cannot wrap.
        for (; pending.size() - at >= kAttachmentLineBytes; at += kAttachmentLineBytes)
            out += " " + engine::encodeBase64(std::string_view(pending).substr(at, kAttachmentLineBytes)) + "\n";
        pending.erase(0, at);
    }
    std::fclose(file);
    // The rest shorter than a line: a file of 100 bytes gives one full line and then 46 bytes,
    // encoded as 64 characters.
    if (!pending.empty())
        out += " " + engine::encodeBase64(pending) + "\n";
    out += "\n";
    return true;
}

void WriteVEvent(MessageRecord &record, const std::string &workDir, const VCalendarSettings &settings,
                 std::string &out) {
    ItemFields &f = record.Fields;
    cutTitle(record);
    // Done on the stored times before any zone shift, so both dates are still compared on the same
    // clock.
    if (record::ticks(f.StartDate) > record::ticks(f.EndDate))
        f.EndDate = f.StartDate;
    const std::string titleText = converted(record::text(f.Title), f.CodePage, settings);
    std::string locationText = converted(record::text(f.Location), f.CodePage, settings);
    if (locationText.empty())
        locationText = "My Location";

    EventZone zone;
    // zoneOf moves the record's dates, so it has to run before any time line is formatted. The
    // VTIMEZONE goes out ahead of the VEVENT that refers to it.
    if (settings.OneCalendarPerEvent) {
        out += "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Quorvane Porter\n";
        zone = zoneOf(record);
        out += zone.timezone;
    }
    const std::string uid = uidOf(record, workDir);

    out += "BEGIN:VEVENT\nUID:" + uid + "\n";
    // Only high (2) and low (0) get a PRIORITY line; other values write none.
    const int importance = f.Importance;
    if (importance == 2)
        out += "PRIORITY:1\n";
    else if (importance == 0)
        out += "PRIORITY:9\n";
    out += "LOCATION;ENCODING=QUOTED-PRINTABLE:" + quotedPrintableValue(record::text(f.Location)) + "\n";
    out += "SUMMARY;ENCODING=QUOTED-PRINTABLE:" + quotedPrintableValue(record::text(f.Title)) + "\n";
    if (f.Private != 0)
        out += "CLASS:PRIVATE\n";

    const bool allDay = f.ApptType == 2 || f.ApptType == 1 || f.AllDay != 0;
    // An all-day entry's dates are its days on the local clock: in the
    // entry's zone when it has one, else on the job's clock, each date by
    // its own daylight-saving state.
    if (allDay && zone.id.empty()) {
        // Skipped when zoneOf has found a zone, because the dates are then already local and a
        // second shift could land on the wrong day.
        f.StartDate = toLocalTime(f.StartDate);
        f.EndDate = toLocalTime(f.EndDate);
    }
    if (settings.OracleProperties)
        out += "TRANSP:1\nSTATUS:CONFIRMED\nSEQUENCE:0\nDCREATED:" + minuteStamp(f.StartDate) +
               "00Z\nX-ORACLE-CLASS:NORMAL\n";
    appendTime("DTSTART", f.StartDate, allDay, zone, settings, out);
    appendTime("DTEND", f.EndDate, allDay, zone, settings, out);

    // Filled by the master's attendees, then passed on to the changed instances, which use its
    // RSVP value.
    AttendeeValues attendees;
    attendees.rsvp = f.ResponseRequested != 0 ? "TRUE" : "FALSE";
    if (settings.Attendees)
        appendRecipientAttendees(record, settings, attendees, out);
    appendAttachments(record, workDir, settings, out);

    // The address is preferred when it holds an "@", else the name is taken. The name may itself
    // be an address, so the "mailto:" form is chosen by a second look at the final text.
    std::string organizer = textOf(f.OrganizerName);
    if (record::text(f.OrganizerAddress).find('@') != std::string_view::npos)
        organizer = textOf(f.OrganizerAddress);
    organizer = withoutControlBytes(organizer);
    std::string organizerLine;
    if (!organizer.empty())
        organizerLine = organizer.find('@') != std::string::npos ? "ORGANIZER:mailto:" + organizer + "\n"
                                                                 : "ORGANIZER:" + organizer + "\n";
    out += organizerLine;

    out += "DESCRIPTION:";
    WriteFoldedValue(converted(bodyText(record, workDir), f.CodePage, settings), out);

    char rule[RecurRuleTextSize] = "";
    (void)com_Genrrule(&record, rule);
    // An entry without a recurrence rule leaves the text empty and gets no RRULE line.
    if (rule[0])
        out += "RRULE:" + withoutControlBytes(rule) + "\n";
    const int breakouts = f.BreakoutCount;
    // Deleted instances (Deleted is 1) become EXDATE lines inside the master; changed ones
    // (Deleted is 0) get blocks of their own below. Any other value is written in neither place.
    for (int i = 0; i < breakouts && i < RecordBreakoutSlots; ++i)
        if (record.Breakouts[i] && record.Breakouts[i]->Deleted == 1)
            out += "EXDATE:" + secondStamp(record.Breakouts[i]->OriginalDate) + "\n";
    out += "SEQUENCE:0\n";

    if (f.ReminderSet != 0) {
        // StartDate may have been moved to local time above, and the alarm text shows it as it
        // stands now. A ReminderPeriod of 15 gives "TRIGGER:-PT15M".
        char started[64] = "";
        (void)com_FormatFILETIME(f.StartDate, started);
        out += "BEGIN:VALARM\nTRIGGER:-PT" + std::to_string(static_cast<int>(f.ReminderPeriod)) +
               "M\nACTION:DISPLAY\nDESCRIPTION:" + withoutControlBytes(titleText) + " at " + started +
               ", Location: " + withoutControlBytes(locationText) + "\nEND:VALARM\n";
    }
    out += "END:VEVENT\n";

    // Runs after END:VEVENT because these are separate blocks, yet before END:VCALENDAR. The
    // sequence is the slot number plus one, deleted slots included: a changed instance in slot 1
    // gets SEQUENCE:2.
    for (int i = 0; i < breakouts && i < RecordBreakoutSlots; ++i) {
        const BreakoutRecord *breakout = record.Breakouts[i];
        if (breakout && breakout->Deleted == 0)
            appendChangedInstance(record, *breakout, i + 1, uid, organizerLine, attendees, settings, out);
    }
    if (settings.OneCalendarPerEvent)
        out += "END:VCALENDAR\n\n";
}

// Task dates are written as stored, with a "Z" and no zone shift; only the title in the record is
// changed.
void WriteVTodo(MessageRecord &record, const std::string &workDir, const VCalendarSettings &settings,
                std::string &out) {
    ItemFields &f = record.Fields;
    cutTitle(record);
    out += "BEGIN:VTODO\nVERSION:3.0\nUID:" + uidOf(record, workDir) + "\n";
    const int importance = f.Importance;
    // Unlike WriteVEvent, this always writes a priority, with 5 for anything but low and high.
    out += "PRIORITY:" + std::string(importance == 0 ? "9" : importance == 2 ? "1" : "5") + "\n";
    out += "PERCENT-COMPLETE:" + std::to_string(static_cast<int>(f.PercentComplete)) + "\n";
    out += std::string("STATUS:") + (f.EntryType == 2 ? "COMPLETED" : "IN-PROCESS") + "\n";
    out += "SUMMARY;ENCODING=QUOTED-PRINTABLE:" + quotedPrintableValue(record::text(f.Title)) + "\n";
    // The year 1601 is what an unset or unconvertible date gives, so such a task has no DTSTART.
    // DUE is written in any case.
    if (brokenDown(f.StartDate).wYear != 1601)
        out += "DTSTART:" + minuteStamp(f.StartDate) + "00Z\n";
    out += "DUE:" + minuteStamp(f.EndDate) + "00Z\n";

    // The description in quoted-printable lines: a line break (CR LF, CR or
    // LF) as "=0D=0A", a soft break once a line holds 76 columns.
    out += kTaskDescriptionName;
    std::string chunk;
    // The property name takes 38 columns, so the first soft break comes after 38 columns of text
    // and later ones after 76.
    std::size_t columns = kTaskDescriptionName.size();
    const std::string body = bodyText(record, workDir);
    for (std::size_t at = 0; at < body.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(body[at]);
        if (isLineFeedOfBreak(body, at))
            continue;
        if (c == '\n')
            c = '\r';
        // Tested before a character is added, so an escape is never split by a soft break; a line
        // may run over by up to five columns, from 75 to 81 with a line break. The "=" at the end
        // marks the break as soft.
        if (columns >= kFoldColumns) {
            out += " " + chunk + "=\n";
            chunk.clear();
            columns = 0;
        }
        if (c == '\r') {
            chunk += "=0D=0A";
            columns += 6;
        } else if (c == '=' || isControl(c)) {
            appendHexEscape(c, chunk);
            columns += 3;
        } else {
            chunk += static_cast<char>(c);
            columns += 1;
        }
    }
    // The last chunk has no "=" after it, which ends the value. An empty body leaves a single
    // blank after the name.
    out += " " + chunk + "\n";
    appendAttachments(record, workDir, settings, out);
    out += "END:VTODO\n";
}

// The record is not const because reading the body needs it so, but its title is not cut here:
// line breaks in title or body stay inside the quotes.
std::string CsvTaskLine(MessageRecord &record, const std::string &workDir) {
    const ItemFields &f = record.Fields;
    // Quoting each field lets commas and line breaks stand as they are; only the quote itself is
    // doubled, so 5" pipe becomes "5"" pipe".
    const auto field = [](std::string_view text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"')
                out += '"';
            out += c;
        }
        return out + "\"";
    };
    const int importance = f.Importance;
    return field(record::text(f.Title)) + "," + field(slashDate(f.StartDate)) + "," + field(slashDate(f.EndDate)) +
           "," + field("") + "," + field(bodyText(record, workDir)) + "," +
           field(importance == 0   ? "Low"
                 : importance == 2 ? "High"
                                   : "") +
           "\n";
}

} // namespace qp::toolkit

// The calendar reader: one VEVENT or VTODO into a calendar or task record.
#include "toolkit/ical_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "toolkit/ical_attachments.h"
#include "toolkit/ical_attendees.h"
#include "toolkit/ical_datetime.h"
#include "toolkit/ical_lines.h"
#include "toolkit/recurrence_reader.h"
#include "toolkit/series_dates.h"
#include "toolkit/text_scan.h"
#include "toolkit/timezone_names.h"

namespace qp::toolkit {
namespace {

// The size_t limits here count bytes given to utf8Head before a text is stored, except
// kRawLineLimit, which bounds one raw read in readDescription.
constexpr std::size_t kValueLimit = 250;
constexpr std::size_t kTitleLimit = 350;
constexpr std::size_t kLocationLimit = 500;
// Cuts the copy of the rule kept in the record. ParseRecurrenceRule is given the longer ruleText,
// which takeRule holds to kValueLimit, so a rule of 200 bytes is parsed whole but stored as 127.
constexpr std::size_t kRecurrenceRuleLimit = 127;
// Counts the terminator that UnescapeIcsText writes, so a title has at most 4089 bytes after
// unescaping.
constexpr int kSummaryUnescapeLimit = 4090;
constexpr std::size_t kRawLineLimit = 249;
// Reminders further from the start than two weeks and a minute are not
// reminders of this entry.
constexpr long long kReminderPeriodLimit = 20161;
// An until date before the start: the series runs 20 years of 365 days.
constexpr int kLongSeriesMinutes = 10'512'000;

// The working state of one entry.
struct EntryState {
    // True between BEGIN:VALARM and END:VALARM. While it is set, UID, attendee and description
    // lines are ignored and a summary goes to alarmTitle, so an alarm's properties do not replace
    // those of the entry around it.
    bool inAlarm = false;
    bool eventBegun = false;
    // Set by a line beginning "X-MIRA" and seen by the lines after it: TRANSP then no longer
    // changes the busy status, and a DTEND one day after the start sets ApptType.
    bool xMira = false;
    bool oracleClass = false;
    // The intended status wins over the busy status in either order: when it comes first,
    // takeBusyStatus leaves at once; when it comes second, it writes over the value already there.
    bool intendedStatusRead = false;
    bool busyStatusRead = false;
    // Set by DTEND but not by DUE. It keeps an all-day DTSTART that comes later from overwriting
    // the end, and keeps finishEntry from deriving the end from the duration.
    bool dtendRead = false;
    bool recurrenceInstance = false;
    bool createdRead = false;
    // Passed to ReadIcsLine for each later line. Once a transfer-encoding line has set it, it
    // stays set to the end of the entry.
    int quotedPrintable = 0;
    // Used by finishEntry when the entry gave no end. At its default of 0 such an entry ends when
    // it starts.
    int durationMinutes = 0;
    std::string ruleText;
    std::string alarmTitle;
    std::string roomName;
    // The first TZNAME of the zone block, kept as a substitute for a zone whose TZID value is just
    // the word "TZID".
    std::string shortZoneName;
    std::string uidText;
    std::string otherBlock; // the free/busy or journal block being skipped
    // What the series' dates are read against: how DTSTART was written,
    // and the EXDATE, RDATE and RECURRENCE-ID properties (the text after
    // the name), read once the entry is whole.
    SeriesStartForm startForm;
    // Each text keeps its leading ":" or ";", so the parameters are still there when finishEntry
    // reads it: "EXDATE;VALUE=DATE:20240105" is kept as ";VALUE=DATE:20240105". Waiting until then
    // lets DTSTART come after these lines.
    std::vector<std::string> exdateTexts;
    std::vector<std::string> rdateTexts;
    std::string recurrenceIdText;
};

bool startsNoCase(std::string_view line, std::string_view prefix) { return startsWithNoCase(line, prefix); }

bool startsEither(std::string_view line, std::string_view a, std::string_view b) {
    return startsNoCase(line, a) || startsNoCase(line, b);
}

// The text after the first ":", or nothing.
bool valueOf(std::string_view line, std::string_view &value) {
    // The view points into the caller's line, which must outlive it. Without a colon `value` is
    // left as it was, so the result has to be tested before the value is used.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    value = line.substr(colon + 1);
    return true;
}

std::string_view skipOneBlank(std::string_view text) {
    if (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    return text;
}

std::string deSlashed(std::string_view text) {
    // com_DeSlash edits a NUL-terminated buffer in place, so it gets a writable copy. The result
    // is read back up to the first NUL.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    (void)com_DeSlash(buffer.data());
    return buffer.data();
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string unescaped(std::string_view value, int limit) {
    // UnescapeIcsText counts the terminator within `limit`, so the result has at most limit - 1
    // bytes: 499 for a limit of 500. The zeroed buffer is a valid empty text even if nothing is
    // written.
    std::vector<char> buffer(static_cast<std::size_t>(limit) + 1, '\0');
    int position = 0;
    UnescapeIcsText(buffer.data(), value, position, limit);
    return buffer.data();
}

// A date-time property: the text after its name, with its parameters.
int readDateTime(ToolkitState &state, std::string_view text, FILETIME &out) {
    // The time is read against state.EntryZone, so a VTIMEZONE has to be read before the dates
    // that rely on it. Callers start `out` with the value they already hold; takeStart takes a
    // result of 1 as a date without a time.
    std::string property(text);
    return ParseICalDateTime(property, out, state.EntryZone, state.settings);
}

FILETIME noDate() { return FILETIME{0, 0}; }

// Whole minutes of a UTC time on the machine's clock.
long long localMinutes(FILETIME utc) {
    FILETIME local = utc;
    (void)com_TimeToLocal(&local);
    // Division drops the seconds, so callers compare whole minutes. Both sides of a difference
    // must go through this function.
    return static_cast<long long>(platform::toTicks(local) / platform::kTicksPerMinute);
}

// Decides by the first letter alone, in any case: "TENTATIVE" gives 1 and "busy" gives 2. An empty
// or unknown value gives -1, on which the callers leave the record's status as it is.
int busyStatusLetter(std::string_view value) {
    value = skipOneBlank(value);
    if (value.empty())
        return -1;
    switch (upperAscii(value[0])) {
    case 'F': return 0;
    case 'T': return 1;
    case 'B': return 2;
    case 'O': return 3;
    }
    return -1;
}

// "GMT +0100..." zones are the W. Europe zone.
std::string zoneTextOf(std::string_view text) {
    if (text.rfind("GMT +0100", 0) == 0)
        return "W. Europe Standard Time";
    return std::string(text);
}

// The VTIMEZONE block, after its BEGIN line. False when the file ended.
bool readZoneBlock(ToolkitState &state, std::FILE *file, MessageRecord &record, EntryState &entry) {
    // The block is collected in the state's EntryZone because later date readings take their zone
    // from there. After the last line it is translated into the record's Tz fields. The zone's
    // name and offsets are reset first, so a block without them leaves nothing from before.
    ZoneRuleBlock &zone = state.EntryZone;
    zone.StandardOffset = 0;
    zone.DaylightOffset = 0;
    zone.ZoneName[0] = '\0';
    // Lines outside a STANDARD section count as daylight ones, which is why BEGIN:DAYLIGHT needs
    // no branch of its own.
    bool inStandard = false;
    bool ended = false;
    for (;;) {
        if (ReadIcsLine(state, file, entry.quotedPrintable) == 1) {
            ended = true;
            break;
        }
        // A copy, because the next read replaces ScratchText, and `value` points into this line.
        const std::string line = state.ScratchText;
        std::string_view value;
        if (startsNoCase(line, "END:VTIMEZONE"))
            break;
        // Values of one or two characters are not taken as a zone name.
        if (startsNoCase(line, "TZID:") && valueOf(line, value) && value.size() > 2) {
            (void)copyToBuffer(zone.ZoneName, zoneTextOf(utf8Head(value, kValueLimit)));
        } else if (startsNoCase(line, "TZNAME:") && valueOf(line, value)) {
            if (entry.shortZoneName.empty())
                entry.shortZoneName = zoneTextOf(utf8Head(value, kValueLimit));
        } else if (startsNoCase(line, "BEGIN:STANDARD")) {
            inStandard = true;
        } else if (startsNoCase(line, "END:STANDARD")) {
            inStandard = false;
        } else if (startsNoCase(line, "DTSTART")) {
            // With several sections of one kind, as in a zone whose rules changed over the years,
            // the DTSTART and offset of the last one read are kept.
            FILETIME start = inStandard ? zone.StandardStart : zone.DaylightStart;
            readDateTime(state, std::string_view(line).substr(7), start);
            (inStandard ? zone.StandardStart : zone.DaylightStart) = start;
        } else if (startsNoCase(line, "TZOFFSETTO:") && valueOf(line, value)) {
            value = skipBlanks(value);
            // An offset without a sign counts as positive.
            int sign = 1;
            if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
                sign = value[0] == '-' ? -1 : 1;
                value.remove_prefix(1);
            }
            // Reads at most two digits and stops at the end or at the first other character, so a
            // short value cannot read past its end. Missing minutes count as 0.
            auto twoDigits = [&](std::size_t at) {
                int number = 0;
                for (std::size_t i = at; i < at + 2 && i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
                    number = number * 10 + (value[i] - '0');
                return number;
            };
            // Minutes east of UTC: "-0530" gives -(5 * 60 + 30) = -330 and "+0200" gives 120.
            // Digits after the fourth are not read.
            const int offset = sign * (twoDigits(0) * 60 + twoDigits(2));
            (inStandard ? zone.StandardOffset : zone.DaylightOffset) = offset;
        }
    }

    ItemFields &fields = record.Fields;
    // Some blocks name the zone "TZID", which says nothing; the first TZNAME stands in for it.
    if (equalsNoCase(record::text(zone.ZoneName), "TZID"))
        (void)copyToBuffer(zone.ZoneName, entry.shortZoneName);
    std::string zoneName(record::text(zone.ZoneName));
    int zoneIndex = kNoZoneIndex;
    (void)TimeZoneNameToOffset(zoneName, &zoneIndex);
    // A name that TimeZoneNameToOffset knows is replaced by the Windows name of its index. An
    // unknown one is kept as the file wrote it.
    if (zoneIndex > 0)
        if (const char *windowsName = zoneIndexZoneName(zoneIndex))
            zoneName = windowsName;
    (void)GmtDisplayToZoneName(zoneName);
    (void)record::setText(fields.TimeZoneName, zoneName);
    const FILETIME daylightStart = zone.DaylightStart;
    if (com_DateIsNull(&daylightStart))
        zone.StandardOffset = 0;
    // The bias has the opposite sign of an iCalendar offset, as it is what is added to local time
    // to get UTC. With standard +0100 and daylight +0200 the offsets are 60 and 120, so TzBias is
    // -60 and TzDaylightBias is 60 - 120 = -60, which puts summer at -120 in all.
    fields.TzBias = -zone.StandardOffset;
    fields.TzStandardBias = 0;
    fields.TzDaylightBias = zone.StandardOffset - zone.DaylightOffset;
    fields.TzStandardDate = zone.StandardStart;
    fields.TzDaylightDate = zone.DaylightStart;
    // False makes takeZoneBlock report the end of the file, which ends readLines with 1.
    return !ended;
}

// The description's value, and the raw lines after it that begin with a
// blank.
void readDescription(ToolkitState &state, FileView &view, std::string_view value) {
    // Starts with the value that ReadIcsLine has already joined, then reads raw lines through the
    // view as long as they begin with a space. Reading through the view is why takeDescription
    // needs no entry in readsFile.
    std::string text = unescaped(value, static_cast<int>(kDescriptionTextSize));
    // Drops a style rule at the head of the text: everything up to the first "}" after "body {
    // font" goes, including what stood before it. Without a closing brace the text is left alone.
    if (const std::size_t font = findNoCase(text, "body { font"); font != std::string::npos) {
        if (const std::size_t brace = text.find('}', font); brace != std::string::npos)
            text.erase(0, brace + 1);
    }
    std::string raw;
    for (;;) {
        // Remembered before each line, so that a line that does not continue the description can
        // be put back. Without the seek below, the property after the description would be lost.
        const long position = view.tell();
        raw.clear();
        int c = EOF;
        // The line feed is taken but not kept, and a carriage return stays at the end for now. So
        // an empty line arrives as an empty text or as a single CR, and both end the loop below.
        while (raw.size() < kRawLineLimit && (c = view.get()) != EOF && c != '\n')
            raw.push_back(static_cast<char>(c));
        // A last line without a line end still has text in `raw` and is handled like the others;
        // the next round then finds nothing and stops.
        if (c == EOF && raw.empty())
            break;
        if (raw.empty() || raw[0] != ' ') {
            if (position >= 0)
                (void)view.seek(position);
            break;
        }
        // `raw` begins with a space here, so at least that one character is left and substr(1)
        // stays in range.
        while (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const bool softBreak = !text.empty() && text.back() == '=';
        text += softBreak ? raw : raw.substr(1);
    }
    // Done after the joining, so that a backslash at the end of one line meets the character that
    // the next line brings.
    text = deSlashed(text);
    state.DescriptionText = std::string(utf8Head(text, kDescriptionTextSize - 1));
}

// The owner test of the organizer lines.
void testOwner(ToolkitState &state, MessageRecord &record, bool withAddress) {
    // Compares with what the record holds, so the organizer's name and address must be stored
    // before the call. A match on either one is enough, in any case. IsOrganizer is set here and
    // not cleared, and finishEntry relies on it when it looks for the organizer.
    const std::string &owner = state.settings.LoggedOnUserAddress;
    if (owner.empty())
        return;
    const std::string name(record::text(record.Fields.OrganizerName));
    const std::string address(record::text(record.Fields.OrganizerAddress));
    if (!equalsNoCase(owner, name) && !equalsNoCase(owner, address))
        return;
    record.Fields.IsOrganizer = 1;
    if (state.settings.ToolkitDebug) {
        if (withAddress)
            com_Log("debug: meeting owner found for %s <%s>", name.c_str(), address.c_str());
        else
            com_Log("debug: meeting owner found for %s", name.c_str());
    }
}

// Reads the form without parameters. The 10 skipped characters are "ORGANIZER:" and the 7 after
// them "mailto:". With an "@" the whole value becomes the address and the part before the "@" the
// name; without one the value is just a name and the address is not touched.
void readOrganizerValue(ToolkitState &state, MessageRecord &record, std::string_view line) {
    std::string name(line.substr(10));
    if (containsNoCase(name, "mailto:"))
        name.erase(0, std::min<std::size_t>(7, name.size()));
    if (const std::size_t at = name.find('@'); at != std::string::npos) {
        (void)record::setText(record.Fields.OrganizerAddress, withoutQuotes(name));
        name.erase(at);
    }
    (void)record::setText(record.Fields.OrganizerName, name);
    testOwner(state, record, false);
}

// Reads the form with parameters, where the name and the address come from different places in the
// line. The owner test comes last, as it reads both from the record.
void readOrganizerParameters(ToolkitState &state, MessageRecord &record, std::string_view line) {
    std::string name;
    // Gives the text after `key` up to the first of the `stops` characters, or to the end of the
    // line when none follows. An absent key gives an empty text.
    auto textAfter = [&](std::string_view key, std::string_view stops, bool anyCase) {
        const std::size_t at = anyCase ? findNoCase(line, key) : line.find(key);
        if (at == std::string_view::npos)
            return std::string();
        std::string_view rest = utf8Head(line.substr(at + key.size()), kValueLimit);
        return std::string(rest.substr(0, rest.find_first_of(stops)));
    };
    if (line.find("X-NSCP-ORGANIZER-UID=") != std::string_view::npos)
        name = textAfter("X-NSCP-ORGANIZER-UID=", ";", false);
    // Tested second so that CN wins when both names are given.
    if (line.find("CN=") != std::string_view::npos)
        name = textAfter("CN=", ";", false);
    // The name was cut at ";" alone, so the last parameter runs on into the value: "CN=Ann
    // Smith:mailto:..." arrives with all that follows. The cut is made at the first colon that
    // does not follow an "o", as the one in "mailto:" does, and leaves "Ann Smith". When nothing
    // stands before that colon, the text after it becomes the name.
    for (std::size_t colon = name.find(':'); colon != std::string::npos; colon = name.find(':', colon + 1)) {
        if (colon > 0 && name[colon - 1] == 'o')
            continue;
        const std::string after = name.substr(colon + 1);
        name.erase(colon);
        if (name.empty())
            name = after;
        break;
    }
    name = withoutQuotes(name);
    std::string address;
    if (findNoCase(line, "mailto:") != std::string_view::npos) {
        const std::size_t at = findNoCase(line, "mailto:");
        address = std::string(line.substr(at + 7));
    } else {
        address = textAfter("X-Z1UZ-EMAIL=", ":", true);
    }
    // A "mailto:" address runs to the end of the line, so a closing quote and what follows it are
    // cut off here.
    address = address.substr(0, address.find('"'));
    (void)record::setText(record.Fields.OrganizerName, name);
    // An address stored earlier is kept when this line has none.
    if (!address.empty())
        (void)record::setText(record.Fields.OrganizerAddress, utf8Head(withoutQuotes(address), 255));
    testOwner(state, record, true);
}

// Prefers the name and address that ParseIcsAttendee finds. When it reports an attendee but no
// name, the property's value serves as the name and the status is worked out from the line here.
void readAttendee(ToolkitState &state, MessageRecord &record, EntryState &entry, const std::string &line) {
    IcsAttendee attendee;
    const int found = ParseIcsAttendee(state.settings, line, attendee);
    // Kept even when the line yields no attendee: finishEntry uses the room as the location of an
    // entry that has none.
    if (!attendee.roomName.empty())
        entry.roomName = attendee.roomName;
    if (found == 0)
        return;
    if (!attendee.name.empty()) {
        addCalendarRecipient(state, record, attendee.name, attendee.address, 0, attendee.status,
                             attendee.recipientType);
        return;
    }
    // Neither a name nor an address: the value itself.
    std::string_view value;
    if (!valueOf(line, value))
        return;
    std::string name(utf8Head(value, kValueLimit));
    if (const std::size_t uuid = name.find(" <!uuid"); uuid != std::string::npos)
        name.erase(uuid);
    int organizer = 0;
    if (line.find("OWNER") != std::string::npos) {
        (void)record::setText(record.Fields.OrganizerName, name);
        organizer = 1;
    }
    // 1 is accepted, 2 declined, 3 tentative and 0 no answer. The PARTSTAT parameter is tested
    // before the bare words, because those match anywhere in the line and would otherwise overrule
    // it.
    int status = 0;
    if (containsNoCase(line, "PARTSTAT=TENTATIVE"))
        status = 3;
    else if (containsNoCase(line, "PARTSTAT=DECLINED"))
        status = 2;
    else if (containsNoCase(line, "PARTSTAT=ACCEPTED"))
        status = 1;
    else if (containsNoCase(line, "DECLINED"))
        status = 2;
    else if (containsNoCase(line, "CONFIRMED"))
        status = 1;
    // Removes a prefix such as "mailto:" from the value.
    if (const std::size_t colon = name.find(':'); colon != std::string::npos)
        name.erase(0, colon + 1);
    name = withoutQuotes(name);
    if (!name.empty())
        addCalendarRecipient(state, record, name, "", organizer, status, attendee.recipientType);
}

// Handles both kinds of trigger: a lead time, such as "-PT15M", and a point in time. The 7 skipped
// characters are "TRIGGER", so the text passed on begins with the parameters or the colon.
void readTrigger(ToolkitState &state, MessageRecord &record, std::string_view line) {
    ItemFields &fields = record.Fields;
    std::string_view value;
    const std::string_view text = line.substr(7);
    // The "P" tells the two kinds apart: a duration has one, while a date-time such as
    // "20240105T090000Z" has none.
    if (valueOf(line, value) && value.find('P') != std::string_view::npos) {
        int minutes = 0;
        (void)ParseAlarmTrigger(text, minutes);
        fields.ReminderPeriod = minutes;
        // A reminder given as a lead time is a reminder too: without the
        // flag, writers would drop it.
        fields.ReminderSet = 1;
        return;
    }
    FILETIME time = fields.ReminderTime;
    readDateTime(state, text, time);
    // Measured from the start held at this moment, so DTSTART has to come before the alarm. The
    // distance has no sign: a reminder 30 minutes after the start gives 30, as one 30 minutes
    // before does.
    const long long distance = std::llabs(localMinutes(time) - localMinutes(fields.StartDate));
    // 14 days are 20,160 minutes and still pass. From 20,161 on the period keeps its earlier
    // value, while the time and the flag below are set all the same.
    if (distance < kReminderPeriodLimit)
        fields.ReminderPeriod = static_cast<std::int32_t>(distance);
    fields.ReminderTime = time;
    fields.ReminderSet = 1;
}

// A start with a TZID of the zone list names the series' zone: the entry
// recurs on that zone's clock (SeriesClockOf), whether or not a VTIMEZONE
// came with it. A series of an iCalendar rule (FREQ=) whose start is in UTC
// ("Z") recurs in UTC, whatever VTIMEZONE the file holds; a vCalendar
// rule's UTC start stays on the local clock, where vCalendar writers meant
// their series.
void takeSeriesZone(MessageRecord &record, const EntryState &entry) {
    // A date without a time belongs to no zone, so the name from the VTIMEZONE stays.
    if (entry.startForm.date)
        return;
    std::string zoneText = entry.startForm.zoneText;
    if (zoneText.empty() && entry.startForm.utc && findNoCase(entry.ruleText, "FREQ=") != std::string::npos)
        zoneText = "UTC";
    if (zoneText.empty())
        return;
    int zoneIndex = kNoZoneIndex;
    (void)TimeZoneNameToOffset(zoneTextOf(zoneText), &zoneIndex);
    // A zone that is not in the list leaves the record's zone name as it was.
    if (zoneIndex <= 0)
        return;
    const char *windowsName = zoneIndexZoneName(zoneIndex);
    if (!windowsName)
        return;
    // Replaces the name alone. The bias fields keep what readZoneBlock put there.
    std::string zoneName = windowsName;
    (void)GmtDisplayToZoneName(zoneName);
    (void)record::setText(record.Fields.TimeZoneName, zoneName);
}

// The steps after the last line of the entry.
void finishEntry(ToolkitState &state, MessageRecord &record, const std::string &workDir, EntryState &entry,
                 CalendarEntryOutputs &outputs) {
    // Runs after the last line because these steps need properties that may come in any order: the
    // rule and the excluded dates need the start, the end needs the duration, and the organizer is
    // matched against all recipients.
    ItemFields &fields = record.Fields;
    outputs.uid = entry.uidText;
    // An entry without a creation date counts as created at its start.
    if (!entry.createdRead)
        outputs.created = fields.StartDate;
    takeSeriesZone(record, entry);
    if (!entry.recurrenceIdText.empty()) {
        // The instance a changed entry replaces, read as its start is: a
        // floating RECURRENCE-ID is in the zone of the entry's DTSTART.
        const PropertyValues property = propertyValuesOf(entry.recurrenceIdText);
        // Replaces the time that takeRecurrenceId read, since DTSTART, and with it the zone to
        // read against, may have come after that line. If this reading gives nothing, the earlier
        // one stays.
        if (!property.values.empty())
            if (const auto time = readSeriesValue(property.parameters, property.values.front(), entry.startForm,
                                                  state.EntryZone, state.settings))
                outputs.recurrenceId = *time;
    }
    if (!entry.ruleText.empty()) {
        (void)record::setText(fields.RecurrenceRule, utf8Head(entry.ruleText, kRecurrenceRuleLimit));
        ParseRecurrenceRule(entry.ruleText, record, state.EntryZone, state.settings);
        // An entry with a rule is the head of its series, so its own UID replaces a series UID
        // taken from another property.
        outputs.seriesUid = entry.uidText;
    }

    // The organizer among the recipients.
    const std::string organizerName(record::text(fields.OrganizerName));
    const std::string organizerAddress(record::text(fields.OrganizerAddress));
    bool organizerFound = false;
    // The count comes from the record, so it is held to the number of slots before it is used as
    // an index.
    const int recipients = std::clamp<int>(record::get(fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < recipients && !organizerFound; ++i) {
        RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        const std::string_view name = record::text(recipient->Name), address = record::text(recipient->Address);
        // An empty name or address is not compared; otherwise a recipient without an address would
        // match an organizer without one. The search stops at the first match, so one recipient at
        // most becomes the organizer here.
        if ((!organizerName.empty() && equalsNoCase(name, organizerName)) ||
            (!organizerAddress.empty() && equalsNoCase(address, organizerAddress))) {
            recipient->Type = RecipOrganizer;
            organizerFound = true;
        }
    }
    if (!organizerFound && !state.settings.LoggedOnUserAddress.empty()) {
        // The organizer is added as a recipient under the part of the name before an "@". The
        // other branch is for an entry owned by the logged-on user that has no organizer name:
        // there the user's own address serves as the name. The two 1s passed on are the organizer
        // flag and the status accepted.
        if (fields.IsOrganizer == 0 || !organizerName.empty()) {
            if (!organizerName.empty() || !organizerAddress.empty())
                addCalendarRecipient(state, record, organizerName.substr(0, organizerName.find('@')), organizerAddress,
                                     1, 1, RecipTo);
        } else {
            addCalendarRecipient(state, record, state.settings.LoggedOnUserAddress, organizerAddress, 1, 1, RecipTo);
        }
    }

    if (record::text(fields.Title).empty())
        (void)record::setText(fields.Title, utf8Head(entry.alarmTitle, kTitleLimit));
    // Covers a UID that came after the RECURRENCE-ID: takeRecurrenceId copied the UID while it was
    // still empty.
    if (entry.recurrenceInstance && outputs.seriesUid.empty())
        outputs.seriesUid = entry.uidText;
    const FILETIME end = fields.EndDate;
    // An end from DUE or an all-day start is not zero and stays. Otherwise the end is the start
    // plus the duration: with durationMinutes at 90, a start at 09:00 gives an end at 10:30.
    if (!entry.dtendRead && end.dwHighDateTime == 0 && end.dwLowDateTime == 0) {
        FILETIME moved = fields.StartDate;
        com_OffsetFileTimeVal(&moved, entry.durationMinutes);
        fields.EndDate = moved;
    }
    if (record::text(fields.OrganizerName).empty())
        (void)record::setText(fields.OrganizerName, record::text(fields.OrganizerAddress));
    if (record::text(fields.Location).empty())
        (void)record::setText(fields.Location, utf8Head(entry.roomName, kLocationLimit));

    std::string uid = entry.uidText;
    // Without a UID the entry is named by its digest, which the call stores in ItemDigest. Each
    // byte becomes two hexadecimal digits, high half first: 0x3F gives "3f".
    if (uid.empty()) {
        (void)com_MsgIsDuplicate(&record, workDir.c_str(), DuplicateDigestOnly, "");
        static const char kHex[] = "0123456789abcdef";
        for (unsigned char byte : fields.ItemDigest) {
            uid.push_back(kHex[byte >> 4]);
            uid.push_back(kHex[byte & 15]);
        }
    }
    // The suffix goes into the record's UID alone. outputs.uid was taken at the top of this
    // function and stays as the file gave it, or empty.
    const std::string suffix =
        "-timestamp-" + std::to_string(platform::unixSecondsFromTicks(platform::clock().nowTicks()));
    // The suffix keeps entries apart: a long UID is cut to leave room for it.
    uid = std::string(utf8Head(uid, sizeof(fields.UID) - 1 - suffix.size())) + suffix;
    (void)record::setText(fields.UID, uid);

    const FILETIME start = fields.StartDate, until = fields.UntilDate;
    // Such a series would have no occurrence at all. It is made to end 20 * 365 * 1440 =
    // 10,512,000 minutes after its start instead.
    if (fields.RecurType != 0 && fields.EndType == 1 && platform::toTicks(start) > platform::toTicks(until)) {
        FILETIME moved = start;
        com_OffsetFileTimeVal(&moved, kLongSeriesMinutes);
        fields.UntilDate = moved;
    }

    // The dates the entry takes from and adds to its series, in the form of
    // its start, for the host.
    if (state.ExdateList.size() < kExdateListLimit)
        state.ExdateList += exdateListOf(entry.exdateTexts, entry.startForm, state.EntryZone, state.settings,
                                         kExdateListLimit - state.ExdateList.size());
    if (!entry.rdateTexts.empty() && state.PeriodList.size() < kPeriodListLimit) {
        // Every added occurrence gets the entry's own length as its default. The ticks are
        // unsigned, so an end before the start must give 0 here and not a wrapped difference.
        const std::uint64_t from = platform::toTicks(fields.StartDate), to = platform::toTicks(fields.EndDate);
        for (const auto &occurrence :
             rdateOccurrencesOf(entry.rdateTexts, entry.startForm, to > from ? to - from : 0, state.EntryZone,
                                state.settings, kPeriodListLimit - state.PeriodList.size()))
            state.PeriodList.push_back(occurrence);
    }
}

// Reads one entry's lines: each line goes to every property rule whose name
// begins it, in the table's order (a line can be taken by more than one:
// "X-MIRA-STATUS:" is an X-MIRA line too).
class EntryReader {
public:
    // The reader keeps references to all of its arguments, which must outlive it. The file is the
    // one the view stands on, so both name the same stream at possibly different places.
    EntryReader(ToolkitState &state, FileView &view, MessageRecord &record, const std::string &workDir,
                CalendarEntryOutputs &outputs)
        : state_(state), settings_(state.settings), file_(view.file()), view_(view), record_(record),
          fields_(record.Fields), workDir_(workDir), outputs_(outputs) {}

    // Reads lines up to the entry's end (0) or the file's (1).
    int readLines();
    EntryState &entry() { return entry_; }

private:
    // What follows a rule that took the line.
    enum class Then {
        NextRule,  // the line goes on to the rules after it
        NextLine,  // the line is done with
        EntryEnds, // the entry ended with it
        FileEnds,  // the file ended while the rule read on
    };
    // A property: its name as it begins a line (in any case; a second
    // spelling where two are read) and what takes the line.
    struct PropertyRule {
        // Both names are matched as prefixes. An empty second spelling means there is none.
        std::string_view name;
        std::string_view otherSpelling;
        Then (EntryReader::*take)();
    };
    static const PropertyRule kPropertyRules[];
    // The rules that a line can begin with, by its first letter (in lower
    // case): indexes into kPropertyRules, in the table's order.
    struct RuleIndex;
    static const RuleIndex &ruleIndex();
    // Whether a rule reads the file itself (past the line), rather than
    // through the reader's view of it: a rule whose body reads file_ must
    // be named there, so that the file stands at the view's place first.
    static bool readsFile(Then (EntryReader::*take)());

    bool skipsOtherBlock();
    Then takeProperties();
    Then takeRule(const PropertyRule &rule);
    // The line after the name that matched.
    std::string_view rest() const { return std::string_view(line_).substr(matched_); }

    Then takeQuotedPrintable();
    Then takeMcalUid();
    Then takeUid();
    Then takeProdId();
    Then takeMiraMark();
    Then takeMiraStatus();
    Then takeRecurrenceId();
    Then takeForeignUid();
    Then takeLocation();
    Then takeNhsAccess();
    Then takeClass();
    Then takeLotusCharset();
    Then takeOracleClass();
    Then beginEvent();
    Then takeExdate();
    Then takePriority();
    Then takePeriods();
    Then takeStatus();
    Then takeTransparency();
    Then takeIntendedStatus();
    Then takeBusyStatus();
    Then takePercentComplete();
    Then takeMalarm();
    Then takeSummary();
    Then takeRule();
    Then takeOrganizerValue();
    Then takeOrganizerParameters();
    Then takeAttachment();
    Then takeAttendee();
    Then beginAlarm();
    Then endAlarm();
    Then takeTrigger();
    Then takeDuration();
    Then beginTodo();
    Then takeZoneBlock();
    Then takeStart();
    Then takeEnd();
    Then takeDue();
    Then takeCreated();
    Then takeCompleted();
    Then takeDescription();
    Then endEntry();

    ToolkitState &state_;
    const ToolkitSettings &settings_;
    std::FILE *file_;
    FileView &view_; // the entry's lines are read through it
    MessageRecord &record_;
    ItemFields &fields_;
    const std::string &workDir_;
    CalendarEntryOutputs &outputs_;
    EntryState entry_;

    std::string line_;        // the line being read
    std::string_view value_;  // the text after its first ":"
    bool hasValue_ = false;   // whether it has a ":"
    std::size_t matched_ = 0; // the length of the name that matched
};

// A name ending in ":" takes the plain form and one ending in ";" the form with parameters. Names
// with neither, such as DTSTART or DUE, take both, and rest() then begins with that ":" or ";", as
// the date readers expect. Where one line matches several rules, the order here decides which of
// them writes last.
const EntryReader::PropertyRule EntryReader::kPropertyRules[] = {
    {"Content-Transfer-Encoding: quoted-printable", "Content-Transfer-Encoding:quoted-printable",
     &EntryReader::takeQuotedPrintable},
    {"UID:mcal:", "", &EntryReader::takeMcalUid},
    {"UID:", "", &EntryReader::takeUid},
    {"PRODID:", "", &EntryReader::takeProdId},
    {"X-MIRA", "", &EntryReader::takeMiraMark},
    {"X-MIRA-STATUS:", "", &EntryReader::takeMiraStatus},
    {"RECURRENCE-ID:", "RECURRENCE-ID;", &EntryReader::takeRecurrenceId},
    {"X-MIRA-FOREIGNUID;", "", &EntryReader::takeForeignUid},
    {"Location;", "Location:", &EntryReader::takeLocation},
    {"X-MIRA-ACCESSREAD:", "", &EntryReader::takeNhsAccess},
    {"Class;", "Class:", &EntryReader::takeClass},
    {"X-LOTUS-CHARSET:UTF-8", "", &EntryReader::takeLotusCharset},
    {"X-ORACLE-CLASS:", "", &EntryReader::takeOracleClass},
    {"BEGIN:VEVENT", "", &EntryReader::beginEvent},
    {"EXDATE:", "EXDATE;", &EntryReader::takeExdate},
    {"Priority;", "Priority:", &EntryReader::takePriority},
    {"RDATE:", "RDATE;", &EntryReader::takePeriods},
    {"Status;", "Status:", &EntryReader::takeStatus},
    {"Transp:", "", &EntryReader::takeTransparency},
    {"X-MICROSOFT-CDO-INTENDEDSTATUS:", "", &EntryReader::takeIntendedStatus},
    {"X-MICROSOFT-CDO-BUSYSTATUS:", "", &EntryReader::takeBusyStatus},
    {"Percent-complete;", "Percent-complete:", &EntryReader::takePercentComplete},
    {"MALARM;", "MALARM:", &EntryReader::takeMalarm},
    {"Summary;", "Summary:", &EntryReader::takeSummary},
    {"RRULE:", "", &EntryReader::takeRule},
    {"ORGANIZER:", "", &EntryReader::takeOrganizerValue},
    {"ORGANIZER;", "", &EntryReader::takeOrganizerParameters},
    {"ATTACH", "", &EntryReader::takeAttachment},
    {"Attendee:", "Attendee;", &EntryReader::takeAttendee},
    {"X-MIRA-EXTERNALATTENDEE;", "", &EntryReader::takeAttendee},
    {"BEGIN:VALARM", "BEGIN: VALARM", &EntryReader::beginAlarm},
    {"END:VALARM", "END: VALARM", &EntryReader::endAlarm},
    {"TRIGGER", "", &EntryReader::takeTrigger},
    {"DURATION", "", &EntryReader::takeDuration},
    {"BEGIN:VTODO", "BEGIN: VTODO", &EntryReader::beginTodo},
    {"BEGIN:VTIMEZONE", "", &EntryReader::takeZoneBlock},
    {"DTSTART", "", &EntryReader::takeStart},
    {"DTEND", "", &EntryReader::takeEnd},
    {"DUE", "", &EntryReader::takeDue},
    {"DCREATED", "CREATED", &EntryReader::takeCreated},
    {"COMPLETED", "", &EntryReader::takeCompleted},
    {"Description;", "Description:", &EntryReader::takeDescription},
    {"end:vevent", "end:vtodo", &EntryReader::endEntry},
};

int EntryReader::readLines() {
    for (;;) {
        if (ReadIcsLine(state_, view_, entry_.quotedPrintable) == 1)
            return 1;
        line_ = state_.ScratchText;
        // value_ points into line_ and is not renewed when the line has no colon. A rule whose
        // name can match without one must therefore test hasValue_ before it reads value_.
        hasValue_ = valueOf(line_, value_);
        if (skipsOtherBlock())
            continue;
        // Takes effect from the next line on, as this one has already been converted. The switch
        // is in the state's settings and is not turned back at the end of the entry.
        if (containsNoCase(line_, "charset=\"utf-8\""))
            state_.settings.SourceIsUtf8 = true;
        switch (takeProperties()) {
        case Then::EntryEnds: return 0;
        case Then::FileEnds: return 1;
        case Then::NextRule:
        case Then::NextLine: break;
        }
    }
}

// Free/busy and journal blocks are no part of an entry: their attendees and
// titles would otherwise land in the next event. True for a line of one.
bool EntryReader::skipsOtherBlock() {
    // Lines are dropped up to the matching END line, which is dropped too. Testing this before the
    // rules keeps an attendee or summary of the block from reaching them.
    if (!entry_.otherBlock.empty()) {
        if (startsNoCase(line_, "END:" + entry_.otherBlock))
            entry_.otherBlock.clear();
        return true;
    }
    constexpr std::string_view kBegin = "BEGIN:";
    if (startsNoCase(line_, "BEGIN:VFREEBUSY") || startsNoCase(line_, "BEGIN:VJOURNAL")) {
        // Trailing blanks are left out of the name, or the END line would not match it:
        // "BEGIN:VJOURNAL " gives "VJOURNAL". With no blank the difference is very large and
        // substr takes the rest of the line.
        const std::size_t nameEnd = line_.find_first_of(" \t", kBegin.size());
        entry_.otherBlock = upperAscii(std::string_view(line_).substr(kBegin.size(), nameEnd - kBegin.size()));
        return true;
    }
    return false;
}

struct EntryReader::RuleIndex {
    std::vector<unsigned char> byFirstLetter[256];
};

const EntryReader::RuleIndex &EntryReader::ruleIndex() {
    // The index stores rule numbers in one byte each; a larger table needs a wider type here and
    // in ruleIndex.
    static_assert(std::size(kPropertyRules) <= 256, "rule indexes are bytes");
    // Built on the first call and shared by all readers afterwards.
    static const RuleIndex index = [] {
        RuleIndex built;
        unsigned char rule = 0;
        for (const PropertyRule &entry : kPropertyRules) {
            for (std::string_view name : {entry.name, entry.otherSpelling}) {
                if (name.empty())
                    continue;
                auto &rules = built.byFirstLetter[static_cast<unsigned char>(lowerAscii(name[0]))];
                // A rule whose two spellings begin with the same letter is listed once, or its
                // handler would run twice on a line. Rules are added in rising order, so comparing
                // with the last one is enough. "DCREATED" and "CREATED" put the same rule under
                // both "d" and "c".
                if (rules.empty() || rules.back() != rule)
                    rules.push_back(rule);
            }
            ++rule;
        }
        return built;
    }();
    return index;
}

bool EntryReader::readsFile(Then (EntryReader::*take)()) {
    return take == &EntryReader::takeAttachment || take == &EntryReader::takeZoneBlock;
}

// The line goes to the rules its first letter can begin, in the table's
// order, not through a compare with every rule.
EntryReader::Then EntryReader::takeProperties() {
    // An empty line has no first letter to look up.
    if (line_.empty())
        return Then::NextRule;
    for (const unsigned char index : ruleIndex().byFirstLetter[static_cast<unsigned char>(lowerAscii(line_[0]))]) {
        // A handler that returns NextRule lets later rules see the same line; any other answer
        // ends the search and goes up to readLines.
        if (const Then then = takeRule(kPropertyRules[index]); then != Then::NextRule)
            return then;
    }
    return Then::NextRule;
}

// matched_ is set before the handler runs because rest() depends on it, and its value differs
// between the two spellings.
EntryReader::Then EntryReader::takeRule(const PropertyRule &rule) {
    if (startsNoCase(line_, rule.name))
        matched_ = rule.name.size();
    else if (!rule.otherSpelling.empty() && startsNoCase(line_, rule.otherSpelling))
        matched_ = rule.otherSpelling.size();
    else
        return Then::NextRule;
    if (!readsFile(rule.take))
        return (this->*rule.take)();
    // The rule reads on in the file: the file first goes to where the view
    // stands, and the view then goes on from where the rule left it.
    view_.sync();
    const Then then = (this->*rule.take)();
    view_.reattach();
    return then;
}

EntryReader::Then EntryReader::takeQuotedPrintable() {
    entry_.quotedPrintable = 1;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeMcalUid() {
    entry_.uidText = std::string(utf8Head(rest(), kValueLimit));
    entry_.uidText = entry_.uidText.substr(0, entry_.uidText.find('@'));
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeUid() {
    // An alarm can carry a UID of its own, which must not rename the entry. The part from "@" on
    // is dropped, both here and in the record's MessageId.
    if (!entry_.inAlarm) {
        entry_.uidText = std::string(utf8Head(value_, kValueLimit));
        entry_.uidText = entry_.uidText.substr(0, entry_.uidText.find('@'));
        (void)record::setText(fields_.MessageId, entry_.uidText);
    }
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeProdId() {
    outputs_.prodId = std::string(utf8Head(value_, kValueLimit));
    // Noted apart from the text, so that parse_vcs_entry leaves its caller's buffer alone when
    // this entry's lines held no PRODID.
    outputs_.prodIdRead = true;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeMiraMark() {
    entry_.xMira = true;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeMiraStatus() {
    if (rest().find("NOTBUSY") != std::string_view::npos)
        fields_.BusyStatus = 0;
    return Then::NextRule;
}

// A changed instance of a series: the time it replaces.
EntryReader::Then EntryReader::takeRecurrenceId() {
    entry_.recurrenceInstance = true;
    outputs_.seriesUid = entry_.uidText;
    // The parser gets a colon and then all that follows the first separator:
    // "RECURRENCE-ID;VALUE=DATE:20240105" becomes ":VALUE=DATE:20240105". This reading uses what
    // is known of the zone so far; finishEntry reads the text kept below once more.
    std::size_t from = line_.find(';');
    if (from == std::string::npos)
        from = line_.find(':');
    FILETIME time = outputs_.recurrenceId;
    readDateTime(state_, ":" + line_.substr(from + 1), time);
    outputs_.recurrenceId = time;
    outputs_.recurrenceIdRead = true;
    entry_.recurrenceIdText = line_.substr(std::string_view("RECURRENCE-ID").size());
    return Then::NextRule;
}

// Mira's series UID (up to its first "-"), with the instance's time at the
// end of a UTC value.
EntryReader::Then EntryReader::takeForeignUid() {
    if (!hasValue_)
        return Then::NextRule;
    std::string series(utf8Head(value_, kValueLimit));
    outputs_.seriesUid = series.substr(0, series.find('-'));
    // The series UID ends at the first "-" and the time begins after the last one: a value
    // "S1-20240105T090000Z" gives the series "S1" and the time 20240105T090000Z.
    if (!line_.empty() && line_.back() == 'Z') {
        FILETIME time = outputs_.recurrenceId;
        readDateTime(state_, ":" + line_.substr(line_.rfind('-') + 1), time);
        outputs_.recurrenceId = time;
        outputs_.recurrenceIdRead = true;
    }
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeLocation() {
    if (hasValue_)
        (void)record::setText(fields_.Location, utf8Head(deSlashed(utf8Head(value_, kLocationLimit)), kLocationLimit));
    return Then::NextRule;
}

// In NHS mode the access setting says what is private; the class does not.
EntryReader::Then EntryReader::takeNhsAccess() {
    if (settings_.NhsMode && startsNoCase(rest(), "INCLUDE"))
        fields_.Private = 1;
    return Then::NextRule;
}

// Can make the entry private but does not make it public again. CONFIDENTIAL counts with its
// setting alone, and PRIVATE is ignored once an X-ORACLE-CLASS line has been seen.
EntryReader::Then EntryReader::takeClass() {
    if (settings_.NhsMode || !hasValue_)
        return Then::NextRule;
    const std::string_view privacy = skipOneBlank(value_);
    if (startsNoCase(privacy, "CONFIDENTIAL") && settings_.ConfidentialIsPrivate)
        fields_.Private = 1;
    if (startsNoCase(privacy, "PRIVATE") && !entry_.oracleClass)
        fields_.Private = 1;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeLotusCharset() {
    outputs_.lotusUtf8 = 1;
    return Then::NextRule;
}

// Works on PRIVATE in either order: NORMAL clears what an earlier CLASS line set, and the mark
// keeps a later CLASS:PRIVATE from setting it.
EntryReader::Then EntryReader::takeOracleClass() {
    entry_.oracleClass = true;
    if (startsNoCase(skipOneBlank(value_), "NORMAL"))
        fields_.Private = 0;
    return Then::NextRule;
}

// Lines before the event can already have left a start or a rule: a second VTIMEZONE is not read
// as a block, so its DTSTART and RRULE pass through the ordinary rules. They are forgotten here so
// that the event starts clean.
EntryReader::Then EntryReader::beginEvent() {
    entry_.eventBegun = true;
    entry_.startForm = SeriesStartForm{};
    entry_.ruleText.clear();
    fields_.StartDate = noDate();
    fields_.EndDate = noDate();
    return Then::NextRule;
}

// Read when the entry is whole, against its start (series_dates.h).
EntryReader::Then EntryReader::takeExdate() {
    // The limit bounds the memory a long list of lines can take; further lines are ignored. A line
    // without a colon has its text put behind one, so that the stored form is the same.
    if (entry_.exdateTexts.size() < kPeriodListLimit)
        entry_.exdateTexts.push_back(hasValue_ ? line_.substr(std::string_view("EXDATE").size())
                                               : ":" + std::string(rest()));
    return Then::NextRule;
}

// Priority 1-4 is high importance, 0 and 5 normal, the rest low; no value
// is normal.
EntryReader::Then EntryReader::takePriority() {
    int importance = 1;
    if (hasValue_ && !skipBlanks(value_).empty()) {
        // The head is copied into a string because atoi needs a terminator. A text that is no
        // number reads as 0 and so gives normal importance.
        const int priority = std::atoi(std::string(utf8Head(value_, 16)).c_str());
        importance = priority >= 1 && priority <= 4 ? 2 : (priority == 0 || priority == 5 ? 1 : 0);
    }
    fields_.Importance = importance;
    return Then::NextRule;
}

// Single dates, date-times and periods alike; read when the entry is whole.
EntryReader::Then EntryReader::takePeriods() {
    if (hasValue_ && entry_.rdateTexts.size() < kPeriodListLimit)
        entry_.rdateTexts.push_back(line_.substr(std::string_view("RDATE").size()));
    return Then::NextRule;
}

// The task states are looked at after a BEGIN:VTODO, which sets entryKind. The tests are not
// exclusive, so a line with both NEEDS-ACTION and a waiting mark ends as 4. CANCELLED applies to
// events too and replaces the kind with 99.
EntryReader::Then EntryReader::takeStatus() {
    if (outputs_.entryKind != 0) {
        if (line_.find(":IN-PROCESS") != std::string::npos)
            fields_.TaskStatus = 2;
        if (line_.find(":COMPLETED") != std::string::npos)
            fields_.TaskStatus = 3;
        if (line_.find(":NEEDS-ACTION") != std::string::npos)
            fields_.TaskStatus = 1;
        if (line_.find("X-ZIMBRA-STATUS-WAITING") != std::string::npos)
            fields_.TaskStatus = 4;
        if (line_.find("X-ZIMBRA-STATUS-DEFERRED") != std::string::npos)
            fields_.TaskStatus = 5;
    }
    if (line_.find(":CANCELLED") != std::string::npos)
        outputs_.entryKind = 99;
    return Then::NextRule;
}

// The weakest source of the busy status: it counts when nothing more exact came before it, and a
// Microsoft status that comes later writes over it. A value other than transparent changes
// nothing.
EntryReader::Then EntryReader::takeTransparency() {
    if (containsNoCase(line_, "transparent") && !entry_.xMira && !entry_.intendedStatusRead && !entry_.busyStatusRead)
        fields_.BusyStatus = 0;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeIntendedStatus() {
    entry_.intendedStatusRead = true;
    if (const int busy = busyStatusLetter(value_); busy >= 0)
        fields_.BusyStatus = static_cast<std::int16_t>(busy);
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeBusyStatus() {
    if (entry_.intendedStatusRead)
        return Then::NextRule;
    entry_.busyStatusRead = true;
    if (const int busy = busyStatusLetter(value_); busy >= 0)
        fields_.BusyStatus = static_cast<std::int16_t>(busy);
    return Then::NextRule;
}

EntryReader::Then EntryReader::takePercentComplete() {
    if (hasValue_)
        fields_.PercentComplete = std::atoi(std::string(utf8Head(value_, 16)).c_str());
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeMalarm() {
    if (!hasValue_)
        return Then::NextRule;
    FILETIME time = outputs_.malarmTime;
    // The parser gets the value with its colon; the parameters before it are left out.
    readDateTime(state_, line_.substr(line_.find(':')), time);
    outputs_.malarmTime = time;
    outputs_.malarmRead = 1;
    return Then::NextRule;
}

// The title; an alarm's summary is kept apart, for an entry without one.
EntryReader::Then EntryReader::takeSummary() {
    if (!hasValue_)
        return Then::NextRule;
    // Unescaping comes first, so that a line break written as an escape at either end is a real
    // one by the time the blanks are trimmed.
    const std::string title = trimmed(deSlashed(unescaped(value_, kSummaryUnescapeLimit)));
    if (settings_.LogSubjects)
        com_Log("Calendar/Task title: %s", title.c_str());
    if (entry_.inAlarm)
        entry_.alarmTitle = title;
    else
        (void)record::setText(fields_.Title, utf8Head(title, kTitleLimit));
    return Then::NextRule;
}

// With several rules in an entry the last one is kept. It is parsed in finishEntry, when the start
// and the zone are known.
EntryReader::Then EntryReader::takeRule() {
    entry_.ruleText = std::string(skipOneBlank(utf8Head(rest(), kValueLimit)));
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeOrganizerValue() {
    readOrganizerValue(state_, record_, line_);
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeOrganizerParameters() {
    readOrganizerParameters(state_, record_, line_);
    return Then::NextRule;
}

// An attachment reads on over its continuation lines.
EntryReader::Then EntryReader::takeAttachment() {
    (void)ReadIcsAttachment(state_, workDir_, record_, file_);
    // The line is used up: no later rule is to see it after the file has moved on past the
    // attachment.
    return Then::NextLine;
}

EntryReader::Then EntryReader::takeAttendee() {
    if (!entry_.inAlarm)
        readAttendee(state_, record_, entry_, line_);
    return Then::NextRule;
}

// An alarm met before any BEGIN:VEVENT is reported to the caller through alarmBeforeEvent.
EntryReader::Then EntryReader::beginAlarm() {
    entry_.inAlarm = true;
    if (!entry_.eventBegun)
        outputs_.alarmBeforeEvent = 1;
    return Then::NextRule;
}

EntryReader::Then EntryReader::endAlarm() {
    entry_.inAlarm = false;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeTrigger() {
    readTrigger(state_, record_, line_);
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeDuration() {
    (void)ParseAlarmTrigger(rest(), entry_.durationMinutes);
    return Then::NextRule;
}

// Ignored once an event has begun. Otherwise the entry becomes a task, and dates left by zone
// lines before it are dropped, as beginEvent does.
EntryReader::Then EntryReader::beginTodo() {
    if (!entry_.eventBegun) {
        outputs_.entryKind = 1;
        fields_.StartDate = noDate();
        fields_.EndDate = noDate();
    }
    return Then::NextRule;
}

// The entry's zone, from the first VTIMEZONE block.
EntryReader::Then EntryReader::takeZoneBlock() {
    // Once the zone has a name, later blocks are not read as blocks: their lines go through the
    // ordinary rules one by one.
    if (!record::text(state_.EntryZone.ZoneName).empty())
        return Then::NextRule;
    return readZoneBlock(state_, file_, record_, entry_) ? Then::NextLine : Then::FileEnds;
}

// A start date alone (a date without a time) makes an all-day entry.
EntryReader::Then EntryReader::takeStart() {
    // The form of the start is kept for finishEntry, which reads the excluded, added and replaced
    // dates against it.
    entry_.startForm = seriesStartFormOf(rest());
    FILETIME start = fields_.StartDate;
    // A result of 1 means a date without a time. The end is then set to the start for the moment;
    // a DTEND that follows replaces it, and one that came before is kept.
    if (readDateTime(state_, rest(), start) == 1) {
        fields_.AllDay = 1;
        if (!entry_.dtendRead)
            fields_.EndDate = start;
    }
    fields_.StartDate = start;
    return Then::NextRule;
}

// The end; a Mira entry of exactly one day is an all-day one.
EntryReader::Then EntryReader::takeEnd() {
    FILETIME end = fields_.EndDate;
    readDateTime(state_, rest(), end);
    fields_.EndDate = end;
    entry_.dtendRead = true;
    // One day is 1440 minutes. The start must already have been read, so DTEND is expected after
    // DTSTART.
    if (entry_.xMira && localMinutes(end) - localMinutes(fields_.StartDate) == 1440)
        fields_.ApptType = 2;
    return Then::NextRule;
}

// A task's due date goes into the end date. dtendRead stays false, but finishEntry leaves an end
// that is not zero alone.
EntryReader::Then EntryReader::takeDue() {
    FILETIME end = fields_.EndDate;
    readDateTime(state_, rest(), end);
    fields_.EndDate = end;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeCreated() {
    // Searches for the separator itself, as the rule has two spellings of different length and
    // neither includes it. createdRead then keeps finishEntry from putting the start in its place.
    const std::size_t parameters = line_.find_first_of(";:");
    if (parameters == std::string::npos)
        return Then::NextRule;
    FILETIME created = outputs_.created;
    readDateTime(state_, std::string_view(line_).substr(parameters), created);
    outputs_.created = created;
    entry_.createdRead = true;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeCompleted() {
    FILETIME completed = fields_.CompletedDate;
    readDateTime(state_, rest(), completed);
    fields_.CompletedDate = completed;
    // Set because the property is there, whatever the reading of its date returned.
    fields_.EntryType = 2;
    return Then::NextRule;
}

EntryReader::Then EntryReader::takeDescription() {
    // An alarm's description is skipped, or it would replace that of the entry.
    if (hasValue_ && !entry_.inAlarm)
        readDescription(state_, view_, value_);
    return Then::NextRule;
}

EntryReader::Then EntryReader::endEntry() { return Then::EntryEnds; }

} // namespace

// Makes a view for a single entry. A caller that reads several entries from one file can keep its
// own view and use the other overload.
int readCalendarEntry(ToolkitState &state, std::FILE *file, MessageRecord &record, const std::string &workDir,
                      CalendarEntryOutputs &outputs) {
    FileView view(file);
    return readCalendarEntry(state, view, record, workDir, outputs);
}

// Resets the outputs, the description and the zone, but not the record, nor the state's ExdateList
// and PeriodList, to which finishEntry adds. Returns 0 at the entry's END line and 1 at the end of
// the file.
int readCalendarEntry(ToolkitState &state, FileView &view, MessageRecord &record, const std::string &workDir,
                      CalendarEntryOutputs &outputs) {
    outputs = CalendarEntryOutputs{};
    state.DescriptionText.clear();
    state.EntryZone = ZoneRuleBlock{};
    if (!view.file())
        return 1;
    EntryReader reader(state, view, record, workDir, outputs);
    const int result = reader.readLines();
    // Also runs when the file ended early, so a record cut short still gets its UID, end date and
    // organizer.
    finishEntry(state, record, workDir, reader.entry(), outputs);
    return result;
}

// The form with plain pointers. Any output pointer may be null; uid, seriesUid and prodId must
// each have room for kEntryTextSize bytes. The two UIDs are emptied before anything else, so they
// are valid texts even when there is no record.
int parse_vcs_entry(std::FILE *file, MessageRecord *record, const char *workDir, char *uid, char *seriesUid,
                    int *alarmBeforeEvent, int *entryKind, int *lotusUtf8, int *malarmRead, FILETIME *malarmTime,
                    FILETIME *created, FILETIME *recurrenceId, char *prodId, int unused) {
    (void)unused;
    if (uid)
        uid[0] = '\0';
    if (seriesUid)
        seriesUid[0] = '\0';
    if (!record)
        return 1;
    CalendarEntryOutputs outputs;
    const int result = readCalendarEntry(toolkitState(), file, *record, workDir ? workDir : "", outputs);
    if (uid)
        (void)copyToBuffer(uid, kEntryTextSize, outputs.uid.empty() ? std::string() : outputs.uid);
    if (seriesUid)
        (void)copyToBuffer(seriesUid, kEntryTextSize, outputs.seriesUid);
    if (alarmBeforeEvent)
        *alarmBeforeEvent = outputs.alarmBeforeEvent;
    if (entryKind)
        *entryKind = outputs.entryKind;
    if (lotusUtf8)
        *lotusUtf8 = outputs.lotusUtf8;
    if (malarmRead)
        *malarmRead = outputs.malarmRead;
    if (malarmTime)
        *malarmTime = outputs.malarmTime;
    if (created)
        *created = outputs.created;
    // Unlike the outputs above, this one and prodId are written when the property was read and
    // otherwise keep the caller's value.
    if (recurrenceId && outputs.recurrenceIdRead)
        *recurrenceId = outputs.recurrenceId;
    if (prodId && outputs.prodIdRead)
        (void)copyToBuffer(prodId, kEntryTextSize, outputs.prodId);
    return result;
}

// Turns the dates gathered in ExdateList into deleted breakouts of the series. It has to run
// before ApplyIcsBreakouts, if that is to find them and bring back the ones that were moved and
// not dropped.
void AddExdateBreakouts(ToolkitState &state, MessageRecord &record) {
    std::string_view list = state.ExdateList;
    std::size_t from = 0;
    while (from < list.size()) {
        std::size_t stop = list.find_first_of(";,", from);
        if (stop == std::string_view::npos)
            stop = list.size();
        const std::string_view item = list.substr(from, stop - from);
        from = stop + 1;
        // Two separators in a row, or one at the start, give an empty item.
        if (item.empty())
            continue;
        std::string property = ":" + std::string(item);
        FILETIME date{};
        ParseSeriesDateTime(property, date, record.Fields.AllDay != 0, state.EntryZone, state.settings);
        // The date is tested first, so no breakout is allocated for an item that could not be
        // read.
        if (date.dwHighDateTime == 0 || com_AllocBreakout(&record) != 1)
            continue;
        // The next free slot is the present count. The count is raised after the breakout has been
        // filled, so a missing slot is not counted.
        const int slot = record.Fields.BreakoutCount;
        BreakoutRecord *breakout = record.Breakouts[slot];
        if (!breakout)
            continue;
        breakout->Deleted = 1;
        breakout->OriginalDate = date;
        record.Fields.BreakoutCount = slot + 1;
    }
}

// Reads the .ics parts of a nested message and moves their start, end and title into the breakouts
// of the series at the time they name. It adds no breakouts, so a time without one is ignored.
void ApplyIcsBreakouts(ToolkitState &state, MessageRecord &top, MessageRecord &nested, const std::string &workDir) {
    const bool allDay = top.Fields.AllDay != 0;
    // The breakout a RECURRENCE-ID names: the one at that time, or in an
    // all-day series the one on that date (sources write the date of an
    // all-day instance as a date or as a midnight of some zone).
    auto names = [&](const FILETIME &originalDate, const FILETIME &recurrenceId) {
        // A timed instance must match to the tick.
        if (!allDay)
            return platform::toTicks(originalDate) == platform::toTicks(recurrenceId);
        // No RECURRENCE-ID was read, so nothing is named.
        if (recurrenceId.dwHighDateTime == 0)
            return false;
        const std::uint64_t day = platform::kTicksPerDay;
        // Dividing local ticks by the ticks of a day gives the number of the day, so 00:00 and
        // 13:00 on one date compare equal.
        return platform::toTicks(LocalClockTime(originalDate, state.settings, state.EntryZone)) / day ==
               platform::toTicks(LocalClockTime(recurrenceId, state.settings, state.EntryZone)) / day;
    };
    const int parts = std::clamp<int>(record::get(nested.Fields.PartCount), 0, RecordPartSlots);
    for (int i = 0; i < parts; ++i) {
        const PartRecord *part = nested.Parts[i];
        if (!part || !containsNoCase(record::text(part->Name), ".ics"))
            continue;
        const std::string path = record::partFileName(workDir, nested.Fields.MessageNumber, i);
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (!file)
            continue;
        com_Log("debug: opened .ics file %s", path.c_str());
        FILETIME recurrenceId{}, start{}, end{};
        std::string title;
        // Reads the file to its end, and a later line of a kind replaces an earlier one. So the
        // DTSTART of the event takes the place of one from a VTIMEZONE before it.
        while (ReadIcsLine(state, file, 0) == 0) {
            const std::string line = state.ScratchText;
            std::string_view value;
            // With parameters too: an all-day instance is named by a
            // RECURRENCE-ID;VALUE=DATE, a timed one often with its TZID.
            if (startsEither(line, "RECURRENCE-ID:", "RECURRENCE-ID;")) {
                std::size_t from = line.find(';');
                if (from == std::string::npos)
                    from = line.find(':');
                std::string property = ":" + line.substr(from + 1);
                ParseSeriesDateTime(property, recurrenceId, allDay, state.EntryZone, state.settings);
            } else if (startsNoCase(line, "DTSTART")) {
                readDateTime(state, std::string_view(line).substr(7), start);
            } else if (startsNoCase(line, "DTEND")) {
                readDateTime(state, std::string_view(line).substr(5), end);
            } else if (startsEither(line, "Summary;", "Summary:") && valueOf(line, value)) {
                title = unescaped(value, 500);
            }
        }
        std::fclose(file);
        const int breakouts = std::clamp<int>(record::get(top.Fields.BreakoutCount), 0, RecordBreakoutSlots);
        for (int b = 0; b < breakouts; ++b) {
            BreakoutRecord *breakout = top.Breakouts[b];
            if (!breakout || !names(breakout->OriginalDate, recurrenceId))
                continue;
            // The instance was changed, not removed, so the mark set for an excluded date is taken
            // back and the new times go in.
            breakout->Deleted = 0;
            breakout->Start = start;
            breakout->End = end;
            // Without a title in the file the breakout keeps its subject.
            if (!title.empty())
                (void)record::setText(breakout->Subject, utf8Head(title, 250));
            if (state.settings.ToolkitDebug)
                com_LogFileTime("debug: found updated breakout for", &recurrenceId);
        }
    }
}

// Does nothing without both records; a null directory is read as an empty one.
void ApplyIcsBreakouts(MessageRecord *top, MessageRecord *nested, const char *workDir) {
    if (top && nested)
        ApplyIcsBreakouts(toolkitState(), *top, *nested, workDir ? workDir : "");
}

} // namespace qp::toolkit

// The calendar reader: one VEVENT or VTODO into a calendar or task record.
#include "toolkit/ical_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
#include "toolkit/text_scan.h"
#include "toolkit/timezone_names.h"

namespace qp::toolkit {
namespace {

constexpr std::size_t kValueLimit = 250;
constexpr std::size_t kTitleLimit = 350;
constexpr std::size_t kLocationLimit = 500;
constexpr std::size_t kRecurrenceRuleLimit = 127;
constexpr int kSummaryUnescapeLimit = 4090;
constexpr std::size_t kRawLineLimit = 249;
// Reminders further from the start than two weeks and a minute are not
// reminders of this entry.
constexpr long long kReminderPeriodLimit = 20161;
// An until date before the start: the series runs 20 years of 365 days.
constexpr int kLongSeriesMinutes = 10'512'000;

// The working state of one entry.
struct EntryState {
    bool inAlarm = false;
    bool eventBegun = false;
    bool xMira = false;
    bool oracleClass = false;
    bool intendedStatusRead = false;
    bool busyStatusRead = false;
    bool dtendRead = false;
    bool recurrenceInstance = false;
    bool createdRead = false;
    int quotedPrintable = 0;
    int durationMinutes = 0;
    std::string ruleText;
    std::string alarmTitle;
    std::string roomName;
    std::string shortZoneName;
    std::string uidText;
    std::string otherBlock; // the free/busy or journal block being skipped
};

bool startsNoCase(std::string_view line, std::string_view prefix) { return startsWithNoCase(line, prefix); }

bool startsEither(std::string_view line, std::string_view a, std::string_view b) {
    return startsNoCase(line, a) || startsNoCase(line, b);
}

// The text after the first ":", or nothing.
bool valueOf(std::string_view line, std::string_view &value) {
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
    std::vector<char> buffer(static_cast<std::size_t>(limit) + 1, '\0');
    int position = 0;
    UnescapeIcsText(buffer.data(), value, position, limit);
    return buffer.data();
}

// A date-time property: the text after its name, with its parameters.
int readDateTime(ToolkitState &state, std::string_view text, FILETIME &out) {
    std::string property(text);
    return ParseICalDateTime(property, out, state.EntryZone, state.settings);
}

FILETIME noDate() { return FILETIME{0, 0}; }

// Whole minutes of a UTC time on the machine's clock.
long long localMinutes(FILETIME utc) {
    FILETIME local = utc;
    (void)com_TimeToLocal(&local);
    return static_cast<long long>(platform::toTicks(local) / platform::kTicksPerMinute);
}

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
    ZoneRuleBlock &zone = state.EntryZone;
    zone.StandardOffset = 0;
    zone.DaylightOffset = 0;
    zone.ZoneName[0] = '\0';
    bool inStandard = false;
    bool ended = false;
    for (;;) {
        if (ReadIcsLine(state, file, entry.quotedPrintable) == 1) {
            ended = true;
            break;
        }
        const std::string line = state.ScratchText;
        std::string_view value;
        if (startsNoCase(line, "END:VTIMEZONE"))
            break;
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
            FILETIME start = inStandard ? zone.StandardStart : zone.DaylightStart;
            readDateTime(state, std::string_view(line).substr(7), start);
            (inStandard ? zone.StandardStart : zone.DaylightStart) = start;
        } else if (startsNoCase(line, "TZOFFSETTO:") && valueOf(line, value)) {
            value = skipBlanks(value);
            int sign = 1;
            if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
                sign = value[0] == '-' ? -1 : 1;
                value.remove_prefix(1);
            }
            auto twoDigits = [&](std::size_t at) {
                int number = 0;
                for (std::size_t i = at; i < at + 2 && i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
                    number = number * 10 + (value[i] - '0');
                return number;
            };
            const int offset = sign * (twoDigits(0) * 60 + twoDigits(2));
            (inStandard ? zone.StandardOffset : zone.DaylightOffset) = offset;
        }
    }

    ItemFields &fields = record.Fields;
    if (equalsNoCase(record::text(zone.ZoneName), "TZID"))
        (void)copyToBuffer(zone.ZoneName, entry.shortZoneName);
    std::string zoneName(record::text(zone.ZoneName));
    int zoneIndex = kNoZoneIndex;
    (void)TimeZoneNameToOffset(zoneName, &zoneIndex);
    if (zoneIndex > 0)
        if (const char *windowsName = zoneIndexZoneName(zoneIndex))
            zoneName = windowsName;
    (void)GmtDisplayToZoneName(zoneName);
    (void)record::setText(fields.TimeZoneName, zoneName);
    const FILETIME daylightStart = zone.DaylightStart;
    if (com_DateIsNull(&daylightStart))
        zone.StandardOffset = 0;
    fields.TzBias = -zone.StandardOffset;
    fields.TzStandardBias = 0;
    fields.TzDaylightBias = zone.StandardOffset - zone.DaylightOffset;
    fields.TzStandardDate = zone.StandardStart;
    fields.TzDaylightDate = zone.DaylightStart;
    return !ended;
}

// The description's value, and the raw lines after it that begin with a
// blank.
void readDescription(ToolkitState &state, std::FILE *file, std::string_view value) {
    std::string text = unescaped(value, static_cast<int>(kDescriptionTextSize));
    if (const std::size_t font = findNoCase(text, "body { font"); font != std::string::npos) {
        if (const std::size_t brace = text.find('}', font); brace != std::string::npos)
            text.erase(0, brace + 1);
    }
    std::string raw;
    for (;;) {
        const long position = std::ftell(file);
        raw.clear();
        int c = EOF;
        while (raw.size() < kRawLineLimit && (c = std::getc(file)) != EOF && c != '\n')
            raw.push_back(static_cast<char>(c));
        if (c == EOF && raw.empty())
            break;
        if (raw.empty() || raw[0] != ' ') {
            if (position >= 0)
                std::fseek(file, position, SEEK_SET);
            break;
        }
        while (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const bool softBreak = !text.empty() && text.back() == '=';
        text += softBreak ? raw : raw.substr(1);
    }
    text = deSlashed(text);
    state.DescriptionText = std::string(utf8Head(text, kDescriptionTextSize - 1));
}

// The owner test of the organizer lines.
void testOwner(ToolkitState &state, MessageRecord &record, bool withAddress) {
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

void readOrganizerParameters(ToolkitState &state, MessageRecord &record, std::string_view line) {
    std::string name;
    auto textAfter = [&](std::string_view key, std::string_view stops, bool anyCase) {
        const std::size_t at = anyCase ? findNoCase(line, key) : line.find(key);
        if (at == std::string_view::npos)
            return std::string();
        std::string_view rest = utf8Head(line.substr(at + key.size()), kValueLimit);
        return std::string(rest.substr(0, rest.find_first_of(stops)));
    };
    if (line.find("X-NSCP-ORGANIZER-UID=") != std::string_view::npos)
        name = textAfter("X-NSCP-ORGANIZER-UID=", ";", false);
    if (line.find("CN=") != std::string_view::npos)
        name = textAfter("CN=", ";", false);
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
    address = address.substr(0, address.find('"'));
    (void)record::setText(record.Fields.OrganizerName, name);
    if (!address.empty())
        (void)record::setText(record.Fields.OrganizerAddress, utf8Head(withoutQuotes(address), 255));
    testOwner(state, record, true);
}

void readAttendee(ToolkitState &state, MessageRecord &record, EntryState &entry, const std::string &line) {
    IcsAttendee attendee;
    const int found = ParseIcsAttendee(state.settings, line, attendee);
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
    if (const std::size_t colon = name.find(':'); colon != std::string::npos)
        name.erase(0, colon + 1);
    name = withoutQuotes(name);
    if (!name.empty())
        addCalendarRecipient(state, record, name, "", organizer, status, attendee.recipientType);
}

void readTrigger(ToolkitState &state, MessageRecord &record, std::string_view line) {
    ItemFields &fields = record.Fields;
    std::string_view value;
    const std::string_view text = line.substr(7);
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
    const long long distance = std::llabs(localMinutes(time) - localMinutes(fields.StartDate));
    if (distance < kReminderPeriodLimit)
        fields.ReminderPeriod = static_cast<std::int32_t>(distance);
    fields.ReminderTime = time;
    fields.ReminderSet = 1;
}

void readPeriods(ToolkitState &state, std::string_view value) {
    std::size_t from = 0;
    while (from <= value.size()) {
        std::size_t comma = value.find(',', from);
        if (comma == std::string_view::npos)
            comma = value.size();
        const std::string_view item = value.substr(from, comma - from);
        from = comma + 1;
        const std::size_t slash = item.find('/');
        if (slash == std::string_view::npos || state.PeriodList.size() >= kPeriodListLimit)
            continue;
        FILETIME start{}, end{};
        std::string startText = ":" + std::string(item.substr(0, slash));
        std::string endText = ":" + std::string(item.substr(slash + 1));
        ParseICalDateTime(startText, start, state.EntryZone, state.settings);
        ParseICalDateTime(endText, end, state.EntryZone, state.settings);
        state.PeriodList.emplace_back(start, end);
    }
}

// The steps after the last line of the entry.
void finishEntry(ToolkitState &state, MessageRecord &record, const std::string &workDir, EntryState &entry,
                 CalendarEntryOutputs &outputs) {
    ItemFields &fields = record.Fields;
    outputs.uid = entry.uidText;
    if (!entry.createdRead)
        outputs.created = fields.StartDate;
    if (!entry.ruleText.empty()) {
        (void)record::setText(fields.RecurrenceRule, utf8Head(entry.ruleText, kRecurrenceRuleLimit));
        ParseRecurrenceRule(entry.ruleText, record, state.EntryZone, state.settings);
        outputs.seriesUid = entry.uidText;
    }

    // The organizer among the recipients.
    const std::string organizerName(record::text(fields.OrganizerName));
    const std::string organizerAddress(record::text(fields.OrganizerAddress));
    bool organizerFound = false;
    const int recipients = std::clamp<int>(record::get(fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < recipients && !organizerFound; ++i) {
        RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        const std::string_view name = record::text(recipient->Name), address = record::text(recipient->Address);
        if ((!organizerName.empty() && equalsNoCase(name, organizerName)) ||
            (!organizerAddress.empty() && equalsNoCase(address, organizerAddress))) {
            recipient->Type = RecipOrganizer;
            organizerFound = true;
        }
    }
    if (!organizerFound && !state.settings.LoggedOnUserAddress.empty()) {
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
    if (entry.recurrenceInstance && outputs.seriesUid.empty())
        outputs.seriesUid = entry.uidText;
    const FILETIME end = fields.EndDate;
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
    if (uid.empty()) {
        (void)com_MsgIsDuplicate(&record, workDir.c_str(), DuplicateDigestOnly, "");
        static const char kHex[] = "0123456789abcdef";
        for (unsigned char byte : fields.ItemDigest) {
            uid.push_back(kHex[byte >> 4]);
            uid.push_back(kHex[byte & 15]);
        }
    }
    const std::string suffix =
        "-timestamp-" + std::to_string(platform::unixSecondsFromTicks(platform::clock().nowTicks()));
    // The suffix keeps entries apart: a long UID is cut to leave room for it.
    uid = std::string(utf8Head(uid, sizeof(fields.UID) - 1 - suffix.size())) + suffix;
    (void)record::setText(fields.UID, uid);

    const FILETIME start = fields.StartDate, until = fields.UntilDate;
    if (fields.RecurType != 0 && fields.EndType == 1 && platform::toTicks(start) > platform::toTicks(until)) {
        FILETIME moved = start;
        com_OffsetFileTimeVal(&moved, kLongSeriesMinutes);
        fields.UntilDate = moved;
    }
}

} // namespace

int readCalendarEntry(ToolkitState &state, std::FILE *file, MessageRecord &record, const std::string &workDir,
                      CalendarEntryOutputs &outputs) {
    outputs = CalendarEntryOutputs{};
    state.DescriptionText.clear();
    state.EntryZone = ZoneRuleBlock{};
    EntryState entry;
    ItemFields &fields = record.Fields;
    const ToolkitSettings &settings = state.settings;
    int result = 0;
    if (!file)
        return 1;

    for (;;) {
        if (ReadIcsLine(state, file, entry.quotedPrintable) == 1) {
            result = 1;
            break;
        }
        const std::string line = state.ScratchText;
        std::string_view value;
        const bool hasValue = valueOf(line, value);

        // Free/busy and journal blocks are no part of an entry: their
        // attendees and titles would otherwise land in the next event.
        if (!entry.otherBlock.empty()) {
            if (startsNoCase(line, "END:" + entry.otherBlock))
                entry.otherBlock.clear();
            continue;
        }
        if (startsNoCase(line, "BEGIN:VFREEBUSY") || startsNoCase(line, "BEGIN:VJOURNAL")) {
            entry.otherBlock = upperAscii(std::string_view(line).substr(6, line.find_first_of(" \t", 6) - 6));
            continue;
        }

        if (startsNoCase(line, "Content-Transfer-Encoding: quoted-printable") ||
            startsNoCase(line, "Content-Transfer-Encoding:quoted-printable"))
            entry.quotedPrintable = 1;
        if (containsNoCase(line, "charset=\"utf-8\""))
            state.settings.SourceIsUtf8 = true;
        if (startsNoCase(line, "UID:mcal:")) {
            entry.uidText = std::string(utf8Head(std::string_view(line).substr(9), kValueLimit));
            entry.uidText = entry.uidText.substr(0, entry.uidText.find('@'));
        }
        if (startsNoCase(line, "UID:") && !entry.inAlarm) {
            entry.uidText = std::string(utf8Head(value, kValueLimit));
            entry.uidText = entry.uidText.substr(0, entry.uidText.find('@'));
            (void)record::setText(fields.MessageId, entry.uidText);
        }
        if (startsNoCase(line, "PRODID:")) {
            outputs.prodId = std::string(utf8Head(value, kValueLimit));
            outputs.prodIdRead = true;
        }
        if (startsNoCase(line, "X-MIRA")) {
            entry.xMira = true;
            if (startsNoCase(line, "X-MIRA-STATUS:") && line.size() > 14 &&
                line.find("NOTBUSY", 14) != std::string::npos)
                fields.BusyStatus = 0;
        }
        if (startsEither(line, "RECURRENCE-ID:", "RECURRENCE-ID;")) {
            entry.recurrenceInstance = true;
            outputs.seriesUid = entry.uidText;
            std::size_t from = line.find(';');
            if (from == std::string::npos)
                from = line.find(':');
            FILETIME time = outputs.recurrenceId;
            readDateTime(state, ":" + line.substr(from + 1), time);
            outputs.recurrenceId = time;
            outputs.recurrenceIdRead = true;
        }
        if (startsNoCase(line, "X-MIRA-FOREIGNUID;") && hasValue) {
            std::string series(utf8Head(value, kValueLimit));
            outputs.seriesUid = series.substr(0, series.find('-'));
            if (!line.empty() && line.back() == 'Z') {
                FILETIME time = outputs.recurrenceId;
                readDateTime(state, ":" + line.substr(line.rfind('-') + 1), time);
                outputs.recurrenceId = time;
                outputs.recurrenceIdRead = true;
            }
        }
        if (startsEither(line, "Location;", "Location:") && hasValue)
            (void)record::setText(fields.Location,
                                  utf8Head(deSlashed(utf8Head(value, kLocationLimit)), kLocationLimit));
        if (settings.NhsMode) {
            if (startsNoCase(line, "X-MIRA-ACCESSREAD:") && line.size() > 18 &&
                startsNoCase(std::string_view(line).substr(18), "INCLUDE"))
                fields.Private = 1;
        } else if (startsEither(line, "Class;", "Class:") && hasValue) {
            const std::string_view privacy = skipOneBlank(value);
            if (startsNoCase(privacy, "CONFIDENTIAL") && settings.ConfidentialIsPrivate)
                fields.Private = 1;
            if (startsNoCase(privacy, "PRIVATE") && !entry.oracleClass)
                fields.Private = 1;
        }
        if (startsNoCase(line, "X-LOTUS-CHARSET:UTF-8"))
            outputs.lotusUtf8 = 1;
        if (startsNoCase(line, "X-ORACLE-CLASS:")) {
            entry.oracleClass = true;
            if (startsNoCase(skipOneBlank(value), "NORMAL"))
                fields.Private = 0;
        }
        if (startsNoCase(line, "BEGIN:VEVENT")) {
            entry.eventBegun = true;
            entry.ruleText.clear();
            fields.StartDate = noDate();
            fields.EndDate = noDate();
        }
        if (startsEither(line, "EXDATE:", "EXDATE;")) {
            const std::string_view dates = hasValue ? value : std::string_view(line).substr(7);
            std::string added = ";" + std::string(dates);
            if (state.ExdateList.size() + added.size() <= kExdateListLimit)
                state.ExdateList += added;
        }
        if (startsEither(line, "Priority;", "Priority:")) {
            int importance = 1;
            if (hasValue && !skipBlanks(value).empty()) {
                const int priority = std::atoi(std::string(utf8Head(value, 16)).c_str());
                importance = priority >= 1 && priority <= 4 ? 2 : (priority == 0 || priority == 5 ? 1 : 0);
            }
            fields.Importance = importance;
        }
        if (startsEither(line, "RDATE:", "RDATE;") && containsNoCase(line, "VALUE=PERIOD") && hasValue)
            readPeriods(state, value);
        if (startsEither(line, "Status;", "Status:")) {
            if (outputs.entryKind != 0) {
                if (line.find(":IN-PROCESS") != std::string::npos)
                    fields.TaskStatus = 2;
                if (line.find(":COMPLETED") != std::string::npos)
                    fields.TaskStatus = 3;
                if (line.find(":NEEDS-ACTION") != std::string::npos)
                    fields.TaskStatus = 1;
                if (line.find("X-ZIMBRA-STATUS-WAITING") != std::string::npos)
                    fields.TaskStatus = 4;
                if (line.find("X-ZIMBRA-STATUS-DEFERRED") != std::string::npos)
                    fields.TaskStatus = 5;
            }
            if (line.find(":CANCELLED") != std::string::npos)
                outputs.entryKind = 99;
        }
        if (startsNoCase(line, "Transp:") && containsNoCase(line, "transparent") && !entry.xMira &&
            !entry.intendedStatusRead && !entry.busyStatusRead)
            fields.BusyStatus = 0;
        if (startsNoCase(line, "X-MICROSOFT-CDO-INTENDEDSTATUS:")) {
            entry.intendedStatusRead = true;
            if (const int busy = busyStatusLetter(value); busy >= 0)
                fields.BusyStatus = static_cast<std::int16_t>(busy);
        }
        if (startsNoCase(line, "X-MICROSOFT-CDO-BUSYSTATUS:") && !entry.intendedStatusRead) {
            entry.busyStatusRead = true;
            if (const int busy = busyStatusLetter(value); busy >= 0)
                fields.BusyStatus = static_cast<std::int16_t>(busy);
        }
        if (startsEither(line, "Percent-complete;", "Percent-complete:") && hasValue)
            fields.PercentComplete = std::atoi(std::string(utf8Head(value, 16)).c_str());
        if (startsEither(line, "MALARM;", "MALARM:") && hasValue) {
            FILETIME time = outputs.malarmTime;
            readDateTime(state, line.substr(line.find(':')), time);
            outputs.malarmTime = time;
            outputs.malarmRead = 1;
        }
        if (startsEither(line, "Summary;", "Summary:") && hasValue) {
            const std::string title = trimmed(deSlashed(unescaped(value, kSummaryUnescapeLimit)));
            if (settings.LogSubjects)
                com_Log("Calendar/Task title: %s", title.c_str());
            if (entry.inAlarm)
                entry.alarmTitle = title;
            else
                (void)record::setText(fields.Title, utf8Head(title, kTitleLimit));
        }
        if (startsNoCase(line, "RRULE:"))
            entry.ruleText = std::string(skipOneBlank(utf8Head(std::string_view(line).substr(6), kValueLimit)));
        if (startsNoCase(line, "ORGANIZER:"))
            readOrganizerValue(state, record, line);
        if (startsNoCase(line, "ORGANIZER;"))
            readOrganizerParameters(state, record, line);
        if (startsNoCase(line, "ATTACH")) {
            (void)ReadIcsAttachment(state, workDir, record, file);
            continue;
        }
        if (startsNoCase(line, "Attendee:") || startsNoCase(line, "Attendee;") ||
            startsNoCase(line, "X-MIRA-EXTERNALATTENDEE;")) {
            if (!entry.inAlarm)
                readAttendee(state, record, entry, line);
        }
        if (startsEither(line, "BEGIN:VALARM", "BEGIN: VALARM")) {
            entry.inAlarm = true;
            if (!entry.eventBegun)
                outputs.alarmBeforeEvent = 1;
        }
        if (startsEither(line, "END:VALARM", "END: VALARM"))
            entry.inAlarm = false;
        if (startsNoCase(line, "TRIGGER"))
            readTrigger(state, record, line);
        if (startsNoCase(line, "DURATION"))
            (void)ParseAlarmTrigger(std::string_view(line).substr(8), entry.durationMinutes);
        if (startsEither(line, "BEGIN:VTODO", "BEGIN: VTODO") && !entry.eventBegun) {
            outputs.entryKind = 1;
            fields.StartDate = noDate();
            fields.EndDate = noDate();
        }
        if (startsNoCase(line, "BEGIN:VTIMEZONE") && record::text(state.EntryZone.ZoneName).empty()) {
            if (!readZoneBlock(state, file, record, entry)) {
                result = 1;
                break;
            }
            continue;
        }
        if (startsNoCase(line, "DTSTART")) {
            FILETIME start = fields.StartDate;
            if (readDateTime(state, std::string_view(line).substr(7), start) == 1) {
                fields.AllDay = 1;
                if (!entry.dtendRead)
                    fields.EndDate = start;
            }
            fields.StartDate = start;
        }
        if (startsNoCase(line, "DTEND")) {
            FILETIME end = fields.EndDate;
            readDateTime(state, std::string_view(line).substr(5), end);
            fields.EndDate = end;
            entry.dtendRead = true;
            if (entry.xMira && localMinutes(end) - localMinutes(fields.StartDate) == 1440)
                fields.ApptType = 2;
        }
        if (startsNoCase(line, "DUE")) {
            FILETIME end = fields.EndDate;
            readDateTime(state, std::string_view(line).substr(3), end);
            fields.EndDate = end;
        }
        if ((startsNoCase(line, "DCREATED") || startsNoCase(line, "CREATED")) &&
            line.find_first_of(";:") != std::string::npos) {
            FILETIME created = outputs.created;
            readDateTime(state, std::string_view(line).substr(line.find_first_of(";:")), created);
            outputs.created = created;
            entry.createdRead = true;
        }
        if (startsNoCase(line, "COMPLETED")) {
            FILETIME completed = fields.CompletedDate;
            readDateTime(state, std::string_view(line).substr(9), completed);
            fields.CompletedDate = completed;
            fields.EntryType = 2;
        }
        if (startsEither(line, "Description;", "Description:") && hasValue && !entry.inAlarm)
            readDescription(state, file, value);
        if (startsEither(line, "end:vevent", "end:vtodo"))
            break;
    }
    finishEntry(state, record, workDir, entry, outputs);
    return result;
}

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
    if (recurrenceId && outputs.recurrenceIdRead)
        *recurrenceId = outputs.recurrenceId;
    if (prodId && outputs.prodIdRead)
        (void)copyToBuffer(prodId, kEntryTextSize, outputs.prodId);
    return result;
}

void AddExdateBreakouts(ToolkitState &state, MessageRecord &record) {
    std::string_view list = state.ExdateList;
    std::size_t from = 0;
    while (from < list.size()) {
        std::size_t stop = list.find_first_of(";,", from);
        if (stop == std::string_view::npos)
            stop = list.size();
        const std::string_view item = list.substr(from, stop - from);
        from = stop + 1;
        if (item.empty())
            continue;
        std::string property = ":" + std::string(item);
        FILETIME date{};
        ParseSeriesDateTime(property, date, record.Fields.AllDay != 0, state.EntryZone, state.settings);
        if (date.dwHighDateTime == 0 || com_AllocBreakout(&record) != 1)
            continue;
        const int slot = record.Fields.BreakoutCount;
        BreakoutRecord *breakout = record.Breakouts[slot];
        if (!breakout)
            continue;
        breakout->Deleted = 1;
        breakout->OriginalDate = date;
        record.Fields.BreakoutCount = slot + 1;
    }
}

void ApplyIcsBreakouts(ToolkitState &state, MessageRecord &top, MessageRecord &nested, const std::string &workDir) {
    const bool allDay = top.Fields.AllDay != 0;
    // The breakout a RECURRENCE-ID names: the one at that time, or in an
    // all-day series the one on that date (sources write the date of an
    // all-day instance as a date or as a midnight of some zone).
    auto names = [&](const FILETIME &originalDate, const FILETIME &recurrenceId) {
        if (!allDay)
            return platform::toTicks(originalDate) == platform::toTicks(recurrenceId);
        if (recurrenceId.dwHighDateTime == 0)
            return false;
        const std::uint64_t day = platform::kTicksPerDay;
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
            breakout->Deleted = 0;
            breakout->Start = start;
            breakout->End = end;
            if (!title.empty())
                (void)record::setText(breakout->Subject, utf8Head(title, 250));
            if (state.settings.ToolkitDebug)
                com_LogFileTime("debug: found updated breakout for", &recurrenceId);
        }
    }
}

void ApplyIcsBreakouts(MessageRecord *top, MessageRecord *nested, const char *workDir) {
    if (top && nested)
        ApplyIcsBreakouts(toolkitState(), *top, *nested, workDir ? workDir : "");
}

} // namespace qp::toolkit

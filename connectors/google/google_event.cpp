// Calendar events read from an events.list item and kept in the work file.
#include "connectors/google/google_event.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/google/calendar_rules.h"
#include "connectors/google/json_access.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Counted in bytes by cutUtf8, after any meeting address has been appended, so that address uses
// up part of the limit too.
constexpr std::size_t kDescriptionLimit = 16383;
constexpr std::size_t kMarkerValueLimit = 32;
// isSeparator and isFileEnd test only the first four "^" or first five "#" of a line, so a changed
// marker must still begin with those.
constexpr const char *kSeparator = "^^^^^^^";
constexpr const char *kFileEnd = "######################";

using connector::jsonMember;
using connector::memberArray;
using connector::memberText;
using connector::NameMatch;

// Takes a dotted path such as "start.dateTime" to reach into nested objects. The status of the
// read is dropped, so callers detect a missing value by an empty string.
std::string text(const cJSON *node, const char *path) {
    std::string out;
    (void)GetJsonString(out, path, std::string::npos, node);
    return out;
}

// Accepts a flag as a JSON boolean, a nonzero number or a string: "TRUE" and "1" count as set,
// "yes" and "0" do not. A missing member, null, object or array is false.
bool truthy(const cJSON *node) {
    if (!node)
        return false;
    if (cJSON_IsBool(node))
        return cJSON_IsTrue(node);
    if (cJSON_IsNumber(node))
        return node->valuedouble != 0;
    if (cJSON_IsString(node) && node->valuestring)
        return equalsNoCase(node->valuestring, "true") || std::atoi(node->valuestring) != 0;
    return false;
}

// Swaps each character separately, so a CR LF pair leaves two blanks and the length stays the
// same.
void cleanLineBreaks(std::string &value) {
    std::replace(value.begin(), value.end(), '\r', ' ');
    std::replace(value.begin(), value.end(), '\n', ' ');
}

// Sorts the recurrence lines by prefix in any letter case. Only the first RRULE is kept, all
// EXDATE lines are collected, and lines of another kind, such as RDATE, are dropped.
void readRecurrence(const cJSON *item, CalendarEvent &event) {
    const cJSON *lines = memberArray(item, "recurrence", NameMatch::AnyCase);
    const cJSON *line = nullptr;
    cJSON_ArrayForEach(line, lines) {
        if (!cJSON_IsString(line) || !line->valuestring)
            continue;
        const std::string value = line->valuestring;
        if (startsWithNoCase(value, "EXDATE")) {
            if (!event.exdate.empty())
                event.exdate += '\n';
            // The whole line is kept, "EXDATE" and its parameters included. The line feed between
            // two of them survives the work file because writeLine escapes it.
            event.exdate += value;
        } else if (startsWithNoCase(value, "RRULE:") && event.rule.empty()) {
            event.rule = value;
        }
    }
}

// Leaves the last video entry point that has an address in event.meeting. It needs
// event.description already filled, because it searches that text before adding to it.
void readConference(const cJSON *item, const EventReading &reading, CalendarEvent &event) {
    const cJSON *conference = jsonMember(item, "conferenceData", NameMatch::AnyCase);
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, memberArray(conference, "entryPoints", NameMatch::AnyCase)) {
        if (memberText(entry, "entryPointType", NameMatch::AnyCase) != "video")
            continue;
        const std::string uri = memberText(entry, "uri", 1000, NameMatch::AnyCase);
        if (!uri.empty())
            event.meeting = uri;
    }
    // The search ignores case and keeps an address the organizer's text already shows from
    // appearing twice.
    if (!event.meeting.empty() && !reading.d330 && findNoCase(event.description, event.meeting) == std::string::npos)
        event.description += "\r\n" + event.meeting;
}

// Builds each attendee completely before deciding whether to keep it, so the group calendar test
// works on the address as read.
void readAttendees(const cJSON *item, CalendarEvent &event) {
    const cJSON *attendee = nullptr;
    cJSON_ArrayForEach(attendee, memberArray(item, "attendees", NameMatch::AnyCase)) {
        EventAttendee entry;
        entry.address = text(attendee, "email");
        entry.name = text(attendee, "displayName");
        entry.response = text(attendee, "responseStatus");
        entry.organizer = truthy(jsonMember(attendee, "organizer", NameMatch::AnyCase));
        const cJSON *optional = jsonMember(attendee, "optional", NameMatch::AnyCase);
        // An attendee without an "optional" member is required; only a value that truthy accepts
        // makes it optional.
        entry.required = !optional || !truthy(optional);
        if (findNoCase(entry.address, kGroupCalendarDomain) != std::string::npos) {
            com_Log("QP Info: removing group attendee %s", entry.address.c_str());
            continue;
        }
        event.attendees.push_back(std::move(entry));
    }
}

void readAttachments(const cJSON *item, CalendarEvent &event) {
    const cJSON *attachment = nullptr;
    cJSON_ArrayForEach(attachment, memberArray(item, "attachments", NameMatch::AnyCase)) {
        event.attachments.push_back(
            {text(attachment, "fileUrl"), text(attachment, "title"), text(attachment, "fileId")});
    }
}

// The calendar's default is applied first and the first override may then replace it. Without a
// "reminders" member the event keeps 0 minutes and an empty method.
void readReminder(const cJSON *item, const EventReading &reading, CalendarEvent &event) {
    const cJSON *reminders = jsonMember(item, "reminders", NameMatch::AnyCase);
    if (!reminders)
        return;
    if (truthy(jsonMember(reminders, "useDefault", NameMatch::AnyCase)))
        event.reminderMinutes = reading.defaultReminder;
    const cJSON *overrides = memberArray(reminders, "overrides", NameMatch::AnyCase);
    const cJSON *first = overrides ? cJSON_GetArrayItem(overrides, 0) : nullptr;
    if (!first)
        return;
    (void)GetJsonString(event.reminderMethod, "method", 120, first);
    // Factors to minutes: an override of {"hours": 2} gives 2 * 60 = 120. Units are not added up;
    // if several are present, the last one in this table wins, so "minutes" 30 with "days" 1 gives
    // 1440.
    const struct {
        const char *name;
        int minutes;
    } units[] = {{"minutes", 1}, {"hours", 60}, {"days", 1440}, {"weeks", 10080}};
    for (const auto &unit : units)
        if (jsonMember(first, unit.name, NameMatch::AnyCase))
            event.reminderMinutes = static_cast<int>(GetJsonInt(unit.name, first)) * unit.minutes;
}

// Returns false only when no byte is left at all. A last line without a line feed is still
// delivered, which the end marker relies on because writeEventFileEnd adds none.
bool readLine(std::FILE *file, std::string &line) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::getc(file))
        line.push_back(static_cast<char>(c));
    // Escaped values hold no raw CR, so one found here can only belong to the line ending.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void writeLine(std::FILE *file, std::string_view value) {
    const std::string escaped = escapedValue(value);
    std::fwrite(escaped.data(), 1, escaped.size(), file);
    std::fputc('\n', file);
}

// These tests must see the raw line, before unescapedValue. A summary of "#####" is stored as
// "\#\#\#\#\#" and so is not taken for the end marker, but unescaped it would be.
bool isSeparator(const std::string &line) { return line.rfind("^^^^", 0) == 0; }
bool isFileEnd(const std::string &line) { return line.rfind("#####", 0) == 0; }

} // namespace

// Reads just the identity and state of an item, without building the whole event.
EventItemHead readEventHead(const cJSON *item) {
    EventItemHead head;
    (void)GetJsonString(head.iCalUid, "iCalUID", 500, item);
    (void)GetJsonString(head.status, "status", 120, item);
    (void)GetJsonString(head.recurringEventId, "recurringEventId", 500, item);
    head.sequence = static_cast<int>(GetJsonInt("sequence", item));
    return head;
}

// Fills the event in a fixed order: the description is read and wrapped as HTML, then may gain the
// meeting address, and is cut last. Members absent from the item stay empty or at their defaults.
CalendarEvent readEventItem(const cJSON *item, const EventReading &reading) {
    CalendarEvent event;
    event.id = text(item, "id");
    event.iCalUid = text(item, "iCalUID");
    event.summary = text(item, "summary");
    event.description = text(item, "description");
    event.start = text(item, "start.dateTime");
    event.end = text(item, "end.dateTime");
    event.location = text(item, "location");
    event.creator = text(item, "creator.email");
    event.visibility = text(item, "visibility");
    event.transparency = text(item, "transparency");
    // Three common tags serve as the sign of HTML: "Call<br>now" becomes
    // "<html>Call<br>now</html>", while text already starting with "<htm" is left alone.
    const bool htmlText = findNoCase(event.description, "<b>") != std::string::npos ||
                          findNoCase(event.description, "<br>") != std::string::npos ||
                          findNoCase(event.description, "<a href") != std::string::npos;
    if (htmlText && !startsWithNoCase(event.description, "<htm"))
        event.description = "<html>" + event.description + "</html>";
    const std::string zone = text(item, "start.timeZone");
    if (!zone.empty())
        event.zone = IanaToWindowsZone(zone);
    std::string meetingNumber;
    (void)GetJsonString(meetingNumber, "extendedProperties.shared.zmMeetingNum", 250, item);
    // Only the presence of the number is kept, not the number itself, and only when d330 is set.
    event.meetingNumber = !meetingNumber.empty() && reading.d330;
    readRecurrence(item, event);
    // All-day events carry "date" instead of "dateTime", so the text may be a bare day such as
    // "2024-01-05". Start and end fall back independently.
    if (event.start.empty())
        event.start = text(item, "start.date");
    if (event.end.empty())
        event.end = text(item, "end.date");
    cleanLineBreaks(event.location);
    readConference(item, reading, event);
    std::replace(event.description.begin(), event.description.end(), '\x1a', ' ');
    // Has to follow readConference, or the appended address could push the text past the limit
    // again.
    event.description = cutUtf8(event.description, kDescriptionLimit);
    readAttendees(item, event);
    readAttachments(item, event);
    readReminder(item, reading, event);
    return event;
}

// Looks only under extendedProperties.private; shared properties such as the one readEventItem
// asks for are not seen here.
std::string privateProperty(const cJSON *item, const char *name) {
    const cJSON *properties = jsonMember(item, "extendedProperties", NameMatch::AnyCase);
    const cJSON *own = jsonMember(properties, "private", NameMatch::AnyCase);
    return cutUtf8(memberText(own, name), kMarkerValueLimit);
}

// Works byte by byte, which leaves UTF-8 intact because the escaped characters are all ASCII and
// never occur inside a multibyte sequence.
std::string escapedValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case ';': out += "\\;"; break;
        case '#': out += "\\#"; break;
        case '^': out += "\\^"; break;
        default: out += c;
        }
    }
    return out;
}

// The inverse of escapedValue. A backslash before any character other than "n" or "r" simply
// yields that character, and a lone one at the end of the text is kept.
std::string unescapedValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            out += text[at];
            continue;
        }
        const char next = text[++at];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Splits before unescaping, since afterwards a ";" inside a value would look like a separator. The
// line "a\;b;c" gives "a;b" and "c"; an empty line gives one empty field.
std::vector<std::string> escapedFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= line.size(); ++at) {
        // Steps over the escaped character as well, so that in "\\;" the second backslash is used
        // up and the ";" still separates.
        if (at + 1 < line.size() && line[at] == '\\') {
            ++at;
            continue;
        }
        if (at == line.size() || line[at] == ';') {
            fields.push_back(unescapedValue(line.substr(start, at - start)));
            start = at + 1;
        }
    }
    return fields;
}

// Must stay in step with readEventRecord, which recognizes the values by position only; nothing in
// the record names them.
void writeEventRecord(std::FILE *file, const CalendarEvent &event) {
    writeLine(file, event.summary);
    writeLine(file, event.description);
    std::fprintf(file, "%s\n", kSeparator);
    // Empty values still take a line each, otherwise the ones after them would shift into the
    // wrong member.
    for (const std::string *value :
         {&event.start, &event.end, &event.location, &event.iCalUid, &event.id, &event.rule, &event.exdate,
          &event.creator, &event.visibility, &event.transparency, &event.zone, &event.meeting})
        writeLine(file, *value);
    std::fprintf(file, "%d\n", event.meetingNumber ? 1 : 0);
    // Each field is escaped on its own and joined with a bare ";", which escapedFields then splits
    // on.
    for (const EventAttendee &attendee : event.attendees)
        std::fprintf(file, "%s;%s;%s;%d;%d\n", escapedValue(attendee.address).c_str(),
                     escapedValue(attendee.name).c_str(), escapedValue(attendee.response).c_str(),
                     attendee.required ? 1 : 0, attendee.organizer ? 1 : 0);
    std::fprintf(file, "%s\n", kSeparator);
    for (const EventAttachment &attachment : event.attachments)
        std::fprintf(file, "%s;%s;%s\n", escapedValue(attachment.fileUrl).c_str(),
                     escapedValue(attachment.title).c_str(), escapedValue(attachment.fileId).c_str());
    std::fprintf(file, "%s\n", kSeparator);
    std::fprintf(file, "%d;%s\n", event.reminderMinutes, escapedValue(event.reminderMethod).c_str());
}

// Call once, after the last record.
void writeEventFileEnd(std::FILE *file) { std::fputs(kFileEnd, file); }

// Clears the event first, so nothing carries over from the previous record. It also returns false
// when the file ends within the description or value lines; the event is then only partly filled
// and not to be used.
bool readEventRecord(std::FILE *file, CalendarEvent &event) {
    event = CalendarEvent();
    std::string line;
    if (!readLine(file, line) || isFileEnd(line))
        return false;
    event.summary = unescapedValue(line);
    // The description: one escaped line up to the separator.
    bool first = true;
    // The writer puts out one line here, empty for an empty description. Should there be more,
    // they are joined with CR LF.
    while (readLine(file, line) && !isSeparator(line)) {
        if (isFileEnd(line))
            return false;
        if (!first)
            event.description += "\r\n";
        event.description += unescapedValue(line);
        first = false;
    }
    // Same members in the same order as the list in writeEventRecord; change both together.
    for (std::string *value :
         {&event.start, &event.end, &event.location, &event.iCalUid, &event.id, &event.rule, &event.exdate,
          &event.creator, &event.visibility, &event.transparency, &event.zone, &event.meeting}) {
        if (!readLine(file, line) || isFileEnd(line))
            return false;
        *value = unescapedValue(line);
    }
    if (!readLine(file, line))
        return false;
    event.meetingNumber = line.rfind('1', 0) == 0;
    while (readLine(file, line) && !isSeparator(line)) {
        const std::vector<std::string> fields = escapedFields(line);
        // Four fields are enough; without a fifth the attendee is not the organizer.
        if (fields.size() < 4)
            continue;
        EventAttendee attendee{fields[0], fields[1], fields[2], std::atoi(fields[3].c_str()) != 0,
                               fields.size() > 4 && std::atoi(fields[4].c_str()) != 0};
        event.attendees.push_back(std::move(attendee));
    }
    while (readLine(file, line) && !isSeparator(line)) {
        const std::vector<std::string> fields = escapedFields(line);
        if (fields.size() < 3)
            continue;
        event.attachments.push_back({fields[0], fields[1], fields[2]});
    }
    if (readLine(file, line)) {
        const std::vector<std::string> fields = escapedFields(line);
        event.reminderMinutes = fields.empty() ? 0 : std::atoi(fields[0].c_str());
        event.reminderMethod = fields.size() > 1 ? fields[1] : "";
    }
    return true;
}

} // namespace qp::google

// The WorkMail calendar item reader.
#include "connectors/amz/calendar_item_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "connectors/amz/item_attachments.h"
#include "connectors/amz/item_text.h"
#include "connectors/amz/list_members.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/calendar_recurrence.h"
#include "connectors/ews/element_value.h"
#include "qp/com_record.h"
#include "qp/com_time.h"

namespace qp::amz {
namespace {

// Turns the saved XML text of one calendar item into the fields, recipients and occurrence records
// of a MessageRecord. ReadCalendarItem drives the work: single values are fetched by element name,
// while organizer, attendees and occurrences are read by small state machines that expect a tag
// and its value on separate lines. The steps share the record and depend on order: the organizer
// is stored before the attendees are compared with it, and the entry's start and end before
// occurrences borrow their duration. A missing organizer is added once both attendee lists are in.
constexpr std::size_t kShortValueLimit = 60;
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kUidLimit = 127;
// Applies to the Base64 text, not to the decoded bytes: 128 characters are 32 whole groups of
// four, so an unbroken value decodes to at most 96 bytes, or 192 hexadecimal digits.
constexpr std::size_t kGlobalIdLimit = 128;
constexpr std::size_t kOccurrenceLineLimit = 1024;
constexpr int kRequiredType = RecipTo;
constexpr int kOptionalType = RecipCc;

// The result code is dropped, so callers judge by the returned text alone and treat an empty
// string as no value. Longer fields must pass their own limit, since the default suits only short
// words, numbers and dates.
std::string valueOf(std::string_view text, std::string_view name, std::size_t limit = kShortValueLimit) {
    std::string value;
    (void)GetXmlValue(text, name, value, limit);
    return value;
}

// `text` cut to kTextLimit bytes, never inside a UTF-8 sequence.
std::string cutText(std::string text) {
    if (text.size() <= kTextLimit)
        return text;
    std::size_t end = kTextLimit;
    // Steps back while the first byte to be dropped is a continuation byte. With 249 ASCII bytes
    // followed by a two-byte character, byte 250 is its second half, so the end moves to 249 and
    // the whole character goes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

bool isTrue(std::string_view text, std::string_view name) { return equalsNoCase(valueOf(text, name), "true"); }

// A date-time value into a packed FILETIME field; 0 when it is none.
int readDate(std::string_view text, std::string_view name, FILETIME *field) {
    // Parsed into a local first, so a value that is no date leaves the record's field as it was.
    FILETIME date{};
    if (!ParseXmlDateTime(valueOf(text, name), date))
        return 0;
    // A byte copy, because a packed field may lie at an address that is not aligned for a
    // FILETIME.
    std::memcpy(static_cast<void *>(field), &date, sizeof date);
    return 1;
}

// The meeting's global object id (PropertyId 3) as lower-case hexadecimal.
std::string globalObjectIdHex(std::string_view text) {
    std::string value;
    if (ews::ReadExtendedProperty(text, "3", value) != 1)
        return "";
    if (value.size() > kGlobalIdLimit)
        value.resize(kGlobalIdLimit);
    const std::size_t length = ews::Base64DecodeInPlace(value);
    std::string hex;
    char digits[3];
    // Bounded by both the decoded length and the string's size, as the decoding happens inside the
    // same string.
    for (std::size_t i = 0; i < length && i < value.size(); ++i) {
        // Without the cast a byte such as 0xE0 could be sign-extended and print as "ffffffe0",
        // which the buffer of two digits and a terminator would cut to "ff".
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(value[i]));
        hex += digits;
    }
    return hex;
}

int busyStatusOf(std::string_view text) {
    // Two element names can carry the status; the second is asked only when the first gives
    // nothing.
    std::string busy = valueOf(text, "LegacyFreeBusyStatus");
    if (busy.empty())
        busy = valueOf(text, "LegacyFreeBusyType");
    if (equalsNoCase(busy, "Tentative"))
        return 1;
    if (equalsNoCase(busy, "Free"))
        return 0;
    if (equalsNoCase(busy, "OOF"))
        return 3;
    // Every other word ends here, and so does an entry that has neither element.
    return 2;
}

// The lines of `text` from the one after `startTag` (a whole line, any
// case) up to `endTag` or the end of the text, handed to `take`.
template <typename Take>
bool walkElement(std::string_view text, std::string_view startTag, std::string_view endTag, Take take) {
    std::size_t position = 0;
    std::string line;
    bool inside = false;
    while (NextLine(text, position, line) == 0) {
        if (!inside) {
            // The start tag itself is not handed on; taking begins with the next line.
            inside = equalsNoCase(line, startTag);
            continue;
        }
        if (equalsNoCase(line, endTag))
            break;
        take(line);
    }
    // Tells whether the start tag was seen, so an empty element, or one without its end tag, still
    // counts as found.
    return inside;
}

// The organizer's name and address.
void readOrganizer(std::string_view text, MessageRecord &record) {
    std::string name, address;
    enum { None, Name, Address } next = None;
    (void)walkElement(text, "<t:Organizer>", "</t:Organizer>", [&](const std::string &line) {
        // A value counts only on the line right after its tag. In an empty element that line is
        // the closing tag, which the "</" test keeps from being stored as a name.
        if (next == Name && line.rfind("</", 0) != 0)
            name = ews::unescapedText(line);
        else if (next == Address && line.rfind("</", 0) != 0)
            address = ews::unescapedText(line);
        // Set after the line has been used, so that a tag arms the following line and a value line
        // disarms it again.
        next = startsWithNoCase(line, "<t:Name>") ? Name : startsWithNoCase(line, "<t:EmailAddress>") ? Address : None;
    });
    (void)record::setText(record.Fields.OrganizerName, cutText(name));
    (void)record::setText(record.Fields.OrganizerAddress, cutText(address));
}

// Whether `name` or `address` is the organizer's (any case; an empty value
// names nobody).
bool isOrganizer(const MessageRecord &record, std::string_view name, std::string_view address) {
    // Compares with what readOrganizer stored in the record. Attendee values pass through the same
    // cutText beforehand, so overlong names are compared in their shortened form on both sides.
    const std::string_view organizerName = record::text(record.Fields.OrganizerName);
    const std::string_view organizerAddress = record::text(record.Fields.OrganizerAddress);
    return (!name.empty() && equalsNoCase(name, organizerName)) ||
           (!address.empty() && equalsNoCase(address, organizerAddress));
}

// The organizer as a recipient when the entry has recipients and none of
// them is the organizer (by the exact name or address).
void addMissingOrganizer(MessageRecord &record, std::string_view originalUser) {
    const std::string name(record::text(record.Fields.OrganizerName));
    const std::string address(record::text(record.Fields.OrganizerAddress));
    const int count = record.Fields.RecipientCount;
    // An entry without recipients stays without them, so a plain appointment does not gain its
    // owner as a sole participant.
    if (count <= 0 || (name.empty() && address.empty()))
        return;
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (r && ((!address.empty() && record::text(r->Address) == address) ||
                  (!name.empty() && record::text(r->Name) == name)))
            return;
    }
    (void)AddRecipient(record, kOrganizerType, name, address, 1, originalUser);
}

int responseStatus(std::string_view response) {
    if (equalsNoCase(response, "Accept"))
        return 1;
    if (equalsNoCase(response, "Decline"))
        return 2;
    if (equalsNoCase(response, "Tentative"))
        return 3;
    // Other answers, such as "NoResponseReceived" or "Unknown", count as no answer.
    return 0;
}

// Hands out the slot at the current count and then raises the count, so the caller must fill the
// returned record. A failed allocation is only counted in `dropped`, and reading goes on with the
// next occurrence.
BreakoutRecord *newBreakout(MessageRecord &record, OccurrencesRead &read) {
    if (com_AllocBreakout(&record) != 1) {
        ++read.dropped;
        return nullptr;
    }
    BreakoutRecord *breakout = record.Breakouts[record.Fields.BreakoutCount];
    record.Fields.BreakoutCount = record.Fields.BreakoutCount + 1;
    ++read.added;
    return breakout;
}

} // namespace

// The result is 1 only when the end date was taken from the last occurrence. A series whose end
// was read in another way returns 0, just like an entry that is no recurring master.
int ReadRecurrence(std::string_view text, MessageRecord &record) {
    if (valueOf(text, "CalendarItemType") != "RecurringMaster")
        return 0;
    std::string series(text);
    // The time zone element can hold recurrence rules of its own for the daylight-saving changes,
    // which must not be taken for the meeting's pattern. The removal works on a copy, so the
    // caller's text stays whole.
    ews::RemoveXmlElement(series, "MeetingTimeZone");
    ItemFields &f = record.Fields;
    (void)ews::ReadRecurrencePattern(series, record);
    // A week index that names no week: the first (the schema allows none
    // other than First ... Fourth and Last).
    if ((f.RecurType == RecurYearlyOnWeekday || f.RecurType == RecurMonthlyOnWeekday) && f.Index == 0)
        f.Index = 1;
    const std::string_view all(series);
    if (const std::size_t at = findNoCase(series, "t:NumberedRecurrence"); at != std::string::npos) {
        f.EndType = RecurEndAfterCount;
        // The search starts at the element found, so a count standing earlier in the text is not
        // picked up.
        f.Occurrences = std::atoi(valueOf(all.substr(at), "NumberOfOccurrences").c_str());
    } else if (findNoCase(series, "t:NoEndRecurrence") != std::string::npos) {
        f.EndType = 2;
    } else if (const std::size_t end = findNoCase(series, "t:EndDateRecurrence"); end != std::string::npos) {
        f.EndType = RecurEndAtDate;
        // An EndDate is a date with a zone ("2024-03-26-05:00"): the
        // date-time parser would read its offset as an hour, so only a
        // value that holds a time is taken; the last occurrence answers
        // for a plain date.
        const std::string until = valueOf(all.substr(end), "EndDate");
        if (until.find('T') != std::string::npos)
            (void)readDate(all.substr(end), "EndDate", &f.UntilDate);
    }
    // Reached for every kind of end: a series that ends after a count also gets an end date if the
    // text has a last occurrence. The copy gives com_DateIsNull an aligned value instead of a
    // pointer into the packed record.
    const FILETIME until = f.UntilDate;
    if (!com_DateIsNull(&until))
        return 0;
    const std::size_t last = findNoCase(series, "t:LastOccurrence");
    return last != std::string::npos && readDate(all.substr(last), "Start", &f.UntilDate) == 1 ? 1 : 0;
}

int ReadAttendees(bool required, std::string_view text, MessageRecord &record, std::string_view originalUser) {
    std::string name, address;
    int status = 0;
    enum { None, Name, Address, Response } next = None;
    const char *startTag = required ? "<t:RequiredAttendees>" : "<t:OptionalAttendees>";
    const char *endTag = required ? "</t:RequiredAttendees>" : "</t:OptionalAttendees>";
    return walkElement(text, startTag, endTag,
                       [&](const std::string &line) {
                           // False for a closing tag, which follows directly when an element is
                           // empty; name, address or status then keep their cleared values.
                           const bool value = line.rfind("</", 0) != 0;
                           if (next == Name && value)
                               name = cutText(ews::unescapedText(line));
                           else if (next == Address && value)
                               address = cutText(ews::unescapedText(line));
                           else if (next == Response && value)
                               status = responseStatus(line);
                           next = startsWithNoCase(line, "<t:Name>")           ? Name
                                  : startsWithNoCase(line, "<t:EmailAddress>") ? Address
                                  : startsWithNoCase(line, "<t:ResponseType>") ? Response
                                                                               : None;
                           // The recipient is added at the closing tag, when all its values are
                           // in, so the order of name, address and response does not matter.
                           if (!equalsNoCase(line, "</t:Attendee>"))
                               return;
                           // The organizer may be listed among the attendees. It then gets the
                           // organizer's type and status 1, whatever response the list gives.
                           if (isOrganizer(record, name, address))
                               (void)AddRecipient(record, kOrganizerType, name, address, 1, originalUser);
                           else
                               (void)AddRecipient(record, required ? kRequiredType : kOptionalType, name, address,
                                                  status, originalUser);
                           // Each attendee answers for itself: one who has not answered is
                           // not taken for the one before.
                           name.clear();
                           address.clear();
                           status = 0;
                       })
               ? 1
               : 0;
}

OccurrencesRead ReadOccurrences(MessageRecord &record, std::string_view text) {
    OccurrencesRead read;
    // The length of the entry itself, used for changed occurrences without an end. The comparison
    // keeps the unsigned subtraction from wrapping when the end is missing or before the start.
    const std::uint64_t duration = record::ticks(record.Fields.EndDate) > record::ticks(record.Fields.StartDate)
                                       ? record::ticks(record.Fields.EndDate) - record::ticks(record.Fields.StartDate)
                                       : 0;
    enum class Inside { Nothing, Changed, Deleted } inside = Inside::Nothing;
    // `inside` says which kind of occurrence is open, `next` which time the coming line holds.
    enum class Next { Nothing, Start, End, Original } next = Next::Nothing;
    FILETIME start{}, end{}, original{};
    std::string line;
    for (std::size_t position = 0; NextLine(text, position, line) == 0;) {
        if (line.size() > kOccurrenceLineLimit)
            line.resize(kOccurrenceLineLimit);
        // The line after a time tag is consumed as its value whatever it contains, so an empty
        // element's closing tag is not examined as a tag.
        if (next != Next::Nothing) {
            FILETIME *target = next == Next::Start ? &start : next == Next::End ? &end : &original;
            (void)ParseXmlDateTime(line, *target);
            next = Next::Nothing;
            continue;
        }
        if (equalsNoCase(line, "<t:Occurrence>") || equalsNoCase(line, "<t:DeletedOccurrence>")) {
            // Each occurrence has its own times, none taken from the one
            // before.
            inside = equalsNoCase(line, "<t:Occurrence>") ? Inside::Changed : Inside::Deleted;
            start = end = original = FILETIME{};
        } else if (inside != Inside::Nothing && equalsNoCase(line, "<t:Start>")) {
            // Taken only inside an occurrence; the start of the entry itself stands outside and is
            // passed over.
            next = Next::Start;
        } else if (inside == Inside::Changed && equalsNoCase(line, "<t:End>")) {
            next = Next::End;
        } else if (inside == Inside::Changed && equalsNoCase(line, "<t:OriginalStart>")) {
            next = Next::Original;
        } else if (inside == Inside::Changed && equalsNoCase(line, "</t:Occurrence>")) {
            inside = Inside::Nothing;
            if (BreakoutRecord *b = newBreakout(record, read)) {
                b->Deleted = 0;
                b->OriginalDate = original;
                b->Start = start;
                // A given end is kept. If only the end is missing, the entry's duration is added:
                // with an entry from 9:00 to 10:00, an occurrence moved to 14:00 ends at 15:00.
                // Without a start, the end stays zero.
                b->End = record::ticks(end) != 0 || record::ticks(start) == 0
                             ? end
                             : record::fileTime(record::ticks(start) + duration);
            }
        } else if (inside == Inside::Deleted && equalsNoCase(line, "</t:DeletedOccurrence>")) {
            inside = Inside::Nothing;
            if (BreakoutRecord *b = newBreakout(record, read)) {
                b->Deleted = 1;
                // For a deleted occurrence the one time read is the date it would have had, so it
                // goes into OriginalDate and the new times stay zero.
                b->OriginalDate = start;
                b->Start = FILETIME{};
                b->End = FILETIME{};
            }
        }
    }
    return read;
}

CalendarItemRead ReadCalendarItem(AmzState &state, const std::string &path, MessageRecord &record,
                                  const std::string &workDir) {
    CalendarItemRead read;
    std::string text;
    // Without the text the record is left untouched and the default result is returned.
    if (!LoadItemText(path, text))
        return read;
    read.result = 1;
    // These elements describe other meetings with the same element names, so they go before any
    // value is looked up by name.
    ews::RemoveXmlElement(text, "AdjacentMeetings");
    ews::RemoveXmlElement(text, "ConflictingMeetings");
    ItemFields &f = record.Fields;
    (void)record::setText(f.Title, valueOf(text, "Subject", kTextLimit));
    (void)record::setText(f.Location, valueOf(text, "Location", kTextLimit));
    std::string uid = valueOf(text, "UID", kUidLimit);
    if (uid.empty())
        uid = globalObjectIdHex(text);
    (void)record::setText(f.UID, uid);
    (void)readDate(text, "Start", &f.StartDate);
    (void)readDate(text, "End", &f.EndDate);
    // The yes/no fields from here on are set but not cleared, so the record has to come in reset.
    if (isTrue(text, "IsAllDayEvent"))
        f.AllDay = 1;
    if (isTrue(text, "ReminderIsSet")) {
        f.ReminderSet = 1;
        f.ReminderPeriod = std::atoi(valueOf(text, "ReminderMinutesBeforeStart").c_str());
        f.ApptType = 4;
    }
    // Comes after the reminder on purpose: a meeting with a reminder ends as type 3, a reminder
    // alone as 4, and an entry with neither keeps the type it came with.
    if (isTrue(text, "IsMeeting"))
        f.ApptType = 3;
    f.BusyStatus = static_cast<int16_t>(busyStatusOf(text));
    if (equalsNoCase(valueOf(text, "Sensitivity"), "Private"))
        f.Private = 1;
    WriteItemBody(record, valueOf(text, "Body BodyType=\"Text\"", kItemBodyLimit), workDir);
    (void)ReadRecurrence(text, record);
    (void)ReadCategories(text, record);
    readOrganizer(text, record);
    const std::string &user = state.logon.gOrigEWSUser;
    (void)ReadAttendees(true, text, record, user);
    (void)ReadAttendees(false, text, record, user);
    // A failed attachment is only reported in the result; the recipients and occurrences are still
    // completed.
    read.attachmentFailed = GetFirstAttachment(state, text, record, workDir).failed;
    addMissingOrganizer(record, user);
    // The occurrences come from the same text, without the adjacent and
    // conflicting meetings, whose own occurrences are not this entry's.
    if (f.RecurType != 0)
        read.occurrences = ReadOccurrences(record, text);
    return read;
}

} // namespace qp::amz

// The calendar event document.
#include "connectors/google/calendar_event_document.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/ascii.h"
#include "connectors/google/drive_uploads.h"
#include "connectors/google/google_dates.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/kit/json_reading.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"

namespace qp::google {

namespace {

// Turns one calendar record into the JSON text of a Google event. BuildEventJson fills a cJSON
// tree from top to bottom, with helpers adding their own members, and changes the record on the
// way: it stores the UID it sends, moves old series forward, shifts daylight times and keeps
// uploaded file ids in the parts. So the order of steps matters: the series is moved before start
// and end are read, and the recurrence rule is made after both are adjusted. A retry links the
// files whose ids the first attempt kept, so it needs the same part records.
constexpr int kMinutesPerYear = 525'600;

template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    return std::string(record::text(field));
}

// The copy into a std::string supplies the terminator that cJSON_CreateString needs and a
// string_view may lack. cJSON makes its own copy, so `value` may be short-lived.
void addString(cJSON *object, const char *name, std::string_view value) {
    cJSON_AddItemToObject(object, name, cJSON_CreateString(std::string(value).c_str()));
}

// The text cut to `limit` bytes, never inside a UTF-8 character.
void cutUtf8(std::string &text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    std::size_t n = limit;
    // text[n] is the first byte to be dropped. While it is a continuation byte the cut moves back,
    // so a split character goes entirely: "a" plus a two-byte character, cut to 2, leaves "a".
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
}

// Counts the weekdays of a mask; 62 (Monday to Friday) gives 5.
int setBits(int mask) {
    int count = 0;
    for (int bit = 0; bit < 7; ++bit)
        count += (mask >> bit) & 1;
    return count;
}

// `time` is a copy, so the conversion to local time does not reach the record.
std::string localTimeText(FILETIME time) {
    (void)com_TimeToLocal(&time);
    char buffer[64] = "";
    (void)com_FormatFILETIME(time, buffer);
    return buffer;
}

// The description: the HTML body without line breaks, else the text body,
// with the blocks the switches ask for in front.
std::string eventDescription(GoogleState &state, MessageRecord &record, const std::string &workDir) {
    std::string buffer(NotesBufferSize, '\0');
    // The buffer carries the request in and the body out: "getHTML" asks for the HTML body, an
    // empty buffer for the text body.
    std::snprintf(buffer.data(), buffer.size(), "getHTML");
    (void)com_ReadNotes(&record, buffer.data(), workDir.c_str());
    std::string notes(buffer.c_str());
    if (!notes.empty()) {
        // Done before the blocks are put in front, because their own line breaks have to survive.
        StripLineBreaks(notes);
    } else {
        // Clears the whole buffer, so that the second call does not see the earlier request.
        buffer.assign(NotesBufferSize, '\0');
        (void)com_ReadNotes(&record, buffer.data(), workDir.c_str());
        notes = buffer.c_str();
    }
    if (state.switches.gD346)
        PrependEventChanges(notes, record, 0);
    // Each block goes in front of what is there, so with both switches on this attendee block
    // comes first and the change block second.
    if (state.switches.gD308)
        PrependEventChanges(notes, record, 1);
    // Cutting last keeps the blocks at the front and drops the tail of the body.
    cutUtf8(notes, kNotesLimit);
    return notes;
}

// Daily, every-weekday and weekly series begun a year or more ago start in
// the year before this one, when their until date lies after that start.
void moveOldSeries(MessageRecord &record) {
    ItemFields &f = record.Fields;
    const int type = f.RecurType;
    if (type != RecurWeekly && type != 6 && type != 7)
        return;
    // A weekly series is moved only when it falls on three or more weekdays.
    if (type == RecurWeekly && setBits(f.DaysOfWeek) < 3)
        return;
    FILETIME start = f.StartDate;
    const FILETIME now = record::fileTime(platform::clock().nowTicks());
    // The difference is in minutes: 365 * 24 * 60 = 525,600.
    if (com_FTDifference(&start, &now) < kMinutesPerYear)
        return;
    SYSTEMTIME fields{}, today{};
    if (!platform::fileTimeToSystemTime(start, &fields) || !platform::fileTimeToSystemTime(now, &today))
        return;
    // Month, day and time of day stay. In 2026 a start of 10 March 2020 becomes 10 March 2025.
    fields.wYear = static_cast<std::uint16_t>(today.wYear - 1);
    FILETIME moved{};
    if (!platform::systemTimeToFileTime(fields, &moved))
        return; // 29 February
    // An UntilDate of 0 lies below the moved start, so a record without one also stays as it is.
    if (record::ticks(moved) > record::ticks(f.UntilDate))
        return;
    // The start moves forward; the end keeps the event's length.
    const std::uint64_t shift = record::ticks(moved) - record::ticks(start);
    f.StartDate = moved;
    // An end of 0 stays 0 instead of turning into the bare shift.
    if (record::ticks(f.EndDate) != 0)
        f.EndDate = record::fileTime(record::ticks(f.EndDate) + shift);
}

// FormatGoogleDateTime returns the member's name along with the text, so the name and the form of
// the value are chosen together.
void addTime(GoogleState &state, cJSON *document, const char *name, FILETIME time, bool allDay, bool reuseOffset,
             const std::string &zoneName) {
    std::string text, member;
    (void)FormatGoogleDateTime(state, text, time, allDay, true, reuseOffset, member);
    cJSON *value = cJSON_AddObjectToObject(document, name);
    addString(value, member.c_str(), text);
    addString(value, "timeZone", zoneName);
}

// The migrating user may be the organizer: the organizer is the account,
// the target is the account's primary calendar, or a Google login is set.
bool userMayOrganize(const GoogleState &state, const ItemFields &f) {
    const std::string &user = state.logon.gUser;
    return textOf(f.OrganizerAddress) == user || state.calendarWriter.gTargetCalendarId == user ||
           !state.switches.gGoogleLogin.empty();
}

bool userIsRecipient(const GoogleState &state, const MessageRecord &record) {
    // The record's count is clamped to the number of slots, so a wrong count cannot index past the
    // array. A slot below the count may still be null.
    const int count = std::clamp<int>(record::get(record.Fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < count; ++i)
        if (const RecipientRecord *r = record.Recipients[i]; r && equalsNoCase(textOf(r->Address), state.logon.gUser))
            return true;
    return false;
}

// At least two characters after the first dot that follows the "@".
bool hasUsableDomain(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos)
        return false;
    const std::size_t dot = address.find('.', at);
    return dot != std::string_view::npos && address.size() - dot - 1 >= 2;
}

void addOrganizer(GoogleState &state, cJSON *document, const MessageRecord &record, bool retry) {
    const ItemFields &f = record.Fields;
    const std::string address = textOf(f.OrganizerAddress);
    if (retry || address.find('@') == std::string::npos)
        return;
    // The organizer is named only when the user could be the organizer or is among the recipients;
    // otherwise the member is left out.
    if (!userMayOrganize(state, f) && !userIsRecipient(state, record))
        return;
    cJSON *organizer = cJSON_AddObjectToObject(document, "organizer");
    addString(organizer, "email", address);
    const std::string name = textOf(f.OrganizerName);
    if (name != address)
        addString(organizer, "displayName", name);
}

const char *responseOf(int status) {
    switch (status) {
    case 1: return "accepted";
    case 2: return "declined";
    case 3: return "tentative";
    // Status 0, no response yet, ends here together with unknown values.
    default: return "needsAction";
    }
}

void addAttendees(GoogleState &state, cJSON *document, const MessageRecord &record, bool resourceRoom) {
    const ItemFields &f = record.Fields;
    const int count = std::clamp<int>(record::get(f.RecipientCount), 0, RecordRecipientSlots);
    // Without recipients there is no attendee list, and so no entry for a resource room either.
    if (count == 0)
        return;
    const std::string organizer = textOf(f.OrganizerAddress);
    const bool mayOrganize = organizer.find('@') != std::string::npos && userMayOrganize(state, f);
    cJSON *attendees = cJSON_AddArrayToObject(document, "attendees");
    bool hasResource = false;
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r)
            continue;
        const std::string address = textOf(r->Address);
        // Noted before the filters below, so a resource that they drop still keeps the room entry
        // at the end from being added.
        if (r->Type == RecipResource)
            hasResource = true;
        if (!hasUsableDomain(address) || !AttendeeAllowed(state.switches.gD345, address))
            continue;
        // Resources are listed only when the organizer has an address and the user may be that
        // organizer.
        if (r->Type == RecipResource && !mayOrganize)
            continue;
        cJSON *attendee = cJSON_CreateObject();
        cJSON_AddBoolToObject(attendee, "resource", r->Type == RecipResource);
        cJSON_AddBoolToObject(attendee, "optional", r->Type == RecipCc);
        addString(attendee, "responseStatus", responseOf(r->Status));
        addString(attendee, "email", address);
        // An empty organizer cannot match, because `address` has passed the domain check.
        if (address == organizer)
            cJSON_AddBoolToObject(attendee, "organizer", true);
        cJSON_AddItemToArray(attendees, attendee);
    }
    // The location text is itself the room's address here. BuildEventJson leaves out the
    // "location" member in this case, so this entry stands in for it.
    if (resourceRoom && !hasResource) {
        cJSON *room = cJSON_CreateObject();
        cJSON_AddBoolToObject(room, "resource", true);
        cJSON_AddBoolToObject(room, "optional", false);
        addString(room, "email", textOf(f.Location));
        addString(room, "responseStatus", "accepted");
        cJSON_AddItemToArray(attendees, room);
    }
}

int randomNumber() {
    // Seeded once per process; later calls continue the same sequence.
    static std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, INT_MAX)(generator);
}

std::string eventUid(GoogleState &state, MessageRecord &record, const std::string &workDir) {
    ItemFields &f = record.Fields;
    std::string uid = textOf(f.UID);
    if (uid.empty() || makesNewICalUid(state)) {
        // The digest ties the id to the item and the random number sets apart two builds of it.
        // The id is stored in the record, so where source UIDs are kept, a second build finds and
        // reuses it; elsewhere each build makes a new one.
        uid = itemDigestHex(record, workDir) + "-" + std::to_string(randomNumber());
        (void)record::setText(f.UID, uid);
    }
    return uid;
}

void addAttachments(GoogleState &state, cJSON *document, MessageRecord &record, bool retry,
                    const std::string &workDir) {
    if (!state.switches.gEventAttachments)
        return;
    const int count = std::clamp<int>(record::get(record.Fields.PartCount), 0, RecordPartSlots);
    cJSON *attachments = nullptr;
    for (int i = 0; i < count; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || (part->Kind != PartAttachment && part->Kind != PartUpload))
            continue;
        // Created at the first attachment part, so an event without such parts has no
        // "attachments" member.
        if (!attachments)
            attachments = cJSON_AddArrayToObject(document, "attachments");
        std::string fileId, mimeType;
        if (!retry) {
            // A failed upload costs the event this one attachment, not the whole document.
            if (!UploadToDrive(state, record, i, fileId, mimeType, workDir))
                continue;
            std::string kept = fileId + ";" + mimeType;
            // The file id stands first, so the cut normally shortens the type and leaves the id
            // whole.
            cutUtf8(kept, 1020);
            (void)record::setText(part->ContentId, kept);
        } else {
            // A part whose upload failed on the first attempt has no file
            // to link: it gets no entry on the retry either.
            const std::string kept = textOf(part->ContentId);
            // Splits at the first semicolon, so a type with parameters survives: "id1;text/plain;
            // charset=utf-8" gives "id1" and "text/plain; charset=utf-8".
            const std::size_t semicolon = kept.find(';');
            if (semicolon == std::string::npos || semicolon == 0)
                continue;
            fileId = kept.substr(0, semicolon);
            mimeType = kept.substr(semicolon + 1);
        }
        cJSON *entry = cJSON_CreateObject();
        addString(entry, "title", textOf(part->Name));
        addString(entry, "fileUrl", googleUrl(GoogleHost::DriveWeb, "file/d/" + fileId + "/view?usp=drive_web"));
        addString(entry, "mimeType", mimeType);
        addString(entry, "fileId", fileId);
        cJSON_AddItemToArray(attachments, entry);
    }
}

} // namespace

// Nothing takes the place of a removed break: "a\r\nb" becomes "ab".
void StripLineBreaks(std::string &text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
}

// Type and status are translated independently, with "N/A" for an unknown value of either; RecipTo
// with status 1 gives "Required, Confirmed".
std::string AttendeeRoleText(int type, int status) {
    const char *role = type == RecipOrganizer  ? "Organizer"
                       : type == RecipCc       ? "Optional"
                       : type == RecipTo       ? "Required"
                       : type == RecipResource ? "Resource"
                                               : "N/A";
    const char *response = status == 0   ? "No Response"
                           : status == 1 ? "Confirmed"
                           : status == 2 ? "Declined"
                           : status == 3 ? "Tentative"
                                         : "N/A";
    return std::string(role) + ", " + response;
}

int AttendeeAllowed(std::string_view allowed, std::string_view address) {
    if (allowed.empty())
        return 1;
    if (allowed.find('@') != std::string_view::npos)
        return findNoCase(allowed, address) != std::string_view::npos ? 1 : 0;
    const std::size_t at = address.find('@');
    const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
    // An address that ends in "@" has no domain and is refused.
    return !domain.empty() && findNoCase(allowed, domain) != std::string_view::npos ? 1 : 0;
}

void PrependEventChanges(std::string &notes, const MessageRecord &record, int mode) {
    const ItemFields &f = record.Fields;
    const int breakouts = std::clamp<int>(record::get(f.BreakoutCount), 0, RecordBreakoutSlots);
    const int recipients = std::clamp<int>(record::get(f.RecipientCount), 0, RecordRecipientSlots);
    if (mode == 0 && breakouts == 0)
        return;
    const char *kSeparator = "\n-------------------------\n";
    const char *kTooMany = "\nWARNING: too many breakouts or attendees - skipping remainder\n";
    std::string block;
    // Tested before each entry, so the block can pass the limit by one entry before the warning
    // ends the loop. If the instances used up the space, the attendee loop adds its heading and a
    // warning and stops at once.
    auto fits = [&] {
        if (block.size() <= kChangeBlockLimit)
            return true;
        block += kTooMany;
        return false;
    };
    if (mode == 0) {
        block += kSeparator;
        block += "The following instances of this event have been changed\n\n";
        for (int i = 0; i < breakouts && fits(); ++i) {
            const BreakoutRecord *b = record.Breakouts[i];
            if (!b)
                continue;
            // Values of Deleted other than 0 and 1 produce no line.
            if (b->Deleted == 1)
                block += "Instance: " + localTimeText(b->OriginalDate) + ":  Cancelled\n";
            else if (b->Deleted == 0)
                block += "Instance: " + localTimeText(b->OriginalDate) + ":  New Start=" + localTimeText(b->Start) +
                         ", New End=" + localTimeText(b->End) + "\n";
        }
    }
    if (recipients > 0) {
        block += kSeparator;
        block += "Original Attendees:\n\n";
        for (int i = 0; i < recipients && fits(); ++i) {
            const RecipientRecord *r = record.Recipients[i];
            if (r)
                block +=
                    textOf(r->Name) + " <" + textOf(r->Address) + "> (" + AttendeeRoleText(r->Type, r->Status) + ")\n";
        }
    }
    // Reached in mode 1 without recipients; the notes then stay untouched, with no blank lines in
    // front.
    if (block.empty())
        return;
    notes = block + "\n\n" + notes;
}

bool makesNewICalUid(const GoogleState &state) {
    const int source = state.logon.gSourceSystem;
    // For the three sources listed, /D356 decides; for the others the answer is true whatever the
    // switch says.
    return !((source == 5 || source == 40 || source == 52) && !state.switches.gD356);
}

std::string itemDigestHex(MessageRecord &record, const std::string &workDir) {
    ItemFields &f = record.Fields;
    unsigned char kept[sizeof f.ItemDigest];
    std::memcpy(kept, f.ItemDigest, sizeof kept);
    // A first byte of 0 is taken as "not computed". A real digest that starts with 0 is merely
    // computed again, and the saved bytes are put back either way.
    const bool computed = kept[0] == 0;
    if (computed)
        (void)com_MsgIsDuplicate(&record, workDir.c_str(), DuplicateDigestOnly, "");
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : f.ItemDigest) {
        // High half first, two digits per byte: 0xA7 becomes "a7".
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    if (computed)
        std::memcpy(f.ItemDigest, kept, sizeof kept);
    return hex;
}

std::string BuildEventJson(GoogleState &state, MessageRecord &record, bool retry, const std::string &zoneName,
                           const std::string &workDir) {
    ItemFields &f = record.Fields;
    // Owns the whole tree. `doc` and the pointers to nested objects only borrow from it and end
    // with this function.
    connector::JsonPointer document(cJSON_CreateObject());
    cJSON *doc = document.get();
    addString(doc, "summary", textOf(f.Title));
    cJSON *properties = cJSON_AddObjectToObject(doc, "extendedProperties");
    cJSON *own = cJSON_AddObjectToObject(properties, "private");
    addString(own, MigratedMarkerPropertyName, MigratedMarkerPropertyValue);
    // A reference into the shared state: the description stays in gNotes after the return.
    std::string &notes = state.calendarWriter.gNotes;
    notes = eventDescription(state, record, workDir);
    addString(doc, "description", notes);
    const std::string location = textOf(f.Location);
    const bool resourceRoom = findNoCase(location, "@resource.calendar") != std::string::npos;
    if (!resourceRoom)
        addString(doc, "location", location);
    addString(doc, "status", "confirmed");
    addOrganizer(state, doc, record, retry);
    addString(doc, "iCalUID", eventUid(state, record, workDir));

    // Has to run before start and end are copied below, or the document would carry the old dates.
    moveOldSeries(record);
    const bool allDay = f.AllDay != 0;
    FILETIME start = f.StartDate, end = f.EndDate;
    // All-day events keep their times, since an offset could push them onto another date.
    if (!allDay) {
        for (FILETIME *time : {&start, &end})
            if (com_DateIsDST(time, nullptr))
                (void)com_OffsetFileTimeVal(time, -state.logon.gDaylightBias);
        f.StartDate = start;
        f.EndDate = end;
    }
    addTime(state, doc, "start", start, allDay, false, zoneName);
    // Keep the start ahead of the end: only the end is formatted with reuseOffset set.
    addTime(state, doc, "end", end, allDay, true, zoneName);

    char rule[RecurRuleTextSize] = "";
    // A result of 0 or an empty rule leaves the event single, without a "recurrence" member.
    if (com_Genrrule(&record, rule) && rule[0] != '\0') {
        cJSON *recurrence = cJSON_AddArrayToObject(doc, "recurrence");
        cJSON_AddItemToArray(recurrence, cJSON_CreateString((std::string("RRULE:") + rule).c_str()));
    }
    if (f.BusyStatus == 0)
        addString(doc, "transparency", "transparent");
    cJSON *reminders = cJSON_AddObjectToObject(doc, "reminders");
    // Written even without a reminder; otherwise the calendar's default reminders could apply to
    // the event.
    cJSON_AddBoolToObject(reminders, "useDefault", false);
    if (f.ReminderSet != 0) {
        cJSON *overrides = cJSON_AddArrayToObject(reminders, "overrides");
        cJSON *reminder = cJSON_CreateObject();
        // 1 gives a popup, and other non-zero values an email.
        addString(reminder, "method", f.ReminderSet == 1 ? "popup" : "email");
        cJSON_AddNumberToObject(reminder, "minutes", f.ReminderPeriod);
        cJSON_AddItemToArray(overrides, reminder);
    }
    addAttendees(state, doc, record, resourceRoom);
    addAttachments(state, doc, record, retry, workDir);
    addString(doc, "visibility", f.Private != 0 ? "private" : "default");

    const std::string printed = connector::formattedJsonText(doc);
    // The debug copy is an extra: the returned text has already been printed and does not depend
    // on it.
    if (state.switches.gCalDebug) {
        const std::string name = "calin" + std::to_string(state.calendarWriter.gDebugFileNumber) + ".js";
        const std::string path = state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + name;
        PrintJsonToFile(doc, path);
        com_Log("debug: copied calendar input to %s", path.c_str());
    }
    return printed;
}

} // namespace qp::google

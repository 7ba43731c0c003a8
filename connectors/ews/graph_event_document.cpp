// BuildGraphEvent and its pieces.
#include "connectors/ews/graph_event_document.h"

#include <cstdio>

#include "base/ascii.h"
#include "connectors/ews/body_routines.h"
#include "connectors/ews/ews_recurrence_writer.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/time_zone_names.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::ews {

namespace {

// Turns a record into the JSON of a calendar event. BuildGraphEvent adds member after member to
// one cJSON tree through helpers that return false when something could not be added, and it then
// gives up with empty text. The series' zone is worked out once and used for the start, the end
// and the recurrence, so that the three agree. Building the recurrence also corrects fields of the
// record itself, so the record may differ afterwards. BuildGraphInstanceChange stands apart and
// writes only the dates of one breakout.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;

bool present(FILETIME date) { return com_DateIsNull(&date) == 0; }

// Writes the day of the date as given, with no zone applied. A caller that wants a local day
// converts first, as BuildGraphRecurrence does with the series' start.
std::string dateText(const FILETIME &date) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(date, &st);
    char text[48];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
    return text;
}

// {"dateTime", "timeZone"}.
bool addDateTime(cJSON *object, const char *name, const std::string &when, const std::string &zone = "UTC") {
    cJSON *inner = cJSON_AddObjectToObject(object, name);
    return inner && addTextMember(inner, "dateTime", when) && addTextMember(inner, "timeZone", zone);
}

// Whether the zone database knows the Windows zone id.
bool knownZone(const std::string &zoneId) {
    // The null arguments ask for no details; only the return value matters, and 1 means that the
    // zone was found.
    return !zoneId.empty() && com_GetTZInfo(zoneId.c_str(), nullptr, nullptr, nullptr, nullptr) == 1;
}

// The job's zone as a Windows zone id for a series whose entry names
// none: the machine's zone (the job's clock); "" for a zone that keeps to
// UTC, whose series recur as the UTC times say, and for one the zone
// database does not know.
std::string jobZoneId(const EwsState &state) {
    const platform::ZoneRules zone = platform::localZone();
    // Both conditions are needed: a zone with bias 0 that has daylight time, such as London's,
    // still shifts in summer and must be named.
    if (zone.bias == 0 && !zone.hasDaylight())
        return "";
    std::string id = zone.windowsZoneId;
    if (id.empty())
        id = state.logon.gStandardZoneId;
    int bias = 0;
    // A name the rules only guessed must at least keep the zone's offset.
    if (id.empty() || com_GetTZInfo(id.c_str(), &bias, nullptr, nullptr, nullptr) != 1 || bias != zone.bias)
        return "";
    return id;
}

const char *showAs(int busyStatus) {
    switch (busyStatus) {
    case 0: return "free";
    case 1: return "tentative";
    case 3: return "oof";
    default: return "busy";
    }
}

const char *response(int status) {
    switch (status) {
    case 1: return "accepted";
    case 2: return "declined";
    case 3: return "tentativelyaccepted";
    default: return "none";
    }
}

bool addEmailAddress(cJSON *holder, std::string_view name, std::string_view address) {
    cJSON *inner = cJSON_AddObjectToObject(holder, "emailAddress");
    return inner && addTextMember(inner, "name", name) && addTextMember(inner, "address", address);
}

bool addAttendees(const MessageRecord &record, cJSON *event) {
    cJSON *array = cJSON_AddArrayToObject(event, "attendees");
    if (!array)
        return false;
    const int count = record.Fields.RecipientCount;
    // Two limits apply because RecipientCount may be larger than the array of slots. An empty slot
    // within the count is passed over and does not end the list.
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r)
            continue;
        cJSON *attendee = cJSON_CreateObject();
        // The attendee joins the array before its members are filled in, so the event's tree owns
        // it and frees it on any later return.
        if (!attendee || !cJSON_AddItemToArray(array, attendee))
            return false;
        const int type = r->Type;
        const int status = r->Status;
        cJSON *statusObject = cJSON_AddObjectToObject(attendee, "status");
        // Only RecipCc becomes optional; a recipient of any other type is written as required.
        if (!addTextMember(attendee, "type", type == RecipCc ? "optional" : "required") || !statusObject ||
            !addTextMember(statusObject, "response", response(status)))
            return false;
        const std::string_view address = record::text(r->Address);
        // Graph refuses an attendee address that is no mail address; the
        // attendee then goes without one (its name stays in the body's list).
        if (address.find('@') != std::string_view::npos && !addEmailAddress(attendee, record::text(r->Name), address))
            return false;
    }
    return true;
}

bool addCategories(std::string_view categories, cJSON *event) {
    cJSON *array = cJSON_AddArrayToObject(event, "categories");
    if (!array)
        return false;
    // The `<=` lets the last piece be handled like the others, and also lets `from` equal the
    // size, which substr still accepts. "Red;;Blue;" has 10 characters and gives "Red", an empty
    // piece, "Blue" and, from position 10, another empty piece; then `from` is 11 and the loop
    // ends.
    for (std::size_t from = 0; from <= categories.size();) {
        std::size_t cut = categories.find(';', from);
        if (cut == std::string_view::npos)
            cut = categories.size();
        const std::string_view piece = categories.substr(from, cut - from);
        // The pieces go as they stand; an empty one (";;", a closing ";")
        // names no category.
        if (!piece.empty() && !cJSON_AddItemToArray(array, cJSON_CreateString(wellFormedText(piece).c_str())))
            return false;
        from = cut + 1;
    }
    return true;
}

bool addBody(EwsState &state, const MessageRecord &record, cJSON *event) {
    std::string html, text;
    const bool hasHtml = LoadBodyText(state, &record, html, 0) == 1;
    // The plain text is loaded only when there is no HTML, so at most one of the two strings is
    // filled.
    const bool hasText = !hasHtml && LoadBodyText(state, &record, text, 1) == 1;
    // A record without a body is no failure: the event simply gets no "body" member.
    if (!hasHtml && !hasText)
        return true;
    cJSON *body = cJSON_AddObjectToObject(event, "body");
    return body && addTextMember(body, "contentType", hasHtml ? "html" : "text") &&
           addTextMember(body, "content", hasHtml ? html : text);
}

// Types 5 and 7 share "weekly"; BuildGraphRecurrence tells them apart by giving type 7 fixed days
// and a fixed interval. Null means there is no pattern, and the caller then adds no recurrence.
const char *patternType(int recurType) {
    switch (recurType) {
    case 1: return "absoluteYearly";
    case 2: return "relativeYearly";
    case 3: return "absoluteMonthly";
    case 4: return "relativeMonthly";
    case 5:
    case 7: return "weekly";
    case 6: return "daily";
    default: return nullptr;
    }
}

const char *indexName(int index) {
    static const char *const names[] = {"first", "second", "third", "fourth", "last"};
    // The index counts from 1, so 1 gives "first" and 5 gives "last". Any other value gives null,
    // and the caller leaves the member out.
    return index >= 1 && index <= 5 ? names[index - 1] : nullptr;
}

} // namespace

std::string SeriesZoneId(const EwsState &state, const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    if (f.RecurType == 0)
        return "";
    // A name in the entry decides alone, for all-day series too: what TimeZoneIdFromName returns
    // is passed on, even when it is empty, without falling back to the job's zone.
    if (const std::string_view named = record::text(f.TimeZoneName); !named.empty())
        return TimeZoneIdFromName(named);
    // An all-day series without a zone name gets no zone, since its dates should not depend on the
    // clock of the machine that runs the job.
    const bool allDay = f.AllDay != 0 || f.ApptType == 2;
    return allDay ? std::string() : jobZoneId(state);
}

FILETIME zoneLocalDate(const FILETIME &utc, const std::string &zoneId) {
    FILETIME local{};
    (void)com_TZFileTimeToLocalFileTime(&utc, &local, zoneId.c_str());
    int daylightBias = 0;
    if (com_TZDateIsDST(&utc, zoneId.c_str(), &daylightBias, nullptr) == 1) {
        // The daylight bias is in minutes and is subtracted, as Windows counts it: -60 adds
        // 36,000,000,000 ticks of 100 ns, one hour. The sum is signed so that a result before 1601
        // shows as negative and is held at 0 instead of wrapping to a huge date.
        const std::int64_t moved = static_cast<std::int64_t>(record::ticks(local)) -
                                   static_cast<std::int64_t>(daylightBias) * static_cast<std::int64_t>(kTicksPerMinute);
        local = record::fileTime(static_cast<std::uint64_t>(moved < 0 ? 0 : moved));
    }
    return local;
}

std::string graphEventDateTime(const FILETIME &date, bool dateOnly) {
    if (dateOnly)
        return dateText(date);
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(date, &st);
    char text[64];
    // The seven fraction digits are fixed zeros, so anything below a second is dropped.
    // BuildGraphInstanceChange relies on this layout when it cuts the text.
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d.0000000", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

bool AddJsonDaysOfWeek(cJSON *object, int mask) {
    if (mask == 0)
        return true;
    static const char *const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    cJSON *array = cJSON_AddArrayToObject(object, "daysOfWeek");
    if (!array)
        return false;
    // Bit 0 is Sunday and bit 6 Saturday. A mask of 42 (2 + 8 + 32) gives Monday, Wednesday and
    // Friday.
    for (int bit = 0; bit < 7; ++bit)
        if ((mask & (1 << bit)) != 0 && !cJSON_AddItemToArray(array, cJSON_CreateString(days[bit])))
            return false;
    return true;
}

bool BuildGraphRecurrence(MessageRecord &record, cJSON *event) {
    // Here the zone comes from the entry's name alone; the job's zone, which SeriesZoneId may
    // supply, is not considered.
    return BuildGraphRecurrence(record, event, TimeZoneIdFromName(record::text(record.Fields.TimeZoneName)));
}

bool BuildGraphRecurrence(MessageRecord &record, cJSON *event, const std::string &zone) {
    ItemFields &f = record.Fields;
    const int recurType = f.RecurType;
    if (recurType == 0)
        return true;
    // This correction is made before the type is checked, so the record changes even when no
    // recurrence is written for it.
    if (f.Interval == 0)
        f.Interval = 1;
    // The series' days are those of its own zone when the database knows
    // it, else of the computer's clock.
    const bool zoned = knownZone(zone);
    auto localDate = [&](const FILETIME &utc) { return zoned ? zoneLocalDate(utc, zone) : machineLocalDate(utc); };
    const FILETIME start = f.StartDate;
    const FILETIME localStart = localDate(start);
    const FILETIME until = f.UntilDate;
    if (record::ticks(localStart) > record::ticks(until))
        f.UntilDate = localStart;
    const FILETIME rangeStart = f.RecurrenceStartDate;
    // A RecurrenceStartDate in the record goes out as it stands, without conversion; only the
    // start that replaces a missing one is a local date.
    const std::string startDate = dateText(present(rangeStart) ? rangeStart : localStart);
    if (f.Index == -1)
        f.Index = 5;
    const char *type = patternType(recurType);
    // An unknown type returns true before anything is added. The event then goes on as a single
    // entry and is not given up.
    if (!type)
        return true;
    cJSON *recurrence = cJSON_AddObjectToObject(event, "recurrence");
    cJSON *pattern = recurrence ? cJSON_AddObjectToObject(recurrence, "pattern") : nullptr;
    if (!pattern || !addTextMember(pattern, "type", type) ||
        !cJSON_AddNumberToObject(pattern, "interval", recurType == 7 ? 1 : f.Interval))
        return false;
    // Only the absolute types 1 and 3 name a day of the month. The month is added for both yearly
    // types, 1 and 2.
    if ((recurType == 3 || recurType == 1) && !cJSON_AddNumberToObject(pattern, "dayOfMonth", f.Day))
        return false;
    if ((recurType == 1 || recurType == 2) && !cJSON_AddNumberToObject(pattern, "month", f.Month))
        return false;
    // For type 7 the record's own days are ignored: 62 is 2 + 4 + 8 + 16 + 32, Monday to Friday.
    if (!AddJsonDaysOfWeek(pattern, recurType == 7 ? 62 : f.DaysOfWeek))
        return false;
    if (const char *index = indexName(f.Index); index && !addTextMember(pattern, "index", index))
        return false;
    cJSON *range = cJSON_AddObjectToObject(recurrence, "range");
    const int endType = f.EndType;
    if (!range ||
        !addTextMember(range, "type",
                       endType == 1   ? "endDate"
                       : endType == 2 ? "noEnd"
                                      : "numbered") ||
        !addTextMember(range, "startDate", startDate))
        return false;
    if (!zone.empty() && !addTextMember(range, "recurrenceTimeZone", zone))
        return false;
    // A numbered range without its count is refused by Graph: every
    // EndType that is not a date or no end carries the count.
    if (endType != 1 && endType != 2 && !cJSON_AddNumberToObject(range, "numberOfOccurrences", f.Occurrences))
        return false;
    if (endType == 1) {
        // The last day as the series' start date counts days: in the
        // series' local time (a UTC date ends a series west of UTC one day
        // late, with one occurrence more for a daily one).
        const FILETIME last = f.UntilDate;
        if (!addTextMember(range, "endDate", dateText(localDate(last))))
            return false;
    }
    return true;
}

GraphEventJson BuildGraphEvent(EwsState &state, MessageRecord &record) {
    ItemFields &f = record.Fields;
    f.ObjectType = 2;
    // `json` stays empty until the event is finished, so each early return below hands back "" as
    // the sign of failure.
    GraphEventJson out;
    CjsonPointer event(cJSON_CreateObject());
    cJSON *e = event.get();
    // Later code works on the bare pointer `e`, while `event` owns the tree and frees it on every
    // return.
    if (!e || !addTextMember(e, "subject", record::text(f.Title)))
        return out;
    const bool allDay = f.AllDay != 0 || f.ApptType == 2;
    if (allDay && !cJSON_AddTrueToObject(e, "isAllDay"))
        return out;
    // A timed series recurs on the clock of its start's zone at Graph: a
    // series given in UTC would keep its UTC time across the zone's
    // daylight-saving changes, an hour off its source for half the year.
    const std::string zone = SeriesZoneId(state, record);
    // All-day entries keep plain dates, and a zone the database does not know cannot be converted
    // to. In both cases the times are written as UTC.
    const bool zonedTimes = !allDay && knownZone(zone);
    auto addTime = [&](const char *name, const FILETIME &when) {
        if (!zonedTimes)
            return addDateTime(e, name, graphEventDateTime(when, allDay));
        // Clock time and zone name must change together: 08:30 UTC on a winter day goes out as
        // 09:30 with a zone one hour ahead. Either one alone would move the event.
        return addDateTime(e, name, graphEventDateTime(zoneLocalDate(when, zone), false), zone);
    };
    const FILETIME start = f.StartDate, end = f.EndDate;
    if (present(start) && !addTime("start", start))
        return out;
    if (present(end) && !addTime("end", end))
        return out;
    if (!record::text(f.Location).empty()) {
        cJSON *location = cJSON_AddObjectToObject(e, "location");
        if (!location || !addTextMember(location, "displayName", record::text(f.Location)))
            return out;
    }
    if (f.ReminderSet != 0 && (!cJSON_AddTrueToObject(e, "isReminderOn") ||
                               !cJSON_AddNumberToObject(e, "reminderMinutesBeforeStart", f.ReminderPeriod)))
        return out;
    if (!addTextMember(e, "showAs", showAs(f.BusyStatus)))
        return out;
    // Only 0 and 2 are written. Any other value leaves the member out, which Graph takes as normal
    // importance.
    if ((f.Importance == 0 || f.Importance == 2) && !addTextMember(e, "importance", f.Importance == 2 ? "high" : "low"))
        return out;
    if (f.Private != 0 && !addTextMember(e, "sensitivity", "private"))
        return out;
    if (!record::text(f.Categories).empty() && !addCategories(record::text(f.Categories), e))
        return out;
    // This gets the same zone as the start and end above, so that the range's dates are counted on
    // the clock the times are written for.
    if (!BuildGraphRecurrence(record, e, zone))
        return out;
    const std::string_view organizer = record::text(f.OrganizerAddress);
    // The user's own meeting may name the user in other letter case.
    out.isOrganizer = equalsNoCase(organizer, state.logon.gGraphUser);
    if (!cJSON_AddBoolToObject(e, "isOrganizer", out.isOrganizer))
        return out;
    const bool hasRecipients = f.RecipientCount > 0;
    // The caller is told not to send this event. The text returned with that answer holds only the
    // members added so far, without attendees, organizer, body and mark.
    if (state.settings.d207 && hasRecipients && !out.isOrganizer) {
        out.send = false;
        out.json = jsonText(e);
        return out;
    }
    if (hasRecipients && !addAttendees(record, e))
        return out;
    if (!organizer.empty()) {
        cJSON *holder = cJSON_AddObjectToObject(e, "organizer");
        if (!holder || !addEmailAddress(holder, record::text(f.OrganizerName), organizer))
            return out;
    }
    if (f.IsOnlineMeeting != 0 && (!cJSON_AddTrueToObject(e, "isOnlineMeeting") ||
                                   !addTextMember(e, "onlineMeetingProvider", "teamsForBusiness")))
        return out;
    if (!addBody(state, record, e))
        return out;
    cJSON *properties = cJSON_AddArrayToObject(e, "singleValueExtendedProperties");
    cJSON *mark = cJSON_CreateObject();
    if (!properties || !mark || !cJSON_AddItemToArray(properties, mark) ||
        !addTextMember(mark, "id", "String 0x3004") || !addTextMember(mark, "value", MigratedMarkerComment))
        return out;
    // cJSON allocates the printed text, so it is copied and then released with cJSON_free. A null
    // result leaves `json` empty, like the other failures.
    if (char *printed = cJSON_Print(e)) {
        out.json = printed;
        cJSON_free(printed);
    }
    return out;
}

std::string BuildGraphInstanceChange(const EwsState &state, const MessageRecord &record, int index) {
    const ItemFields &f = record.Fields;
    // An index outside the slots and an empty slot both give "", the same answer as a lack of
    // memory.
    if (index < 0 || index >= RecordBreakoutSlots || !record.Breakouts[index])
        return "";
    const BreakoutRecord &breakout = *record.Breakouts[index];
    const bool allDay = f.AllDay != 0 || f.ApptType == 2;
    // A stored offset of -1 is treated as no offset, so all-day dates are then written unmoved.
    const int offset = state.logon.gMailboxGmtOffset == -1 ? 0 : state.logon.gMailboxGmtOffset;
    CjsonPointer change(cJSON_CreateObject());
    if (!change)
        return "";
    auto add = [&](const char *name, FILETIME when) {
        // A missing date is skipped and still counts as success. With both missing, the body is an
        // object without members.
        if (!present(when))
            return true;
        std::string text;
        if (allDay) {
            // The offset counts minutes and is subtracted before the time is cut off, which can
            // change the day: with 60, 00:30 on 2 March becomes 23:30 on 1 March, and the 1st is
            // written. A result below zero is held at 0.
            const std::int64_t moved =
                static_cast<std::int64_t>(record::ticks(when)) - static_cast<std::int64_t>(offset) * kTicksPerMinute;
            text = dateText(record::fileTime(static_cast<std::uint64_t>(moved < 0 ? 0 : moved)));
        } else {
            // The first 19 characters end at the seconds, as in "2024-03-02T09:30:00", so the
            // fraction is cut off.
            text = graphEventDateTime(when, false).substr(0, 19);
        }
        return addDateTime(change.get(), name, text);
    };
    if (!add("start", breakout.Start) || !add("end", breakout.End))
        return "";
    return jsonText(change.get());
}

} // namespace qp::ews

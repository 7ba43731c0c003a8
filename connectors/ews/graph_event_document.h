// The JSON of a calendar entry as a Microsoft Graph event, built member by
// member with cJSON from the record: the event the Graph calendar writer
// and the group calendar request post (BuildGraphEvent), its
// patternedRecurrence (BuildGraphRecurrence, AddJsonDaysOfWeek) and the
// PATCH body that re-times one occurrence of the created series
// (BuildGraphInstanceChange). Every text goes through cJSON, so quotes,
// control characters and any letters arrive as they are.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// What BuildGraphEvent made of the record.
struct GraphEventJson {
    std::string json;        // the formatted event; "" when memory ran out
    bool send = true;        // false: /D207, recipients and the user is not the organizer
    bool isOrganizer = true; // the "isOrganizer" member
};

// "2024-03-02T09:30:00.0000000" of a UTC date, or "2024-03-02" with
// `dateOnly`.
std::string graphEventDateTime(const FILETIME &date, bool dateOnly);

// Builds the event of `record` (ObjectType 2): subject, all-day mark,
// start and end in UTC (a timed series' in its zone, SeriesZoneId, so
// that it recurs on that zone's clock), location, reminder, free/busy, importance,
// sensitivity, categories, recurrence, isOrganizer (the organizer's
// address against the Graph user, letter case ignored), attendees,
// organizer, online meeting, body (HTML over text, with the attendee
// list) and the own-item mark. Sets the record's ObjectType to 2 and
// changes the series fields as BuildGraphRecurrence does.
GraphEventJson BuildGraphEvent(EwsState &state, MessageRecord &record);

// The Windows zone id a series recurs in: the entry's own zone name
// (TimeZoneIdFromName), else, for a timed series, the job's zone (the
// machine's, when the zone database knows it and it is not UTC); "" for
// an entry that is no series or has no zone.
std::string SeriesZoneId(const EwsState &state, const MessageRecord &record);

// A UTC date as the local wall-clock time of the Windows zone `zoneId`
// (daylight time included).
FILETIME zoneLocalDate(const FILETIME &utc, const std::string &zoneId);

// Adds "recurrence" ({"pattern", "range"}) to `event` for a recurring
// record; nothing for RecurType 0 or a type Graph has no pattern for.
// Interval 0 becomes 1, Index -1 becomes 5, and UntilDate no earlier than
// the series' local start, in the record. The range's
// "recurrenceTimeZone" is `zone` (the entry's own zone without it); its
// dates are local dates of that zone when the zone database knows it,
// else of the computer's clock. False when memory ran out.
bool BuildGraphRecurrence(MessageRecord &record, cJSON *event);
bool BuildGraphRecurrence(MessageRecord &record, cJSON *event, const std::string &zone);

// Adds "daysOfWeek" of a weekday mask (Sunday 1 ... Saturday 64) in week
// order; nothing for 0. False when memory ran out.
bool AddJsonDaysOfWeek(cJSON *object, int mask);

// The PATCH body of breakout `index`: "start" and "end" (each when
// present) in UTC; an all-day entry's moved back by the mailbox's offset
// from GMT and written as dates. "" when memory ran out.
std::string BuildGraphInstanceChange(const EwsState &state, const MessageRecord &record, int index);

} // namespace qp::ews

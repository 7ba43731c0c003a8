// One Calendar API event as the calendar reader keeps it between its two
// passes: the members it reads from an events.list item, and their record
// in the work file "gcals.tmp".
//
// A record is the summary, the description, "^^^^^^^", the thirteen value
// lines (start, end, location, iCalUID, id, rule line, EXDATE line,
// creator, visibility, transparency, zone text, meeting address, meeting
// flag), the attendee lines, "^^^^^^^", the attachment lines, "^^^^^^^" and
// the reminder line; the file ends with "######################". Every
// value is written whole on one line, escaped (escapedValue), so that no
// value line begins with "#" or "^" and no ";" inside a value splits the
// fields of an attendee or attachment line.
#pragma once

#include <cjson/cJSON.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qp::google {

// Google's domains of group calendars (dropped as attendees) and of
// resource calendars (rooms and equipment).
inline constexpr std::string_view kGroupCalendarDomain = "group.calendar.google.com";
inline constexpr std::string_view kResourceCalendarDomain = "resource.calendar.google.com";

struct EventAttendee {
    std::string address, name, response;
    bool required = true;
    bool organizer = false;
};

struct EventAttachment {
    std::string fileUrl, title, fileId;
};

struct CalendarEvent {
    std::string summary, description;
    std::string start, end; // dateTime, or date when that is empty
    std::string location, iCalUid, id;
    std::string rule;   // the first RRULE line of `recurrence`, or ""
    std::string exdate; // every EXDATE line of `recurrence`, joined by "\n"
    std::string creator, visibility, transparency;
    std::string zone;    // the Windows display text of start.timeZone
    std::string meeting; // the video entry point of conferenceData
    bool meetingNumber = false;
    std::vector<EventAttendee> attendees;
    std::vector<EventAttachment> attachments;
    int reminderMinutes = 0;
    std::string reminderMethod;
};

// What an events.list item holds beside the event members.
struct EventItemHead {
    std::string iCalUid, status, recurringEventId;
    int sequence = 0;
};
EventItemHead readEventHead(const cJSON *item);

// How the reader wants an event's members read.
struct EventReading {
    bool d330 = false;       // /D330: the meeting address stays out of the description
    int defaultReminder = 0; // the calendar's default reminder minutes
};
// The event members of a series master or single event. Group-calendar
// attendees are left out, each with "QP Info: removing group attendee %s".
CalendarEvent readEventItem(const cJSON *item, const EventReading &reading);

// The text of the private extended property `name`, at most 32 bytes.
std::string privateProperty(const cJSON *item, const char *name);

// A value escaped for the work file: "\" as "\\", line feed "\n", carriage
// return "\r", ";" "\;", "#" "\#" and "^" "\^"; and back.
std::string escapedValue(std::string_view text);
std::string unescapedValue(std::string_view text);
// The fields of an escaped line, split at each ";" not escaped, unescaped.
std::vector<std::string> escapedFields(std::string_view line);

// Appends one record to the work file.
void writeEventRecord(std::FILE *file, const CalendarEvent &event);
// Writes the end line of the work file.
void writeEventFileEnd(std::FILE *file);
// Reads the next record: false at the end line or the end of the file.
bool readEventRecord(std::FILE *file, CalendarEvent &event);

} // namespace qp::google

// The appointment writer: one calendar entry of the record written as one
// "IPM.Appointment" message of the current calendar folder, with its
// message properties, the calendar named properties of the published
// Exchange calendar protocol, attendees, body or RTF body, attachments,
// recurrence and, under switches, a time-zone definition and a meeting
// identity shared across mailboxes (/D226) or taken from the UID (/D230).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// What WriteAppointment gives.
enum AppointmentResult {
    AppointmentHandled = 0,     // written, or left out as already in the calendar
    AppointmentNoMessage = 5,   // no message could be created
    AppointmentPropsNotSet = 6, // the property array was refused (nothing saved)
    AppointmentNotSaved = 7,    // SaveChanges failed (nothing saved)
};

// PidLidCurrentVersion and PidLidCurrentVersionName of a written entry.
inline constexpr long kAppointmentCurrentVersion = 115608;
inline constexpr const char *kAppointmentCurrentVersionName = "11.0";
// The most UTF-16 units of the subject, location and organizer name.
inline constexpr std::size_t kAppointmentTextUnits = 255;
// The most bytes of a UID the "vCal-Uid" form carries.
inline constexpr std::size_t kGlobalObjectUidLimit = 127;

// The fresh global object id as lower-case hexadecimal text: the creation
// time from the platform clock, a new random GUID. nullopt when no random
// bytes could be had.
std::optional<std::string> freshGlobalObjectIdHex();
// The "vCal-Uid" form of `uid` (its first 127 bytes, cut at a character
// boundary) as lower-case hexadecimal text.
std::string uidGlobalObjectIdHex(const std::string &uid);
// Whether a UID already is a global object id in hexadecimal: it begins
// with "04" and holds an even number of hexadecimal digits only.
bool isGlobalObjectIdHex(const std::string &uid);

// The days an all-day entry of `seconds` (end minus start) covers: the
// seconds divided by 86,400, rounded up, at least 1.
std::int64_t allDayDays(std::int64_t seconds);

// `TruncateToLocalDay`: a UTC time moved to the start of its local day (the
// machine zone's rules for that date) and back to UTC with the job's bias
// (and daylight bias in daylight time).
void TruncateToLocalDay(FILETIME &time);

// `WriteAppointment`: writes the entry into the current calendar folder
// (under /D219 the folder named by its AddressBookName). The record's
// ApptType (/ALLDAY), StartDate and EndDate (all-day entries),
// ReminderPeriod (the /D47 default when a reminder is due) and the fields
// the recurrence writer adjusts are changed. Whatever was not saved is
// released and leaves nothing in the store.
AppointmentResult WriteAppointment(ExhState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::exh

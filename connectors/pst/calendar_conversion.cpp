// Calendar entries and tasks into the engine's record.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connectors/kit/recurrence_structure.h"
#include "connectors/pst/named_property_resolver.h"
#include "connectors/pst/pim_conversion.h"
#include "connectors/pst/pim_fields.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/guid.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::pst {

namespace {

// Converts one calendar entry or one task from a PST store into the engine's MessageRecord. Both
// converters take the message's property bag, fill the record's fields from it, add the body
// parts, log the item when subjects are listed, and end with attachments and recipients. For an
// appointment that order carries meaning: the recurrence step reads the title and start date
// already in the record, and the meeting type depends on the recipient count that the last step
// leaves behind.
constexpr std::uint16_t kPrImportance = 0x0017;
constexpr std::uint16_t kPrSubject = 0x0037;
constexpr std::uint16_t kPrSentRepresentingName = 0x0042;
constexpr std::uint16_t kPrSenderName = 0x0C1A;

// PSETID_Appointment
constexpr std::uint16_t kPidLidBusyStatus = 0x8205;
constexpr std::uint16_t kPidLidLocation = 0x8208;
constexpr std::uint16_t kPidLidAppointmentStartWhole = 0x820D;
constexpr std::uint16_t kPidLidAppointmentEndWhole = 0x820E;
constexpr std::uint16_t kPidLidAppointmentSubType = 0x8215;
constexpr std::uint16_t kPidLidAppointmentRecur = 0x8216;
constexpr std::uint16_t kPidLidRecurring = 0x8223;
constexpr std::uint16_t kPidLidRecurrenceType = 0x8231;
// PSETID_Common
constexpr std::uint16_t kPidLidReminderDelta = 0x8501;
constexpr std::uint16_t kPidLidReminderSet = 0x8503;
constexpr std::uint16_t kPidLidPrivate = 0x8506;
constexpr std::uint16_t kPidLidCommonStart = 0x8516;
constexpr std::uint16_t kPidLidCommonEnd = 0x8517;
constexpr std::uint16_t kPidLidReminderSignalTime = 0x8560;
// PSETID_Task
constexpr std::uint16_t kPidLidTaskStatus = 0x8101;
constexpr std::uint16_t kPidLidTaskDateCompleted = 0x810F;

constexpr int kApptAllDay = 2;
constexpr int kApptMeeting = 3;
constexpr int kApptTask = 5;
constexpr int kDefaultBusyStatus = 2;
constexpr int kTaskStatusComplete = 2;

// Values 0 and 2 pass through and every other value, negative ones included, becomes 1, so the
// record's priority stays within 0 to 2.
int taskPriority(const fairport::const_property_object &object) {
    switch (ReadLongValue(object, kPrImportance, kPropSetNone, 0)) {
    case 2: return 2;
    case 0: return 0;
    default: return 1;
    }
}

// The series of a recurring entry: its pattern and its deleted and changed
// instances, from PidLidAppointmentRecur. The structure keeps the entry's
// local times; the entry's UTC start and the structure's start time of day
// give the offset between the two.
void readRecurrence(const fairport::const_property_object &object, MessageRecord &record) {
    ItemFields &f = record.Fields;
    std::vector<std::uint8_t> structure;
    try {
        // Named properties get their ids store by store, so the fixed id 0x8216 has to be mapped
        // to this store's own id before the property bag can be asked for it.
        const std::uint16_t id = MapNamedProp(fairport::psetid_appointment, kPidLidAppointmentRecur);
        if (!object.has_prop(id))
            return;
        structure = object.value_bytes(id);
    } catch (const fairport::key_not_found<fairport::named_prop> &) {
        // A store without a mapping for this name holds no recurrence structure, so the entry
        // simply stays single. Other exceptions are not caught here and reach the caller.
        return;
    }
    if (structure.empty())
        return;
    connector::RecurrenceClock clock;
    // When the structure yields no start time of day, the clock keeps its default values and the
    // read below still goes ahead.
    if (const std::optional<std::uint32_t> offset = connector::RecurrenceStartTimeOffset(structure)) {
        const FILETIME start = record::get(f.StartDate);
        // FILETIME counts 100-nanosecond ticks from a midnight, so dividing by 600,000,000 gives
        // whole minutes and the remainder by 1,440 gives the minute of the UTC day.
        const std::uint64_t ticks = (static_cast<std::uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime;
        const auto utcMinuteOfDay = static_cast<std::int32_t>(ticks / 600'000'000ULL % 1'440);
        // The bias is UTC minus local time. A start at 14:00 UTC (840) with a local start of 09:00
        // (540) gives 300 minutes.
        std::int32_t bias = utcMinuteOfDay - static_cast<std::int32_t>(*offset % 1'440);
        // The two times of day can fall on different dates, which puts the raw difference a whole
        // day off. Local 20:00 (1200) against 01:00 UTC (60) gives -1140, corrected to 300; local
        // 08:00 (480) against 23:00 UTC (1380) gives 900, corrected to -540. The result lies
        // between -719 and 720.
        if (bias > 720)
            bias -= 1'440;
        else if (bias <= -720)
            bias += 1'440;
        clock.biasMinutes = bias;
    }
    // A structure that cannot be read costs only a warning, and the conversion of the entry goes
    // on. The message uses the record's title, so the title must be set before this function is
    // called.
    if (connector::ReadRecurrence(structure, record, clock) != connector::RecurrenceRead::Read)
        com_Log("QP Warning: the recurrence of calendar entry %s cannot be read; it is written as a single entry",
                std::string(record::text(f.Title)).c_str());
}

} // namespace

void ConvertPstAppointment(const MessageConversion &conversion, const fairport::message &message,
                           MessageRecord &record) {
    const fairport::const_property_object &object = message.get_property_bag();
    ItemFields &f = record.Fields;
    (void)record::setText(f.Title, ReadTextValue(object, kPrSubject));
    (void)record::setText(f.Location, ReadTextValue(object, kPidLidLocation, kPropSetAppointment));
    (void)record::setText(f.OrganizerName, ReadTextValue(object, kPrSenderName));
    // This has to be set before readRecurrence runs, because the offset between UTC and local time
    // is worked out from the start date in the record.
    f.StartDate = ReadTimeValue(object, kPidLidAppointmentStartWhole, kPropSetAppointment);
    f.EndDate = ReadTimeValue(object, kPidLidAppointmentEndWhole, kPropSetAppointment);
    f.Private = static_cast<std::int16_t>(ReadBoolValue(object, kPidLidPrivate, kPropSetCommon));
    // This type is provisional: an all-day entry that turns out to have recipients is changed to a
    // meeting at the end.
    if (ReadBoolValue(object, kPidLidAppointmentSubType, kPropSetAppointment) != 0)
        f.ApptType = kApptAllDay;
    f.BusyStatus =
        static_cast<std::int16_t>(ReadLongValue(object, kPidLidBusyStatus, kPropSetAppointment, kDefaultBusyStatus));
    f.ReminderSet = ReadBoolValue(object, kPidLidReminderSet, kPropSetCommon) != 0 ? 1 : 0;
    f.ReminderPeriod = ReadLongValue(object, kPidLidReminderDelta, kPropSetCommon, 0);
    f.CodePage = ItemCodePage(object);
    f.RecurType = 0;
    // Either property alone is enough to mark the entry as recurring. RecurType is cleared first,
    // so an entry that skips this step, or has no structure to read, keeps 0.
    if (ReadLongValue(object, kPidLidRecurrenceType, kPropSetAppointment, 0) != 0 ||
        ReadBoolValue(object, kPidLidRecurring, kPropSetAppointment) != 0)
        readRecurrence(object, record);

    AddBodyParts(conversion, object, record, BodyRule::Appointment);
    const std::string start = FormatDate(record::get(f.StartDate));
    if (conversion.state.ListSubjects)
        com_Log("OST/PST Calendar event=%s, location=%s, date=%s", std::string(record::text(f.Title)).c_str(),
                std::string(record::text(f.Location)).c_str(), start.c_str());
    // The last argument leaves out the attachments that IsExceptionAttachment recognises, which
    // are embedded messages standing for changed instances of a series; ordinary attachments are
    // still converted.
    ConvertPimAttachmentsAndRecipients(conversion, message, record, true);
    // RecipientCount is filled by the call above, so this test cannot move before it.
    if (record::get(f.RecipientCount) > 0)
        f.ApptType = kApptMeeting;
}

void ConvertPstTask(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record) {
    const fairport::const_property_object &object = message.get_property_bag();
    ItemFields &f = record.Fields;
    f.ApptType = kApptTask;
    (void)record::setText(f.Title, ReadTextValue(object, kPrSubject));
    (void)record::setText(f.OrganizerName, ReadTextValue(object, kPrSentRepresentingName));
    f.StartDate = ReadTimeValue(object, kPidLidCommonStart, kPropSetCommon);
    f.EndDate = ReadTimeValue(object, kPidLidCommonEnd, kPropSetCommon);
    f.CompletedDate = ReadTimeValue(object, kPidLidTaskDateCompleted, kPropSetTask);
    f.ReminderTime = ReadTimeValue(object, kPidLidReminderSignalTime, kPropSetCommon);
    const std::int32_t status = ReadLongValue(object, kPidLidTaskStatus, kPropSetTask, 0);
    // EntryType only separates completed tasks (2) from all others (1), while TaskStatus keeps the
    // full status shifted up by one: a stored 0 becomes 1 and a stored 2 becomes 3.
    f.EntryType = status == kTaskStatusComplete ? 2 : 1;
    f.TaskStatus = status + 1;
    f.Priority = taskPriority(object);
    f.Private = static_cast<std::int16_t>(ReadBoolValue(object, kPidLidPrivate, kPropSetCommon));
    double percent = 0.0;
    (void)ReadPercentComplete(object, percent);
    // The store keeps a fraction and the record a whole percentage, cut and not rounded: 0.5
    // becomes 50 and 0.999 becomes 99.
    const double scaled = std::trunc(percent * 100.0);
    // Casting a NaN, an infinity or a value outside the integer's range is undefined in C++, so
    // such values become 0 before the cast is reached.
    f.PercentComplete =
        std::isfinite(scaled) && scaled >= -1e9 && scaled <= 1e9 ? static_cast<std::int32_t>(scaled) : 0;
    f.CodePage = ItemCodePage(object);

    AddBodyParts(conversion, object, record, BodyRule::TextAndHtml);
    const std::string start = FormatDate(record::get(f.StartDate));
    if (conversion.state.ListSubjects)
        com_Log("OST/PST task event=%s, start date=%s, Percent complete=%d", std::string(record::text(f.Title)).c_str(),
                start.c_str(), record::get(f.PercentComplete));
    ConvertPimAttachmentsAndRecipients(conversion, message, record);
}

} // namespace qp::pst

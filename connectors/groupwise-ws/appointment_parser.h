// The appointment parser: one GroupWise calendar item, as a getItemResponse
// stored in the transport's line layout, read field by field into the
// cleared record: title, place, times (with GroupWise's separate all-day
// dates), busy state, privacy, alarm, organizer and attendees with their
// reply status, categories, importance, the first message part,
// attachments and, under /D127, the recurrence rule. Under /D127 an
// instance of a recurring series (an item with a recurrence key) is saved
// for the series step of the calendar reader (recurring_series.h) instead
// of being returned for writing.
#pragma once

#include <string>

#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// The view every calendar item is fetched with.
inline constexpr const char *kCalendarItemView = "all default recipientStatus attachment peek message";

enum class AppointmentResult {
    Ready = 0,           // the record holds the entry, to be written now
    SavedInstance = 1,   // a series instance, saved for the series step
    Unreadable = 2,      // the answer cannot be opened or holds no item (logged)
    Task = 3,            // the item is a task that stands in the calendar list
    AttachmentFailed = 4 // an attachment could not be fetched whole (logged)
};

// Reads the answer at `answerPath` into `record` (cleared by the caller).
// `savedSeries` is set when the series step reads an instance it saved
// before: the rule is read but nothing is saved. `itemId` names the item in
// warnings.
AppointmentResult ParseAppointment(GwsState &state, MessageRecord &record, const std::string &answerPath,
                                   bool savedSeries, const std::string &itemId);

} // namespace qp::gws

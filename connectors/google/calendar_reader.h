// The calendar reader: a calendar folder (class 2) is found again in the
// calendar list by its key, and its events are read page by page into the
// work file "gcals.tmp" while the changed and cancelled instances of its
// series are collected (the first pass); then each event of the file
// becomes one calendar record, its instances and EXDATE dates breakouts,
// and goes through the kit's ItemLoop to the writer (the second pass).
#pragma once

#include <string>
#include <vector>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/google_state.h"
#include "qp/time_types.h"

namespace qp::google {

// The most changed and cancelled instances kept per calendar, and the most
// breakouts of one event.
inline constexpr std::size_t kPendingInstanceLimit = 20000;
inline constexpr int kBreakoutLimit = 512;
// Events asked for per page.
inline constexpr int kEventPage = 200;

// One changed or cancelled instance, waiting for its series.
struct InstanceEntry {
    std::string RecurringEventId;
    int Cancelled = 0;
    int Sequence = 0;
    FILETIME OriginalStart{};
    FILETIME Start{};
    FILETIME End{};
};

// Converts the calendar folder `folder`: every calendar of the list whose
// summary is the folder's key (in resource mode every resource folder of
// that name). `outcome.result` 1 when a calendar was found, else 0.
ConvertOutcome ConvertCalendarFolder(GoogleState &state, const ConvertRequest &request, const GoogleFolder &folder);

// Converts every event of one calendar; `itemsOut` grows by the events
// written (under /DELETEMSG, deleted). `result` is 99 after a writer's
// 1235, else 0.
ConvertOutcome ConvertOneCal(GoogleState &state, const ConvertRequest &request, const std::string &calendarId,
                             const std::string &calendarName, int defaultReminder);

// The start of the latest instance of the series `eventId` of the
// calendar: 1 and `last`, or 0 when the instances cannot be listed.
int FindLastInstanceDate(GoogleState &state, const std::string &eventId, const std::string &calendarId, FILETIME &last);

} // namespace qp::google

// The occurrences of a recurring Graph event: its instance list
// ("events/<id>/instances" between two dates, every page), the changed
// occurrences as breakouts, and the cancelled ones (the series'
// "cancelledOccurrences") as deleted breakouts.
#pragma once

#include <cjson/cJSON.h>

#include <functional>
#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The window the instances are read in: from the series' first day (00:00
// UTC of `seriesStart`) to the same day five years after `now`, each
// written "%d-%02d-%02dT00:00:00.0000000".
struct InstanceWindow {
    std::string from, to;
};
InstanceWindow instanceWindow(FILETIME seriesStart, std::uint64_t nowTicks);

// Reads every page of the instance list of `eventId` in `window` with the
// members `select`, handing each instance to `each`; `debugStem` names
// the debug copies. Returns 200, or the status of the page that failed
// (0 for a transfer that failed, or an answer that is not a page).
int listGraphInstances(EwsState &state, const std::string &eventId, const InstanceWindow &window, const char *select,
                       const char *debugStem, const std::function<void(const cJSON *)> &each);

// What ReadGraphEventExceptions found.
struct EventExceptions {
    bool read = false; // both requests answered
    int changed = 0;   // breakouts of changed occurrences
    int cancelled = 0; // deleted breakouts
    int untyped = 0;   // instances without a "type", left out
    int dropped = 0;   // beyond the record's breakout slots
};

// Adds the series' changed occurrences (instances of type "exception":
// OriginalDate from "originalStart", Start and End from theirs) and its
// cancelled occurrences (each "cancelledOccurrences" text whose part
// after the last "." is a date 2000-2200: Deleted 1, OriginalDate that
// day at the series' time of day) to the record. A request that fails
// logs a "QP Warning:" and leaves what was added so far.
EventExceptions ReadGraphEventExceptions(EwsState &state, MessageRecord &record, const std::string &eventId,
                                         std::uint64_t nowTicks);

// The OriginalDate of a cancelled occurrence text ("OID.<id>.2024-03-12"):
// that date at the time of day of `seriesStart`; false when the text after
// its last "." is no date from 2000 to 2200.
bool cancelledOccurrenceDate(const std::string &text, FILETIME seriesStart, FILETIME &out);

} // namespace qp::ews

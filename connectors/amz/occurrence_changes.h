// The changed and deleted occurrences of a series the calendar writer has
// just created: the occurrences are fetched by instance index (GetItem of
// OccurrenceItemIds, their starts only), all at once for a numbered
// series, else in batches (the series' count, or 5 at a time for a series
// without end) up to a horizon ahead of now (three years for yearly
// series, two for monthly ones, one for the others). An occurrence whose
// start is a breakout's original start is deleted or moved: one
// DeleteItem and one UpdateItem for the whole series, neither sent to the
// attendees. Each occurrence is changed at most once; breakouts the walk
// did not apply are named in one "QP Warning:" with the reason.
#pragma once

#include <cstdint>
#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// Minutes searched ahead of now: yearly, monthly and other series.
inline constexpr std::uint64_t kYearlyHorizonMinutes = 1'576'800;
inline constexpr std::uint64_t kMonthlyHorizonMinutes = 1'051'200;
inline constexpr std::uint64_t kOtherHorizonMinutes = 525'600;
// Occurrences fetched per request when the series has no count.
inline constexpr int kOccurrenceBatch = 5;

// What the walk came to, for the tests and the log.
struct OccurrenceChanges {
    int deleted = 0, moved = 0; // occurrences in the DeleteItem and the UpdateItem
    int left = 0;               // breakouts not applied
    int fetches = 0;            // GetItem requests
};

// The occurrences fetched per GetItem for the series of `record`.
int occurrenceBatchSize(const MessageRecord &record, const std::string &workDir);

// Applies the breakouts of `record` to the series `itemId` just created
// from it; the work files go to `workDir`.
OccurrenceChanges WriteOccurrenceChanges(AmzState &state, const MessageRecord &record, const std::string &workDir,
                                         const std::string &itemId);

} // namespace qp::amz

// UpdateEwsOccurrences: the changed and deleted occurrences of a series
// the calendar writer has just created. The occurrences are fetched from
// the server 30 at a time by instance index (GetItem of OccurrenceItemIds,
// their starts only) up to a horizon (six years ahead for yearly and
// monthly patterns, three for the others); an occurrence whose start is a
// breakout's original date (for an all-day series within two hours of
// it) is deleted (HardDelete) or moved and renamed (UpdateItem), neither
// sent to the attendees. Breakouts the search did not reach are named in
// one "QP Warning:" with their original dates.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Occurrences fetched by one GetItem.
inline constexpr int kOccurrenceBatch = 30;
// Minutes searched ahead of now: yearly and monthly series (RecurType 1
// to 4), and the others.
inline constexpr std::uint64_t kLongSeriesHorizonMinutes = 3'153'600;
inline constexpr std::uint64_t kShortSeriesHorizonMinutes = 1'576'800;
// How far an all-day occurrence's start may lie from a breakout's
// original date, in minutes.
inline constexpr std::int64_t kAllDayMatchMinutes = 120;
// The highest instance index asked for: no pattern is written with more
// occurrences, so an answer that never runs past the horizon cannot keep
// the search going.
inline constexpr int kLastInstanceIndex = 36'500;

// Applies the record's breakouts to the series `itemId` (its change key
// `changeKey`) just created from it; the work files go to `workDir`.
// Changes Start and End of the matched changed breakouts of an all-day
// series (moved back by the mailbox's offset from GMT).
void UpdateEwsOccurrences(EwsState &state, MessageRecord *record, const std::string &workDir, const std::string &itemId,
                          const std::string &changeKey);

} // namespace qp::ews

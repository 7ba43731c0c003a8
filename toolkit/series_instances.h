// The instances a calendar entry's rule gives, as the engine's expansion
// steps them, however far they lie: whether a date that an entry adds to
// its series (RDATE) is one of the rule's own instances.
#pragma once

#include <cstdint>
#include <vector>

#include "qp/message_record.h"

namespace qp::toolkit {

// The starts (UTC ticks, in order) of the instances the recurrence fields
// of `record` give from `from` to `through` (UTC ticks), stepped as
// com_ExpandRecur steps them: on the series' own zone (SeriesClockOf) when
// it has one, else on the job's local clock. Unlike com_ExpandRecur: no
// horizon (/D41), no date range, and the instances of deleted breakouts
// are among them. A record without a rule gives its start when it lies
// there. The record is not changed.
std::vector<std::uint64_t> RuleInstanceStarts(const MessageRecord &record, std::uint64_t from, std::uint64_t through);

} // namespace qp::toolkit

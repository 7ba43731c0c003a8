// The engine's view of local time: the machine's zone rules taken once per
// job (so every log line of a job uses the same rules) and the current local
// time from the platform clock.
#pragma once

#include <cstdint>

#include "platform/timezone.h"
#include "qp/time_types.h"

namespace qp::engine {

// Takes the machine's zone rules again (job start does this).
void refreshLocalZone();
// The zone rules in use for this job.
const platform::ZoneRules &localZoneRules();
// The current local time, broken down.
SYSTEMTIME localNow();
// A UTC instant in ticks as local wall-clock ticks under the job's rules.
std::uint64_t toLocalTicks(std::uint64_t utcTicks);

} // namespace qp::engine

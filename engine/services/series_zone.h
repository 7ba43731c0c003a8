// The zone a recurring calendar entry is stepped in.
//
// A series whose start names a zone recurs at the same clock time of that
// zone: 10:00 New York stays 10:00 New York on both sides of New York's
// daylight-saving changes, whatever zone the machine is in. Floating times
// (no zone) and all-day dates keep to the machine's clock.
#pragma once

#include "engine/services/timezone_database.h"
#include "qp/message_record.h"

namespace qp::engine {

// The database entry of the series' zone: the record's TimeZoneName as a
// Windows zone name or display name, or an IANA name through CLDR's mapping
// ("America/New_York" is "Eastern Standard Time"). nullptr for an all-day
// entry, an entry without a zone name and a name the database does not
// know.
const TimeZoneEntry *seriesZoneEntry(const TimeZoneDatabase &database, const ItemFields &fields);

} // namespace qp::engine

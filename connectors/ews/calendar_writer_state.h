// What the EWS calendar writer keeps across WriteMsg calls of one job.
#pragma once

#include <string>

namespace qp::ews {

struct CalendarWriterValues {
    int gCalendarCount = 0;    // calendar items created, kept from sending or failed; names the debug copies
    int calInstanceCopies = 0; // /CALDEBUG copies of the occurrence searches' answers
    // ---- The Graph calendar writer in EWS mode (/D330): the target
    // calendar's EWS id and the REST id Graph's translateExchangeIds gave ----
    std::string translatedEwsId, translatedRestId;
};

} // namespace qp::ews

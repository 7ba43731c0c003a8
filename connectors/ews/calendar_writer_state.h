// What the EWS calendar writer keeps across WriteMsg calls of one job.
#pragma once

namespace qp::ews {

struct CalendarWriterValues {
    int gCalendarCount = 0;    // calendar items created, kept from sending or failed; names the debug copies
    int calInstanceCopies = 0; // /CALDEBUG copies of the occurrence searches' answers
};

} // namespace qp::ews

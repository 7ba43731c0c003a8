// The recording writer's calendar files: with the control file's line
// "calendar-files", each calendar entry it receives is also written as a
// calendar file, "calendar-files/<folder>-<n>.ics" in its output folder,
// holding one VEVENT per instance: a series expanded by com_ExpandRecur,
// as a writer whose target holds no series expands it, a single entry as
// it is. Times are UTC ("20240301T150000Z"), an all-day entry's dates
// VALUE=DATE; each VEVENT has the entry's UID with "-<instance>" and its
// title as SUMMARY. Tests read the files back with python3-icalendar.
#pragma once

#include <string>

#include "qp/message_record.h"

namespace qp::testconnector {

// Writes the entry's file; the record is left as it came (its series
// included). False when the file could not be written.
bool writeCalendarFile(MessageRecord &record, const std::string &outputFolder, const std::string &folder,
                       const std::string &workDir);

} // namespace qp::testconnector

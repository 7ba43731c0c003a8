// A calendar entry as iCalendar text, for the calendar writer's iCalendar
// mode: the toolkit's calendar writer (the one the PIM file connectors
// link) with this connector's fixed settings: each entry one VCALENDAR
// 2.0 object with its zone's VTIMEZONE, times without a zone in UTC form,
// no extra server properties, no ATTACH lines, no METHOD line, texts
// converted to the record's code page. ATTENDEE lines (and the organizer
// of changed instances) are written only while the attendee setting
// (/D211) is on.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// Appends the rendering of `record` (ObjectType 2) to `out`; part files
// and the body are read from `workDir` (ends in "/"). The record's title
// and dates are changed as the toolkit writer says; the caller keeps them
// when it needs them afterwards.
void RenderCalendarEntry(const AmzState &state, MessageRecord &record, const std::string &workDir, std::string &out);

} // namespace qp::amz

// One Graph event as a calendar entry: the members of its JSON mapped into
// the record (title, reminder, categories, importance, sensitivity, free
// and busy state, start and end in UTC, location, body, all-day dates,
// attendees and the organizer). The recurrence, the changed and cancelled
// occurrences and the attachments need requests of their own
// (graph_event_recurrence.h, graph_event_instances.h,
// graph_event_attachments.h); the reader adds them.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// What the reader needs of the event beyond the record.
struct GraphEventRead {
    std::string id;                    // "id", at most 1,000 characters
    const cJSON *recurrence = nullptr; // "recurrence" when it has a "pattern", else null
    bool hasAttachments = false;       // "hasAttachments" true
    std::string problem;               // why the event cannot be converted; "" when it can
};

// Fills the record, which the caller cleared, from `event` (Graph's event
// JSON); `workDir` receives the body's part file. An answer that is no
// JSON object, or an event without a readable "start"."dateTime", comes
// back with a problem. The recurrence member stays a pointer into `event`.
GraphEventRead ParseGraphEvent(const EwsState &state, const cJSON *event, MessageRecord &record,
                               const std::string &workDir);

} // namespace qp::ews

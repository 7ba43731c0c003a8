// The Graph calendar reader: ConvertFolder of a calendar folder in Graph
// mode. It lists the calendar's events into "calids.tmp", then fetches
// each event as JSON, maps it (graph_event.h), adds a series' recurrence,
// its changed and cancelled occurrences (graph_event_instances.h) and the
// attachments (graph_event_attachments.h), and hands it through the kit's
// ItemLoop: the "Upcoming events only" check box and the calendar date
// range, the duplicate test by "Calendar", the attachment limit and the
// writer; each event is reported after the writer answered. With /D179 a
// series is written as its occurrences that are not cancelled, each with
// its own start, end and UID, and reported once. Delete mode (/DELETEMSG)
// writes nothing and deletes the events that carry the migrated marker.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results: 0 done (also when "calids.tmp" cannot be created or the listing
// failed: the events listed so far are read), 99 when the folder was
// stopped (the runner's stop request, a writer's 1235). ItemsOut: the items
// handed to the writer (the occurrences of a series under /D179); in
// delete mode the events seen.
ConvertOutcome ReadGraphCalendarFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder);

} // namespace qp::ews

// ConvertCalendarFolder: the EWS reader of a calendar folder. It lists the
// folder's entries with FindItem pages into "itemids.tmp", fetches each
// with GetItem (all properties, the text body and four extended
// properties), reads it (calendar_item.h) and hands it through the kit's
// ItemLoop: the skip-subjects test on "Exchange calendar event: ...", the
// principal's address by ResolveNames (/ULMEX2), the upcoming-only check
// box, the calendar date range, the duplicate test, and the writer, or
// with /D179 a series as its single occurrences. In delete mode the
// entries the system migrated are deleted from the server as they are read.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results: 1 done; 0 "itemids.tmp" cannot be created or a listing failed
// (ConvertFolder records the extended error 109); 99 the writer stopped
// the folder (1235) or the runner asked to stop. ItemsOut: the entries
// deleted in delete mode, else the items handed to the writer.
ConvertOutcome ConvertCalendarFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder);

} // namespace qp::ews

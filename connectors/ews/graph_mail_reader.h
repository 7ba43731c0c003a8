// The Graph mail reader: ConvertFolder of a mail folder in Graph mode. It
// lists the folder's messages into "msgids.tmp" (graph_message_list.h) or,
// in a retry run (/D328), the ids the failed-items file names for the
// folder; then fetches each message's MIME text ("$value", with the
// transport's TNEF check and up to three more tries after a 429), parses it
// with the toolkit's parser, adds the read state, follow-up flag,
// categories and conversation index of its line, and hands it through the
// kit's ItemLoop (checks, writer, report). An item is reported after the
// writer answered; a message that cannot be fetched, and one the writer
// refuses, is reported not written and goes to the failed-items file, so a
// retry run fetches it again. Delete mode (/DELETEMSG) writes nothing and
// deletes the messages that carry the migrated marker.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results: 0 done (also when the list cannot be created or the listing
// failed: the messages listed so far are read), 99 when the folder was
// stopped (the runner's stop request, a writer's 1235, the job's size
// limit). ItemsOut counts the items handed to the writer (in delete mode
// the messages deleted); the record's FolderItemCount becomes the folder's
// TotalCount.
ConvertOutcome ReadGraphMailFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder);

} // namespace qp::ews

// The Graph contact reader: ConvertFolder of a contact folder in Graph
// mode. It lists the folder's contacts into "contactids.tmp", fetches each
// contact as JSON (graph_contact.h) and hands it through the kit's
// ItemLoop: the duplicate test by "AddressBook", the attachment limit, the
// writer, and the report after the writer answered. In the default
// contacts folder the mailbox's contact groups follow as distribution
// lists (graph_contact_groups.h). Delete mode (/DELETEMSG) writes nothing
// and deletes the contacts that carry the migrated marker.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results: 0 done (also when "contactids.tmp" cannot be created or the
// listing failed: the contacts listed so far are read), 99 when the folder
// was stopped (the runner's stop request, a writer's 1235). ItemsOut: the
// contacts and lists handed to the writer; in delete mode the contacts
// seen.
ConvertOutcome ReadGraphContactFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder);

} // namespace qp::ews

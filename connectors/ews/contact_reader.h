// ConvertContactFolder: the EWS reader of a contacts folder. It lists the
// folder's items with FindItem pages into "itemids.tmp", fetches each with
// GetItem (all properties, the text body, the comment property), reads it
// (contact_item.h) and hands contacts and distribution lists through the
// kit's ItemLoop: address translation, the duplicate test by
// "AddressBook", the writer. /D221 marks each list editable in the source
// mailbox (UpdateItem), /D263 leaves out contacts that have a last name,
// and in delete mode the items the system migrated are deleted from the
// server as they are read.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results: 1 done; 0 "itemids.tmp" cannot be created, a listing failed or
// an item could not be fetched (that item is reported not written and the
// folder goes on; ConvertFolder records the extended error 109); 99 the
// writer stopped the folder (1235) or the runner asked to stop. ItemsOut:
// the items deleted in delete mode, else the items handed to the writer.
ConvertOutcome ConvertContactFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder);

} // namespace qp::ews

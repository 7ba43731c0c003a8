// What the EWS and Graph contact and task readers do alike around the
// kit's ItemLoop: the folder run they give it, the hand-over of a read
// item to the writer, and the folder's outcome.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/mail_reader.h"
#include "connectors/kit/folder_run.h"
#include "connectors/kit/item_loop.h"

namespace qp::ews {

// The folder run of a reader: the request's job values, the duplicate
// store's folder name `duplicateFolder` ("AddressBook", "Tasks", ...), the
// log's UUID setting and the attachment limit (/MAXATTACHSIZE) held to
// what an int holds.
connector::FolderRun readerFolderRun(const EwsSettings &s, const ConvertRequest &request, const char *duplicateFolder);

// Hands the read item on (ItemLoop::finishItem); a writer that ended the
// folder (1235) is logged.
void handItemOn(connector::ItemLoop &loop);

// The folder's outcome: `result`, the items handed on (in delete mode the
// `deleted` count instead) and the attachments.
ConvertOutcome readerOutcome(const connector::ItemLoop &loop, int result, bool deleting, int deleted);

} // namespace qp::ews

// What the calendar, contacts and tasks folder readers set up alike for the
// kit's item loop: the folder run, the attachment limit, and the release of
// an item that is not written.
#pragma once

#include <string>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/folder_table.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/kit/item_loop.h"
#include "qp/message_record.h"

namespace qp::gws {

// /MAXATTSIZE as the int the engine's attachment test takes (clamped).
int maxAttachSizeOf(const GwsState &state);

// The loop's run over `folder`: named by its SortName, no UUID logging, an
// empty write text (`emptyText`, which must outlive the loop) and the
// attachment limit.
connector::FolderRun itemFolderRun(const GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder,
                                   int itemLimit, char *emptyText);

// Releases what an item that is not written holds before its report.
void releaseUnwrittenItem(MessageRecord &record, const std::string &workDir);

} // namespace qp::gws

// What the calendar, contacts and tasks folder readers do alike around the
// kit's item loop: the folder run, the attachment limit, the folder's item
// ids read one by one, the fetch of an item's answer, the release of an
// item that is not written, and their outcome.
#pragma once

#include <functional>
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

// The loop's item limit: InitRead's when it set one, else ItemLimit.
int readerItemLimit(const GwsState &state);

// Releases what an item that is not written holds before its report.
void releaseUnwrittenItem(MessageRecord &record, const std::string &workDir);

// What a folder reader hands back.
struct ItemFolderOutcome {
    int itemsOut = 0;        // items handed to the writer
    bool listFailed = false; // the folder's id list failed or could not be read
};

// Lists the items of `folder` into the work folder's "msgids.tmp"
// (GetItemIds; `checkContainer` as it takes it) and, unless the run keeps
// the folder structure only (logged), hands each id with its position in
// the list (blank lines counted) to `readItem` until `loop` stops. False
// when no id was handed on: a structure-only run, or a list that cannot be
// opened (logged; listFailed set). listFailed is also set when the listing
// was cut short.
bool readFolderItemIds(GwsState &state, const FolderEntry &folder, bool checkContainer, const connector::ItemLoop &loop,
                       ItemFolderOutcome &outcome,
                       const std::function<void(const std::string &id, int position)> &readItem);

// Sends the getItemRequest `request` with its answer into `answerPath`;
// with `debugCopy` the answer is copied into the debug folder as
// "<copyStem><n>.xml" and logged as `copiedText` and the copy's path. The
// HTTP status.
int fetchItemAnswer(GwsState &state, const std::string &request, const std::string &answerPath, bool debugCopy,
                    const char *copyStem, const char *copiedText);

} // namespace qp::gws

// ConvertFolder of the mail-file store connector: a mail folder (Kerio or
// directory) read file by file through the toolkit's RFC-822 parser into
// the engine's record and handed to the writer through the connector kit's
// item loop. A Kerio contacts folder goes to the vCard reader
// (vcard_folder.h), a calendar or task folder to the readers of calendar
// files (calendar_folder.h).
//
// Only regular files are read; every other entry the file pattern finds
// (a link, a FIFO, socket or device, a hidden file) is passed over with a
// line that says why, and so is every file that cannot be read as a
// message. A message without a usable date takes its file's modification
// time (DateDefaulted stays set), so that a rerun sees the same item.
#pragma once

#include "connectors/kit/folder_run.h"
#include "connectors/qppop/store_state.h"
#include "qp/connector.h"

namespace qp::qppop {

// The arguments of one ConvertFolder call.
struct ConvertRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    int filterMode = 0;  // 0: the filter ignores letter case
    int filterScope = 0; // bit 0: sender, subject, recipients and bodies; bit 1: attachments
    int maxDList = 0;
    char *workDir = nullptr;
};

struct ConvertResult {
    int result = 0; // 0; 1 when a mail folder has no matching file; 99 after a 1235
    int itemsOut = 0;
    int attachmentsOut = 0;
};

// Converts folder request.folderNumber of state.FolderList.
ConvertResult convertFolder(StoreState &state, const ConvertRequest &request);

// Whether an item passes the folder's text filter: always when the text is
// empty or holds "\A"; else by scope, in the sender name, subject,
// recipient names and body part files (bit 0) or in the attachment part
// files (bit 1).
bool passesTextFilter(const MessageRecord &record, const std::string &workDir, const std::string &filterText,
                      int filterMode, int filterScope);

} // namespace qp::qppop

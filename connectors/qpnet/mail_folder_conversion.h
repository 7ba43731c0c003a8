// ConvertFolder of the Thunderbird connector: a mail folder's mbox file (or,
// in mix mode, each message file of its directory) split into messages
// (message_splitter.h), each message written to "temprfc.tmp" in the work
// folder, parsed into the engine's record by the toolkit's RFC-822 parser,
// checked by the engine and handed to the writer through the connector
// kit's item loop. Address-book folders go to the address-book readers
// (address_book_dispatch.h).
//
// Per message, in this order: the parser (a message it skips, such as one
// marked deleted, is reason 5; one it refuses is reported as not written
// with a warning that names it, and the next message is read), the date
// range (the job's total-size limit reports the item as not written and
// stops the folder), the filter, the duplicate test, the size and
// attachment counts, the attachments of a summary-indexed store (the file
// an "ImFilePath" line names, inside "Attachments/" beside the mail file),
// the attachment limits, the address translation, the writer (500, 1234
// and 1235 are not written; 1235 stops the folder), the record of the
// migrated item, the StatusCallback and the freeing of the record.
#pragma once

#include <string>

#include "connectors/kit/folder_run.h"
#include "connectors/qpnet/net_state.h"
#include "qp/connector.h"

namespace qp::qpnet {

// The record's recipient cap: MaxDList up to this many (0 or less: this).
inline constexpr int kRecipientCap = 5000;

// The arguments of one ConvertFolder call.
struct ConvertRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    int maxDList = 0;
    char *workDir = nullptr; // ends in "/"
};

struct ConvertResult {
    int result = 0; // 0; 1 when a mail file cannot be opened or the message file cannot be made; 99 stopped
    int itemsOut = 0;
    int attachmentsOut = 0;
};

// Converts folder request.folderNumber of the state's folder table.
ConvertResult ConvertFolder(NetState &state, const ConvertRequest &request);

} // namespace qp::qpnet

// The WorkMail reader's ConvertFolder: contact, calendar and task folders
// go to their readers, mail folders are read here. The folder's item ids
// are listed with FindItem pages of 500 (restricted to the job's date
// range by DateTimeSent) into "itemids.tmp"; each item is then fetched
// alone with GetItem as MIME content with its read state, categories, flag
// and last verb, parsed with the toolkit's parser and handed through the
// kit's ItemLoop to the writer.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "connectors/amz/item_listing.h"
#include "connectors/kit/folder_run.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::amz {

// The extended error of a folder the reader could not convert.
inline constexpr int kFolderNotConverted = 109;

// The arguments of one ConvertFolder call.
struct ReadRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    std::string workDir; // ends in "/"
    int itemLimit = ItemLimit;
};

// What ConvertFolder hands back.
struct ReadOutcome {
    int result = 0;
    int itemsOut = 0;
    int attachmentsOut = 0;
};

// ConvertFolder: the entry at `request.folderNumber` (the last one when the
// number is not below the count) by its class: contacts, calendar and
// tasks to their readers (pim_folder_readers.h), mail to readMailFolder.
// FolderItemCount is set to the folder's item count afterwards.
ReadOutcome convertFolder(AmzState &state, const ReadRequest &request);

// The mail loop on `folder`. Result 0, or 99 when the writer answered 1235
// (or the runner asked to stop). A listing that fails ends the folder with
// "QP Error: unable to obtain message list" and no items; an item that
// cannot be fetched after gGetItemRetries tries, has no MIME content or
// cannot be parsed is reported not written (6) and the folder goes on.
// With a date range, the items of the folder's count that the restricted
// listing left out are reported out of range (2).
ReadOutcome readMailFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder);

} // namespace qp::amz

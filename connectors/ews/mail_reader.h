// The EWS mail reader: ConvertFolder of a mail folder. It lists the
// folder's item ids with FindItem pages into "itemids.tmp", fetches the
// items in GetItem batches of /D252 ids as MIME content with the
// properties the record carries, parses each with the toolkit's parser and
// hands it through the kit's ItemLoop (checks, writer, report, keep-alive
// items). Items the writer refuses, and those of a batch the server never
// answered, go to the failed-items file.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "connectors/kit/folder_run.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::ews {

// The arguments of one ConvertFolder call.
struct ConvertRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    std::string workDir; // ends in "/"
};

// What ConvertFolder hands back (convertFolderEntryPoint's outcome).
struct ConvertOutcome {
    int result = 0;
    int itemsOut = 0;
    int attachmentsOut = 0;
};

// The mail loop on `folder`. Results: 0 done; 1 "itemids.tmp" cannot be
// created, or the mailbox stayed unavailable (a connection failure); 3
// FindItem failed; 4 a listing answer cannot be read or reports an error;
// 5 the item list cannot be reopened; 99 the folder was stopped (the
// runner's stop request, a writer's 1235, the job's size limit).
ConvertOutcome readMailFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder);

// Starts the failed-items file at the first folder of the logon (/D327
// and /D328).
void startFailedIds(EwsState &state, const std::string &workDir);

} // namespace qp::ews

// The reader entry of the Outlook and Exchange connector: ConvertFolder
// reads one selected folder through its contents table, 50 rows a query,
// and hands each message to the writer as a record (header fields from
// the row; bodies, recipients, attachments, internet headers and named
// properties from the opened message), with the engine's item checks in
// this reader's order. It also empties folders, deletes the system's own
// items, and exports messages named by their entry ids.
#pragma once

#include "connectors/kit/folder_run.h"
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// Rows read by one QueryRows call.
inline constexpr int kRowsPerQuery = 50;
// How many network errors opening messages a folder survives, and how long
// the reader waits before it tries again.
inline constexpr int kNetworkRetries = 3;
inline constexpr std::uint32_t kNetworkRetryMilliseconds = 30000;
// The most recipients the parser takes from an address list.
inline constexpr int kMaxDListLimit = 5000;

struct ConvertFolderRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    int maxDList = kMaxDListLimit;
    char *workDir = nullptr; // ends in "/"
    int *itemsOut = nullptr;
    int *attachmentsOut = nullptr;
};

// `ConvertFolder`: 99 when the folder ended on a stop request or the
// writer's 1235, else 0 (also after the failures, which are logged).
int ConvertFolder(ExhState &state, const ConvertFolderRequest &request);

} // namespace qp::exh

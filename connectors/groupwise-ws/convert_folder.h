// ConvertFolder: the reader entry point the engine calls once per selected
// folder. Address books, calendars and task lists go to their readers;
// mail folders are read here: the rules exported once per logon under
// /MAILRULES, the item ids listed (or, under /D328, taken from the previous
// run's failed-items file), then each item fetched with getItemRequest,
// read (mail_item_reader.h), checked, written and reported through the
// kit's item loop. Items the writer refused, and items that could not be
// fetched or read whole, go into the run's failed-items file, one block
// per folder.
#pragma once

#include <string>

#include "connectors/kit/folder_run.h"

namespace qp::gws {

struct GwsState;

struct ConvertFolderCall : connector::ConvertFolderArguments {
    int folderNumber = -1;
};

struct ConvertFolderOutcome {
    int result = 0; // 0, or 99 after a writer result 1235 in a mail folder
    int itemsOut = 0;
    int attachmentsOut = 0;
};

ConvertFolderOutcome ConvertFolder(GwsState &state, const ConvertFolderCall &call);

// The body of the getItemRequest of a mail item.
std::string mailItemRequest(const std::string &itemId);

} // namespace qp::gws

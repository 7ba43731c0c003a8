// What the calendar and task readers of this connector do alike around
// their items: the request's counts, the run they hand the item loop, the
// session's item limit, the /VIAQP own-item selection and the walk over
// the rows of a folder's contents table.
#pragma once

#include <functional>
#include <string>

#include "connectors/kit/folder_run.h"
#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mail_folder_reader.h"
#include "connectors/mapi/mapi_values.h"

namespace qp::exh {

// Sets the request's item and attachment counts to 0; false when it
// carries no record to read into.
bool startFolderRequest(const ConvertFolderRequest &request);

// The item loop's run for a reader whose entries are checked for
// duplicates against `duplicateFolder`: no item limit in the loop (the
// reader keeps its own), the job's /LOGUUID and attachment size limit, and
// `emptyText` as the write text. It points into `workDir`.
connector::FolderRun itemFolderRun(const ExhState &state, const ConvertFolderRequest &request,
                                   const std::string &workDir, const char *duplicateFolder, char *emptyText);

// The session's item limit, ItemLimit where it sets none.
int sessionItemLimit(const ExhState &state);

// A checked entry's status after the /VIAQP own-item selection: under NO
// an entry this system wrote, under YES any other one is logged and gets
// status 3; `status` otherwise.
int ownItemSelection(const ExhState &state, bool ownItem, int status);

// The store of the folder-table entry `folder`, nullptr when its slot is
// out of range or empty.
mapi::IMsgStore *folderStore(const ExhState &state, const FolderEntry &folder);

// Opens the folder `entryId` of `store` and hands every row of its
// contents table, with `columns` set, to `readRow`, `rowsPerQuery` at a
// time, until `readRow` returns false or the rows end. Logs "Converting
// Outlook <what>, entries=<n>" with the table's row count. A missing
// store, or a folder, table or column set that fails, ends the walk
// quietly.
void walkFolderContents(ExhState &state, mapi::IMsgStore *store, const std::string &entryId, const char *what,
                        const TagList &columns, int rowsPerQuery,
                        const std::function<bool(const mapi::SRow &)> &readRow);

} // namespace qp::exh

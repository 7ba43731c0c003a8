// What the calendar, task and contacts readers of this connector do alike
// around their items: the request's counts, the run they hand the item loop, the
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

// What ended a walk over a folder's contents table.
enum class ContentsWalkEnd {
    RowsEnded, // every row was handed over
    Stopped,   // the row reader asked to stop
    NoFolder,  // no store, or the folder did not open
    NoTable,   // the contents table did not open
    Refused,   // the reader refused the walk once it had the row count
    NoColumns, // the column set failed
    NoRows,    // a query for rows failed
};

// Opens the folder `entryId` of `store`, hands the row count of its
// contents table to `opened` (false refuses the walk), sets `columns` and
// hands every row to `readRow`, `rowsPerQuery` at a time, until `readRow`
// returns false or the rows end. The table is released before its folder.
ContentsWalkEnd walkContents(ExhState &state, mapi::IMsgStore *store, const std::string &entryId,
                             const TagList &columns, int rowsPerQuery, const std::function<bool(ULONG rows)> &opened,
                             const std::function<bool(const mapi::SRow &)> &readRow);

// walkContents for a reader that logs "Converting Outlook <what>,
// entries=<n>" with the table's row count and ends quietly whatever
// ended the walk.
void walkFolderContents(ExhState &state, mapi::IMsgStore *store, const std::string &entryId, const char *what,
                        const TagList &columns, int rowsPerQuery,
                        const std::function<bool(const mapi::SRow &)> &readRow);

} // namespace qp::exh

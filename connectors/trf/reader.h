// The Transport File reader: the folder list reported to the runner, and
// the two loops that hand a folder's stored items to the job's writer (the
// mail loop with its date, filter and duplicate checks, and the loop of
// address books, calendars and task lists). Each ConvertFolder opens the
// session's file, walks one folder's item chain and closes it again.
#pragma once

#include <cstdint>
#include <string>

#include "connectors/kit/folder_run.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::trf {

struct SessionState;
struct FolderListEntry;

// GetFolderNames: calls `callback` once per folder list entry, in list
// order, with "%s {QP:%d:FCLASS:%d}" (name, item count, class). Returns 0.
int getFolderNames(const SessionState &state, FolderNameCallback callback);

// GetTrueFolder: the stored name of entry `folderNumber` into `path` (512
// bytes). Returns 0, or 1 (with an empty path) for a number outside the list.
int getTrueFolder(const SessionState &state, int folderNumber, char *path);

// The arguments of one ConvertFolder call that the reader uses.
struct ReadRun : connector::ConvertFolderArguments {
    int filter1 = 0, filter2 = 0; // passed on to com_SearchMsg
    std::string workDir;          // ends in "/"
};

struct ReadOutcome {
    int itemsOut = 0; // items handed to the writer, failed ones included
    int attachmentsOut = 0;
};

// ConvertFolder: reads folder entry `folderNumber`: by its class as an
// address book, calendar or task list (convertGeneric), else as mail. The
// folder is the record the folder list found (or the recovered items the
// list names). Items that cannot be read are reported as not written and
// the walk goes on while the item chain leads forward; where it breaks,
// the items behind the damage are found by a scan and read too. Sets the
// record's FolderItemCount to the entry's count.
ReadOutcome convertFolder(SessionState &state, const ReadRun &run, int folderNumber);

// ConvertGeneric: the loop of address books (class 1), calendars (2) and
// task lists (3) over the folder of list entry `entry`. Returns the number
// of items handed to the writer.
int convertGeneric(SessionState &state, const ReadRun &run, const FolderListEntry &entry);

// GetTFMessage: reads the item at `offset` of the session's file into the
// record. Returns 1 read, 0 not read.
int getTFMessage(SessionState &state, MessageRecord *record, std::uint64_t offset, const std::string &workDir);

} // namespace qp::trf

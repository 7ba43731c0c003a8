// What the EWS reader keeps across the folders of one logon: the fatal
// flag, the skipped calendar responses, the failed-items file and the
// running numbers of its debug copies.
#pragma once

#include "toolkit/failed_ids_file.h"

namespace qp::ews {

// The EWS form of the failed-items file: Id and ChangeKey before the
// subject.
inline toolkit::FailedIdsForm ewsFailedIdsForm() { return toolkit::FailedIdsForm{2, "", "\n"}; }

struct ReaderValues {
    // The attachment detach folder became unwritable: every later folder
    // is skipped.
    bool fatal = false;
    // Meeting requests, responses and cancellations in mail folders are
    // skipped unless /D273; this many were, over the whole logon.
    int calendarResponsesSkipped = 0;
    // The failed-items file (/D327, /D328), started at the first folder.
    toolkit::FailedIdsFile failedIds{ewsFailedIdsForm()};
    bool failedIdsStarted = false;
    // Running numbers of the listing error copies and the /MAILDEBUG copies.
    int findItemErrorCopies = 0;
    int mailDebugCopies = 0;
    int syncDebugCopies = 0;  // the /MAILDEBUG copies of SyncFolderItems answers
    int dlistDebugCopies = 0; // the /CONDEBUG copies of ExpandDL answers
    // ---- The calendar reader (calendar_reader.h): running number of its
    // /CALDEBUG copies ----
    int calendarDebugCopies = 0;
};

} // namespace qp::ews

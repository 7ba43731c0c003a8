// What one folder's item loop works with: the arguments of the
// ConvertFolder call that every reader passes on as they came, and the
// choices each reader makes for the folder (its name in the duplicate
// store, its item limit, whether the loop logs UUID marks).
#pragma once

#include <string>

#include "qp/codes.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::connector {

// The arguments of a ConvertFolder call that the item loop reads. A
// reader's own request type derives from it and adds what only that
// reader keeps (the folder number, the work folder as it holds it, filter
// modes...).
struct ConvertFolderArguments {
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr;
    char *writeText = nullptr;
    char *filterText = nullptr;
    int maxAttachSize = 0;
    StatusCallback statusCallback = nullptr; // may be null
};

// What a reader decides for one folder's loop.
struct FolderRunChoices {
    std::string folderName;    // the folder's name for the duplicate store
    int itemLimit = ItemLimit; // as InitRead gave it
    bool logUuid = false;      // the job's /LOGUUID
};

// The arguments of one ConvertFolder call that the loop uses.
struct FolderRun {
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr;
    char *writeText = nullptr;
    char *filterText = nullptr;
    char *workDir = nullptr;                 // ends in "/"
    StatusCallback statusCallback = nullptr; // may be null
    std::string folderName;                  // the folder's name for the duplicate store
    int maxAttachSize = 0;
    int itemLimit = ItemLimit; // as InitRead gave it
    bool logUuid = false;      // the job's /LOGUUID
};

// The run of one folder: the call's arguments as they came, the work
// folder (ending in "/"; it must outlive the loop) and the reader's
// choices. A reader that hands the loop something else than the call gave
// (its own writer step, no write text, its own attachment limit) sets that
// member afterwards.
FolderRun folderRunOf(const ConvertFolderArguments &call, char *workDir, FolderRunChoices choices);
// The same for a reader that keeps its work folder as a string: the run
// points into `workDir`, which the loop only reads.
FolderRun folderRunOf(const ConvertFolderArguments &call, const std::string &workDir, FolderRunChoices choices);

} // namespace qp::connector

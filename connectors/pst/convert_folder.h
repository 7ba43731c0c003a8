// The PST connector's ConvertFolder: the loop that suits the folder's
// class, and for mail folders the per-item loop itself.
#pragma once

#include "connectors/pst/logon_state.h"
#include "qp/connector.h"

namespace qp::pst {

// The arguments of one ConvertFolder call.
struct ConvertFolderRequest {
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr;
    int folderNumber = 0;
    char *writeText = nullptr;  // handed to writeMsg
    char *filterText = nullptr; // com_SearchMsg's filter, with the two values after it
    int searchValue1 = 0;
    int searchValue2 = 0;
    int maxAttachSize = 0; // com_AttachSize's limit
    int maxDList = 0;      // the recipient limit of MIME messages inside attachments; 0 none
    int dateValue = 0;     // com_Check_MaxMsgDate's argument
    char *workDir = nullptr;
    StatusCallback statusCallback = nullptr; // may be null
};

struct ConvertFolderResult {
    int result = 0; // 0, or ConvertFolderAborted after a writer's 1235
    int itemsOut = 0;
    int attachmentsOut = 0;
};

// `ConvertFolder`: finds the folder's FolderEntry; contacts folders go
// through the contact loop (after "Processing N entries in contact folder
// <leaf>"), calendar and task folders through theirs (pim_loops.h), mail
// folders (and every other class) through the mail loop; a number outside
// the folder table converts nothing after a "QP Error:".
// Sets the record's FolderItemCount to the folder's ItemCount.
//
// The mail loop ("Converting PST/OST folder: <Path>") reads each row of
// the contents table in order: a guarded ConvertMessage (any error:
// "Exception processing message", reason 6), then the skip-subjects answer
// (reason 4), com_Check_MaxMsgDate (2), com_SearchMsg (6) and the duplicate
// test (1); an item with a reason is reported and freed, and a stop
// request ends the folder. Every other item goes through com_AttachSize
// and com_AddressTranslate to the writer with the 1-based number of items
// handed over: 1234 or 1235 is reported as 6, anything else is recorded
// as migrated (reason 0). The folder ends after ItemLimit items, a 1235 or
// a stop request. A contents table that cannot be read ends the folder
// with "QP Error:" and nothing converted.
ConvertFolderResult ConvertFolder(PstLogonState &state, const ConvertFolderRequest &request);

} // namespace qp::pst

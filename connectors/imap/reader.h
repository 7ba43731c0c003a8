// The IMAP connector's reader: InitRead, ConvertFolder and CloseRead. A
// folder is selected, its messages fetched one at a time (the literal of
// each FETCH read exactly, binary-safe, into "imapdata.tmp"), parsed by the
// toolkit, given their flags, keywords and dates, checked by the engine and
// handed to the writer; the recovery file, the failed-items file, undo
// mode's deletions and the session's renewal go along.
#pragma once

#include <string>

#include "connectors/imap/imap_state.h"
#include "connectors/kit/folder_run.h"
#include "qp/connector.h"
#include "toolkit/toolkit_settings.h"

namespace qp::imap {

// The arguments of one ConvertFolder call that the reader uses.
struct ConvertRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    int maxDList = 0;
    std::string workDir; // ends in "/"
};

struct ConvertOutcome {
    // 0 done (also after most failures inside the folder); 1 no session
    // could be made or the SELECT failed; 2 no session and no reconnection
    // allowed; 3 the folder's inventory failed; 4 finished by an earlier
    // run (/D303); 99 the writer stopped the folder (1235).
    int result = 0;
    int itemsOut = 0;       // items handed to the writer (undo mode: messages deleted)
    int attachmentsOut = 0; // their attachments (undo mode: 0)
};

// InitRead: the record's GroupFolder := the root folder name. Returns 0.
int InitRead(const ImapState &state, MessageRecord *record);

// ConvertFolder: reads folder `request.folderNumber` of the folder list.
ConvertOutcome ConvertFolder(ImapState &state, toolkit::ToolkitSettings &toolkit, const ConvertRequest &request);

// WriteRecoveryFile: rewrites the /D303 file, one line per folder:
// "<MailboxName> TAB <RecoveryCount>" CR LF.
void WriteRecoveryFile(const ImapState &state);

// DeleteImapMessage: marks message `number` \Deleted (the folder's EXPUNGE
// removes it); logs the answer when it is not OK.
int DeleteImapMessage(ImapState &state, int number);

} // namespace qp::imap

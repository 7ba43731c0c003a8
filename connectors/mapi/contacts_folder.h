// The contacts folder of the writer: opened (or made) as the current
// target folder, the contact or list written into it (a list larger than
// the /D210 slice as one version per slice), and the deferred lists of
// /D190 completed when the folder is closed.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// `OpenContactsFolder`: the contacts folder (the session's contacts folder
// name) found in the folder table and opened, or made under the IPM
// subtree of store 1 with the class "IPF.Contact", as the current target
// folder. Under /D190 "members.tmp" is made in `workDir` when it is not
// empty (else at the first item written). 0; -1 after its warning.
int OpenContactsFolder(ExhState &state, const std::string &workDir);

// One contact or list record into the current target folder: a list of
// more members than the /D210 slice as one list per slice ("QP Warning:
// creating multiple versions of list %s because of size limitation"),
// each under the next free numbered name. 0 when every version was saved;
// 1 when one was not.
int writeContact(ExhState &state, MessageRecord &record, const std::string &workDir);

// The end of a contacts folder: the lists of /D190 completed from
// "members.tmp" (removed then) and the written lists forgotten. 0.
int closeContactsFolder(ExhState &state);

} // namespace qp::exh

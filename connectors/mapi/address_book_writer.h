// The older address-book entry points of the writer, kept for callers that
// predate InitWrite and WriteMsg: InitConvertAddr opens the contacts
// folder, WriteAddr writes one contact or list (under /D219 each address
// book into a contacts folder of its own), CloseConvertAddr completes the
// deferred lists and closes the folder.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// `InitConvertAddr`: forgets the last address book and the folder count;
// under /D219 returns 0 at once (WriteAddr opens each address book's
// folder), else the result of OpenContactsFolder (0 or -1).
int InitConvertAddr(ExhState &state, const std::string &workDir);

// `WriteAddr`: one contact or list into the contacts folder, a list larger
// than the /D210 slice as one list per slice. Under /D219 a record of
// another address book (AddressBookName; the contacts folder name when
// empty) first completes and closes the open folder, then opens or makes
// the folder of that name. 0 written; WriteMsgItemFailed when the folder
// cannot be opened or the item was not saved.
int WriteAddr(ExhState &state, MessageRecord &record, const std::string &workDir);

// `CloseConvertAddr`: the deferred lists of /D190 completed, the written
// lists forgotten and the contacts folder released. 0.
int CloseConvertAddr(ExhState &state);

} // namespace qp::exh

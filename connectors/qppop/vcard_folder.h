// A Kerio contacts folder read card by card: every "*.eml" file of the
// folder's message directory holds one or more vCard entries (after the
// message's own header lines), which the toolkit's vCard parser reads into
// contact records that go to the writer one by one.
#pragma once

#include <string>

#include "connectors/qppop/mail_folder_loop.h"
#include "connectors/qppop/store_state.h"

namespace qp::qppop {

// The number of entries the file `directory` + `fileName` holds: its lines
// (read in pieces of at most 1023 bytes) that begin, in any case, with
// "begin:vcar" or "begin:vgrou". A line whose first byte is EF (a UTF-8
// byte-order mark) loses its first three bytes and turns
// state.CardsUtf8 on for the rest of the job. A file that cannot be opened
// counts 0.
int CountVCardEntries(StoreState &state, const std::string &directory, const std::string &fileName);

// Reads the contacts folder whose files lie in `directory` (ends in "/"):
// counts the entries of its "*.eml" files first ("QP Warning: no entries
// found" and nothing read when there are none), then hands every entry to
// the writer as a contact (ObjectType 1; a group as a distribution list,
// EntryType 1, with its members as recipients; its note as the body part),
// after the duplicate test of the address book. A writer's 1234 or 1235
// reports the contact as not written and the reading goes on. A file that
// cannot be opened is logged and passed over, and so is an entry that is
// not a regular file. The result's itemsOut is the number of contacts
// handed to the writer (the engine takes the refused ones off); its result
// is always 0.
ConvertResult ConvertVCF(StoreState &state, const ConvertRequest &request, const std::string &directory);

} // namespace qp::qppop

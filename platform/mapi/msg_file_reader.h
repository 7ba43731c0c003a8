// Reading an Outlook message file: an IStorage in the published .msg
// layout (the property stream with its 32-, 24- or 8-byte header, one
// substream per variable-size value, a storage per recipient and
// attachment, an embedded message's storage inside its attachment, and the
// named-property map) copied into a saved message of a store.
#pragma once

#include <cstdint>

#include "platform/compound_file/storage.h"
#include "platform/mapi/store_database.h"

namespace qp::mapi {

// Copies the message kept in `storage` into `db` as a new message under
// `parent` (inside the caller's transaction) and returns its row. Named
// properties are mapped onto `db`'s names by set and id or name. MapiError
// (MAPI_E_CORRUPT_DATA naming `label` and the fault) for a layout whose
// sizes, indexes or streams do not hold; nothing outside a stream is read.
std::int64_t readMsgStorage(com::IStorage &storage, StoreDatabase &db, std::int64_t parent, const std::string &label);

} // namespace qp::mapi

// Writing an Outlook message file: a saved message of a store written into
// an IStorage in the published .msg layout (the property stream with its
// header, one substream per variable-size value, a storage per recipient
// and attachment, embedded messages inside their attachments, and the
// named-property map). Texts keep the width they are kept in.
#pragma once

#include <cstdint>
#include <string>

#include "platform/compound_file/storage.h"
#include "platform/mapi/store_database.h"

namespace qp::mapi {

// Writes the message `message` of `db` into the empty `storage`. MapiError
// (MAPI_E_CALL_FAILED naming `label`) when the storage refuses a write.
void writeMsgStorage(StoreDatabase &db, std::int64_t message, com::IStorage &storage, const std::string &label);

} // namespace qp::mapi

// The contents of an OLE attachment: the stream "CONTENTS" (or one
// character and "CONTENTS", as "\001CONTENTS") of the attachment's storage,
// written to a file.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "platform/compound_file/storage.h"

namespace qp::exh {

// Writes the contents stream of `storage` to `path` (read in chunks, the
// stream's stated size not trusted); sub-storages are opened and closed, and
// the walk stops at the first that cannot be opened. 1 when the contents
// written are a bitmap (they begin with "BM"), else 0.
int extractOleContents(ExhState &state, com::IStorage *storage, const std::string &path);

} // namespace qp::exh

// The .msg writer: a MAPI message stored as an Outlook message file, a
// message on a compound file's storage made by one CopyTo. The file is
// written beside its name and appears under it only at the storage's
// Commit, so a write that fails or is killed leaves no half file.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The most unnamed properties /D174 leaves out.
inline constexpr std::size_t kMaxExcludedProperties = 120;
// The sector size of the message files of items with many recipients.
inline constexpr unsigned kLargeSectorSize = 4096;

// Writes `source` as the message file `path`: a plain compound file when
// `record` holds fewer recipients than /ODF says (800 by default), else
// one of 4,096-byte sectors. Each failed step is logged ("QP Warning:
// OpenIMsgOnIStg: ..."); true when the file was made.
bool writeMessageFile(ExhState &state, mapi::IMessage *source, const std::string &path, const MessageRecord &record);

} // namespace qp::exh

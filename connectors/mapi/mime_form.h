// The /SMIME pre-pass's MIME form of a mail item: the record written by
// this connector's builder into "mime.tmp" in the work folder, where the
// S/MIME output enciphers it from.
#pragma once

#include <string>

#include "base/result.h"
#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// Writes `record` as an RFC-822/MIME message into "mime.tmp" of `workDir`
// (replacing it), with the builder settings of mime_writer_settings.h and
// the boundary seed kMimeWriterBoundarySeed; `writeText` is the job's
// display-name pattern. The builder removes the record's part files. A
// failure when the file cannot be made or written (the item is then not
// written; no part of the file stays).
Status writeMimeForm(ExhState &state, MessageRecord &record, const std::string &workDir, const std::string &writeText);

} // namespace qp::exh

// What the writer does to a Transport File before it appends to it the
// first time in a session, so that a run that ended at any moment (killed,
// crashed, powered off) is continued without losing an item:
//  - each folder's count, first and last item are taken from its item
//    chain as it really is on disk, not from the record alone, which may
//    lag behind the chain by an item (or, in files of earlier versions that
//    wrote records only when a folder was closed, by the whole session);
//  - a last item that the file ends inside of (it was being written) is
//    unlinked, and the bytes of such an unfinished item or folder record at
//    the end of the file are cut off;
//  - a last item whose next offset leads nowhere gets next offset 0, so the
//    next item is linked in its place.
// docs/formats/transport-file.md ("Writing safely") describes the order in
// which the writer writes so that this is always possible.
#pragma once

#include "base/result.h"
#include "connectors/trf/trf_format.h"
#include "platform/exclusive_file.h"

namespace qp::trf {

struct SessionState;

// Mends the folder records and the end of `file` (open for writing, its
// header `header` already checked) as above, logging a "QP Warning:" line
// for each change. Fails only when the file cannot be read or written, or
// when its folder chain is damaged (then nothing is changed).
Status repairForAppending(SessionState &state, platform::ExclusiveFile &file, const HeaderImage &header);

} // namespace qp::trf

// The contact writer of the Outlook Express and PIM files connector: the
// contacts of each contact folder go into the one text file `OutputPath`,
// as an address-book CSV with Outlook's column titles (the default), a
// directory-import CSV (/ACTDIR) or "name;address" lines (/D153). Only
// persons are written; a distribution list is refused with a line.
//
// Each line is written whole with one write and is on its way to the disk
// before WriteMsg answers. The header goes only into an empty file: a
// second contact folder, or a rerun that keeps the file (/DEDUP), adds its
// rows under the one header. A file kept from an earlier run is checked at
// the job's first open: a row a stopped run left unfinished is cut off,
// and a contact whose whole row is there already is answered as written
// without being written again.
#pragma once

#include <string>

#include "connectors/qpole/ole_state.h"
#include "qp/message_record.h"

namespace qp::qpole {

// `OpenContactOutput`: opens `OutputPath` for appending, allocates the
// notes buffer, writes the layout's header into an empty file and, under
// /ACTDIR, reads the directory texts. 0, or 1 (logged "QP Error: Unable to
// open output file ...") when the file cannot be opened.
int OpenContactOutput(OleState &state);

// `WriteContactLine`: the record's line in the switches' layout.
// WriteMsgWritten; WriteMsgItemFailed, with a line saying why, for a
// distribution list, when no file is open or when the write fails.
int WriteContactLine(OleState &state, MessageRecord &record, const std::string &workDir);

// The contact class's CloseWrite: frees the notes buffer and closes the
// file.
void CloseContactOutput(OleState &state);

} // namespace qp::qpole

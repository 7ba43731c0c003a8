// Kerio user stores in the mail-file store connector: the toolkit's store
// walk (toolkit/kerio_store.h), which this connector shares with the
// Outlook Express connector, under this connector's names, and the walk
// that fills this connector's folder list.
#pragma once

#include "connectors/qppop/store_state.h"
#include "toolkit/kerio_store.h"

namespace qp::qppop {

using kerio::decodeFolderName;
using kerio::folderClassFromStatusText;
using kerio::IndexState;
using kerio::KerioIndex;
using kerio::kMaxIndexEntries;
using kerio::kNoFolderClass;
using kerio::readStatusClass;
using kerio::sniffFolderClass;

// Walks the store at state.KerioRoot and fills state.FolderList; /UNDELETE
// lists "Deleted mailbox -" folders too. False when a directory cannot be
// searched for a reason other than its absence, or the list would pass
// kMaxFolders (the caller logs the logon failure). A missing store gives an
// empty list and true.
bool walkKerioStore(StoreState &state);

} // namespace qp::qppop

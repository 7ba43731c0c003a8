// What the writer keeps of the folder the engine's latest InitWrite named:
// the target's identifier on each route and the two marks the mail writer
// reads. Valid until the next InitWrite.
#pragma once

#include <string>

namespace qp::ews {

struct WriterTarget {
    std::string gTargetFolderId;      // the EWS FolderId (SavedItemFolderId); emptied by each EWS look-up
    std::string gGraphTargetFolderId; // the Graph folder, contact folder, task list or calendar
    int gDraftsTarget = 0;            // the EWS mail target is "draft" or "drafts" (any case)
    int gNotesTarget = 0;             // InitWrite's name is NotesFolderName exactly
};

} // namespace qp::ews

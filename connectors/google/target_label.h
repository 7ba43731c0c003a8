// The Gmail label a mail folder is written to: the names made from the
// folder's path, the look-up in the logon's folder list, and the creation
// of the label (level by level) when the account has none of that name.
#pragma once

#include <string>

#include "connectors/google/google_state.h"

namespace qp::google {

// The two names of a folder's label: the one looked up in the folder
// list (levels joined by "^", system folders by their label id) and the
// one created when the look-up finds nothing.
struct LabelNames {
    std::string lookup;
    std::string creation;
};

// In place, every run of blanks becomes one blank.
void CollapseBlanks(std::string &text);

// The names of the label of folder `folderName` (levels joined by "^")
// below `groupFolder` (the record's GroupFolder): blank runs collapsed,
// a leading "root^" dropped, a top level "Archive" renamed
// "Archive-Migrated" (logged), the group folder put in front, and the
// system folders' lookup names (Drafts, Trash, Sent Mail, Sent Items,
// Spam, Junk, Unlabeled Mail).
LabelNames targetLabelNames(const GoogleSwitches &switches, const std::string &folderName,
                            const std::string &groupFolder);

// Sets state.writer.gLabelId for a mail folder: the folder list's label of
// the lookup name, else the label created for the creation name (its
// parents first; a 401 renews the token once, a 400 retries once with
// " (migrated)" added, a 409 finds the existing label in the folder list
// or, when the logon did not list the labels, in Gmail's label list).
// Leaves it empty, with "QP Info: unable to create or use existing
// folder", when neither works.
void prepareTargetLabel(GoogleState &state, const std::string &folderName, const std::string &groupFolder);

} // namespace qp::google

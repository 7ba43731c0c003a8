// OneDrive mode's target: the drive folder that receives the uploaded
// attachments of the folder InitWrite names, found level by level among
// each folder's children (every page of them) or created.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Children asked for per page.
inline constexpr int kDriveChildrenPage = 100;

// Sets gDriveFolderId to the folder of `path` ("Root", or a path starting
// "Root^", is the drive's root), under `groupFolder` when that is set and
// not "root". A level that can be neither found nor created leaves
// gDriveFolderId empty: the drive's root takes the files.
void SetOneDriveTargetFolder(EwsState &state, std::string path, const std::string &groupFolder);

// Replaces `folderId` ("root" for the drive's root) by the id of its child
// folder `name` (any case), created when there is none. Returns 1, or 0
// when the children cannot be listed or the folder cannot be created.
int EnsureDriveSubfolder(EwsState &state, const std::string &name, std::string &folderId);

} // namespace qp::ews

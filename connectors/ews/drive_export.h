// The drive file export: in OneDrive mode each folder of the table (a
// OneDrive folder, a SharePoint library folder, or the items shared with
// the user) is exported file by file, each file a mail item with the file
// as its one attachment, named "Attached file <name>", from "Quorvane
// Corp.", dated by the file's creation time; with /D319B the people a
// OneDrive file is shared with become its To recipients (status 1 for
// write access). Files are listed into "folderids.tmp" first (every page),
// then downloaded one at a time into the item's part file: OneDrive and
// shared files through Graph with the bearer token, SharePoint files
// through their download URL, which carries its own credential and gets no
// Authorization header. Each file goes through the kit's ItemLoop and is
// reported after the writer answered; a file that cannot be downloaded is
// reported not written, named in a "QP Warning:", and the next follows.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// The work file of one folder's files: "<id or download URL>\t<name>\t
// <createdDateTime>\n" per file.
inline constexpr const char *kFolderIdsFile = "folderids.tmp";

// Exports the files directly in folder `folderNumber`. Returns 1 done
// (also when "sharedids.tmp" is missing, and when the runner asked to
// stop), 0 when "folderids.tmp" cannot be created, a listing page fails or
// has no "value" array, or a permission list has no "value" array (a
// "QP Warning:" says which).
int ConvertDriveFolder(EwsState &state, const ConvertRequest &request, int folderNumber);

} // namespace qp::ews

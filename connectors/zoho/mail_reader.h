// ConvertFolder's dispatch by folder class, and the Zoho mail folder
// reader: the folder's message list, page by page, into "msgids.tmp" in
// the work folder ("<message id>;<status>" a line), then each message's
// original text fetched into "rfcraw.tmp", unwrapped into "rfceml.tmp" and
// parsed into the record, checked and handed to the writer through the
// kit's item loop. One request per message and one per 200 listed; the
// list lives in its file, a message in its files.
//
// A message that cannot be fetched, unwrapped or parsed is reported not
// written (reason 6) with a "QP Warning:" naming its id, so the run's
// totals show it and a later run tries it again.
#pragma once

#include <string>

#include "connectors/kit/folder_run.h"
#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

// Messages asked for per list page.
inline constexpr int kListPageSize = 200;

struct ConvertRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    std::string workDir; // ends in "/"
};

struct ConvertOutcome {
    int result = 0;
    int itemsOut = 0;
    int attachmentsOut = 0; // stays 0 for every class
};

// ConvertFolder: the folder `request.folderNumber` by its class: mail
// here, calendars (calendar_reader.h), contacts (contacts_reader.h) and
// tasks (tasks_reader.h); a number outside the table reads nothing.
ConvertOutcome ConvertFolder(ZohoState &state, const ConvertRequest &request);

// The mail folder `folder`.
ConvertOutcome ConvertMailFolder(ZohoState &state, const ZohoFolder &folder, const ConvertRequest &request);

} // namespace qp::zoho

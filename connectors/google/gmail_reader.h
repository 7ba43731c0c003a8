// ConvertFolder of the Google connector: the dispatch by folder class and
// the Gmail label folder reader. A label folder is listed into
// "labelids.tmp" (message_listing.h), its messages downloaded in batches
// of 50 (batch_download.h), each resource's members read and its raw
// message decoded into "temprfc.tmp" (raw_message.h), parsed by the
// toolkit's parser, marked by its labels, and handed through the kit's
// ItemLoop. Every listed message that does not reach the writer is
// reported, and those that failed go to the failed-items file.
#pragma once

#include <string>

#include "connectors/google/google_state.h"
#include "connectors/kit/folder_run.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::google {

// The arguments of one ConvertFolder call that the reader uses.
struct ConvertRequest : connector::ConvertFolderArguments {
    int folderNumber = 0;
    int maxDList = 0;
    std::string workDir; // ends in "/"
};

struct ConvertOutcome {
    int result = 0;
    int itemsOut = 0;
    int attachmentsOut = 0;
};

// The whole ConvertFolder. Results: 0; 99 when the writer answered 1235;
// 1 when the folder number is not in the list or "labelids.tmp" cannot be
// made or read; a reader of another folder class gives its own.
ConvertOutcome ConvertFolder(GoogleState &state, const ConvertRequest &request);

// Sets the toolkit parser's settings from the job's switches: the raw copy
// under /D81, the HTML meta charset unless /D253, the /ATTACHDIR folder,
// the subject line and skip-subjects test under /LSUB; everything else off.
void applyParserSettings(const GoogleSwitches &switches);

} // namespace qp::google

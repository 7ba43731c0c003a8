// ConvertFolder: the reader entry point's work. It finds the folder's
// entry in the folder table and hands the folder to the reader that fits
// the logon and the folder's class: the EWS mail, contact, calendar and
// task readers, the Graph mail reader and the drive export; the other Graph
// readers log that they are not built yet.
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/mail_reader.h"

namespace qp::ews {

// Results as the mail reader gives them (mail_reader.h); a folder number
// outside the table gives 0; a reader that is not built yet gives 0 with
// the extended error 109.
ConvertOutcome ConvertFolder(EwsState &state, const ConvertRequest &request);

} // namespace qp::ews

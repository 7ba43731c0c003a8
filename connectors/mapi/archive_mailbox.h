// The Exchange archive mailbox of a logon whose Database names one
// ("server!!mailbox/guid=ID"): opened through the primary mailbox's store
// manager in place of every store the logon opened.
#pragma once

#include <string>

#include "connectors/kit/failure.h"
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// Opens the archive `mailbox` + `archiveSuffix` ("/guid=ID") on `server`
// into store slot 0 and rebuilds the folder table with the archive's
// folders only (logged as "Archive Folders:"). Failures give their
// extended error (219 to 222) and result 4.
connector::Outcome openArchiveMailbox(ExhState &state, const std::string &server, const std::string &mailbox,
                                      const std::string &archiveSuffix);

} // namespace qp::exh

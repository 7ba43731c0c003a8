// The domain and user lists of /D294 on the reader: the domains whose
// addresses the mail reader collects, read from "pstdomains.txt", and the
// "pstusers_unsorted.txt" file it appends them to, both in the data folder.
#pragma once

#include "connectors/kit/failure.h"
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// The most domains kept, and the longest line read.
inline constexpr std::size_t kMaxDomains = 100;
inline constexpr std::size_t kDomainLineLimit = 250;

// Opens both files and reads the domains: each line without its CR and LF,
// empty ones skipped, "@" put in front unless there, at most kMaxDomains;
// logs "Domain names:" and each. A file that cannot be opened is logged
// ("QP Error: unable to open ...") and refuses the logon as a database that
// cannot be used (3), without an extended error.
connector::Outcome openDomainLists(ExhState &state);

} // namespace qp::exh

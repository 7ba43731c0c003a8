// The listing of a recurring calendar entry's changed and deleted instances
// (/D259): appended to the job's listing file and to the entry's "Comments"
// body, so that the exceptions of a series stay readable on a target that
// cannot hold them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::engine {

// Turns a UTC time into the local time shown in the listing.
using ListingLocalTime = std::function<FILETIME(FILETIME utc)>;

// The listing text: "\n\nChanged instances:\n\n", one "%s -> %s\n" per
// changed instance (its original date and its new start), "\nDeleted
// instances:\n\n" and one "%s\n" per deleted instance (its original date).
// Times are local and spelled out ("Mar 05, 2024 09:07:03").
std::string breakoutListing(const MessageRecord &record, const ListingLocalTime &toLocal);

// Appends to `listPath` an empty line, a line of 77 hyphens, the entry's
// Title, a second line of hyphens and the listing; then appends the listing
// to the part file of the record's last "Comments" text body under
// `workDir` (whose Size, when already measured, grows with it). Does nothing
// when the record has no breakouts; a file that cannot be opened is left
// alone.
void appendBreakoutListing(MessageRecord &record, const std::string &listPath, std::string_view workDir,
                           const ListingLocalTime &toLocal);

} // namespace qp::engine

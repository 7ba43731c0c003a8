// The item filter of a job (/FILTER, com_SearchMsg).
//
// The filter text holds keys, found anywhere and in any case, each followed
// by a value that runs to the next ";" or the end (at most 250 characters):
//   "sendername="     equals SenderName
//   "senderemail="    equals SenderAddress
//   "subject="        equals Subject or Title (outer quotes removed)
//   "recipientname="  equals the first recipient's Name
//   "recipientemail=" equals the first recipient's Address
//   "recur="          "T..."/"t...": the item is recurring; else it is not
//   "domains="        "A,B": mail between the two domains (see searchMessage)
// Texts compare without regard to case. A value beginning with "!" negates
// the filter (the "!" is not part of the value); the sense of the whole
// filter is that of the last key of the list above that is present.
#pragma once

#include <string_view>

#include "qp/message_record.h"

namespace qp::engine {

struct FilterState {
    bool domainsAnnounced = false; // "testing for email between domains" logged this job
};

// `com_SearchMsg`: true to keep the item, false to skip it.
//  - An empty filter keeps every item.
//  - With "domains=": its value is the rest of the text, split at the first
//    ","; an empty side logs "QP Warning: invalid /FILTER domains syntax"
//    and keeps the item. The item is kept when its SenderAddress contains
//    one domain and the Address of any recipient contains the other; the
//    other keys play no part.
//  - Otherwise "recur=" keeps an item of the kind it names at once; then the
//    item is kept when any of the five text keys is present and matches.
//    A negated filter skips what it would keep and keeps what it would skip.
bool searchMessage(FilterState &state, const MessageRecord &record, std::string_view filter);

} // namespace qp::engine

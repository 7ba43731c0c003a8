// The changed and deleted occurrences of an EWS calendar series as the
// record's breakouts: read from the entry's ModifiedOccurrences and
// DeletedOccurrences and, with /D271, each changed occurrence fetched as
// its own item for its subject, location, body and attendees.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Breakouts this reader gives one entry at most.
inline constexpr int kBreakoutLimit = 511;

// What the occurrences of one entry came to.
struct OccurrenceReport {
    int dropped = 0;        // occurrences beyond kBreakoutLimit
    std::string unreadable; // the first occurrence date that is no date
    int unfetched = 0;      // /D271: changed occurrences GetItem did not deliver
};

// Adds the breakouts of the entry whose GetItem answer is `path`: each
// changed occurrence (Deleted 0, its original, new start and end; with
// /D271 also its subject, location and, when they differ from the
// entry's, its body file "calnotes<n>.tmp" and attendee file
// "calinvites<n>.tmp" in `workDir`), then each deleted one (Deleted 1, its
// original start). A changed occurrence that GetItem does not deliver keeps
// its times. At most kBreakoutLimit breakouts; the rest are counted.
OccurrenceReport ReadOccurrenceExceptions(EwsState &state, MessageRecord &record, const std::string &path,
                                          const std::string &workDir);

// The new times of a changed occurrence as the entry lists them.
struct OccurrenceTimes {
    FILETIME original{}, start{}, end{};
};

// /D271: fetches changed occurrence `number` (Id and ChangeKey) into
// "modoccur.tmp" and adds its breakout. Returns 1 when it was fetched, 0
// when not ("QP Warning: unable to retrieve modified occurrence"; nothing
// is added).
int ReadModifiedOccurrence(EwsState &state, MessageRecord &record, const std::string &id, const std::string &changeKey,
                           const std::string &workDir, int number, OccurrenceReport &report);

} // namespace qp::ews

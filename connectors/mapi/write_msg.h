// `WriteMsg`, the writer's entry point for one item: keep-alive items,
// deletion requests, the dispatch by item kind, the mail item's new
// message (created with retries), the store-full stop and the running size
// of the PST that the session made, with the switch to a continuation PST.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// Attempts at CreateMessage, and the wait between two, on the platform
// clock.
inline constexpr int kCreateMessageAttempts = 3;
inline constexpr unsigned kCreateMessageRetryMilliseconds = 3000;
// What a continuation PST is opened with in place of the job's password:
// the setting, and its value when settings.conf does not name one.
inline constexpr const char *kContinuationPasswordSetting = "ContinuationPstPassword";
inline constexpr const char *kRollOverMarker = "RollOverX";

// `WriteMsg`: 0 (WriteMsgWritten) for an item written or passed over (a
// keep-alive item, an item kind this writer does not write, a deletion
// request whether or not it found its message); WriteMsgItemFailed when
// the item was not saved (no message after three CreateMessage attempts,
// a failed first property set or SaveChanges, a .msg import that could not
// be copied, an item not enciphered, a contact, list, calendar entry or
// task not saved); WriteMsgStopFolder when the store is full or
// /FAKEFULL is given ("QP Error: Exchange database full, aborting
// conversion").
int WriteMsg(ExhState &state, MessageRecord *record, const char *writeText, const char *workDir);

// The kilobytes an item of `bytes` bytes adds to the running PST size:
// bytes / 1,000, rounded up when the rest is more than 500, at least 1.
unsigned long itemKilobytes(long long bytes);

// The path of continuation file `number` of `firstPath`: the path cut at
// its first ".pst" (else ".PST"), then the number and ".pst".
std::string continuationPath(const std::string &firstPath, int number);

// The deletion request of /D120 (ConvertTo 123): deletes the message whose
// entry id the record's UID holds (hexadecimal) from the folder its
// Subject names ("Inbox/" in front under /NHS). Failures are logged.
void deleteRequestedMessage(ExhState &state, const MessageRecord &record);

} // namespace qp::exh

// What the calendar and task readers of this connector read alike from an
// opened item: its entry opened from the store, its Unicode body whole,
// its "Keywords" as categories, and texts cut to a field's size.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The MAPI buffer a body stream is read through, in bytes.
inline constexpr std::size_t kCalendarBodyChunk = 16384;

// A UTF-8 text cut to at most `limit` bytes, never inside a character.
std::string cutUtf8(std::string text, std::size_t limit);

// Opens the message `entryId` of `store` (MAPI_BEST_ACCESS); the result of
// OpenEntry in `result`. Empty when it cannot be opened.
com::ComPtr<mapi::IMessage> openStoreMessage(mapi::IMsgStore *store, const std::string &entryId, HRESULT &result);

// Reads the whole PR_BODY_W stream (up to its first zero character) as
// UTF-8 into `text`. S_OK, also for an item without body (then `text` is
// empty); the OpenProperty error otherwise.
HRESULT readUnicodeBody(mapi::IMessage *item, std::string &text);

// Writes a body text as the record's notes part ("" and a lone line end
// add nothing). False when the part cannot be written.
bool writeNotes(MessageRecord &record, const std::string &text, const std::string &workDir);

// The item's "Keywords" joined by ";" into Categories, converted from
// 28591 to 65001 by the engine. When the id cannot be had the warning
// "GetIDsFromNames failure (n)" carries the reader's `failureNumber`; the
// item goes on either way.
void readKeywords(ExhState &state, mapi::IMessage *item, MessageRecord &record, int failureNumber);

} // namespace qp::exh

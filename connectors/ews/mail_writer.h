// The writer's WriteMsg: the dispatch over item kinds and writer modes,
// and the EWS mail path, which renders each mail item as MIME, gathers it
// into a CreateItem bundle file and stores it (SaveOnly) in the folder
// InitWrite opened.
//
// A bundle's answer is judged item by item: the item whose WriteMsg sends
// the bundle gets its own result; an item that waited in the bundle (and
// was answered written) but is refused gets a "QP Warning:", a copy of its
// MIME in the log folder and one "written item refused" status call, which
// moves it from the job's written count to its failed one. A CreateItem
// whose answer is lost is not sent again blindly: each of its items is
// looked up in the target folder first (stored_item_lookup.h), and only the
// ones the server does not hold go again. The pending bundle is journalled
// in the job's folder (bundle_journal.h) until every item of it is settled.
#pragma once

#include <string>
#include <vector>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The WriteMsgResult that SendItemBundle gives when the server refused a
// MIME item that may go through without pass-thru; WriteMsg never returns it.
inline constexpr int kWriteMsgRetry = 1236;

// The text the runner's StatusCallback takes (reason 6) for an item that
// was answered written and then refused with its bundle.
inline constexpr const char *kWrittenItemRefused = "written item refused";

// The writer's entry point for one item: 0 written, 1234 the item failed,
// 1235 nothing more can go into the folder.
int WriteMsg(EwsState &state, MessageRecord *record, const std::string &workDir);

// What the server made of one item of a sent bundle.
struct ItemOutcome {
    int result = 0;   // 0 stored, 1234 failed, 1235 the folder takes no more, kWriteMsgRetry
    std::string code; // the answer's ResponseCode, or why there is none
};

// Sends the items of the journalled bundle `bundle` (its file
// bundleFilePath()) with CreateItem and settles each: retries, look-ups
// after a lost answer (first for every item with `lookUpFirst`). The
// outcomes are in the bundle's item order.
std::vector<ItemOutcome> SendItemBundle(EwsState &state, const BundleJournal &bundle, const std::string &subject,
                                        const std::string &workDir, bool lookUpFirst = false);

// CloseWrite's part: sends the bundle still pending, if any, and returns
// its result (0 when none was pending; 1235 when the folder takes no
// more). Its items all waited, so a refused one is reported as such.
int SendPendingBundle(EwsState &state);

// InitWrite's part in a run after a killed one: the bundle a journal left
// is looked up item by item and what the server does not hold is sent;
// each message then held is answered written, without a second CreateItem,
// when the reader hands it again. Nothing to do without a journal.
void ResendJournalledBundle(EwsState &state);

// FlushWritten: the pending bundle's journal on disk. 0, or 1.
int FlushPendingBundle(EwsState &state);

// The key of a message in MailWriterValues::storedEarlier ("" for a
// message without an id).
std::string storedKey(const std::string &messageId, const std::string &subject);

} // namespace qp::ews

// The writer's WriteMsg: the dispatch over item kinds and writer modes,
// and the EWS mail path, which renders each mail item as MIME, gathers it
// into a CreateItem bundle file and stores it (SaveOnly) in the folder
// InitWrite opened.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The WriteMsgResult that SendItemBundle gives when the server refused a
// MIME item that may go through without pass-thru; WriteMsg never returns it.
inline constexpr int kWriteMsgRetry = 1236;

// The writer's entry point for one item: 0 written, 1234 the item failed,
// 1235 nothing more can go into the folder.
int WriteMsg(EwsState &state, MessageRecord *record, const std::string &workDir);

// Closes the pending bundle file, sends it with CreateItem and reads the
// answer: 0, 1234, 1235 or kWriteMsgRetry. The bundle file is removed in
// every case.
int SendItemBundle(EwsState &state, const std::string &subject, const std::string &workDir);

// CloseWrite's part: sends the bundle still pending, if any, and returns
// its result (0 when none was pending).
int SendPendingBundle(EwsState &state);

} // namespace qp::ews

// The members of a personal distribution list read from its MAPI message:
// the list stream of large lists first, else the one-off members property.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The work file a list stream is copied into before it is read.
inline constexpr const char *kListStreamFileName = "groupdata.tmp";
// The size of one read of the list stream.
inline constexpr std::size_t kListStreamChunkSize = 16384;

// `ReadListStream`: the members of the list stream (PidLidDistributionListStream)
// of `list` as recipients of type 3 of `record`, through a copy in the
// work folder (ending in "/") that is removed again. 1 when the stream was
// read, 0 when the list has none or it cannot be opened or copied. A
// member cut short by the stream's end, or one without a readable one-off
// identifier, is passed over with a "QP Warning:" naming the list (its
// Title); the members before it are kept.
int ReadListStream(ExhState &state, mapi::IMessage *list, MessageRecord &record, const std::string &workDir,
                   int codePage);

// The one-off members (PidLidDistributionListOneOffMembers) of `list` as
// recipients of type 3; 8-bit entries are read in `codePage`. False when
// the member properties cannot be read (the list is then passed over);
// true otherwise, also for a list without one-off members.
bool ReadOneOffMembers(ExhState &state, mapi::IMessage *list, MessageRecord &record, int codePage);

} // namespace qp::exh

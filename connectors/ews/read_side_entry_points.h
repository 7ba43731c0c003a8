// The reader's InitRead, CloseRead and TestFile: the root folder name
// handed to the engine's record, the rest reserved.
#pragma once

#include "connectors/ews/ews_state.h"
#include "qp/connector.h"

namespace qp::ews {

// The record's GroupFolder becomes the root folder name ("root", or /GN).
// Returns 0.
int InitRead(const EwsState &state, MessageRecord *record);

} // namespace qp::ews

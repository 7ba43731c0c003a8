// Reading one stored item back into the engine's message record: block A
// into the field area, block B into recurrence exceptions and recipients,
// and each part's data into its part file in the work folder. Every length
// read from the file is checked before it is used; an item that does not
// read cleanly is reported as not read, and the caller goes on with the
// next offset of its item header when that header could be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/exclusive_file.h"
#include "qp/message_record.h"

namespace qp::trf {

struct SessionState;

struct ItemRead {
    bool read = false;          // the record holds the item
    bool headerRead = false;    // the 16-byte item header was there to read
    bool signatureRead = false; // ... and began with the item signature, so its next offset is a link
    std::uint32_t nextItem = 0; // the next-item offset of that header, whatever the rest held
};

// Reads the item stored at `offset` of `file` into `record` (GetTFMessage).
// The record is reset first and keeps its GroupFolder, or takes the /GN
// text; every other field of the field area takes the stored value. Part
// files are "PRTnnnmm.TMP" in `workDir` (which ends in "/") under the
// stored MessageNumber. Logs "QP Warning: Invalid message signature (4)"
// for a wrong signature, "QP Warning: skipping apparent corrupt message
// (part count=%d)" for more parts than a record holds, and a warning for
// other damage; with /LSUB one line per item, with /DEBUG the counts.
// The ObjectType stored in block A of the item at `offset`; nothing when the
// item does not read that far.
std::optional<int> readStoredObjectType(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset);

ItemRead readStoredItem(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                        MessageRecord &record, const std::string &workDir);

} // namespace qp::trf

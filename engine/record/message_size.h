// The engine's size estimate of an item: its parts' bytes, its main texts
// and its recipients, with nested messages counted in. The runner reports it
// as the data moved, and the job's report totals add it up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/job/switches.h"
#include "qp/message_record.h"

namespace qp::engine {

// The length of a part file as a part's Size: 0 when it cannot be read, at
// most 4,294,967,295 (the field's range).
std::uint32_t partFileLength(const std::string &path);

struct MessageSize {
    std::uint64_t bytes = 0;
    int attachments = 0; // parts of kind PartAttachment, at every depth
};

// The estimate of `record` and its nested records:
//  - every part in slot order: a PartEmbedded part adds its nested record's
//    estimate; any other part whose Size is 0 first gets the length of its
//    part file in `workDir` stored into Size, then adds Size, and counts as
//    an attachment when it is PartAttachment;
//  - the lengths of Subject, SenderName and SenderAddress;
//  - for a contact, the lengths of its texts from FirstName to DisplayName
//    in field order, Company excepted;
//  - the lengths of every recipient's Name and Address.
// Under /LOGMSGSIZE each part and each record's total are logged.
MessageSize estimateMessageSize(MessageRecord &record, std::string_view workDir, const EngineSwitches &settings);

} // namespace qp::engine

// Unpacking a TNEF container ("winmail.dat") that an item carries as an
// attachment into the attachments it holds, each a new part of the record.
#pragma once

#include <string>
#include <string_view>

#include "engine/record/message_record.h"

namespace qp::engine {

// The name an attachment gets when the container names it nowhere.
inline constexpr const char *kTnefDefaultName = "attach.dat";
// Longest attachment name taken from a container.
inline constexpr std::size_t kMaxTnefName = 250;

struct TnefUnpacking {
    int stored = 0;  // attachments added to the record
    int dropped = 0; // attachments found but not added (no free part slot)
    // Whether the container may go: something was unpacked and nothing lost.
    bool unpacked() const { return stored > 0 && dropped == 0; }
};

// Unpacks the container file `containerPath` into new PartAttachment parts
// of `record` (after its last part; their part files in `workDir`, the
// record's MessageNumber and the new index). The data of an attachment
// collects in "attach.dat" in `workDir` and moves to the part file when the
// attachment is complete.
//
// An attachment's name is its title record, else the text at offset 24 of
// its property block when the block reaches that far (both at most 250
// bytes, up to a NUL), else "attach.dat". Each
// attachment keeps its own name whatever the order of its records: the
// pending data is stored when the next attachment begins (its first record,
// a title that follows the pending attachment's own title, or its data),
// before anything of the next one is taken.
//
// A file that is not a container, cannot be read, or holds no attachment
// data unpacks nothing; a record whose length reaches past the end of the
// file ends the walk, keeping what was complete before it.
TnefUnpacking unpackTnef(RecordState &records, MessageRecord &record, const std::string &containerPath,
                         std::string_view workDir);

} // namespace qp::engine

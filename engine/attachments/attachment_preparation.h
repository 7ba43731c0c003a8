// The engine's last preparation of an item before the writer gets it
// (com_AttachSize): the job's item rewrites, the choice of the HTML body,
// bodies turned into attachments, text wrapping, TNEF unpacking, size limits
// with detachment, PDF consolidation, the attachment metadata line and the
// job's report totals. Also the freeing of attachment files
// (com_DeleteAttachments).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/record/message_record.h"

namespace qp::engine {

// Parts larger than this never stay bodies: they become attachments.
inline constexpr std::uint32_t kMaxBodyBytes = 12000000;
// Longest line the search for HTML inside a text body looks at.
inline constexpr std::size_t kHtmlSearchLine = 1020;

// What the preparation keeps for the job; job start clears it. The job's
// counts (items prepared, items per kind, attachments, kilobytes) are kept
// in the job-wide values (globals.h), which the job's finish reports.
struct EngineJob;

struct PreparationState {
    std::string metadataFolder; // the writer's current folder, "/" between levels
};

// Called when the writer opens a target folder: its name, as given to the
// writer, becomes the folder field of the metadata lines.
void noteMetadataFolder(PreparationState &state, std::string_view folderName);

// Prepares the item in `record`, its part files in `workDir`, with the
// attachment size limit `maxAttachSize` in thousands of bytes (parts of
// kind PartAttachment above maxAttachSize * 1000 bytes are detached).
// Returns 0, or -1 after logging "QP Error: DETACH directory has become
// unwritable" when a copy into the detach folder failed (the item's
// remaining parts are then left as they are, and the reader stops).
int prepareItem(EngineJob &engineJob, MessageRecord &record, std::string_view workDir, int maxAttachSize);

// Removes the part file (in `workDir`) of every top-level part of kind
// PartAttachment; the parts themselves stay.
void deleteAttachmentFiles(const MessageRecord &record, std::string_view workDir);

} // namespace qp::engine

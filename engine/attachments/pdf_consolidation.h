// Folding an item's many PDF attachments into one zip attachment, "PDF
// Files.zip", so that a target with a per-item attachment count limit takes
// the item.
#pragma once

#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::engine {

// Fewest PDF parts that are folded into a zip.
inline constexpr int kPdfConsolidationThreshold = 20;
// The name of the part that holds the zip.
inline constexpr const char *kPdfZipName = "PDF Files.zip";

struct PdfConsolidation {
    int found = 0;  // top-level parts whose name contains ".pdf"
    int zipped = 0; // of them, the ones now in the zip
};

// When at least 20 top-level parts of `record` have ".pdf" (any case) in
// their names and the detach folder is not a cloud drive ("remotedrive" or
// "dynamic" in front, any case), adds them in slot order to "pdf_files.zip"
// in `workDir`, under their names (cleaned by the file-name rule). A part goes in while 0.8 of the sizes
// counted so far (its own included) stays within `maxMessageSize` (0: no
// limit); a part that would pass it, or whose file cannot be added, stays an
// attachment as it is. The zip then becomes the part file of the first part
// added, which is renamed "PDF Files.zip" with the zip's size, and the other
// parts added become PartRemoved. Nothing changes when no part went into the
// zip or the zip cannot be finished: no PDF is ever dropped.
PdfConsolidation consolidatePdfs(MessageRecord &record, std::string_view workDir, std::string_view detachFolder,
                                 long maxMessageSize);

} // namespace qp::engine

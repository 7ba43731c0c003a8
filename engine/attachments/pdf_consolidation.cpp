// PDF consolidation.
#include "engine/attachments/pdf_consolidation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "engine/attachments/attachment_detach.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/record/message_size.h"
#include "engine/utilities/path_utils.h"
#include "engine/utilities/zip_archive.h"

namespace qp::engine {

// Packs an item's PDF parts into one zip in the work folder and lets a single part carry it. The
// zip is written first while the record stays untouched; only after it has been closed and renamed
// over a part file are names, sizes and kinds changed. A failure before that point therefore
// leaves the record as it was.
PdfConsolidation consolidatePdfs(MessageRecord &record, std::string_view workDir, std::string_view detachFolder,
                                 long maxMessageSize) {
    PdfConsolidation result;
    std::vector<int> pdfs;
    const int parts = usedPartSlots(record);
    for (int i = 0; i < parts; ++i)
        if (record.Parts[i] && findNoCase(qp::record::text(record.Parts[i]->Name), ".pdf") != std::string_view::npos)
            pdfs.push_back(i);
    result.found = static_cast<int>(pdfs.size());
    if (result.found < kPdfConsolidationThreshold || isCloudDetachFolder(detachFolder))
        return result;

    logFormat("QP Info: %d pdf files found, consolidating into a single zip file", result.found);
    const std::string zipPath = std::string(workDir) + "pdf_files.zip";
    zipFile zip = openZipForWriting(zipPath, QP_ZIP_CREATE);
    if (!zip) {
        logLine("QP Info: unable to open temp zip file");
        return result;
    }

    std::vector<int> zipped;
    std::uint64_t estimate = 0;
    const int messageNumber = record.Fields.MessageNumber;
    for (int i : pdfs) {
        PartRecord &part = *record.Parts[i];
        // Counts each PDF at 80 percent of its size, fraction cut off. With a limit of 1000, a
        // part of 1000 bytes makes 800 and goes in; a next one of 500 makes 1200 and stays out.
        // The skipped part's share remains in the estimate, so once the limit is passed the later
        // PDFs stay out as well.
        estimate = static_cast<std::uint64_t>(static_cast<double>(estimate) + 0.8 * part.Size);
        const std::string name(qp::record::text(part.Name));
        if (maxMessageSize != 0 && static_cast<double>(estimate) > static_cast<double>(maxMessageSize)) {
            logFormat("Not zipping .pdf file %s: it stays an attachment within the message size limit", name.c_str());
            continue;
        }
        // The entry is named after the attachment, cleaned so that no name
        // from a message can point outside the folder it is unpacked into.
        if (addFileToZip(zip, qp::record::partFileName(workDir, messageNumber, i), cleanFileName(name, false), ""))
            zipped.push_back(i);
    }

    std::error_code ignored;
    // The close comes first in the test so that it also runs when no part was added, before the
    // file is removed.
    if (closeZipForWriting(zip, nullptr) != 0 || zipped.empty()) {
        std::filesystem::remove(zipPath, ignored);
        return result;
    }
    // Measured before the rename, after which nothing is left at zipPath.
    const std::uint32_t zipSize = partFileLength(zipPath);
    PartRecord &first = *record.Parts[zipped.front()];
    std::error_code moved;
    // Replaces the first zipped part's own PDF file, whose bytes the closed zip already holds.
    std::filesystem::rename(zipPath, qp::record::partFileName(workDir, messageNumber, zipped.front()), moved);
    if (moved) {
        std::filesystem::remove(zipPath, ignored);
        return result;
    }
    qp::record::setText(first.Name, kPdfZipName);
    first.Size = zipSize;
    // Starts at 1 because entry 0 is the part that now carries the zip.
    for (std::size_t k = 1; k < zipped.size(); ++k)
        record.Parts[zipped[k]]->Kind = PartRemoved;
    result.zipped = static_cast<int>(zipped.size());
    return result;
}

} // namespace qp::engine

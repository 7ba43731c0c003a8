// Detaching an attachment.
#include "engine/attachments/attachment_detach.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "engine/attachments/detach_notice.h"
#include "engine/log/job_log.h"
#include "engine/record/message_size.h"
#include "engine/utilities/path_utils.h"
#include "engine/utilities/unique_names.h"

namespace qp::engine {

namespace {

// Takes the content of one attachment out of a message and leaves a short text where its bytes
// were. The detach folder decides the path: a cloud folder only marks the part and ends the work,
// another folder gets a copy first. After that the part file is overwritten with the notice,
// perhaps again with the installation's template, and the part's name and size are brought into
// line with it. Both overwrites go through writeWhole, which counts a failed close as a failed
// write.
bool writeWhole(const std::string &path, const std::string &text) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

bool isCloudDetachFolder(std::string_view folder) {
    return startsWithNoCase(folder, "remotedrive") || startsWithNoCase(folder, "dynamic");
}

DetachResult detachPart(MessageRecord &record, int index, std::string_view workDir, const EngineSwitches &settings,
                        const EngineGlobals &job) {
    DetachResult result;
    PartRecord &part = *record.Parts[index];
    const int messageNumber = record.Fields.MessageNumber;
    const std::string partFile = qp::record::partFileName(workDir, messageNumber, index);

    // Name and size are taken now because both fields of the part are overwritten further down,
    // while the notice, the template and the log need the original values.
    DetachedAttachment attachment;
    attachment.name = std::string(qp::record::text(part.Name));
    attachment.size = part.Size;

    const std::string &folder = job.detachDir;
    if (!folder.empty()) {
        if (isCloudDetachFolder(folder)) {
            part.Kind = PartUpload;
            logLine("Attachment will be uploaded to remote drive");
            result.uploaded = true;
            return result;
        }
        // This has to run before the first writeWhole, which truncates the same part file;
        // afterwards only the notice would be left to copy.
        MovedPart moved = movePartFile(attachment.name, workDir, appendSlash(folder),
                                       qp::record::partFileName("", messageNumber, index));
        attachment.copied = moved.moved;
        if (moved.moved)
            attachment.copyPath = moved.path;
        else
            result.copyFailed = true;
    }

    if (!writeWhole(partFile, builtInDetachNotice(attachment, settings.detachMessage))) {
        logFormat("QP Warning: unable to open %s", partFile.c_str());
        return result;
    }
    if (settings.debug)
        logFormat("debug: attachment \"%s\" removed due to size", attachment.name.c_str());

    std::string name = attachment.name;
    // The extension is added to the old one: "plan.doc" becomes "plan.doc.htm" when copied, else
    // "plan.doc.txt".
    if (!settings.d204)
        name += attachment.copied ? ".htm" : ".txt";

    if (!job.detachNotice.empty() && !folder.empty()) {
        if (!writeWhole(partFile, filledDetachTemplate(job.detachNotice, attachment, job.detachNoticeIsHtml)))
            logFormat("QP Warning: unable to open %s", partFile.c_str());
        // A copied "page.html" is "page.html.htm" by now; the cut at the first ".htm" leaves
        // "page", which ends as "page.txt".
        if (!settings.d204 && !job.detachNoticeIsHtml) {
            std::size_t htm = name.find(".htm");
            if (htm != std::string::npos)
                name.erase(htm);
            name += ".txt";
        }
    }
    qp::record::setText(part.Name, name);

    part.Size = partFileLength(partFile);
    return result;
}

} // namespace qp::engine

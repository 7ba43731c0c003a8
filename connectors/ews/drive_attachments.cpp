// The mail writer's OneDrive steps.
#include "connectors/ews/drive_attachments.h"

#include <filesystem>
#include <system_error>

#include "connectors/ews/drive_upload.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Moves a message's attachments to OneDrive in one of two ways. DetachAttachmentsToDrive rewrites
// the parts in place, so that a message rendered afterwards carries links, and tells its caller
// nothing of a failure. WriteAttachmentsToOneDrive leaves the parts as they are and answers with a
// result code. Both walk the slots up to the smaller of PartCount and RecordPartSlots, pass over
// null slots and count an upload as done only when UploadToDrive returns 1.
constexpr int kItemFailed = 1234;

// The division drops the remainder: with a gDetachSize of 5, a part of 5999 bytes gives 5 and
// stays, one of 6000 gives 6 and goes.
bool detached(const EwsSettings &s, const PartRecord &part) {
    if (part.Kind == PartUpload)
        return true;
    return part.Kind == PartAttachment && static_cast<std::int64_t>(part.Size / 1000) > s.gDetachSize;
}

} // namespace

void DetachAttachmentsToDrive(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record || !state.settings.gDetach)
        return;
    const int count = record->Fields.PartCount;
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record->Parts[i];
        if (!part || !detached(state.settings, *part))
            continue;
        std::string link;
        const bool uploaded = UploadToDrive(state, record, i, link, workDir) == 1;
        // The kind changes only after the address is stored in ContentId, so a link part never
        // lacks its target.
        if (uploaded && !link.empty() && record::setText(part->ContentId, link)) {
            com_Log("Email attachment %s uploaded to OneDrive, contentID len=%d",
                    std::string(record::text(part->Name)).c_str(), static_cast<int>(link.size()));
            part->Kind = PartCloudLink;
            continue;
        }
        if (uploaded)
            com_Log("QP Warning: OneDrive gave no usable web address for attachment %s; it stays in the message",
                    std::string(record::text(part->Name)).c_str());
        // The message builder writes ordinary attachments only: a part the
        // engine left for the upload would otherwise vanish from the message.
        if (part->Kind == PartUpload) {
            std::error_code ignored;
            const auto size =
                std::filesystem::file_size(record::partFileName(workDir, record->Fields.MessageNumber, i), ignored);
            if (!ignored)
                part->Size = static_cast<std::uint32_t>(size);
            part->Kind = PartAttachment;
        }
    }
}

int WriteAttachmentsToOneDrive(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    // Once set to the failure code it stays so, while the loop still tries the remaining parts.
    int result = 0;
    const int count = record->Fields.PartCount;
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record->Parts[i];
        if (!part || part->Kind != PartAttachment)
            continue;
        const std::string name(record::text(part->Name));
        std::error_code sizeError;
        const auto size =
            std::filesystem::file_size(record::partFileName(workDir, record->Fields.MessageNumber, i), sizeError);
        // A size that cannot be read does not count as empty; the upload is tried and its result
        // decides.
        if (!sizeError && size == 0) {
            com_Log("QP Info: attachment %s is empty; it was not uploaded", name.c_str());
            continue;
        }
        std::string link;
        if (UploadToDrive(state, record, i, link, workDir) == 1)
            com_Log("Attachment %s uploaded to OneDrive", name.c_str());
        else
            result = kItemFailed;
    }
    return result;
}

} // namespace qp::ews

// The WorkMail item attachments.
#include "connectors/amz/item_attachments.h"

#include <filesystem>
#include <system_error>

#include "connectors/amz/item_text.h"
#include "connectors/amz/soap_request.h"
#include "connectors/ews/item_bundle.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::amz {
namespace {

// Walks the attachment ids in an item's XML and turns each into a part of the record. Every round
// asks the server for one attachment, decodes the answer into the part file of the next free
// index, and counts the part once it has content and a slot. A refused or undecodable attachment
// ends the walk with `failed` set, while parts added before it stay in the record.
constexpr std::string_view kAttachmentId = "<t:AttachmentId Id=";

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

AttachmentsRead GetFirstAttachment(AmzState &state, std::string_view itemText, MessageRecord &record,
                                   const std::string &workDir) {
    AttachmentsRead read;
    const std::string answer = workDir + "attach.xml";
    const std::string subject(record::text(record.Fields.Subject));
    for (std::size_t at = itemText.find(kAttachmentId); at != std::string_view::npos;
         at = itemText.find(kAttachmentId, at + 1)) {
        read.result = 1;
        std::size_t start = at + kAttachmentId.size();
        if (start < itemText.size() && itemText[start] == '"')
            ++start;
        // The id ends at its closing quote, or at ">" if it was not quoted; with neither, it runs
        // to the end of the text.
        const std::size_t end = itemText.find_first_of("\">", start);
        const std::string id(
            itemText.substr(start, end == std::string_view::npos ? itemText.size() - start : end - start));
        std::string name;
        (void)GetXmlValue(itemText.substr(at), "Name", name, kAttachmentNameLimit);
        const std::string body = "<AttachmentShape/>\n<AttachmentIds>\n<t:AttachmentId Id=\"" + ews::xmlText(id) +
                                 "\"/>\n</AttachmentIds>\n";
        removeFile(answer);
        // The index names the part file before the part exists. PartCount grows at the end of a
        // full round, so a skipped attachment leaves no gap: from PartCount 2, contents of 10, 0
        // and 5 bytes become parts 2 and 3.
        const int index = record.Fields.PartCount;
        const std::string partPath = record::partFileName(workDir, record.Fields.MessageNumber, index);
        if (!SoapRequest(state, "GetAttachment", "", body, answer, "", "") ||
            !SaveBase64Element(answer, partPath, "Content", nullptr)) {
            com_Log("QP Warning: item \"%s\": attachment \"%s\" could not be fetched, item not converted",
                    subject.c_str(), name.c_str());
            removeFile(partPath);
            removeFile(answer);
            read.failed = true;
            return read;
        }
        removeFile(answer);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(partPath, error);
        // file_size returns the largest possible value on an error, so a test for 0 alone would
        // let a missing file through.
        if (error || size == 0) {
            removeFile(partPath);
            continue;
        }
        if (com_AllocPart(&record) != 1) {
            removeFile(partPath);
            continue;
        }
        PartRecord &part = *record.Parts[index];
        part.Kind = PartAttachment;
        (void)record::setText(part.Name, name);
        part.Size = static_cast<std::uint32_t>(size);
        record.Fields.PartCount = index + 1;
        ++read.added;
    }
    return read;
}

} // namespace qp::amz

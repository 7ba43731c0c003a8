// FetchItemAttachments.
#include "connectors/ews/attachment_fetch.h"

#include <filesystem>
#include <string>

#include "base/file_handle.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::ews {
namespace {

// Walks the attachment ids in one item's XML: requests each attachment into a stored answer,
// checks the answer's code, then decodes the Content into the record's next part file. All turns
// share one answer file, which is removed before the next request. PartCount picks the slot and
// moves on only once a part is filled. The first failure ends the walk, and parts added before it
// stay in the record.
constexpr std::size_t kAttachmentIdLimit = 1023;
constexpr std::size_t kAttachmentNameLimit = 250;

// The id that begins after the quote at `start`: to the next double quote
// or ">".
std::string idAt(std::string_view text, std::size_t start) {
    const std::size_t end = text.find_first_of("\">", start);
    return std::string(
        text.substr(start, std::min((end == std::string_view::npos ? text.size() : end) - start, kAttachmentIdLimit)));
}

// Serves the warnings only: gives the first ItemId in the text, or an empty string when there is
// none.
std::string itemIdOf(std::string_view text) {
    static constexpr std::string_view kItemId = "<t:ItemId Id=\"";
    const std::size_t at = text.find(kItemId);
    return at == std::string_view::npos ? std::string() : idAt(text, at + kItemId.size());
}

} // namespace

int FetchItemAttachments(EwsState &state, std::string_view text, MessageRecord &record) {
    static constexpr std::string_view kAttachmentId = "<t:AttachmentId Id=\"";
    const std::string workDir = state.logon.gWorkDir;
    const std::string answer = workDir + "attach.xml";
    for (std::size_t at = text.find(kAttachmentId); at != std::string_view::npos;
         at = text.find(kAttachmentId, at + 1)) {
        const std::string id = idAt(text, at + kAttachmentId.size());
        std::string name;
        (void)ReadElementValue(text.substr(at), "Name", name, kAttachmentNameLimit);
        // The id goes back exactly as it was cut from the XML, so any escaping in it is kept;
        // escaping it again would change it.
        const std::string body =
            "<AttachmentShape/>\n<AttachmentIds>\n<t:AttachmentId Id=\"" + id + "\"/>\n</AttachmentIds>\n";
        const int posted = SoapRequest(state, "GetAttachment", "", body, answer, "", name);
        std::string code;
        // Read even after a failed post, so the warning can name a code; when the code is empty,
        // the transport's fault text is logged instead.
        const int failed = GetEwsResponseCode(answer, code);
        if (!posted || failed) {
            com_Log("QP Warning: item %s: attachment \"%s\" could not be fetched (HTTP %d, %s)", itemIdOf(text).c_str(),
                    name.c_str(), state.transport.gHTTPResponse,
                    code.empty() ? state.transport.gFaultString.c_str() : code.c_str());
            std::filesystem::remove(answer);
            return 1;
        }
        FileHandle file = openFile(answer, "rb");
        if (!file)
            return 1;
        // Used for file and slot alike: with PartCount 2 the part goes to file and slot 2, and the
        // count becomes 3.
        const int partIndex = record.Fields.PartCount;
        const std::string partFile = record::partFileName(workDir, record.Fields.MessageNumber, partIndex);
        Base64ElementReport report;
        const int decoded = ExtractBase64Element(file.get(), partFile, "Content>", report);
        // Closes the answer before the paths below remove it, since Windows can refuse to remove
        // an open file.
        file.reset();
        std::error_code error;
        const auto size = std::filesystem::file_size(partFile, error);
        // ExtractBase64Element creates the file before it searches, so its existence proves
        // nothing. An empty result adds no part, and counts as a failure only when a report flag
        // is set.
        if (decoded && !error && size > 0) {
            if (com_AllocPart(&record) == 0 || !record.Parts[partIndex]) {
                std::filesystem::remove(answer);
                std::filesystem::remove(partFile, error);
                return 1;
            }
            PartRecord &part = *record.Parts[partIndex];
            part.Kind = PartAttachment;
            (void)record::setText(part.Name, name);
            // Clamped to 32 bits: a file of 5 GiB is recorded as 4294967295 instead of wrapping
            // round to 1 GiB.
            part.Size = static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
            record.Fields.PartCount = partIndex + 1;
        } else {
            std::filesystem::remove(partFile, error);
            if (report.malformed || report.truncated || report.writeFailed) {
                com_Log("QP Warning: item %s: attachment \"%s\" could not be read from the server's answer",
                        itemIdOf(text).c_str(), name.c_str());
                std::filesystem::remove(answer);
                return 1;
            }
        }
        std::filesystem::remove(answer);
    }
    return 0;
}

} // namespace qp::ews

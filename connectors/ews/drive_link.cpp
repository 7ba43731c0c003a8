// ReplacePartWithDriveLink.
#include "connectors/ews/drive_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/html_text.h"
#include "base/text_buffer.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Turns an uploaded attachment into a small HTML attachment that links to the file. The text is
// built first, written to a side file and renamed over the part's file; the record is changed only
// after that has succeeded, so record and file keep matching.
constexpr const char *kLinkExtension = ".html";

} // namespace

std::string driveLinkText(const std::string &link, const std::string &name) {
    // A name such as "<b>.txt" comes from the source mail: it is shown as
    // text, never taken as markup.
    return "Your attachment has been moved here: <A HREF=\"" + htmlEscaped(link) + "\">" + htmlEscaped(name) +
           "</A>\r\n";
}

void ReplacePartWithDriveLink(EwsState &, MessageRecord *record, int partNumber, const std::string &link,
                              const std::string &workDir) {
    if (!record || partNumber < 0 || partNumber >= record->Fields.PartCount || !record->Parts[partNumber])
        return;
    PartRecord &part = *record->Parts[partNumber];
    // A copy, because part.Name is overwritten below while the old name is still needed.
    const std::string name(record::text(part.Name));
    com_Log("Attachment %s uploaded to OneDrive", name.c_str());
    const std::string path = record::partFileName(workDir, record->Fields.MessageNumber, partNumber);
    const std::string text = driveLinkText(link, name);
    // Written beside the part and renamed over it, so a failure leaves the
    // attachment whole.
    const std::string written = path + ".link";
    std::FILE *file = std::fopen(written.c_str(), "wb");
    bool done = file && std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                !std::ferror(file);
    // Saved before fclose, which may change errno.
    int error = errno;
    if (file)
        std::fclose(file);
    // Only a fully written and closed file is renamed.
    if (done && std::rename(written.c_str(), path.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        std::remove(written.c_str());
        com_Log("QP Warning: cannot write the link of attachment %s to %s: %s", name.c_str(), path.c_str(),
                std::strerror(error));
        return;
    }
    part.Size = static_cast<std::uint32_t>(text.size());
    // Leaves space for the terminating zero and the five bytes of ".html": a Name of 256 bytes
    // would leave 250 for the old name.
    const std::size_t room = sizeof part.Name - 1 - std::strlen(kLinkExtension);
    (void)record::setText(part.Name, cutUtf8(name, room) + kLinkExtension);
    part.Kind = PartAttachment;
}

} // namespace qp::ews

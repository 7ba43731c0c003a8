// A MIME message inside an attachment, parsed into the item's record.
#include "connectors/pst/mime_attachment.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "qp/com_record.h"
#include "toolkit/rfc822_parser.h"

namespace qp::pst {

namespace {
constexpr std::size_t kHeaderNameLength = 12;
}

bool HoldsEmbeddedMessage(const MessageRecord &record) {
    for (int i = 0; i < record::get(record.Fields.PartCount) && i < RecordMaxParts; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartEmbedded)
            return true;
    return false;
}

bool BeginsWithMimeHeader(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    std::array<char, kHeaderNameLength> start{};
    if (std::fread(start.data(), 1, start.size(), file.get()) != start.size())
        return false;
    const std::string_view head(start.data(), start.size());
    return equalsNoCase(head, "MIME-Version") || equalsNoCase(head, "Content-Type");
}

void ParseMimeAttachment(MessageRecord &record, const std::string &partFile, const std::string &workDir) {
    const std::string scratch = workDir + kMimeScratchName;
    std::remove(scratch.c_str());
    if (std::rename(partFile.c_str(), scratch.c_str()) != 0) {
        std::remove(partFile.c_str());
        return;
    }
    FileHandle file = openFile(scratch, "rb");
    if (!file) {
        std::remove(scratch.c_str());
        return;
    }
    // The parser numbers its parts from 0: the parts it replaces are freed
    // first (with their files, and the recipients a former MIME
    // attachment gave; those of the message itself come later).
    com_Deallocate(&record, workDir.c_str());
    (void)toolkit::Parse_RFC822_Msg(file.get(), &record, workDir.c_str(), "", 1);
    file.reset();
    std::remove(scratch.c_str());

    const int parts = record::get(record.Fields.PartCount);
    for (int i = 0; i < parts && i < RecordMaxParts; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartHeaders)
            record.Parts[i]->Kind = PartRemoved;
}

} // namespace qp::pst

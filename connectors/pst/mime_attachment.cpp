// A MIME message inside an attachment, parsed into the item's record.
#include "connectors/pst/mime_attachment.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "toolkit/rfc822_parser.h"

namespace qp::pst {

namespace {
constexpr std::size_t kHeaderNameLength = 12;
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
    const int partsBefore = record::get(record.Fields.PartCount);
    (void)toolkit::Parse_RFC822_Msg(file.get(), &record, workDir.c_str(), "", 1);
    file.reset();
    std::remove(scratch.c_str());

    const int parts = record::get(record.Fields.PartCount);
    // The parser numbered its parts from 0: the files of former parts
    // beyond its last one belong to no part now.
    for (int i = parts; i < partsBefore; ++i)
        std::remove(record::partFileName(workDir, record.Fields.MessageNumber, i).c_str());
    for (int i = 0; i < parts && i < RecordMaxParts; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartHeaders)
            record.Parts[i]->Kind = PartRemoved;
}

} // namespace qp::pst

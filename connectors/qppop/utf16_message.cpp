// Message files written in UTF-16.
#include "connectors/qppop/utf16_message.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_handle.h"
#include "base/system_reason.h"
#include "base/text_lines.h"
#include "platform/codepage.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"
#include "toolkit/mail_store_conventions.h"

namespace qp::qppop {

namespace {

using FilePtr = FileHandle;

// A high surrogate is the first half of a two-unit character, so it must not be converted before
// the unit after it has been read.
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

} // namespace

// The position is restored with fseek, which also clears the end-of-file state that a file shorter
// than two bytes sets; such a file gives false. The stream must be seekable.
bool startsWithUtf16Mark(std::FILE *file) {
    long position = std::ftell(file);
    int first = std::fgetc(file);
    int second = first == EOF ? EOF : std::fgetc(file);
    std::fseek(file, position, SEEK_SET);
    return first == 0xFF && second == 0xFE;
}

// An existing target is emptied on opening, and a failure after that leaves the part written so
// far on disk.
Status writeUtf8Copy(const std::string &source, const std::string &target) {
    FilePtr in(std::fopen(source.c_str(), "rb"));
    if (!in)
        return Status::failure("cannot open " + source + ": " + std::strerror(errno), errno);
    FilePtr out(std::fopen(target.c_str(), "wb"));
    if (!out)
        return Status::failure("cannot create " + target + ": " + std::strerror(errno), errno);
    std::fseek(in.get(), 2, SEEK_SET); // the byte-order mark

    std::vector<unsigned char> bytes(64 * 1024);
    std::u16string units;
    int oddByte = -1; // a byte whose partner is in the next chunk
    for (;;) {
        std::size_t n = std::fread(bytes.data(), 1, bytes.size(), in.get());
        if (n == 0)
            break;
        std::size_t i = 0;
        // The kept byte is the low half of its unit: 41 at the end of one chunk and 00 at the
        // start of the next give U+0041. Pairing then goes on from index 1.
        if (oddByte >= 0) {
            units.push_back(static_cast<char16_t>(oddByte | (bytes[0] << 8)));
            oddByte = -1;
            i = 1;
        }
        for (; i + 1 < n; i += 2)
            units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        if (i < n)
            oddByte = bytes[i];
        // A high surrogate at the end waits for its partner.
        char16_t pending = 0;
        // Converted apart, the halves of a pair would each count as unpaired. For D83D DE00 split
        // between chunks, D83D is held back here and put first in the emptied units, so DE00
        // follows it in the next round.
        if (!units.empty() && isHighSurrogate(units.back())) {
            pending = units.back();
            units.pop_back();
        }
        std::erase(units, u'\0');
        std::string utf8 = platform::utf16ToUtf8(units);
        if (std::fwrite(utf8.data(), 1, utf8.size(), out.get()) != utf8.size())
            return Status::failure("cannot write " + pathReason(target, errno), errno);
        units.clear();
        if (pending)
            units.push_back(pending);
    }
    // fread returns 0 at the end and on an error alike; without this test a copy cut short by a
    // read error would pass as whole.
    if (std::ferror(in.get()))
        return Status::failure("cannot read " + source);
    // At this point units holds at most one held-back high surrogate, which no partner can follow
    // any more.
    if (oddByte >= 0)
        units.push_back(0xFFFD);
    std::string rest = platform::utf16ToUtf8(units);
    // The flush brings out write errors, such as a full disk, that fwrite did not see because the
    // data was still buffered.
    if (std::fwrite(rest.data(), 1, rest.size(), out.get()) != rest.size() || std::fflush(out.get()) != 0)
        return Status::failure("cannot write " + pathReason(target, errno), errno);
    return Status::success();
}

bool completeFromCopy(MessageRecord &record, const std::string &copyPath, bool dateWasNull,
                      const std::string &attachmentFolder, const std::string &workDir) {
    FilePtr file(std::fopen(copyPath.c_str(), "rb"));
    if (!file)
        return true;
    std::string line;
    bool nameFollows = false;
    while (readLinePiece(file.get(), 250, line)) {
        if (nameFollows) {
            nameFollows = false;
            // The slot has to exist before Parts is indexed; PartCount is the index of the new
            // part and is raised only once its fields are set.
            if (!com_AllocPart(&record))
                return false;
            const int index = record.Fields.PartCount;
            PartRecord *part = record.Parts[index];
            // Names come from the message: only their file-name part is used,
            // as the part's name and to find the file inside the folder.
            const std::size_t slash = line.find_last_of("/\\");
            record::setText(part->Name, slash == std::string::npos ? line : line.substr(slash + 1));
            part->Kind = PartAttachment;
            part->Size = 0;
            record.Fields.PartCount = index + 1;
            const std::string source = toolkit::fileInsideFolder(attachmentFolder, line);
            const std::string partFile = record::partFileName(workDir, record.Fields.MessageNumber, index);
            // The part is already counted, so it stays in the record even when no file is found or
            // copied.
            if (!source.empty())
                (void)com_fcopy(source.c_str(), partFile.c_str()); // logs a file it cannot open
            continue;
        }
        // The label has 14 characters and the one after it is skipped unread: "Delivery Time: 5
        // May" leaves "5 May". The length test ensures that some text remains.
        if (dateWasNull && line.rfind("Delivery Time:", 0) == 0 && line.size() > 15) {
            std::vector<char> text(line.begin() + 15, line.end());
            text.push_back('\0');
            if (com_Parse_Mime_Date(text.data(), &record))
                record.Fields.DateDefaulted = 0;
        } else if (line.rfind("-----Attachment-----", 0) == 0) {
            nameFollows = true;
        }
    }
    return true;
}

} // namespace qp::qppop

// The WorkMail recipient and list-member readers.
#include "connectors/amz/list_members.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/file_handle.h"
#include "base/utf8_encode.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::amz {
namespace {

// The stream's fixed runs, in bytes.
constexpr long kHeaderBytes = 119;
// With the 119 header bytes these runs give the layout ReadTnefMembers walks: header, a 4-byte
// length and that many bytes, zero padding and the byte that ends it, 27 bytes, the 4-byte member
// count, 28 bytes, then three strings and 28 bytes per member.
constexpr long kBeforeCountBytes = 27;
constexpr long kAfterCountBytes = 28;
constexpr long kAfterMemberBytes = 28;
constexpr unsigned char kSignature[2] = {0x78, 0x9F};
// The longest MIME header line that is looked at.
constexpr std::size_t kMimeLineLimit = 249;

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte left out; while it is a continuation byte, cutting there would
    // split a character. For C3 A9 with a limit of 1, text[1] is A9, so end becomes 0 and nothing
    // is kept.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void copyText(char *field, std::size_t fieldSize, std::string_view text, std::size_t limit) {
    // One byte of the field is held back for the NUL, so fieldSize must be at least 1.
    const std::string_view kept = cutUtf8(text, std::min(limit, fieldSize - 1));
    std::copy(kept.begin(), kept.end(), field);
    field[kept.size()] = '\0';
}

// The bytes left from the file's position to its end.
long bytesLeft(std::FILE *file) {
    // Seeks to the end and then puts the position back, so it can be asked between reads. When the
    // position or the end cannot be reached the answer is 0, which makes skipBytes refuse to move
    // on.
    const long at = std::ftell(file);
    if (at < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file);
    (void)std::fseek(file, at, SEEK_SET);
    return end < at ? 0 : end - at;
}

bool skipBytes(std::FILE *file, long count) {
    // The bound is tested first because fseek can succeed beyond the end of a file, which would
    // hide a stream cut short.
    return count >= 0 && count <= bytesLeft(file) && std::fseek(file, count, SEEK_CUR) == 0;
}

bool readCount(std::FILE *file, std::uint32_t &value) {
    std::array<unsigned char, 4> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return false;
    // The count is little-endian: 01 02 00 00 gives 513. The top byte is widened to unsigned
    // first, since a value of 0x80 or more shifted by 24 does not fit an int.
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Decodes a work file in place; false when it could not be.
bool decodeInPlace(const std::string &path, const std::string &workDir) {
    std::string name = path;
    return com_convert_base64(name.data(), workDir.c_str()) == 0;
}

} // namespace

int AddRecipient(MessageRecord &record, int type, std::string_view name, std::string_view address, int status,
                 std::string_view originalUser) {
    // The limit is tested first so that a full record allocates nothing. The new entry is reached
    // at index RecipientCount, so the count must not rise until the entry has been filled.
    if (record.Fields.RecipientCount >= kMaxRecipients || com_AllocRecip(&record) != 1)
        return 0;
    RecipientRecord &recipient = *record.Recipients[record.Fields.RecipientCount];
    copyText(recipient.Name, sizeof recipient.Name, name, kRecipientTextLimit);
    copyText(recipient.Address, sizeof recipient.Address, address, kRecipientTextLimit);
    recipient.Type = type;
    recipient.Status = status;
    if (type == kOrganizerType && address == originalUser)
        record.Fields.IsOrganizer = 1;
    record.Fields.RecipientCount = record.Fields.RecipientCount + 1;
    return 1;
}

void ReadTnefUtf16String(std::FILE *file, std::string &out) {
    out.clear();
    std::u16string units;
    for (;;) {
        const int low = std::fgetc(file);
        if (low == EOF)
            break;
        const int high = std::fgetc(file);
        if (high == EOF || (low == 0 && high == 0))
            break;
        // Units beyond the limit are still read, so the position ends after the terminator and the
        // next string starts in the right place.
        if (units.size() < kTnefUnitLimit)
            units.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    for (int c; (c = std::fgetc(file)) != EOF;)
        if (c != 0) {
            (void)std::ungetc(c, file);
            break;
        }
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600, and ++i uses up the second unit. A
        // half whose partner fell beyond the unit limit counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        std::string one;
        appendUtf8(c, one);
        if (text.size() + one.size() > kTnefTextLimit)
            break;
        text += one;
    }
    out = std::move(text);
}

int ReadTnefMembers(const std::string &path, MessageRecord &record) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return 0;
    std::FILE *f = file.get();
    unsigned char signature[2] = {};
    if (std::fread(signature, 1, 2, f) != 2 || signature[0] != kSignature[0] || signature[1] != kSignature[1])
        return 0;
    std::uint32_t length = 0, members = 0;
    // Two of the header bytes were read as the signature, so 117 remain. The length is compared as
    // unsigned before it becomes a long, which could turn negative where long has 32 bits.
    if (!skipBytes(f, kHeaderBytes - 2) || !readCount(f, length) || length > static_cast<std::uint32_t>(bytesLeft(f)) ||
        !skipBytes(f, static_cast<long>(length)))
        return 1;
    // Unlike the padding after a string, the first non-zero byte is consumed here, so the 27-byte
    // run is counted from the byte after it.
    for (int c; (c = std::fgetc(f)) != EOF;)
        if (c != 0)
            break;
    if (!skipBytes(f, kBeforeCountBytes) || !readCount(f, members) || !skipBytes(f, kAfterCountBytes))
        return 1;
    bool warned = false;
    std::string name, unused, address;
    // The member count is only the stream's claim, so the loop also ends when the bytes run out.
    for (std::uint32_t i = 0; i < members && bytesLeft(f) > 0; ++i) {
        ReadTnefUtf16String(f, name);
        ReadTnefUtf16String(f, unused);
        ReadTnefUtf16String(f, address);
        // The limit includes recipients the record already held. Members beyond it are still read
        // but not stored.
        if (record.Fields.RecipientCount >= kMaxRecipients) {
            if (!warned)
                com_Log("QP Warning: distribution list \"%s\" has more than %d members, the rest are left out",
                        record.Fields.Subject, kMaxRecipients);
            warned = true;
        } else {
            (void)AddRecipient(record, RecipTo, name, address, 0, {});
        }
        if (!skipBytes(f, kAfterMemberBytes))
            break;
    }
    return 1;
}

int ReadDistListMembers(std::string_view itemText, MessageRecord &record, const std::string &workDir) {
    const std::size_t start = itemText.find("<t:MimeContent");
    if (start == std::string_view::npos)
        return 0;
    const std::string mimePath = workDir + "mimecontent.tmp", tnefPath = workDir + "winmail.b64";
    {
        FileHandle mime = openFile(mimePath, "wb");
        if (!mime)
            return 0;
        // The content starts on the line after the start tag and runs to the next "<". The stored
        // line breaks are dropped and the Base64 is wrapped anew at 76 characters, the longest
        // line MIME allows.
        std::size_t at = itemText.find('\n', start);
        at = at == std::string_view::npos ? itemText.size() : at + 1;
        std::size_t column = 0;
        for (; at < itemText.size() && itemText[at] != '<'; ++at) {
            const char c = itemText[at];
            if (c == '\r' || c == '\n')
                continue;
            std::fputc(c, mime.get());
            if (++column == 76) {
                std::fputs("\r\n", mime.get());
                column = 0;
            }
        }
        // The file has to be written out and closed before the decoder is given its path, or
        // buffered bytes would be missing.
        if (!closeWritten(mime))
            return 0;
    }
    (void)decodeInPlace(mimePath, workDir);
    {
        FileHandle mime = openFile(mimePath, "rb");
        FileHandle tnef = openFile(tnefPath, "wb");
        if (!mime || !tnef)
            return 0;
        // Header lines up to the first empty one, then the body's lines up
        // to the next empty one. A line longer than the limit is taken in
        // pieces, as the lines were read.
        bool inBody = false;
        std::string line;
        for (int c = 0; c != EOF;) {
            line.clear();
            while ((c = std::fgetc(mime.get())) != EOF && c != '\n' && line.size() < kMimeLineLimit)
                line.push_back(static_cast<char>(c));
            if (c != EOF && c != '\n' && line.size() >= kMimeLineLimit) {
                (void)std::ungetc(c, mime.get());
                c = 0;
            }
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A last line without a line feed is still handled; only an end of file with nothing
            // collected stops here.
            if (c == EOF && line.empty())
                break;
            if (line.empty()) {
                if (inBody)
                    break;
                inBody = true;
                continue;
            }
            if (inBody) {
                std::fputs(line.c_str(), tnef.get());
                std::fputc('\n', tnef.get());
            }
        }
        if (!closeWritten(tnef))
            return 0;
    }
    (void)decodeInPlace(tnefPath, workDir);
    (void)ReadTnefMembers(tnefPath, record);
    removeFile(mimePath);
    removeFile(tnefPath);
    return 1;
}

} // namespace qp::amz

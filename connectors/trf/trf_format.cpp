// Encoders and checked decoders of the Transport File's plain structures.
#include "connectors/trf/trf_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/little_endian.h"
#include "base/text_buffer.h"

namespace qp::trf {

namespace {
// The search stops at the first NUL or at the end of the field, so a field filled to its last byte
// without a NUL comes back whole and nothing past it is read.
std::string fieldText(std::span<const std::uint8_t> field) {
    auto end = std::find(field.begin(), field.end(), std::uint8_t(0));
    return std::string(field.begin(), end);
}

// Clearing the whole field first wipes what a longer earlier text left behind and supplies the
// closing NUL, because at most size - 1 bytes are copied afterwards. The field must not be empty,
// or that subtraction wraps around.
void setFieldText(std::span<std::uint8_t> field, std::string_view text) {
    std::fill(field.begin(), field.end(), std::uint8_t(0));
    std::size_t n = qp::utf8CutLength(text, field.size() - 1);
    std::memcpy(field.data(), text.data(), n);
}

// `what` opens the sentence, as in "a folder record needs 274 bytes, 100 are there".
Status shortBuffer(const char *what, std::size_t need, std::size_t got) {
    return Status::failure(std::string(what) + " needs " + std::to_string(need) + " bytes, " + std::to_string(got) +
                           " are there");
}
} // namespace

std::string HeaderImage::rootText() const {
    return fieldText(std::span(bytes).subspan(HeaderRootTextAt, RootTextField));
}
void HeaderImage::setRootText(std::string_view text) {
    setFieldText(std::span(bytes).subspan(HeaderRootTextAt, RootTextField), text);
}
std::string HeaderImage::versionText() const {
    return fieldText(std::span(bytes).subspan(HeaderVersionAt, VersionTextField));
}
// The 6-byte field holds 5 bytes of text and the NUL, so "12.10" just fits and anything longer is
// cut.
void HeaderImage::setVersionText(std::string_view text) {
    setFieldText(std::span(bytes).subspan(HeaderVersionAt, VersionTextField), text);
}
std::uint64_t HeaderImage::lastOpened() const { return readU64(bytes, HeaderLastOpenedAt); }
void HeaderImage::setLastOpened(std::uint64_t ticks) { writeU64(bytes, HeaderLastOpenedAt, ticks); }
std::uint64_t HeaderImage::created() const { return readU64(bytes, HeaderCreatedAt); }
void HeaderImage::setCreated(std::uint64_t ticks) { writeU64(bytes, HeaderCreatedAt, ticks); }
std::uint32_t HeaderImage::firstFolder() const { return readU32(bytes, HeaderFirstFolderAt); }
void HeaderImage::setFirstFolder(std::uint32_t offset) { writeU32(bytes, HeaderFirstFolderAt, offset); }

HeaderImage newHeader(std::uint64_t nowTicks, std::span<const std::uint8_t, SaltSize> salt,
                      std::span<const std::uint8_t, KeyCheckSize> keyCheck) {
    HeaderImage header;
    header.setRootText(NewFileRootText);
    header.setMarker(HeaderMarker);
    header.setVersionText(CurrentVersionText);
    // keyCheck() and salt() return views into the header's own bytes, so copying to them fills the
    // image directly. The fixed-size spans in the signature make the lengths match at compile
    // time.
    std::copy(keyCheck.begin(), keyCheck.end(), header.keyCheck().begin());
    header.setLastOpened(nowTicks);
    header.setCreated(nowTicks);
    header.setFirstFolder(0);
    std::copy(salt.begin(), salt.end(), header.salt().begin());
    return header;
}

int versionNumber(std::string_view versionText) {
    std::string text(versionText);
    // Only the first dot goes; a second one ends the digit loop, so "12.9.1" becomes "129.1" and
    // gives 129.
    if (auto dot = text.find('.'); dot != std::string::npos)
        text.erase(dot, 1);
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Capping at every digit keeps value * 10 + 9 well inside a long long, however many digits
        // follow.
        value = std::min<long long>(value * 10 + (c - '0'), std::numeric_limits<int>::max());
    }
    return static_cast<int>(value);
}

// Fields are placed one by one because the record is packed: 2 + 256 + 4 * 4 = 274 bytes, with the
// 32-bit fields at unaligned offsets. Copying the struct itself would bring in alignment padding.
std::array<std::uint8_t, FolderRecordSize> encodeFolderRecord(const FolderRecord &record) {
    std::array<std::uint8_t, FolderRecordSize> out{};
    writeU16(out, 0, record.folderClass);
    std::copy(record.sealedName.begin(), record.sealedName.end(), out.begin() + 2);
    writeU32(out, 258, record.itemCount);
    writeU32(out, 262, record.firstItem);
    writeU32(out, 266, record.lastItem);
    writeU32(out, 270, record.nextFolder);
    return out;
}

// Only the length is checked, and bytes beyond the record are ignored. The class, count and
// offsets come back as read, so a caller has to judge them before following them.
Result<FolderRecord> decodeFolderRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < FolderRecordSize)
        return shortBuffer("a folder record", FolderRecordSize, bytes.size());
    FolderRecord record;
    record.folderClass = readU16(bytes, 0);
    std::copy_n(bytes.begin() + 2, FolderNameField, record.sealedName.begin());
    record.itemCount = readU32(bytes, 258);
    record.firstItem = readU32(bytes, 262);
    record.lastItem = readU32(bytes, 266);
    record.nextFolder = readU32(bytes, 270);
    return record;
}

// With compressed 100, stored must be 112: 128 is also a multiple of 16 but exceeds it by 28. With
// compressed 96, stored is 112 and not 96, since at least one zero byte is always added.
bool sealedLengthsValid(BlockLengths lengths) {
    return lengths.stored != 0 && lengths.stored % 16 == 0 && lengths.stored > lengths.compressed &&
           lengths.stored - lengths.compressed <= 16;
}

std::array<std::uint8_t, MessageHeaderSize> encodeMessageHeader(const MessageHeader &header) {
    std::array<std::uint8_t, MessageHeaderSize> out{};
    // The signature's 8 characters fill bytes 0 to 7, which is why the next-item offset starts at
    // 8.
    std::copy(MessageSignature.begin(), MessageSignature.end(), out.begin());
    writeU32(out, 8, header.nextItem);
    writeU16(out, 12, header.blockA.compressed);
    writeU16(out, 14, header.blockA.stored);
    return out;
}

Result<MessageHeader> decodeMessageHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < MessageHeaderSize)
        return shortBuffer("an item header", MessageHeaderSize, bytes.size());
    // This comparison reads as many bytes as the signature has, so it relies on the length check
    // above. The block lengths are not tested here; sealedLengthsValid does that.
    if (!std::equal(MessageSignature.begin(), MessageSignature.end(), bytes.begin()))
        return Result<MessageHeader>::failure("the item signature is wrong");
    MessageHeader header;
    header.nextItem = readU32(bytes, 8);
    header.blockA = {readU16(bytes, 12), readU16(bytes, 14)};
    return header;
}

std::array<std::uint8_t, BlockLengthsSize> encodeBlockLengths(BlockLengths lengths) {
    std::array<std::uint8_t, BlockLengthsSize> out{};
    writeU16(out, 0, lengths.compressed);
    writeU16(out, 2, lengths.stored);
    return out;
}

Result<BlockLengths> decodeBlockLengths(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < BlockLengthsSize)
        return shortBuffer("block lengths", BlockLengthsSize, bytes.size());
    // Both values have the same type, so swapping them would still compile; the order must follow
    // BlockLengths, compressed first.
    return BlockLengths{readU16(bytes, 0), readU16(bytes, 2)};
}

std::array<std::uint8_t, PartHeaderSize> encodePartHeader(const PartHeader &header) {
    std::array<std::uint8_t, PartHeaderSize> out{};
    writeU16(out, 0, header.kind);
    writeU32(out, 2, header.size);
    writeU16(out, 6, header.nameLength);
    writeU32(out, 8, header.codePage);
    return out;
}

Result<PartHeader> decodePartHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < PartHeaderSize)
        return shortBuffer("a part header", PartHeaderSize, bytes.size());
    // The values are matched by position to PartHeader's members, so this list and the offsets in
    // encodePartHeader must change along with the struct.
    return PartHeader{readU16(bytes, 0), readU32(bytes, 2), readU16(bytes, 6), readU32(bytes, 8)};
}

} // namespace qp::trf

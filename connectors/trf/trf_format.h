// The Transport File layout: sizes, offsets and the plain structures that
// link the file together (header, folder records, item headers, part and
// chunk headers), with their little-endian encoders and checked decoders.
// docs/formats/transport-file.md describes the same layout in prose; the
// two change together. Everything here works on bytes in memory; reading
// and writing files is the session's and the writer's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qp::trf {

// ---- Sizes and fixed values ----

// The header: the fields up to the first-folder offset (292 bytes), then
// the 16-byte key-derivation salt.
inline constexpr std::size_t HeaderSize = 308;
inline constexpr std::size_t FolderRecordSize = 274;
inline constexpr std::size_t MessageHeaderSize = 16;
inline constexpr std::size_t PartHeaderSize = 12;
inline constexpr std::size_t ChunkHeaderSize = 4;
inline constexpr std::size_t BlockLengthsSize = 4; // compressed and stored length of a sealed block
inline constexpr std::size_t PartCountSize = 2;
inline constexpr std::size_t EndOfPartSize = 4; // a chunk header of zeros

// Where a reader looks for the first item of a folder whose first-item
// offset is 0: right after the header and one folder record.
inline constexpr std::uint64_t FallbackFirstItemOffset = HeaderSize + FolderRecordSize;

// Offsets are unsigned 32-bit: no structure may start or end past this.
inline constexpr std::uint64_t FileSizeLimit = std::uint64_t(1) << 32;

inline constexpr std::string_view NewFileRootText = "E-mail Transport File";
inline constexpr std::string_view CurrentVersionText = "12.9";
inline constexpr std::uint8_t HeaderMarker = 0x1A;
// Files whose version number (see versionNumber) is below this are refused.
inline constexpr int OldestReadableVersion = 122;
inline constexpr std::string_view MessageSignature = "^*2M|$(;";

// Text fields.
inline constexpr std::size_t RootTextField = 249; // at most 248 characters and a NUL
inline constexpr std::size_t RootTextLimit = RootTextField - 1;
inline constexpr std::size_t VersionTextField = 6;
inline constexpr std::size_t FolderNameField = 256; // at most 255 characters and a NUL
inline constexpr std::size_t FolderNameLimit = FolderNameField - 1;
inline constexpr std::size_t KeyCheckSize = 16;
inline constexpr std::size_t SaltSize = 16;

// Plain sizes of what is sealed.
inline constexpr std::size_t BlockAPlainSize = 36830; // the record's ItemFields area
inline constexpr std::size_t BlockPlainLimit = 65536; // the most plain bytes of any sealed block
inline constexpr std::size_t ChunkPlainLimit = 8000;  // the most plain bytes of a part chunk

// Header field offsets.
inline constexpr std::size_t HeaderRootTextAt = 0x000;
inline constexpr std::size_t HeaderMarkerAt = 0x0F9;
inline constexpr std::size_t HeaderVersionAt = 0x0FA;
inline constexpr std::size_t HeaderKeyCheckAt = 0x100;
inline constexpr std::size_t HeaderLastOpenedAt = 0x110;
inline constexpr std::size_t HeaderCreatedAt = 0x118;
inline constexpr std::size_t HeaderFirstFolderAt = 0x120;
inline constexpr std::size_t HeaderSaltAt = 0x124;
static_assert(HeaderSaltAt + SaltSize == HeaderSize, "the salt ends the header");

// ---- The header ----

// The header's bytes as last read or built, with named access to its
// fields. Texts are written NUL-terminated and zero-filled to their field.
class HeaderImage {
public:
    std::array<std::uint8_t, HeaderSize> bytes{};

    std::string rootText() const;
    // Cuts the text to RootTextLimit bytes (never inside a UTF-8 sequence).
    void setRootText(std::string_view text);
    std::uint8_t marker() const { return bytes[HeaderMarkerAt]; }
    void setMarker(std::uint8_t value) { bytes[HeaderMarkerAt] = value; }
    std::string versionText() const;
    void setVersionText(std::string_view text);
    std::span<std::uint8_t, KeyCheckSize> keyCheck() {
        return std::span(bytes).subspan<HeaderKeyCheckAt, KeyCheckSize>();
    }
    std::span<const std::uint8_t, KeyCheckSize> keyCheck() const {
        return std::span(bytes).subspan<HeaderKeyCheckAt, KeyCheckSize>();
    }
    std::uint64_t lastOpened() const;
    void setLastOpened(std::uint64_t fileTimeTicks);
    std::uint64_t created() const;
    void setCreated(std::uint64_t fileTimeTicks);
    std::uint32_t firstFolder() const;
    void setFirstFolder(std::uint32_t offset);
    std::span<std::uint8_t, SaltSize> salt() { return std::span(bytes).subspan<HeaderSaltAt, SaltSize>(); }
    std::span<const std::uint8_t, SaltSize> salt() const { return std::span(bytes).subspan<HeaderSaltAt, SaltSize>(); }
};

// The header of a new file: the new-file root text, the marker, the current
// version, both times `nowTicks`, no folder, the given salt and key check.
HeaderImage newHeader(std::uint64_t nowTicks, std::span<const std::uint8_t, SaltSize> salt,
                      std::span<const std::uint8_t, KeyCheckSize> keyCheck);

// The number a version text stands for: its first "." removed, then the
// leading decimal digits ("12.9" 129, "12.10" 1210, "12.1" 121); 0 when it
// begins with no digit. Large numbers stop growing at INT32_MAX.
int versionNumber(std::string_view versionText);

// ---- Folder records ----

struct FolderRecord {
    std::uint16_t folderClass = 0;                          // FolderType
    std::array<std::uint8_t, FolderNameField> sealedName{}; // enciphered, see folder_records.h
    std::uint32_t itemCount = 0;
    std::uint32_t firstItem = 0;
    std::uint32_t lastItem = 0;
    std::uint32_t nextFolder = 0;
};

std::array<std::uint8_t, FolderRecordSize> encodeFolderRecord(const FolderRecord &record);
// Fails when fewer than FolderRecordSize bytes are given.
Result<FolderRecord> decodeFolderRecord(std::span<const std::uint8_t> bytes);

// ---- Items ----

// The two lengths in front of every sealed block.
struct BlockLengths {
    std::uint16_t compressed = 0; // the zlib stream alone
    std::uint16_t stored = 0;     // the bytes that follow: the stream, 1 to 16 zero bytes, enciphered
};

// Whether the lengths can describe a sealed block: stored a nonzero multiple
// of 16 that exceeds compressed by 1 to 16 bytes.
bool sealedLengthsValid(BlockLengths lengths);

struct MessageHeader {
    std::uint32_t nextItem = 0;
    BlockLengths blockA;
};

std::array<std::uint8_t, MessageHeaderSize> encodeMessageHeader(const MessageHeader &header);
// Fails on a short buffer and on a wrong signature (the text says which).
Result<MessageHeader> decodeMessageHeader(std::span<const std::uint8_t> bytes);

std::array<std::uint8_t, BlockLengthsSize> encodeBlockLengths(BlockLengths lengths);
// Fails on a short buffer; the lengths are not judged (a chunk list ends
// with zeros).
Result<BlockLengths> decodeBlockLengths(std::span<const std::uint8_t> bytes);

struct PartHeader {
    std::uint16_t kind = 0;       // PartKind
    std::uint32_t size = 0;       // the part's size as the engine reported it
    std::uint16_t nameLength = 0; // bytes of the name text (name, TAB and content id)
    std::uint32_t codePage = 0;   // of the part's charset; 0 for none
};

std::array<std::uint8_t, PartHeaderSize> encodePartHeader(const PartHeader &header);
Result<PartHeader> decodePartHeader(std::span<const std::uint8_t> bytes);

// Bytes of the enciphered name area of a name text of `nameLength` bytes:
// rounded up to a multiple of 16 (0 stays 0).
constexpr std::size_t nameAreaLength(std::size_t nameLength) { return (nameLength + 15) / 16 * 16; }

} // namespace qp::trf

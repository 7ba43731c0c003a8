// TNEF container records, read with checked little-endian reads.
#include "engine/attachments/tnef_reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/utilities/file_utils.h"

namespace qp::engine {

namespace {

// Walks a TNEF container record by record without loading it whole. Opening checks the signature
// and yields a reader placed just behind the file header; next() checks a record against the file
// size, remembers where its data lies and steps past it. copyData and readData then work on that
// remembered data and seek for themselves, so a caller may use them repeatedly or not at all
// before asking for the next record.
constexpr std::size_t kCopyBlock = 64 * 1024;

std::uint32_t littleEndian32(std::span<const unsigned char> bytes) {
    // Put together byte by byte, so the result does not depend on the machine's own byte order.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

bool seekTo(std::FILE *file, std::uint64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

} // namespace

bool hasTnefSignature(std::span<const unsigned char> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x78 && bytes[1] == 0x9F;
}

TnefRecordHeader decodeTnefRecordHeader(std::span<const unsigned char, kTnefRecordHeaderBytes> bytes) {
    TnefRecordHeader header;
    header.level = bytes[0];
    // The bytes 02 02 90 06 00 0E 00 00 00 decode to level 2, id 0x9002, type 6 and length 14.
    const std::uint32_t attribute = littleEndian32(bytes.subspan(1, 4));
    header.id = static_cast<std::uint16_t>(attribute & 0xFFFF);
    header.type = static_cast<std::uint16_t>(attribute >> 16);
    header.length = littleEndian32(bytes.subspan(5, 4));
    return header;
}

// open() has already refused files shorter than the header, so position_ starts no higher than
// size_; the unsigned subtraction in next() relies on this.
TnefFile::TnefFile(FileHandle file, std::uint64_t size)
    : file_(std::move(file)), size_(size), position_(kTnefHeaderBytes) {}

Result<TnefFile> TnefFile::open(const std::string &path) {
    Result<std::uint64_t> size = fileSize(path);
    if (!size)
        return size.status().withContext("TNEF file " + path);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return Result<TnefFile>::failure("TNEF file " + path + ": cannot be opened");
    std::array<unsigned char, kTnefHeaderBytes> header{};
    if (*size < kTnefHeaderBytes || std::fread(header.data(), 1, header.size(), file.get()) != header.size())
        return Result<TnefFile>::failure("TNEF file " + path + ": shorter than its header");
    if (!hasTnefSignature(header))
        return Result<TnefFile>::failure("TNEF file " + path + ": no TNEF signature");
    return TnefFile(std::move(file), *size);
}

std::optional<TnefRecordHeader> TnefFile::next() {
    if (ended_)
        return std::nullopt;
    // Every record needs its header and its whole data inside the file.
    if (size_ - position_ < kTnefRecordHeaderBytes || !seekTo(file_.get(), position_)) {
        ended_ = true;
        return std::nullopt;
    }
    std::array<unsigned char, kTnefRecordHeaderBytes> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
        ended_ = true;
        return std::nullopt;
    }
    TnefRecordHeader header = decodeTnefRecordHeader(bytes);
    const std::uint64_t dataStart = position_ + kTnefRecordHeaderBytes;
    // In a file of 100 bytes, a record at offset 6 has its data at 15, so the largest length
    // accepted is 85.
    if (header.length > size_ - dataStart) {
        ended_ = true;
        return std::nullopt;
    }
    // Set only once the record has passed the checks, so when the walk ends the last good record
    // stays the current one.
    dataStart_ = dataStart;
    dataLength_ = header.length;
    position_ = dataStart + header.length + kTnefChecksumBytes;
    // In that 100-byte file a length of 85 would put position_ at 102; pulling it back to 100
    // keeps the next subtraction from wrapping to a huge number.
    if (position_ > size_)
        position_ = size_; // the last record's checksum may be missing
    return header;
}

bool TnefFile::copyData(std::FILE *out) {
    if (!seekTo(file_.get(), dataStart_))
        return false;
    // No larger than the data needs, yet at least one byte for an empty record, whose loop does
    // not run.
    std::vector<unsigned char> block(std::min<std::size_t>(kCopyBlock, std::max<std::uint32_t>(dataLength_, 1)));
    std::uint64_t left = dataLength_;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (std::fread(block.data(), 1, want, file_.get()) != want)
            return false;
        if (std::fwrite(block.data(), 1, want, out) != want)
            return false;
        left -= want;
    }
    return true;
}

std::string TnefFile::readData(std::uint32_t offset, std::size_t count) {
    if (offset >= dataLength_)
        return {};
    // The subtraction cannot wrap, since offset is below dataLength_ here.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, dataLength_ - offset));
    std::string data(n, '\0');
    // A short read gives an empty string, not the part that was read, so a caller cannot tell it
    // from an offset past the end.
    if (!seekTo(file_.get(), dataStart_ + offset) || std::fread(data.data(), 1, n, file_.get()) != n)
        return {};
    return data;
}

} // namespace qp::engine

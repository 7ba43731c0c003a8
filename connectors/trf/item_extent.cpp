// Walking a stored item's plain structure to its end.
#include "connectors/trf/item_extent.h"

#include <array>
#include <span>
#include <string>

#include "base/little_endian.h"
#include "connectors/trf/trf_format.h"
#include "qp/message_record.h"

namespace qp::trf {

namespace {

// Finds where a stored item ends by moving one position through its headers and lengths, without
// opening any sealed block. measureStoredItem takes the item header and block A, then block B,
// then hands the same walk to walkParts for the parts. Each step moves the position only when it
// succeeds; a failing one records its fault and reason in result and returns false, and the
// callers stop there. The steps must therefore run in file order, as each starts where the one
// before it ended.
class StructureWalk {
public:
    StructureWalk(const platform::ExclusiveFile &file, std::uint64_t position, std::uint64_t fileSize)
        : file_(file), position_(position), fileSize_(fileSize) {}

    // Reads the next `out.size()` bytes; false (with the fault noted) when
    // they are not all in the file.
    bool read(std::span<std::uint8_t> out, const char *what) {
        // Compares with what is left instead of adding to the position, which could wrap. The
        // first test keeps the subtraction from wrapping in turn. In a file of 100 bytes, a read
        // of 16 at 90 fails because only 10 remain.
        if (position_ > fileSize_ || fileSize_ - position_ < out.size())
            return fail(ItemExtentFault::PastEnd,
                        std::string(what) + " at byte " + std::to_string(position_) + " runs past the end of the file");
        if (!file_.readExactAt(position_, out))
            return fail(ItemExtentFault::PastEnd,
                        std::string(what) + " at byte " + std::to_string(position_) + " cannot be read");
        position_ += out.size();
        return true;
    }
    // Passes over `bytes` that must lie inside the file.
    bool skip(std::uint64_t bytes, const char *what) {
        // A skip may end exactly at the end of the file: 10 bytes from 90 in a file of 100 leave
        // the position at 100.
        if (position_ > fileSize_ || fileSize_ - position_ < bytes)
            return fail(ItemExtentFault::PastEnd,
                        std::string(what) + " at byte " + std::to_string(position_) + " runs past the end of the file");
        position_ += bytes;
        return true;
    }
    // The lengths of a sealed block, then the block itself.
    bool sealedBlock(const char *what) {
        std::array<std::uint8_t, BlockLengthsSize> bytes{};
        if (!read(bytes, what))
            return false;
        // The compressed length comes first, but the stored length is what the block takes up in
        // the file, so that is the one skipped.
        BlockLengths lengths{readU16(bytes, 0), readU16(bytes, 2)};
        if (!sealedLengthsValid(lengths))
            return impossible(std::string(what) + " has the impossible lengths " + std::to_string(lengths.compressed) +
                              "/" + std::to_string(lengths.stored));
        return skip(lengths.stored, what);
    }
    bool impossible(std::string reason) { return fail(ItemExtentFault::Impossible, std::move(reason)); }

    std::uint64_t position() const { return position_; }
    ItemExtent result;

private:
    bool fail(ItemExtentFault fault, std::string reason) {
        result.fault = fault;
        result.reason = std::move(reason);
        return false;
    }

    const platform::ExclusiveFile &file_;
    std::uint64_t position_;
    std::uint64_t fileSize_;
};

bool walkParts(StructureWalk &walk) {
    std::array<std::uint8_t, PartCountSize> countBytes{};
    if (!walk.read(countBytes, "the part count"))
        return false;
    const int parts = readU16(countBytes, 0);
    // The count is a 16-bit value from the file, so it is held to what a record can take before
    // the loop relies on it.
    if (parts > RecordMaxParts)
        return walk.impossible("it claims " + std::to_string(parts) + " parts");
    for (int i = 0; i < parts; ++i) {
        std::array<std::uint8_t, PartHeaderSize> headerBytes{};
        if (!walk.read(headerBytes, "a part header"))
            return false;
        // Bytes 6 and 7 of the part header hold the length of the name text; nameAreaLength turns
        // it into the bytes the name takes up in the file.
        if (!walk.skip(nameAreaLength(readU16(headerBytes, 6)), "a part name"))
            return false;
        // Each round reads a chunk header and so moves forward, which bounds the loop by the file
        // size even when no end marker comes.
        for (;;) {
            std::array<std::uint8_t, ChunkHeaderSize> chunkBytes{};
            if (!walk.read(chunkBytes, "a chunk header"))
                return false;
            BlockLengths lengths{readU16(chunkBytes, 0), readU16(chunkBytes, 2)};
            // Tested before the validity check because a zero compressed length marks the end of
            // the part, not a piece of data.
            if (lengths.compressed == 0) {
                if (lengths.stored != 0)
                    return walk.impossible("a part's end marker is not four zero bytes");
                break;
            }
            if (!sealedLengthsValid(lengths))
                return walk.impossible("a piece of part data has the impossible lengths " +
                                       std::to_string(lengths.compressed) + "/" + std::to_string(lengths.stored));
            if (!walk.skip(lengths.stored, "a piece of part data"))
                return false;
        }
    }
    return true;
}

} // namespace

ItemExtent measureStoredItem(const platform::ExclusiveFile &file, std::uint64_t position, std::uint64_t fileSize) {
    StructureWalk walk(file, position, fileSize);
    std::array<std::uint8_t, MessageHeaderSize> headerBytes{};
    if (!walk.read(headerBytes, "an item header"))
        return walk.result;
    auto header = decodeMessageHeader(headerBytes);
    if (!header) {
        (void)walk.impossible(header.message());
        return walk.result;
    }
    // Set before the rest is checked, so a caller still gets the link when a later piece is
    // damaged. It stays 0 when the header itself fails.
    walk.result.nextItem = header->nextItem;
    // Block A's lengths sit in the item header, so sealedBlock, which reads lengths from in front
    // of the block, serves only block B.
    if (!sealedLengthsValid(header->blockA)) {
        (void)walk.impossible("the item's fields have the impossible lengths " +
                              std::to_string(header->blockA.compressed) + "/" + std::to_string(header->blockA.stored));
        return walk.result;
    }
    // For an item at 100 with a 16-byte header and 1024 stored bytes of block A, block B's lengths
    // are read at 1140 and its data starts at 1144.
    if (!walk.skip(header->blockA.stored, "the item's fields") ||
        !walk.sealedBlock("the item's recipients and exceptions") || !walkParts(walk))
        return walk.result;
    // Reached only when every piece was passed; after a fault, end stays 0.
    walk.result.end = walk.position();
    return walk.result;
}

} // namespace qp::trf

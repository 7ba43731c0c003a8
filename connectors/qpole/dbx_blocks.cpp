// The message blocks of an Outlook Express 5 .dbx file.
#include "connectors/qpole/dbx_blocks.h"

#include <algorithm>
#include <array>

#include "base/file_handle.h"
#include "qp/com_log.h"

namespace qp::qpole {

namespace {

// Only the 16 data bytes in the scan window are compared, so a longer entry could not match a
// block. The longest one here has 14.
constexpr std::array<std::string_view, 17> kMessageStarts = {
    "From: ",   "Reply-", "Date: ", "Deliv",    "Status",        "Return-",        "Received: ", "from ", "Subject: ",
    "Message-", "X-",     "Path: ", "Sender: ", "Envelope-to: ", "Content-Type: ", "To: ",       "From "};

constexpr std::size_t kReadChunk = 65536;

// Built with shifts, so the result does not depend on the host's byte order: 00 02 00 00 gives
// 512.
std::uint32_t littleEndian32(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

// `emplace` leaves an existing entry alone, so the first block with a SelfOffset keeps it. The
// index is the list's size before the push and would be one too high after it.
void DbxBlockList::add(const DbxBlock &block) {
    (void)firstBySelfOffset_.emplace(block.SelfOffset, blocks_.size());
    blocks_.push_back(block);
}

void DbxBlockList::clear() {
    blocks_.clear();
    // `clear` alone keeps the vector's capacity; this asks for the memory back.
    blocks_.shrink_to_fit();
    firstBySelfOffset_.clear();
}

std::size_t DbxBlockList::firstWithSelfOffset(std::uint32_t selfOffset) const {
    const auto found = firstBySelfOffset_.find(selfOffset);
    return found == firstBySelfOffset_.end() ? npos : found->second;
}

// Right after a scan no block is marked, so each block that begins like a message counts. The
// number can fall once writeDbxMessage has marked such blocks as later parts of a chain.
int DbxBlockList::messageCount() const {
    std::size_t count = 0;
    for (const DbxBlock &block : blocks_)
        if (block.IsFirst && !block.Used)
            ++count;
    return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

bool beginsLikeMessage(std::string_view data) {
    return std::any_of(kMessageStarts.begin(), kMessageStarts.end(),
                       [&](std::string_view start) { return data.substr(0, start.size()) == start; });
}

// The ring and `position_` outlive the call, so a header that is split between two slices is still
// recognised.
void DbxScanner::feed(const unsigned char *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        window_[position_ % kDbxWindowSize] = bytes[i];
        ++position_;
        if (position_ < kDbxWindowSize)
            continue;
        // The window in file order: the oldest byte sits at position % 32.
        // BlockSize 512 has 0x02 as its second byte: most windows end here.
        const std::size_t oldest = position_ % kDbxWindowSize;
        if (window_[(oldest + 5) % kDbxWindowSize] != 0x02)
            continue;
        unsigned char ordered[kDbxWindowSize];
        for (std::size_t k = 0; k < kDbxWindowSize; ++k)
            ordered[k] = window_[(oldest + k) % kDbxWindowSize];
        if (littleEndian32(ordered + 4) != kDbxBlockSize)
            continue;
        const std::uint32_t dataLength = littleEndian32(ordered + 8);
        const std::uint32_t nextOffset = littleEndian32(ordered + 12);
        // A block that names a successor must be full; only a last block may be short. Length 300
        // with next 0 is accepted, length 300 with next 4096 is not.
        if (dataLength != kDbxBlockSize && nextOffset != 0)
            continue;
        DbxBlock block;
        // `position_` already stands one past the window's last byte: after the first 32 bytes the
        // block's offset is 0.
        block.Offset = position_ - kDbxWindowSize;
        block.SelfOffset = littleEndian32(ordered);
        block.IsFirst = beginsLikeMessage(std::string_view(reinterpret_cast<const char *>(ordered + kDbxHeaderSize),
                                                           kDbxWindowSize - kDbxHeaderSize));
        blocks_.add(block);
    }
}

int ParseDBX(const OleState &state, const std::string &path, int &count, DbxBlockList &blocks, bool countMode) {
    if (state.switches.debug)
        com_Log("debug: starting ParseDBX of %s", path.c_str());
    count = 0;
    blocks.clear();
    FileHandle file = openFile(path, "rb");
    if (!file) {
        com_Log("QP Warning: Cannot open input file");
        return 1;
    }
    DbxScanner scanner(blocks);
    std::vector<unsigned char> chunk(kReadChunk);
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
        scanner.feed(chunk.data(), got);
    // A read error does not fail the call: the blocks found before it stay in the list and are
    // counted.
    if (std::ferror(file.get()))
        com_Log("QP Warning: error reading %s; the blocks after the error are not read", path.c_str());
    // Must come before count mode empties the list, or the count would be 0.
    count = blocks.messageCount();
    if (countMode)
        blocks.clear();
    return 0;
}

// False stands only for a failed write to `out`. A seek that fails, a block cut short or a broken
// chain ends the message with what was written so far and still returns true.
bool writeDbxMessage(std::FILE *dbx, DbxBlockList &blocks, std::size_t first, std::FILE *out) {
    if (std::fwrite("From -\r\n", 1, 8, out) != 8)
        return false;
    std::size_t current = first;
    unsigned char block[kDbxHeaderSize + kDbxBlockSize];
    for (;;) {
        const DbxBlock &entry = blocks[current];
        if (fseeko(dbx, static_cast<off_t>(entry.Offset), SEEK_SET) != 0)
            return true;
        const std::size_t got = std::fread(block, 1, sizeof block, dbx);
        // A file that ends inside a header adds nothing more. One that ends inside the data still
        // gives what is there: 216 bytes read are 16 of header and at most 200 of data.
        if (got < kDbxHeaderSize)
            return true;
        // The length comes from the file: never more than the block holds,
        // nor than what could be read.
        const std::size_t length =
            std::min<std::size_t>({littleEndian32(block + 8), kDbxBlockSize, got - kDbxHeaderSize});
        if (length > 0 && std::fwrite(block + kDbxHeaderSize, 1, length, out) != length)
            return false;
        // The value is a SelfOffset to look up, not a position to seek to; the file position comes
        // from the found block's `Offset`. As 0 ends the chain, a block whose SelfOffset is 0 is
        // never reached as a later one.
        const std::uint32_t next = littleEndian32(block + 12);
        if (next == 0)
            return true;
        const std::size_t found = blocks.firstWithSelfOffset(next);
        if (found == DbxBlockList::npos) {
            com_Log("QP Warning: Missing segment!");
            return true;
        }
        // A chain back to its own first block is a loop as well: that
        // block is never marked, so that another chain may still take it.
        if (blocks[found].Used || found == first) {
            com_Log("QP Warning: Duplicate segment found!");
            return true;
        }
        // Each pass marks a block that was unmarked, so the loop ends after at most as many passes
        // as the list has blocks. The marks stay in the list for later calls, which keeps a block
        // from being written as a later part of two messages.
        blocks[found].Used = true;
        current = found;
    }
}

} // namespace qp::qpole

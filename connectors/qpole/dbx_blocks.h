// The message blocks of an Outlook Express 5 .dbx file. A message is a
// chain of blocks, each a 16-byte header (SelfOffset, BlockSize 512,
// DataLength, NextOffset; little-endian) and 512 bytes of data. Blocks are
// found wherever they lie: the file is scanned byte by byte through a
// 32-byte window (the header and the first 16 bytes of data), and the rest
// of the file (header, indexes, folder tree) is not read.
//
// Scanning (DbxScanner, fed any slices of the file) is kept apart from
// reading (ParseDBX reads the file in buffered chunks), and the chains are
// followed through a map from SelfOffset to the first block that has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

inline constexpr std::uint32_t kDbxBlockSize = 512;
inline constexpr std::size_t kDbxHeaderSize = 16;
inline constexpr std::size_t kDbxWindowSize = 32;

// One recognised block, in file order.
struct DbxBlock {
    std::uint64_t Offset = 0;     // file position of the block header
    std::uint32_t SelfOffset = 0; // the header's SelfOffset value
    bool IsFirst = false;         // the data begins like a message header
    bool Used = false;            // taken as a later block of a chain
};

class DbxBlockList {
public:
    void add(const DbxBlock &block);
    void clear();
    std::size_t size() const { return blocks_.size(); }
    DbxBlock &operator[](std::size_t index) { return blocks_[index]; }
    const DbxBlock &operator[](std::size_t index) const { return blocks_[index]; }
    // The index of the first block whose SelfOffset is `selfOffset`, or
    // npos.
    std::size_t firstWithSelfOffset(std::uint32_t selfOffset) const;
    // The blocks that begin a message and were not taken into a chain.
    int messageCount() const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::vector<DbxBlock> blocks_;
    std::unordered_map<std::uint32_t, std::size_t> firstBySelfOffset_;
};

// Whether a block's data begins like a message header ("From: ",
// "Received: ", "X-", ...; case matters).
bool beginsLikeMessage(std::string_view data);

// The byte-by-byte scan with its 32-byte window; the blocks go into the
// list as they are recognised.
class DbxScanner {
public:
    explicit DbxScanner(DbxBlockList &blocks) : blocks_(blocks) {}
    void feed(const unsigned char *bytes, std::size_t size);

private:
    DbxBlockList &blocks_;
    unsigned char window_[kDbxWindowSize] = {}; // a ring: the byte at position p at p % 32
    std::uint64_t position_ = 0;                // bytes fed so far
};

// `ParseDBX`: scans the file into `blocks` and sets `count` to the
// messages it holds. Returns 0, or 1 (with "QP Warning: Cannot open input
// file") when the file cannot be opened. In count mode the list is left
// empty.
int ParseDBX(const OleState &state, const std::string &path, int &count, DbxBlockList &blocks, bool countMode);

// Writes the message whose first block is `first` to `out`: "From -" CR LF,
// then the data of each block of its chain. A chain that points at no
// block logs "QP Warning: Missing segment!", one that reaches a block
// already taken "QP Warning: Duplicate segment found!"; the message ends
// there. False when the message file cannot be written.
bool writeDbxMessage(std::FILE *dbx, DbxBlockList &blocks, std::size_t first, std::FILE *out);

} // namespace qp::qpole

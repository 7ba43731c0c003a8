// The blocks a database read last, kept decoded: an item's reads come back
// to the same few blocks (its heap page, the table pages around it, the
// subnode blocks its attachments and recipients hang from), and each read
// from the file costs a seek and read, the trailer's CRC and the decoding.
// Bounded by bytes; the least recently used block goes first.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

class block_cache {
public:
    explicit block_cache(std::size_t byte_budget) : m_budget(byte_budget) {}

    // The bytes kept for `info` (the same block id, place and sizes), or
    // nullptr. A hit becomes the most recently used block.
    const std::vector<std::uint8_t> *find(const block_info &info);
    // Keeps a copy of `bytes` as the block of `info`; a block larger than
    // the whole budget is not kept.
    void insert(const block_info &info, const std::vector<std::uint8_t> &bytes);

private:
    struct entry {
        block_info info;
        std::vector<std::uint8_t> bytes;
    };
    void drop(std::list<entry>::iterator at);

    std::size_t m_budget;
    std::size_t m_held = 0;
    std::list<entry> m_entries; // the most recently used first
    std::unordered_map<block_id, std::list<entry>::iterator> m_by_id;
};

} // namespace fairport

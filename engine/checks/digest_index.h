// An in-memory hash index over a table of 16-byte digests, so that the
// duplicate test finds a digest without scanning the table.
//
// The index maps each distinct digest to its first position in the table:
// the answer a scan from the first entry would give. It holds positions only
// (4 bytes a slot, open addressing with linear probing, at most half full)
// and reads the digests from the table it indexes, which the caller passes
// to every call and only ever appends to.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/services/digest.h"

namespace qp::engine {

class DigestIndex {
public:
    using Table = std::vector<Md5Digest>;

    // Forgets every position and gives the memory back.
    void clear();
    // Makes room for `count` distinct digests in an empty index, so that
    // loading a table indexes it without growing.
    void reserve(std::size_t count);
    // Indexes table[position] unless an equal digest is indexed already (the
    // first position of a digest is the one kept).
    void add(const Table &table, std::uint32_t position);
    // The first position of `digest` in the table, or nothing.
    std::optional<std::uint32_t> find(const Table &table, const Md5Digest &digest) const;

private:
    std::size_t slotOf(const Md5Digest &digest) const;
    void rebuild(const Table &table, std::size_t slotCount);

    std::vector<std::uint32_t> slots_; // position + 1; 0 marks a free slot
    std::size_t used_ = 0;
    unsigned shift_ = 64; // 64 - log2(slot count)
};

} // namespace qp::engine

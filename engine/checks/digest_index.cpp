// The hash index of the duplicate store's digest table.
#include "engine/checks/digest_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qp::engine {

namespace {

constexpr std::size_t kMinimumSlots = 16;

// The result is a power of two, as the masks and shifts need, and more than twice `count`: 7
// digests give 16 slots, 8 give 32.
std::size_t slotsFor(std::size_t count) { return std::bit_ceil(std::max(kMinimumSlots, count * 2 + 1)); }

} // namespace

void DigestIndex::clear() {
    // Swapping with a temporary releases the memory, which `clear()` on the vector would keep.
    std::vector<std::uint32_t>().swap(slots_);
    used_ = 0;
    shift_ = 64;
}

std::size_t DigestIndex::slotOf(const Md5Digest &digest) const {
    // Item digests are MD5 values and already well spread; the mix keeps a
    // table of look-alike entries (a damaged store) from clustering.
    std::uint64_t low, high;
    std::memcpy(&low, digest.data(), 8);
    std::memcpy(&high, digest.data() + 8, 8);
    // The rotation keeps two equal halves from cancelling to zero in the XOR. The product's top
    // bits choose the slot: with 16 slots the shift is 60, giving 0 to 15.
    std::uint64_t mixed = (low ^ std::rotl(high, 29)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(mixed >> shift_);
}

void DigestIndex::rebuild(const Table &table, std::size_t slotCount) {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(slotCount, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slotCount));
    const std::size_t mask = slotCount - 1;
    // The stored digests are already distinct, so they are placed without comparison and `used_`
    // stays unchanged.
    for (std::uint32_t stored : old) {
        if (stored == 0)
            continue;
        std::size_t slot = slotOf(table[stored - 1]);
        while (slots_[slot] != 0)
            slot = (slot + 1) & mask;
        slots_[slot] = stored;
    }
}

void DigestIndex::reserve(std::size_t count) {
    // Assigning new slots would lose the positions already held, so an index in use is left alone.
    if (used_ != 0 || count == 0)
        return;
    const std::size_t slotCount = slotsFor(count);
    slots_.assign(slotCount, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slotCount));
}

void DigestIndex::add(const Table &table, std::uint32_t position) {
    // Growing first keeps a slot free, so probing ends. With 16 slots, the ninth digest triggers
    // growth to 32.
    if ((used_ + 1) * 2 > slots_.size())
        rebuild(table, slotsFor(used_ + 1));
    const Md5Digest &digest = table[position];
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = slotOf(digest);
    while (slots_[slot] != 0) {
        if (table[slots_[slot] - 1] == digest)
            return;
        slot = (slot + 1) & mask;
    }
    slots_[slot] = position + 1;
    ++used_;
}

std::optional<std::uint32_t> DigestIndex::find(const Table &table, const Md5Digest &digest) const {
    // Without slots, `shift_` is 64, and shifting a 64-bit value that far is undefined.
    if (slots_.empty())
        return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = slotOf(digest);
    // A free slot proves absence because digests are never removed singly.
    while (slots_[slot] != 0) {
        if (table[slots_[slot] - 1] == digest)
            return slots_[slot] - 1;
        slot = (slot + 1) & mask;
    }
    return std::nullopt;
}

} // namespace qp::engine

// Extended, external and subnode blocks.
#include "connectors/pst/pstfile/block.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/exceptions.h"

namespace fairport {

// Serves a node's data out of a tree of blocks that is loaded piece by piece. An extended_block
// divides a byte offset or page number by what one child covers, then passes the remainder down,
// until an external_block copies the bytes or returns itself as the page. Parents keep each child
// they have loaded, so the database has to be alive only for children not yet asked for. Subnode
// non-leaf blocks load and keep their leaves in the same way.
extended_block::extended_block(const std::shared_ptr<db_context> &db, const block_info &info, std::uint16_t level,
                               ulonglong total_size, ulonglong child_span, unsigned pages_per_child,
                               unsigned child_capacity, std::vector<block_id> children)
    : data_block(db, info, total_size), m_level(level), m_child_span(child_span), m_pages_per_child(pages_per_child),
      m_child_capacity(child_capacity), m_child_ids(std::move(children)), m_child_blocks(m_child_ids.size()) {}

std::shared_ptr<data_block> extended_block::get_child_block(unsigned index) const {
    if (index >= m_child_blocks.size())
        throw std::out_of_range("index >= m_child_blocks.size()");
    // A reference, so that the assignments below fill the kept slot. A read or check that throws
    // leaves it empty, and the next call tries again.
    std::shared_ptr<data_block> &slot = m_child_blocks[index];
    if (slot)
        return slot;
    const auto db = get_db_ptr();
    if (m_level == 1) {
        slot = db->read_external_block(m_child_ids[index]);
        return slot;
    }
    auto child = db->read_extended_block(m_child_ids[index]);
    // Only level 1 is accepted below level 2, so an XXBLOCK that names itself or another XXBLOCK
    // is refused here rather than descended into.
    if (child->get_level() != 1)
        throw unexpected_block("block " + std::to_string(get_id()) + ": XXBLOCK child " +
                                   std::to_string(child->get_id()) + " is not an XBLOCK",
                               get_id());
    // Every child but the last must be full for the page and offset
    // arithmetic to hold: an ANSI XBLOCK has room for 2,043 BIDs, but the
    // arithmetic counts 1,019 to a child.
    const bool last = index + 1 == m_child_blocks.size();
    // With 1,019 pages to a child, page 1,500 is looked up as page 481 of child 1, which is right
    // only if child 0 holds exactly 1,019 BIDs.
    if (!last && db->get_layout().bid_width == 4 && child->get_child_ids().size() != m_pages_per_child)
        throw database_corrupt("block " + std::to_string(get_id()) + ": XBLOCK " + std::to_string(child->get_id()) +
                               " holds " + std::to_string(child->get_child_ids().size()) + " BIDs, not " +
                               std::to_string(m_pages_per_child));
    slot = std::move(child);
    return slot;
}

std::size_t extended_block::read(std::span<std::uint8_t> destination, ulonglong offset) const {
    const ulonglong total = get_total_size();
    if (offset >= total)
        return 0;
    const std::size_t length = static_cast<std::size_t>(std::min<ulonglong>(destination.size(), total - offset));
    std::size_t copied = 0;
    while (copied < length) {
        const ulonglong child_offset = offset % m_child_span;
        const auto index = static_cast<unsigned>(offset / m_child_span);
        // With a span of 1,000, a read of 300 bytes at offset 900 takes 100 bytes from child 0 at
        // 900, then 200 from child 1 at 0.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<ulonglong>(length - copied, m_child_span - child_offset));
        const std::size_t got = get_child_block(index)->read(destination.subspan(copied, wanted), child_offset);
        // Going on after a short read would put later bytes at the wrong place, and a child that
        // returned 0 would keep the loop running for ever.
        if (got != wanted)
            throw database_corrupt("block " + std::to_string(get_id()) + ": child " + std::to_string(index) +
                                   " holds fewer bytes than its span");
        copied += got;
        offset += got;
    }
    return copied;
}

unsigned extended_block::get_page_count() const {
    const ulonglong page_size = m_child_span / m_pages_per_child;
    // Rounds up: 2,500 bytes in pages of 1,000 make 3 pages, and 0 bytes make none.
    return static_cast<unsigned>((get_total_size() + page_size - 1) / page_size);
}

std::shared_ptr<external_block> extended_block::get_page(unsigned page_num) const {
    // At level 2 with 1,019 pages to a child, page 2,500 is page 462 of child 2. That XBLOCK has
    // one page to a child, so it asks its child 462 for page 0.
    return get_child_block(page_num / m_pages_per_child)->get_page(page_num % m_pages_per_child);
}

external_block::external_block(const std::shared_ptr<db_context> &db, const block_info &info, std::size_t max_size,
                               std::vector<std::uint8_t> data)
    : data_block(db, info, info.inflated_size), m_max_size(max_size), m_data(std::move(data)) {
    // read() limits itself by the total size and not by the length of m_data, so shorter data
    // would let it copy past the end of the vector.
    if (m_data.size() < info.inflated_size)
        throw unexpected_block("block " + std::to_string(info.id) + ": fewer bytes than its size", info.id);
}

std::size_t external_block::read(std::span<std::uint8_t> destination, ulonglong offset) const {
    const ulonglong total = get_total_size();
    if (offset >= total)
        return 0;
    const std::size_t length = static_cast<std::size_t>(std::min<ulonglong>(destination.size(), total - offset));
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(offset), length, destination.begin());
    return length;
}

std::shared_ptr<external_block> external_block::get_page(unsigned page_num) const {
    if (page_num != 0)
        throw std::out_of_range("index > 0");
    // shared_from_this() gives a pointer to const in a const method, hence the cast. The block
    // must already be owned by a shared_ptr.
    return std::const_pointer_cast<external_block>(shared_from_this());
}

std::shared_ptr<subnode_block> subnode_nonleaf_block::get_child_block(unsigned pos) const {
    // at() refuses a bad position before m_entries is indexed unchecked below; both vectors have
    // the same length.
    std::shared_ptr<subnode_block> &slot = m_child_blocks.at(pos);
    if (!slot)
        slot = get_db_ptr()->read_subnode_leaf_block(m_entries[pos].second);
    return slot;
}

} // namespace fairport

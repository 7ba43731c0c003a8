// Nodes and subnodes.
#include "connectors/pst/pstfile/node.h"

#include <stdexcept>

#include "connectors/pst/pstfile/database.h"

namespace fairport {

// Gives a node its data and subnodes by loading the two block trees from the database on demand
// and keeping them. Sizes and reads go through the data tree, while lookup and find search the
// subnode tree and wrap the entry found in a new node_impl that holds this one as its container.
node_impl::node_impl(const std::shared_ptr<db_context> &db, const node_info &info)
    : m_id(info.id), m_original_data_id(info.data_bid), m_original_sub_id(info.sub_bid),
      m_original_parent_id(info.parent_id), m_parent_id(info.parent_id), m_db(db) {}

node_impl::node_impl(const std::shared_ptr<node_impl> &container, const subnode_info &info)
    : m_id(info.id), m_original_data_id(info.data_bid), m_original_sub_id(info.sub_bid), m_original_parent_id(0),
      m_parent_id(0), m_container(container), m_db(container->m_db) {}

std::shared_ptr<data_block> node_impl::get_data_block() const {
    // If the read throws, the pointer stays empty and the next call tries again.
    if (!m_pdata)
        m_pdata = m_db->read_data_block(m_original_data_id);
    return m_pdata;
}

std::shared_ptr<subnode_block> node_impl::get_subnode_block() const {
    if (!m_psub)
        m_psub = m_db->read_subnode_block(m_original_sub_id);
    return m_psub;
}

ulonglong node_impl::size() const { return get_data_block()->get_total_size(); }

unsigned node_impl::get_page_count() const { return get_data_block()->get_page_count(); }

ulonglong node_impl::get_page_size(unsigned page_num) const {
    return get_data_block()->get_page(page_num)->get_total_size();
}

std::size_t node_impl::read(std::span<std::uint8_t> buffer, unsigned page_num, ulonglong offset) const {
    // An empty buffer returns before the page is fetched, so a bad page number or offset goes
    // unreported in that case.
    if (buffer.empty())
        return 0;
    const auto page = get_data_block()->get_page(page_num);
    if (offset >= page->get_total_size())
        throw std::out_of_range("offset >= size()");
    return page->read(buffer, offset);
}

std::size_t node_impl::read(std::span<std::uint8_t> destination, ulonglong offset) const {
    return get_data_block()->read(destination, offset);
}

std::uint64_t node_impl::read_value(unsigned page_num, ulonglong offset, std::size_t width) const {
    const auto page = get_data_block()->get_page(page_num);
    const ulonglong page_size = page->get_total_size();
    if (offset >= page_size)
        throw std::out_of_range("offset >= size()");
    // The offset is already known to be below the page size, so this subtraction cannot wrap as
    // offset + width could.
    if (width > page_size - offset)
        throw std::out_of_range("sizeof(T) + offset >= size()");
    std::uint8_t bytes[8] = {};
    page->read(std::span<std::uint8_t>(bytes, width), offset);
    std::uint64_t value = 0;
    // Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234 on any host.
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

node node_impl::lookup(node_id id) const {
    const subnode_info info = get_subnode_block()->lookup(id);
    // The child stores a non-const pointer to its container, hence the cast; sharing ownership
    // keeps this node alive as long as the child.
    auto self = std::const_pointer_cast<node_impl>(shared_from_this());
    return node(std::make_shared<node_impl>(self, info));
}

std::optional<node> node_impl::find(node_id id) const {
    // A null result is the only case turned into nullopt; errors while loading the subnode tree
    // still propagate.
    const subnode_info *info = get_subnode_block()->find(id);
    if (info == nullptr)
        return std::nullopt;
    auto self = std::const_pointer_cast<node_impl>(shared_from_this());
    return node(std::make_shared<node_impl>(self, *info));
}

} // namespace fairport

// The database's block readers: blocks and nodes built from the bytes that
// read_block_data delivers, the same for every layout and for any database
// that serves block bytes.
#include <string>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/internal_block_format.h"

namespace fairport {

namespace {

// The bytes of the block's data: its inflated size (the stored size outside
// the 4 KB-page OST layout), never more than was delivered.
std::span<const std::uint8_t> block_bytes(const std::vector<std::uint8_t> &bytes, const block_info &info) {
    return std::span<const std::uint8_t>(bytes.data(), std::min<std::size_t>(bytes.size(), info.inflated_size));
}

// XBLOCKs and XXBLOCKs share this type; their level tells them apart.
constexpr std::uint8_t btype_extended = 1;

} // namespace

node db_context::open_node(node_id nid) {
    return node(std::make_shared<node_impl>(shared_from_this(), lookup_node_info(nid)));
}

// An internal id does not say whether the block is an extended or a subnode block. The data reader
// is tried first, and its unexpected_block on a wrong type leads to the subnode reader, which
// reads the bytes again. If that one throws too, its exception reaches the caller.
std::shared_ptr<block> db_context::read_block(const block_info &info) {
    try {
        return read_data_block(info);
    } catch (const unexpected_block &) {
        return read_subnode_block(info);
    }
}

std::shared_ptr<block> db_context::read_block(block_id bid) { return read_block(lookup_block_info(bid)); }

std::shared_ptr<data_block> db_context::read_data_block(const block_info &info) {
    if (!bid_is_internal(info.id))
        return read_external_block(info);
    return read_extended_block(info);
}

// Like the other overloads that take an id, this only looks up the block's info, so the checks are
// the same on both ways in.
std::shared_ptr<data_block> db_context::read_data_block(block_id bid) {
    return read_data_block(lookup_block_info(bid));
}

std::shared_ptr<extended_block> db_context::read_extended_block(const block_info &info) {
    if (!bid_is_internal(info.id))
        throw unexpected_block("internal bid expected", info.id);
    // Owns the bytes that data points into, so it must live until parsing is done.
    const auto bytes = read_block_data(info);
    const auto data = block_bytes(bytes, info);
    // Subnode blocks have internal ids as well, so the id check above does not exclude them.
    if (internal_block_type(data, info.id) != btype_extended)
        throw unexpected_block("extended block expected", info.id);
    extended_block_contents contents = parse_extended_block(data, get_layout(), info.id);
    const std::string name = "block " + std::to_string(info.id);
    if (contents.level != 1 && contents.level != 2)
        throw unexpected_block(name + ": extended block of level " + std::to_string(contents.level), info.id);
    const layout &l = get_layout();
    const ulonglong pages_per_child = contents.level == 1 ? 1 : l.bids_per_xblock;
    // With 8,176 bytes to a page and 1,021 BIDs to an XBLOCK, a child spans 8,176 bytes at level 1
    // and 8,347,696 at level 2.
    const ulonglong child_span = l.max_block_data * pages_per_child;
    // extended_block::read finds its child by dividing the offset by the span, so a larger total
    // would lead it past the last child. Three children of 8,176 bytes allow a total of up to
    // 24,528; a block without children passes only with a total of 0.
    if (contents.total_size > contents.children.size() * child_span)
        throw database_corrupt(name + ": lcbTotal " + std::to_string(contents.total_size) + " exceeds what its " +
                               std::to_string(contents.children.size()) + " children hold");
    return std::make_shared<extended_block>(shared_from_this(), info, contents.level, contents.total_size, child_span,
                                            static_cast<unsigned>(pages_per_child),
                                            static_cast<unsigned>(l.bids_per_xblock), std::move(contents.children));
}

std::shared_ptr<extended_block> db_context::read_extended_block(block_id bid) {
    return read_extended_block(lookup_block_info(bid));
}

std::shared_ptr<external_block> db_context::read_external_block(const block_info &info) {
    // BID 0 has no bytes in the file, so nothing is read. The constructor still compares the empty
    // vector with the inflated size, which must therefore be 0.
    if (info.id == 0)
        return std::make_shared<external_block>(shared_from_this(), info, get_layout().max_block_data,
                                                std::vector<std::uint8_t>());
    // Keeps a level 1 extended block from taking another internal block as its page, since its
    // children are loaded through this reader.
    if (bid_is_internal(info.id))
        throw unexpected_block("External BID expected", info.id);
    return std::make_shared<external_block>(shared_from_this(), info, get_layout().max_block_data,
                                            read_block_data(info));
}

std::shared_ptr<external_block> db_context::read_external_block(block_id bid) {
    return read_external_block(lookup_block_info(bid));
}

std::shared_ptr<subnode_block> db_context::read_subnode_block(const block_info &info) {
    // BID 0 gives a leaf without entries, so callers can search an empty subnode tree like any
    // other.
    if (info.id == 0)
        return read_subnode_leaf_block(info);
    const auto bytes = read_block_data(info);
    const auto data = block_bytes(bytes, info);
    // Leaf entries carry a subnode_info and non-leaf entries a child's block id, so the level must
    // be known before the entries can be parsed.
    if (internal_block_level(data, info.id) == 0)
        return std::make_shared<subnode_leaf_block>(shared_from_this(), info,
                                                    parse_subnode_leaf_entries(data, get_layout(), info.id));
    return std::make_shared<subnode_nonleaf_block>(shared_from_this(), info,
                                                   parse_subnode_nonleaf_entries(data, get_layout(), info.id));
}

std::shared_ptr<subnode_block> db_context::read_subnode_block(block_id bid) {
    return read_subnode_block(lookup_block_info(bid));
}

std::shared_ptr<subnode_leaf_block> db_context::read_subnode_leaf_block(const block_info &info) {
    if (info.id == 0)
        return std::make_shared<subnode_leaf_block>(shared_from_this(), info,
                                                    std::vector<std::pair<node_id, subnode_info>>());
    const auto bytes = read_block_data(info);
    const auto data = block_bytes(bytes, info);
    // Non-leaf blocks load their children through this reader, and this check is what holds a
    // subnode tree to two levels.
    if (internal_block_level(data, info.id) != 0)
        throw unexpected_block("psub->level != 0", info.id);
    return std::make_shared<subnode_leaf_block>(shared_from_this(), info,
                                                parse_subnode_leaf_entries(data, get_layout(), info.id));
}

std::shared_ptr<subnode_leaf_block> db_context::read_subnode_leaf_block(block_id bid) {
    return read_subnode_leaf_block(lookup_block_info(bid));
}

std::shared_ptr<subnode_nonleaf_block> db_context::read_subnode_nonleaf_block(const block_info &info) {
    // BID 0 stands for an empty leaf in the other subnode readers, so it can't be a non-leaf. It
    // is refused without a read, with the same message as a leaf found in the file.
    if (info.id == 0)
        throw unexpected_block("psub->level == 1", info.id);
    const auto bytes = read_block_data(info);
    const auto data = block_bytes(bytes, info);
    if (internal_block_level(data, info.id) == 0)
        throw unexpected_block("psub->level == 1", info.id);
    return std::make_shared<subnode_nonleaf_block>(shared_from_this(), info,
                                                   parse_subnode_nonleaf_entries(data, get_layout(), info.id));
}

std::shared_ptr<subnode_nonleaf_block> db_context::read_subnode_nonleaf_block(block_id bid) {
    return read_subnode_nonleaf_block(lookup_block_info(bid));
}

} // namespace fairport

// One run of the PST/OST file library over fuzzer bytes.
#include "connectors/pst/pstfile/fuzz/walk_input.h"

#include <exception>
#include <memory>
#include <vector>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/fuzz/walk_heaps.h"

namespace fairport::fuzz {

namespace {

// A walk over a damaged tree may meet many entries; the fuzzer wants runs
// of bounded length, so each tree is walked this far at most.
constexpr int max_steps = 20000;

template <typename K, typename V, typename Visit>
void walk_tree(const btree_node<K, V> &root, Visit visit) {
    btree_iterator<K, V> it;
    root.first(it);
    for (int steps = 0; !it.at_end() && steps < max_steps; ++steps) {
        visit(it.value());
        it.advance();
    }
}

// A node's data is read in windows of this size, at most `max_windows` of
// them, and at most `max_pages` pages one by one: a damaged XXBLOCK may
// claim gigabytes over a few repeated blocks.
constexpr std::size_t window_size = 64 * 1024;
constexpr int max_windows = 8;
constexpr unsigned max_pages = 64;
// Subnodes nest (attachments holding messages); a damaged subnode can name
// its own tree, so the walk goes this deep at most.
constexpr int max_subnode_depth = 4;

// Reads the node's data by pages and across pages, then walks its subnode
// tree and every subnode below it. A failure ends this node only.
void walk_node(const node &n, int depth, int &steps) {
    try {
        std::vector<std::uint8_t> window(window_size);
        const ulonglong size = n.size();
        for (int w = 0; w < max_windows && static_cast<ulonglong>(w) * window_size < size; ++w)
            n.read(window, static_cast<ulonglong>(w) * window_size);
        if (size > 100)
            n.read(std::span<std::uint8_t>(window).first(100), size - 50);
        const unsigned pages = n.get_page_count();
        for (unsigned p = 0; p < pages && p < max_pages; ++p) {
            const ulonglong page_size = n.get_page_size(p);
            if (page_size > 0) {
                n.read(window, p, 0);
                n.read<std::uint32_t>(p, page_size > 4 ? page_size - 4 : 0);
            }
        }
    } catch (const std::exception &) {
    }
    if (depth >= max_subnode_depth)
        return;
    try {
        walk_tree<node_id, subnode_info>(*n.get_subnode_block(), [&](const subnode_info &info) {
            if (++steps < max_steps)
                walk_node(n.lookup(info.id), depth + 1, steps);
        });
    } catch (const std::exception &) {
    }
}

} // namespace

int walk_input(const std::uint8_t *data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    std::shared_ptr<db_context> db;
    try {
        db =
            open_database([bytes]() -> std::unique_ptr<byte_reader> { return std::make_unique<memory_reader>(bytes); });
    } catch (const std::exception &) {
        return 0;
    }
    int blocks = 0;
    try {
        walk_tree<node_id, node_info>(*db->read_nbt_root(), [&](const node_info &node) {
            for (block_id bid : {node.data_bid, node.sub_bid}) {
                try {
                    db->lookup_block_info(bid);
                } catch (const std::exception &) {
                }
            }
        });
    } catch (const std::exception &) {
    }
    int steps = 0;
    try {
        walk_tree<node_id, node_info>(*db->read_nbt_root(), [&](const node_info &info) {
            if (++steps < max_steps)
                walk_node(db->open_node(info.id), 0, steps);
        });
    } catch (const std::exception &) {
    }
    try {
        walk_tree<block_id, block_info>(*db->read_bbt_root(), [&](const block_info &info) {
            try {
                db->read_block_data(info);
                ++blocks;
            } catch (const std::exception &) {
            }
        });
    } catch (const std::exception &) {
    }
    walk_heaps(*db);
    return blocks;
}

} // namespace fairport::fuzz

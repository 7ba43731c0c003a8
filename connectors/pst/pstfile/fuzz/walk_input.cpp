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

} // namespace

int walk_input(const std::uint8_t *data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    std::shared_ptr<db_context> db;
    try {
        db = open_database([bytes]() -> std::unique_ptr<byte_reader> { return std::make_unique<memory_reader>(bytes); });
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

// The scan of the node B-tree for a folder's child nodes.
#include "connectors/pst/pstfile/node_scan.h"

#include <memory>
#include <utility>

#include "connectors/pst/pstfile/page.h"

namespace fairport {

namespace {

// Node ids carry their type in the low five bits.
constexpr node_id node_type_mask = 0x1F;
// A sound tree is a few levels deep; a damaged one that names a page again
// must not make the scan run for ever.
constexpr unsigned deepest_level = 16;

} // namespace

node_scan find_child_nodes(db_context &db, node_id parent, node_id type) {
    node_scan scan;
    std::shared_ptr<nbt_page> root;
    try {
        root = db.read_nbt_root();
    } catch (...) {
        ++scan.unreadable_pages;
        return scan;
    }
    std::vector<std::pair<const btree_node<node_id, node_info> *, unsigned>> stack{{root.get(), 0}};
    while (!stack.empty()) {
        const auto [page, depth] = stack.back();
        stack.pop_back();
        if (const auto *leaf = dynamic_cast<const btree_node_leaf<node_id, node_info> *>(page)) {
            for (unsigned i = 0; i < leaf->num_values(); ++i) {
                const node_info &info = leaf->get_value(i);
                if (info.parent_id == parent && (info.id & node_type_mask) == type)
                    scan.nodes.push_back(info.id);
            }
            continue;
        }
        const auto *inner = dynamic_cast<const btree_node_nonleaf<node_id, node_info> *>(page);
        if (!inner || depth >= deepest_level) {
            ++scan.unreadable_pages;
            continue;
        }
        // Children are pushed last first, so that the scan keeps key order.
        for (unsigned i = inner->num_values(); i-- > 0;) {
            try {
                stack.emplace_back(inner->get_child(i), depth + 1);
            } catch (...) {
                ++scan.unreadable_pages;
            }
        }
    }
    return scan;
}

} // namespace fairport

// A scan of the node B-tree for the nodes that name one folder as their
// parent: how a folder's messages are still found when its contents table
// is lost in a damaged or cut file. The scan reads every page it can and
// passes over the subtrees whose pages cannot be read.
#pragma once

#include <vector>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

struct node_scan {
    std::vector<node_id> nodes;    // in key order
    unsigned unreadable_pages = 0; // pages (and so subtrees) the scan passed over
};

// The nodes of type `type` (the low five bits of the id) whose parent is
// `parent`. Never throws for a damaged tree: its unreadable pages are
// counted instead.
node_scan find_child_nodes(db_context &db, node_id parent, node_id type);

} // namespace fairport

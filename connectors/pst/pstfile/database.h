// The database interface of the PST/OST file library: db_context, through
// which every upper layer reaches the node B-tree, the block B-tree and the
// blocks of one open file, and open_database, which recognises the file's
// layout. The library only reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/block.h"
#include "connectors/pst/pstfile/byte_reader.h"
#include "connectors/pst/pstfile/header.h"
#include "connectors/pst/pstfile/layout.h"
#include "connectors/pst/pstfile/node.h"
#include "connectors/pst/pstfile/page.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

class db_context : public std::enable_shared_from_this<db_context> {
public:
    virtual ~db_context() = default;

    // True when the header's wVerClient is 19.
    virtual bool is_client_version_19() const = 0;
    // True for the 4 KB-page OST layout.
    virtual bool uses_4k_pages() const = 0;

    // Node `nid` of the node B-tree (key_not_found<node_id> when absent); the
    // node holds this database.
    virtual node open_node(node_id nid);

    // The node B-tree entry of `nid`; key_not_found<node_id> when absent.
    virtual node_info lookup_node_info(node_id nid) = 0;
    // The block B-tree entry of `bid` with bit 0 cleared; all zeros for BID 0
    // without touching the tree; key_not_found<block_id> when absent.
    virtual block_info lookup_block_info(block_id bid) = 0;

    // The roots of the two trees, read once and kept for the database's life.
    virtual std::shared_ptr<bbt_page> read_bbt_root() = 0;
    virtual std::shared_ptr<nbt_page> read_nbt_root() = 0;
    // A page of a tree, leaf or non-leaf by its cLevel; unexpected_page when
    // its ptype is not the tree's.
    virtual std::shared_ptr<bbt_page> read_bbt_page(const page_ref &ref) = 0;
    virtual std::shared_ptr<nbt_page> read_nbt_page(const page_ref &ref) = 0;
    // The same with the kind demanded as well.
    virtual std::shared_ptr<nbt_leaf_page> read_nbt_leaf_page(const page_ref &ref) = 0;
    virtual std::shared_ptr<bbt_leaf_page> read_bbt_leaf_page(const page_ref &ref) = 0;
    virtual std::shared_ptr<nbt_nonleaf_page> read_nbt_nonleaf_page(const page_ref &ref) = 0;
    virtual std::shared_ptr<bbt_nonleaf_page> read_bbt_nonleaf_page(const page_ref &ref) = 0;

    // The bytes of one block after its trailer checks, decoded and, in the
    // 4 KB-page OST layout, inflated: the whole stretch (data first) or
    // exactly the inflated bytes. The blocks read last are kept (a block
    // that failed its checks never is), so a block read again soon does not
    // touch the file.
    virtual std::vector<std::uint8_t> read_block_data(const block_info &info) = 0;

    // The block readers. Each builds its blocks from read_block_data, holding
    // this database weakly; the BID forms look the block_info up first. The
    // failures are unexpected_block (the texts below), database_corrupt for
    // a damaged tree, and whatever the lookup or the read raises.
    //
    // A data block, or a subnode block when the data-block read raises
    // unexpected_block.
    virtual std::shared_ptr<block> read_block(const block_info &info);
    virtual std::shared_ptr<block> read_block(block_id bid);
    // An extended block for an internal BID ("extended block expected" unless
    // its btype is 1), an external block otherwise.
    virtual std::shared_ptr<data_block> read_data_block(const block_info &info);
    virtual std::shared_ptr<data_block> read_data_block(block_id bid);
    // An XBLOCK or XXBLOCK ("internal bid expected" for an external BID). Its
    // btype must be 1, its cLevel 1 or 2, its cEnt BIDs must fit the block
    // and its lcbTotal what its children can hold.
    virtual std::shared_ptr<extended_block> read_extended_block(const block_info &info);
    virtual std::shared_ptr<extended_block> read_extended_block(block_id bid);
    // A block of data bytes ("External BID expected" for an internal BID);
    // BID 0 gives an empty block.
    virtual std::shared_ptr<external_block> read_external_block(const block_info &info);
    virtual std::shared_ptr<external_block> read_external_block(block_id bid);
    // An SLBLOCK (cLevel 0) or SIBLOCK; BID 0 gives an empty leaf.
    virtual std::shared_ptr<subnode_block> read_subnode_block(const block_info &info);
    virtual std::shared_ptr<subnode_block> read_subnode_block(block_id bid);
    // The same with the kind demanded: "psub->level != 0" when a leaf is
    // wanted, "psub->level == 1" when a non-leaf is.
    virtual std::shared_ptr<subnode_leaf_block> read_subnode_leaf_block(const block_info &info);
    virtual std::shared_ptr<subnode_leaf_block> read_subnode_leaf_block(block_id bid);
    virtual std::shared_ptr<subnode_nonleaf_block> read_subnode_nonleaf_block(const block_info &info);
    virtual std::shared_ptr<subnode_nonleaf_block> read_subnode_nonleaf_block(block_id bid);

    // The layout of the file and the header values it was opened with.
    virtual const layout &get_layout() const = 0;
    virtual const header_values &get_header_values() const = 0;
};

// Opens `filename` (narrowed by keeping the low 8 bits of each character, so
// that a path widened byte by byte reaches the file system unchanged),
// trying the ANSI, Unicode and 4 KB-page OST layouts in turn. Only
// invalid_format moves on to the next layout; every other failure (and
// invalid_format of the last attempt) leaves at once.
std::shared_ptr<db_context> open_database(const std::wstring &filename);
// The same over readers made by `open_reader`, one per attempt.
std::shared_ptr<db_context> open_database(const reader_factory &open_reader);

} // namespace fairport

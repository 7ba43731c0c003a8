// Blocks and nodes over a db_context double that serves blocks from memory:
// page and offset arithmetic of XBLOCKs and XXBLOCKs in the three layouts
// (sizes no small file reaches), empty nodes, subnode lookups, value reads,
// ownership, and every damaged tree shape.
#include <gtest/gtest.h>

#include <map>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// A database whose blocks and nodes are held in memory.
class memory_db : public db_context {
public:
    // Keeps a reference to the layout, not a copy, so the argument must outlive the database; the
    // tests pass the global layouts.
    explicit memory_db(const layout &l) : m_layout(l) {}

    // Stores the bytes and a matching block_info under the same id; adding an id again replaces
    // both, which the damaged trees rely on. Ids need a clear lowest bit, because
    // lookup_block_info masks it off, and the size must fit 16 bits.
    void add_block(block_id bid, std::vector<std::uint8_t> data) {
        // Taken before the move below, which leaves the vector without its contents.
        const auto size = static_cast<std::uint16_t>(data.size());
        m_infos[bid] = block_info{bid, 0, size, size, 1};
        m_blocks[bid] = std::move(data);
    }
    void add_node(node_info info) { m_nodes[info.id] = info; }

    node_info lookup_node_info(node_id nid) override {
        const auto it = m_nodes.find(nid);
        if (it == m_nodes.end())
            throw key_not_found<node_id>(nid);
        return it->second;
    }
    // BID 0 stands for "no block" and gives an empty block_info instead of an exception, so nodes
    // without data or subnodes can be opened. For other ids the lowest bit is ignored: 5 finds
    // block 4.
    block_info lookup_block_info(block_id bid) override {
        if (bid == 0)
            return {};
        const auto it = m_infos.find(bid & ~block_id{1});
        if (it == m_infos.end())
            throw key_not_found<block_id>(bid & ~block_id{1});
        return it->second;
    }
    // Looks the bytes up by id alone and takes no notice of the other fields of the info.
    std::vector<std::uint8_t> read_block_data(const block_info &info) override { return m_blocks.at(info.id); }
    const layout &get_layout() const override { return m_layout; }
    const header_values &get_header_values() const override { return m_header; }
    bool is_client_version_19() const override { return true; }
    bool uses_4k_pages() const override { return m_layout.four_k_pages; }
    // Lookups go straight to the maps, so no test needs B-tree pages. This and the other page
    // readers throw, so that code which does reach for a page fails visibly.
    std::shared_ptr<bbt_page> read_bbt_root() override { throw not_implemented("no pages"); }
    std::shared_ptr<nbt_page> read_nbt_root() override { throw not_implemented("no pages"); }
    std::shared_ptr<bbt_page> read_bbt_page(const page_ref &) override { throw not_implemented("no pages"); }
    std::shared_ptr<nbt_page> read_nbt_page(const page_ref &) override { throw not_implemented("no pages"); }
    std::shared_ptr<nbt_leaf_page> read_nbt_leaf_page(const page_ref &) override { throw not_implemented("no pages"); }
    std::shared_ptr<bbt_leaf_page> read_bbt_leaf_page(const page_ref &) override { throw not_implemented("no pages"); }
    std::shared_ptr<nbt_nonleaf_page> read_nbt_nonleaf_page(const page_ref &) override {
        throw not_implemented("no pages");
    }
    std::shared_ptr<bbt_nonleaf_page> read_bbt_nonleaf_page(const page_ref &) override {
        throw not_implemented("no pages");
    }

private:
    const layout &m_layout;
    header_values m_header;
    // m_infos and m_blocks are filled together by add_block and have the same keys.
    std::map<block_id, block_info> m_infos;
    std::map<block_id, std::vector<std::uint8_t>> m_blocks;
    std::map<node_id, node_info> m_nodes;
};

// Writes the value in little-endian order, the byte order of the format: 20000, or 0x4E20, in four
// bytes gives 20 4e 00 00. Higher bytes that do not fit the width are dropped. The vector must
// already reach to at + width, as nothing is checked or grown, and the width may be at most 8.
void put(std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Builds an XBLOCK (level 1) or XXBLOCK (level 2): type, level, 16-bit count and 32-bit total in 8
// bytes, then the child BIDs in the layout's width. A negative cent writes the true number of
// children; another value lets the header lie while the block keeps its real size. With one
// Unicode child and cent 3 the block has 16 bytes but claims three entries.
std::vector<std::uint8_t> xblock(const layout &l, int level, std::uint32_t total, const std::vector<block_id> &children,
                                 int cent = -1, int btype = 1) {
    std::vector<std::uint8_t> b(8 + children.size() * l.bid_width);
    put(b, 0, 1, static_cast<std::uint64_t>(btype));
    put(b, 1, 1, static_cast<std::uint64_t>(level));
    put(b, 2, 2, cent < 0 ? children.size() : static_cast<std::size_t>(cent));
    // The total is written as given and not checked against the children, so that a test can make
    // the two disagree.
    put(b, 4, 4, total);
    for (std::size_t i = 0; i < children.size(); ++i)
        put(b, 8 + i * l.bid_width, l.bid_width, children[i]);
    return b;
}

// Builds a subnode leaf block. Its level byte stays 0 from the vector's initialisation, and that
// is what tells it from an SIBLOCK. Each entry holds the node id, the data BID and the subnode
// BID, all written in the layout's BID width. cent works as in xblock.
std::vector<std::uint8_t> slblock(const layout &l, const std::vector<subnode_info> &entries, int cent = -1) {
    std::vector<std::uint8_t> b(l.subnode_entries_offset + entries.size() * l.slentry_size);
    put(b, 0, 1, 2);
    put(b, 2, 2, cent < 0 ? entries.size() : static_cast<std::size_t>(cent));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = l.subnode_entries_offset + i * l.slentry_size;
        put(b, at, l.bid_width, entries[i].id);
        put(b, at + l.bid_width, l.bid_width, entries[i].data_bid);
        put(b, at + 2 * l.bid_width, l.bid_width, entries[i].sub_bid);
    }
    return b;
}

// Builds the level above the leaves: each entry pairs a node id with the BID of the SLBLOCK whose
// keys start there. The entries must be in ascending order for lookups to choose the right leaf.
std::vector<std::uint8_t> siblock(const layout &l, const std::vector<std::pair<node_id, block_id>> &entries,
                                  int cent = -1) {
    std::vector<std::uint8_t> b(l.subnode_entries_offset + entries.size() * l.sientry_size);
    put(b, 0, 1, 2);
    // The type byte is the same as in an SLBLOCK; level 1 alone marks the block as an inner one.
    put(b, 1, 1, 1);
    put(b, 2, 2, cent < 0 ? entries.size() : static_cast<std::size_t>(cent));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = l.subnode_entries_offset + i * l.sientry_size;
        put(b, at, l.bid_width, entries[i].first);
        put(b, at + l.bid_width, l.bid_width, entries[i].second);
    }
    return b;
}

// Gives each block a letter of its own, so that the bytes a read returns show which block they
// came from.
std::vector<std::uint8_t> filled(std::size_t size, char c) {
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(c));
}

std::string text(const std::vector<std::uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

class XxblockArithmetic : public testing::TestWithParam<const layout *> {};

// Spans a full XBLOCK and one page more, so the last page is the first of the second XBLOCK. In
// the ANSI layout, with 1019 BIDs of 8180 bytes each, that is page 1019 at offset 8335420. An
// error of one in the division by pages or by bytes would pick the wrong child.
TEST_P(XxblockArithmetic, PagesAndOffsetsFallInTheSecondXblock) {
    const layout &l = *GetParam();
    auto db = std::make_shared<memory_db>(l);
    const std::size_t page = l.max_block_data, per = l.bids_per_xblock;
    db->add_block(4, filled(page, 'a'));
    db->add_block(8, filled(page, 'b'));
    // All children of the full XBLOCK are the same block 4, which gives a node of several
    // megabytes from one page of memory. The ids matter as well: bit 1 is set in those of extended
    // and subnode blocks and clear in those of data blocks.
    db->add_block(0x12, xblock(l, 1, static_cast<std::uint32_t>(per * page), std::vector<block_id>(per, 4)));
    db->add_block(0x16, xblock(l, 1, static_cast<std::uint32_t>(page), {8}));
    db->add_block(0x1A, xblock(l, 2, static_cast<std::uint32_t>(per * page + page), {0x12, 0x16}));
    db->add_node({0x21, 0x1A, 0, 0});
    const node n = db->open_node(0x21);
    EXPECT_EQ(n.get_page_count(), per + 1);
    EXPECT_EQ(n.get_data_block()->get_page(static_cast<unsigned>(per))->get_id(), 8u)
        << "page " << per << " is page 0 of the second XBLOCK";
    EXPECT_EQ(n.get_page_size(static_cast<unsigned>(per)), page);
    std::vector<std::uint8_t> buffer(10);
    EXPECT_EQ(n.read(buffer, per * page), 10u);
    EXPECT_EQ(text(buffer), "bbbbbbbbbb") << "offset " << per * page << " is offset 0 of that child";
    // Starts 5 bytes before the boundary, so a single read has to join the tail of one XBLOCK to
    // the head of the next.
    EXPECT_EQ(n.read(buffer, per * page - 5), 10u);
    EXPECT_EQ(text(buffer), "aaaaabbbbb");
    // The span and the pages per child belong to extended_block, while the node hands out only the
    // base type.
    const auto xx = std::dynamic_pointer_cast<extended_block>(n.get_data_block());
    ASSERT_TRUE(xx);
    EXPECT_EQ(xx->get_child_span(), page * per);
    EXPECT_EQ(xx->get_pages_per_child(), per);
}

// The 4K layout is asked for first, as the BID width alone would not tell it from Unicode.
INSTANTIATE_TEST_SUITE_P(
    Layouts, XxblockArithmetic, testing::Values(&ansi_layout, &unicode_layout, &ost4k_layout), [](const auto &info) {
        return std::string(info.param->four_k_pages ? "Ost" : info.param->bid_width == 4 ? "Ansi" : "Unicode");
    });

// The pages hold 8176, 8176 and 3648 bytes, 20000 together, so the last one is short. Node reads
// take an offset into the whole data and are cut at its end; reads that name a page take an offset
// within that page.
TEST(Nodes, XblockOfThreeChildrenReadsAcrossPages) {
    const layout &l = unicode_layout;
    auto db = std::make_shared<memory_db>(l);
    db->add_block(4, filled(8176, 'a'));
    db->add_block(8, filled(8176, 'b'));
    db->add_block(12, filled(20000 - 2 * 8176, 'c'));
    db->add_block(0x12, xblock(l, 1, 20000, {4, 8, 12}));
    db->add_node({0x21, 0x12, 0, 0x122});
    const node n = db->open_node(0x21);
    EXPECT_EQ(n.size(), 20000u);
    EXPECT_EQ(n.get_page_count(), 3u);
    EXPECT_EQ(n.get_data_block()->get_page(2)->get_id(), 12u);
    std::vector<std::uint8_t> buffer(100);
    // Page 0 ends at 8176, so 26 bytes come from it and the other 74 from page 1.
    EXPECT_EQ(n.read(buffer, 8150), 100u);
    EXPECT_EQ(text(buffer), std::string(26, 'a') + std::string(74, 'b'));
    EXPECT_EQ(n.read(buffer, 19950), 50u) << "shortened to end at lcbTotal";
    EXPECT_EQ(n.read(buffer, 20000), 0u);
    EXPECT_EQ(n.read(buffer, 90000), 0u) << "an offset past the end copies nothing";
    // From 8170 only 6 bytes are left in page 1, and unlike a read over the whole node this one
    // does not go on into page 2.
    EXPECT_EQ(n.read(std::span<std::uint8_t>(buffer), 1, 8170), 6u) << "a page read stops at the page's end";
    EXPECT_EQ(n.read<std::uint16_t>(2, 0), 0x6363);
    // Four bytes from offset 3646 would end at 3650, past the 3648 bytes of page 2. A typed read
    // throws where a buffer read would be shortened.
    EXPECT_EQ(test::outcome_of([&] { n.read<std::uint32_t>(2, 20000 - 2 * 8176 - 2); }),
              "out_of_range: sizeof(T) + offset >= size()");
    EXPECT_EQ(test::outcome_of([&] { n.read<std::uint8_t>(2, 20000 - 2 * 8176); }), "out_of_range: offset >= size()");
    EXPECT_EQ(test::outcome_of([&] { n.get_data_block()->get_page(3); }),
              "out_of_range: index >= m_child_blocks.size()");
    // A plain data block is a single page, so 0 is its only valid index.
    EXPECT_EQ(test::outcome_of([&] { n.get_data_block()->get_page(2)->get_page(1); }), "out_of_range: index > 0");
    EXPECT_EQ(n.get_parent_id(), 0x122u);
}

// Both BIDs are 0. The node still counts one page, of size 0, and its subnode block can be walked
// and is empty, so callers need no null checks for either.
TEST(Nodes, NodeWithoutDataOrSubnodes) {
    auto db = std::make_shared<memory_db>(unicode_layout);
    db->add_node({0x21, 0, 0, 0});
    const node n = db->open_node(0x21);
    EXPECT_EQ(n.size(), 0u);
    EXPECT_EQ(n.get_page_count(), 1u);
    EXPECT_EQ(n.get_page_size(0), 0u);
    std::vector<std::uint8_t> buffer(4);
    EXPECT_EQ(test::outcome_of([&] { n.read(std::span<std::uint8_t>(buffer), 0, 0); }),
              "out_of_range: offset >= size()");
    // The same offset throws for a buffer of 4 bytes; with nothing to copy, the range check is not
    // reached.
    EXPECT_EQ(n.read(std::span<std::uint8_t>(), 0, 0), 0u) << "an empty buffer looks at nothing";
    btree_iterator<node_id, subnode_info> it;
    n.get_subnode_block()->first(it);
    EXPECT_TRUE(it.at_end());
    EXPECT_EQ(test::outcome_of([&] { n.lookup(5); }), "key_not_found<node_id>: 5");
}

// Two leaves under one SIBLOCK: keys 0x10 and 0x20 in the first, 0x30 in the second. The test
// covers the choice of the leaf, iteration across both, and who keeps whom alive.
TEST(Nodes, SubnodeLookupsGiveNewNodesThatKeepTheirContainer) {
    const layout &l = unicode_layout;
    auto db = std::make_shared<memory_db>(l);
    db->add_block(4, filled(30, 'x'));
    db->add_block(0x0A, slblock(l, {{0x10, 4, 0}, {0x20, 0, 0}}));
    db->add_block(0x0E, slblock(l, {{0x30, 4, 0}}));
    db->add_block(0x12, siblock(l, {{0x10, 0x0A}, {0x30, 0x0E}}));
    db->add_node({0x21, 0, 0x12, 0});
    std::weak_ptr<db_context> weak_db = db;
    node container = db->open_node(0x21);
    // Drops the test's own reference, so from here on the database lives only through the nodes.
    db.reset();
    const node first = container.lookup(0x30);
    const node second = container.lookup(0x30);
    // Each lookup makes a new implementation object, so nodes must be compared by id and not by
    // identity.
    EXPECT_NE(first.get_impl(), second.get_impl());
    EXPECT_EQ(first.get_id(), second.get_id());
    EXPECT_EQ(first.get_data_id(), second.get_data_id());
    EXPECT_EQ(first.get_parent_id(), 0u);
    EXPECT_EQ(first.get_impl()->get_container(), container.get_impl());
    EXPECT_EQ(first.size(), 30u);
    // 0x25, or 37, lies between the keys 0x20 and 0x30: the SIBLOCK leads to the first leaf, and
    // the key is missing there.
    EXPECT_EQ(test::outcome_of([&] { container.lookup(0x25); }), "key_not_found<node_id>: 37");

    std::vector<node_id> keys;
    btree_iterator<node_id, subnode_info> it;
    for (container.get_subnode_block()->first(it); !it.at_end(); it.advance())
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<node_id>{0x10, 0x20, 0x30}));

    auto block = container.get_data_block();
    // This node_impl is on the stack, with no shared_ptr owning it. A subnode has to hold its
    // container by shared_ptr, so the lookup cannot build one and throws bad_weak_ptr.
    const node_impl unowned(weak_db.lock(), node_info{0x21, 0, 0x12, 0});
    EXPECT_EQ(test::outcome_of([&] { unowned.lookup(0x10); }), "bad_weak_ptr: bad_weak_ptr");
    // Releases the container's handle; first and second still hold the implementation behind it.
    container = node(nullptr);
    EXPECT_FALSE(weak_db.expired()) << "the subnodes keep their container and so the database";
}

// Blocks refer to their database weakly and load children on demand. Whoever keeps a block must
// therefore keep the database or a node too, or the first access to an unloaded child throws.
TEST(Nodes, BlocksDoNotKeepTheirDatabase) {
    const layout &l = unicode_layout;
    auto db = std::make_shared<memory_db>(l);
    db->add_block(4, filled(10, 'a'));
    db->add_block(0x12, xblock(l, 1, 10, {4}));
    db->add_block(0x0A, slblock(l, {{0x10, 4, 0}}));
    db->add_block(0x0E, siblock(l, {{0x10, 0x0A}}));
    // Both blocks are read while the database exists; their children are left unloaded, which is
    // what the accesses after the reset depend on.
    auto extended = db->read_data_block(0x12);
    auto subnodes = std::dynamic_pointer_cast<subnode_nonleaf_block>(db->read_subnode_block(0x0E));
    ASSERT_TRUE(subnodes);
    db.reset();
    std::vector<std::uint8_t> buffer(4);
    EXPECT_EQ(test::outcome_of([&] { extended->read(buffer, 0); }), "bad_weak_ptr: bad_weak_ptr");
    EXPECT_EQ(test::outcome_of([&] { subnodes->get_child(0); }), "bad_weak_ptr: bad_weak_ptr");
}

// Block type and level are checked against the reader that was called. Bit 1 of the BID parts data
// blocks such as 4 from internal ones such as 0x0A, and only the block's own header parts extended
// blocks from subnode blocks, so read_block has to look into it.
TEST(Nodes, SubnodeBlockReadAsDataFallsBackToASubnodeBlock) {
    const layout &l = unicode_layout;
    auto db = std::make_shared<memory_db>(l);
    db->add_block(4, filled(10, 'a'));
    db->add_block(0x0A, slblock(l, {{0x10, 0, 0}}));
    EXPECT_EQ(test::outcome_of([&] { db->read_data_block(0x0A); }), "unexpected_block: extended block expected");
    const auto block = db->read_block(0x0A);
    EXPECT_TRUE(std::dynamic_pointer_cast<subnode_leaf_block>(block));
    EXPECT_EQ(test::outcome_of([&] { db->read_extended_block(4); }), "unexpected_block: internal bid expected");
    EXPECT_EQ(test::outcome_of([&] { db->read_external_block(0x0A); }), "unexpected_block: External BID expected");
    // 0x0A is a leaf, level 0, and 0x0E below is of level 1, so each is refused by the reader of
    // the other kind.
    EXPECT_EQ(test::outcome_of([&] { db->read_subnode_nonleaf_block(0x0A); }), "unexpected_block: psub->level == 1");
    db->add_block(0x0E, siblock(l, {{0x10, 0x0A}}));
    EXPECT_EQ(test::outcome_of([&] { db->read_subnode_leaf_block(0x0E); }), "unexpected_block: psub->level != 0");
}

struct DamagedTree {
    std::string name;
    const layout *l;
    std::function<void(memory_db &)> build; // adds blocks; the node 0x21 has data 0x1A and subnodes 0x1E
    std::string expected;                   // what reading the node's data and subnodes ends in (prefix)
};

// The builders run after this function has returned, so they may capture the layouts, which
// outlive it, but no local object. The expected texts give block ids in decimal: 26 is 0x1A, the
// data root, and 30 is 0x1E, the subnode root.
std::vector<DamagedTree> damaged_trees() {
    const layout &u = unicode_layout;
    const layout &a = ansi_layout;
    return {
        {"XblockCountOverflow", &u, [&](memory_db &db) { db.add_block(0x1A, xblock(u, 1, 100, {4}, 3)); },
         "unexpected_block: block 26: extended block of 3 entries overflows its 16 bytes"},
        {"SlblockCountOverflow", &u,
         [&](memory_db &db) {
             // One real entry, but a count of 2: trusting the count would read past the end of the
             // block.
             db.add_block(0x1E, slblock(u, {{1, 4, 0}}, 2));
         },
         "unexpected_block: block 30: SLBLOCK of 2 entries overflows"},
        {"SiblockCountOverflow", &u,
         [&](memory_db &db) {
             db.add_block(0x1E, siblock(u, {{1, 0x0A}}, 9));
         },
         "unexpected_block: block 30: SIBLOCK of 9 entries overflows"},
        {"ExtendedLevelThree", &u, [&](memory_db &db) { db.add_block(0x1A, xblock(u, 3, 100, {4})); },
         "unexpected_block: block 26: extended block of level 3"},
        {"XblockNamesItself", &u, [&](memory_db &db) { db.add_block(0x1A, xblock(u, 1, 100, {0x1A})); },
         "unexpected_block: External BID expected"},
        {"XxblockNamesItself", &u, [&](memory_db &db) { db.add_block(0x1A, xblock(u, 2, 100, {0x1A})); },
         "unexpected_block: block 26: XXBLOCK child 26 is not an XBLOCK"},
        {"XxblockOverDataBlock", &u, [&](memory_db &db) { db.add_block(0x1A, xblock(u, 2, 100, {4})); },
         "unexpected_block: internal bid expected"},
        {"SiblockNamesItself", &u,
         [&](memory_db &db) {
             // A child of an SIBLOCK must be a leaf, so a block that names itself is refused for
             // its level and the descent ends instead of circling.
             db.add_block(0x1E, siblock(u, {{1, 0x1E}}));
         },
         "unexpected_block: psub->level != 0"},
        {"SiblockOverSiblock", &u,
         [&](memory_db &db) {
             // Goes one level deeper than the format has; the inner SIBLOCK is refused by the same
             // level check.
             db.add_block(0x22, siblock(u, {{1, 0x0A}}));
             db.add_block(0x1E, siblock(u, {{1, 0x22}}));
         },
         "unexpected_block: psub->level != 0"},
        {"TotalBeyondChildren", &u, [&](memory_db &db) { db.add_block(0x1A, xblock(u, 1, 8177, {4})); },
         "database_corrupt: block 26: lcbTotal 8177 exceeds what its 1 children hold"},
        {"ChildShorterThanItsSpan", &u,
         [&](memory_db &db) {
             // Child 0 is block 8 with 100 bytes. The total of 8186 is within what two pages can
             // hold, but it needs child 0 to be a full page of 8176, since offsets are turned into
             // child indexes by division.
             db.add_block(0x1A, xblock(u, 1, 8176 + 10, {8, 4}));
         },
         "database_corrupt: block 26: child 0 holds fewer bytes than its span"},
        {"AnsiXblockOf2043Bids", &a,
         [&](memory_db &db) {
             // 2043 BIDs of 4 bytes and the 8-byte header fill exactly 8180 bytes, so the block is
             // well-formed by size and only its count departs from the 1019 that page arithmetic
             // assumes.
             db.add_block(0x12, xblock(a, 1, 2043 * 8180, std::vector<block_id>(2043, 4)));
             db.add_block(0x16, xblock(a, 1, 10, {4}));
             // The total splits into a full first child of 1019 pages and 10 bytes in the second,
             // so it agrees with the arithmetic and the count of the first child is what fails.
             db.add_block(0x1A, xblock(a, 2, 1019 * 8180 + 10, {0x12, 0x16}));
         },
         "database_corrupt: block 26: XBLOCK 18 holds 2043 BIDs, not 1019"},
        {"BtypeOfASubnodeBlock", &u, [&](memory_db &db) { db.add_block(0x1A, xblock(u, 1, 10, {4}, -1, 2)); },
         "unexpected_block: extended block expected"},
    };
}

class DamagedTrees : public testing::TestWithParam<DamagedTree> {};

// Sets up two nodes over one database: 0x21 takes the damage, 0x41 uses blocks 4 and 0x0A alone. A
// new case must leave those two blocks as they are, or the final checks fail.
TEST_P(DamagedTrees, FailTheNodeNamingTheBlockWhileOthersRead) {
    const layout &l = *GetParam().l;
    auto db = std::make_shared<memory_db>(l);
    db->add_block(4, filled(l.max_block_data, 'a'));
    db->add_block(0x0A, slblock(l, {{0x10, 4, 0}}));
    db->add_block(8, filled(100, 'b'));
    db->add_block(0x1A, xblock(l, 1, 10, {4}));
    db->add_block(0x1E, slblock(l, {{0x10, 4, 0}}));
    // Must follow the healthy blocks 0x1A and 0x1E, since it replaces one of them; the other stays
    // good, so the failure comes from the intended damage.
    GetParam().build(*db);
    db->add_node({0x21, 0x1A, 0x1E, 0});
    db->add_node({0x41, 4, 0x0A, 0});
    // Depending on the case, damage shows on opening, reading, loading a page or walking the
    // subnodes. All of these steps run in one action, and the first exception gives the result.
    const std::string result = test::outcome_of([&] {
        const node n = db->open_node(0x21);
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(n.size()));
        n.read(whole, 0);
        for (unsigned p = 0; p < n.get_page_count(); ++p)
            n.get_page_size(p);
        btree_iterator<node_id, subnode_info> it;
        for (n.get_subnode_block()->first(it); !it.at_end(); it.advance())
            n.lookup(it.key()).size();
    });
    // Only the beginning is compared, because some expected texts leave out the end of the
    // message; the full result is printed on failure.
    EXPECT_TRUE(result.starts_with(GetParam().expected)) << result;
    const node other = db->open_node(0x41);
    EXPECT_EQ(other.size(), l.max_block_data) << "other nodes still read";
    EXPECT_EQ(other.lookup(0x10).size(), l.max_block_data);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTrees, testing::ValuesIn(damaged_trees()),
                         [](const auto &info) { return info.param.name; });

// A caller can learn from the exception which block was bad without parsing its text. The count of
// 4 over a single entry is what provokes it.
TEST(Nodes, UnexpectedBlockNamesItsBlock) {
    auto db = std::make_shared<memory_db>(unicode_layout);
    db->add_block(0x0A, slblock(unicode_layout, {{0x10, 0, 0}}, 4));
    try {
        db->read_subnode_block(0x0A);
        // Reached only if the damaged block was accepted; without it the test would pass when
        // nothing is thrown.
        FAIL() << "read";
    } catch (const unexpected_block &e) {
        EXPECT_EQ(e.id(), 0x0Au);
    }
}

} // namespace
} // namespace fairport

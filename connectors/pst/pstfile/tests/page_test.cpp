// B-tree pages: the published sample pages, and lookups, caching and every
// page check on generated files of the three layouts.
#include <gtest/gtest.h>

#include "connectors/pst/pstfile/database_impl.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/page_format.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// Checks how B-tree pages are verified, parsed and searched. Sample pages go straight to the
// trailer check and the entry parsers, while generated files are opened as databases and searched
// through lookup_node_info and lookup_block_info. Failures are compared as text: test::outcome_of
// turns an exception into its kind and message, so the expected strings depend on the exact
// wording thrown. The Pages and DamagedPages suites share the tree built by three_level_recipe,
// and DamagedPages adds a damage object to it.
std::shared_ptr<const std::vector<std::uint8_t>> sample_page(const char *name) {
    return test::file_bytes(qp::test::fixturesDir() + "/pst/ms-pst-structures/" + name);
}

TEST(SamplePages, PassTheirTrailerChecksAtTheirOffsets) {
    QP_REQUIRE_FIXTURES();
    struct Sample {
        const char *file;
        page_ref ref;
        std::uint8_t ptype;
        std::uint8_t level;
    };
    // The third file has "leaf" in its name, yet its level is expected to be 1, which is why the
    // next test reads it with the non-leaf parser.
    for (const Sample &s : {Sample{"pages_sample_intermediate_bt_page.bin", {0x206, 0x8200}, ptype_nbt, 1},
                            Sample{"pages_sample_leaf_nbt_page.bin", {0x6B, 0x7000}, ptype_nbt, 0},
                            Sample{"pages_sample_leaf_bbt_page.bin", {0x246, 0x900200}, ptype_bbt, 1}}) {
        SCOPED_TRACE(s.file);
        const auto bytes = sample_page(s.file);
        EXPECT_EQ(test::outcome_of([&] { check_page_trailer(*bytes, s.ref, unicode_layout); }), "ok");
        EXPECT_EQ(page_type(*bytes, unicode_layout), s.ptype);
        EXPECT_EQ(page_level(*bytes, unicode_layout), s.level);
        // The signature depends on where the page lies: the same bytes and bid with the offset
        // moved by 0x200, for example from 0x8200 to 0x8400, must fail.
        EXPECT_EQ(test::outcome_of([&] {
                      check_page_trailer(*bytes, {s.ref.bid, s.ref.ib + 0x200}, unicode_layout);
                  }),
                  "sig_mismatch: page sig mismatch");
    }
}

TEST(SamplePages, EntriesGiveTheDumpsValues) {
    QP_REQUIRE_FIXTURES();
    const auto leaf = parse_nbt_leaf_entries(*sample_page("pages_sample_leaf_nbt_page.bin"), unicode_layout);
    ASSERT_EQ(leaf.size(), 14u);
    EXPECT_EQ(leaf[0].second, (node_info{0x60F, 0xC, 0, 0}));
    EXPECT_EQ(leaf[10].second, (node_info{0x8022, 0x54, 0, 0x122}));
    const auto inner = parse_nbt_nonleaf_entries(*sample_page("pages_sample_intermediate_bt_page.bin"), unicode_layout);
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(inner[1].first, 0x60Fu);
    // This entry has the first key (0x60F) and the offset (0x7000) of the leaf sample, but bid
    // 0x141 where that sample has 0x6B. The samples are therefore checked singly and not walked as
    // one tree.
    EXPECT_EQ(inner[1].second, (page_ref{0x141, 0x7000}));
    const auto bbt = parse_bbt_nonleaf_entries(*sample_page("pages_sample_leaf_bbt_page.bin"), unicode_layout);
    ASSERT_EQ(bbt.size(), 8u);
    EXPECT_EQ(bbt[0].first, 0x1168u);
    EXPECT_EQ(bbt[0].second, (page_ref{0x20B, 0x7C2800}));
}

// Ten nodes and ten blocks in trees of three levels (three entries a page).
std::string three_level_recipe(const std::string &layout, const std::string &damage = "{}") {
    // Blocks get bids 4, 8, ... 40 and nodes get NIDs 34, 66, ... 322, so i = 9 gives node 290
    // with block 36. At three entries a page, ten entries need at least four leaves, more than one
    // page can point to, hence the middle level below the root.
    std::string blocks, nodes;
    for (int i = 1; i <= 10; ++i) {
        blocks += std::string(i > 1 ? "," : "") + R"({"bid": )" + std::to_string(i * 4) + R"(, "size": 40})";
        nodes += std::string(i > 1 ? "," : "") + R"({"nid": )" + std::to_string(i * 32 + 2) + R"(, "data": )" +
                 std::to_string(i * 4) + "}";
    }
    // `damage` is pasted in as raw JSON, so it has to be a complete object; the default "{}" keeps
    // the recipe valid.
    return R"({"layout": ")" + layout + R"(", "fanout": {"nbt": 3, "bbt": 3}, "blocks": [)" + blocks +
           R"(], "nodes": [)" + nodes + R"(], "damage": )" + damage + "}";
}

class Pages : public testing::TestWithParam<const char *> {};

TEST_P(Pages, LookupsReadEachPageOnceAndOnlyOnTheirPath) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "tree.pst", three_level_recipe(GetParam()));
    // The counter lives outside the factory, so it sums the reads of however many readers
    // open_database asks for.
    auto reads = std::make_shared<int>(0);
    auto db = open_database([&]() -> std::unique_ptr<byte_reader> {
        return std::make_unique<test::counting_reader>(std::make_unique<file_reader>(file.path), reads);
    });
    // Opening may read from the file too, so the later counts are taken relative to this one.
    const int after_open = *reads;
    auto root = db->read_nbt_root();
    EXPECT_EQ(root.get(), db->read_nbt_root().get()) << "the root is kept";
    EXPECT_EQ(*reads, after_open + 1);
    // Leaves are level 0, so a root of level 2 confirms the three levels. The reference cast
    // throws if the root is a leaf.
    EXPECT_EQ(dynamic_cast<const nbt_nonleaf_page &>(*root).get_level(), 2);

    // The smallest NID is 34, so the root alone can tell that 33 is missing.
    EXPECT_EQ(test::outcome_of([&] { db->lookup_node_info(33); }), "key_not_found<node_id>: 33");
    EXPECT_EQ(*reads, after_open + 1) << "a key below the first reads no child";
    EXPECT_EQ(db->lookup_node_info(66), (node_info{66, 8, 0, 0}));
    const int after_first = *reads;
    EXPECT_EQ(after_first, after_open + 3) << "root, one non-leaf, one leaf";
    // NIDs 34 and 67 are served by the leaf already fetched for 66, which is why the count below
    // stays the same for a hit and for a miss.
    EXPECT_EQ(db->lookup_node_info(34).data_bid, 4u);
    EXPECT_EQ(test::outcome_of([&] { db->lookup_node_info(67); }), "key_not_found<node_id>: 67")
        << "between two entries of a leaf";
    EXPECT_EQ(*reads, after_first) << "the same path again reads nothing";

    // 0x25 is 37 and becomes 36, the ninth block. In 0x26 only bit 0 would be cleared, so it stays
    // 38, falls between 36 and 40 and is not found.
    EXPECT_EQ(db->lookup_block_info(0x25).id, 0x24u) << "bit 0 is cleared";
    EXPECT_EQ(test::outcome_of([&] { db->lookup_block_info(0x26); }), "key_not_found<block_id>: 38");
}

TEST_P(Pages, WrongTreeOrKindIsRefused) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "tree.pst", three_level_recipe(GetParam()));
    auto db = test::open_file(file.path);
    const header_values &h = db->get_header_values();
    EXPECT_EQ(test::outcome_of([&] { db->read_bbt_page(h.nbt_root); }), "unexpected_page: page_type != page_type_bbt");
    EXPECT_EQ(test::outcome_of([&] { db->read_nbt_page(h.bbt_root); }), "unexpected_page: page_type != page_type_nbt");
    // The root has the right page type but is not a leaf. The leaf readers refuse it with the same
    // text as a page of the other tree.
    EXPECT_EQ(test::outcome_of([&] { db->read_nbt_leaf_page(h.nbt_root); }),
              "unexpected_page: page_type != page_type_nbt");
    EXPECT_EQ(test::outcome_of([&] { db->read_bbt_leaf_page(h.bbt_root); }),
              "unexpected_page: page_type != page_type_bbt");
    EXPECT_EQ(test::outcome_of([&] { db->read_nbt_nonleaf_page(h.nbt_root); }), "ok");
    EXPECT_EQ(test::outcome_of([&] { db->read_bbt_nonleaf_page(h.bbt_root); }), "ok");
    EXPECT_EQ(test::outcome_of([&] { db->read_bbt_nonleaf_page(h.nbt_root); }),
              "unexpected_page: page_type != page_type_bbt");
}

TEST_P(Pages, ChildAfterTheDatabaseIsGoneIsABadWeakPointer) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "tree.pst", three_level_recipe(GetParam()));
    auto db = test::open_file(file.path);
    auto root = std::dynamic_pointer_cast<nbt_nonleaf_page>(db->read_nbt_root());
    ASSERT_TRUE(root);
    // The page outlives the database because `root` owns it, but it holds the database only
    // weakly. No child has been fetched yet, so get_child has to reach for the database and fails.
    db.reset();
    EXPECT_EQ(test::outcome_of([&] { root->get_child(0); }), "bad_weak_ptr: bad_weak_ptr");
}

INSTANTIATE_TEST_SUITE_P(Layouts, Pages, testing::Values("ansi", "unicode", "ost"));

// `name` becomes the gtest parameter name, so it must be unique and keep to letters, digits and
// underscores.
struct DamageCase {
    std::string name;
    std::string layout;
    std::string damage;   // the generator's damage object
    // When empty, the test accepts any outcome that begins with "database_corrupt: B-tree page".
    std::string expected; // what looking up NID 290 ends in
};

std::vector<DamageCase> damage_cases() {
    std::vector<DamageCase> cases;
    for (const std::string layout : {"ansi", "unicode", "ost"}) {
        auto add = [&](const std::string &name, const std::string &damage, const std::string &expected) {
            cases.push_back({layout + "_" + name, layout, damage, expected});
        };
        add("Intact", "{}", "ok");
        // Two damages at once fix the order of the checks: the page id has to be compared before
        // the signature, or the outcome would be sig_mismatch. The next case does the same for the
        // repeated page type.
        add("WrongPageIdBeforeSignature", R"({"nbt_page_bid": true, "nbt_page_sig": true})",
            "unexpected_page: wrong page id");
        add("PtypeRepeatBeforeSignature", R"({"nbt_ptype_repeat": true, "nbt_page_sig": true})",
            "database_corrupt: ptype != ptype repeat?");
        add("Signature", R"({"nbt_page_sig": true})", "sig_mismatch: page sig mismatch");
        add("EntryCountOverflow", R"({"nbt_leaf_cent": 200})", "");
        add("RootWithoutEntries", R"({"nbt_root_cent": 0})", "key_not_found<node_id>: 290");
        add("PageNamesItsAncestor", R"({"nbt_cycle": true})", "");
        add("EndsOneBytePastEof", R"({"eof_delta": -1})", "unexpected_page: nonsensical page location; past eof");
        // Here the location check passes and the read itself fails, unlike the case above, where
        // the page is refused for its location.
        add("Truncated", R"({"truncate": 8192})", "out_of_range: fread failed");
    }
    return cases;
}

class DamagedPages : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPages, EndInTheirException) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "damaged.pst", three_level_recipe(GetParam().layout, GetParam().damage));
    ASSERT_FALSE(file.path.empty());
    // Opening is inside the action as well, so a failure there is reported like one in a lookup.
    // The first exception ends the walk, and looking up every generated id leads to the damaged
    // page wherever it sits in the trees.
    const std::string result = test::outcome_of([&] {
        auto db = test::open_file(file.path);
        for (const auto &node : file.nodes)
            db->lookup_node_info(node.nid);
        for (const auto &block : file.blocks)
            db->lookup_block_info(block.bid);
    });
    // With an empty root the first node looked up is already missing, so the key in the message
    // depends on the manifest's order and only the kind is compared.
    if (GetParam().expected.empty())
        EXPECT_TRUE(result.starts_with("database_corrupt: B-tree page")) << result;
    else if (GetParam().name.ends_with("RootWithoutEntries"))
        EXPECT_TRUE(result.starts_with("key_not_found<node_id>")) << result;
    else
        EXPECT_EQ(result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedPages, testing::ValuesIn(damage_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(PageDetails, BlockZeroNeedsNoTreeAndInflatedSizesFollowTheLayout) {
    qp::test::TempDir dir;
    const auto broken = test::generate_file(
        dir, "broken.pst", R"({"blocks": [{"bid": 4, "size": 10}], "damage": {"bbt_page_sig": true}})");
    auto db = test::open_file(broken.path);
    // Block id 0 gives an empty block_info before any tree page is checked. The lookup of block 4
    // then shows that the tree really is unreadable.
    EXPECT_EQ(db->lookup_block_info(0), block_info{});
    EXPECT_EQ(test::outcome_of([&] { db->lookup_block_info(4); }), "sig_mismatch: page sig mismatch");

    for (const std::string layout : {"unicode", "ost"}) {
        const auto file =
            test::generate_file(dir, layout + ".pst",
                                R"({"layout": ")" + layout +
                                    R"(", "blocks": [{"bid": 4, "size": 10, "bbt": {"cb": 3000, "inflated": 8000}}]})");
        const block_info info = test::open_file(file.path)->lookup_block_info(4);
        EXPECT_EQ(info.size, 3000);
        // Only the ost layout keeps a separate inflated size; for unicode the size of 3000 is
        // reported for both, although the recipe asks for 8000.
        EXPECT_EQ(info.inflated_size, layout == "ost" ? 8000 : 3000) << layout;
    }
}

} // namespace
} // namespace fairport

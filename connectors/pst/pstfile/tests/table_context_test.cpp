// Table contexts: generated tables read back in the three layouts with 2-
// and 4-byte row indexes and the row matrix in the heap or paged over a
// subnode's blocks; the damaged headers that are refused; the empty table;
// the [MS-PST] sample table; and the hierarchy and contents tables of every
// fixture store, whose row counts must be the sub-folder and message counts
// that pypff, a third-party reader, gives.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/table.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

// Builds one small table at node 290 from a JSON recipe, opens it with open_table and reads it
// back through the table and through const_table_row. The parameterised tests reuse that recipe:
// GeneratedTable varies how the same five rows are stored, while DamagedTable changes one header
// field or the column list and expects an exact error. table_outcome turns a thrown exception into
// text, so refusals compare as strings. The last tests put a sample heap, then real stores,
// through the same reading calls.
constexpr node_id table_node = 290;
// These four ids appear in decimal in table_recipe (26610, 55, 3591 and 2) and in the expected
// error texts, so a change here must be made there too.
constexpr prop_id row_id_column = 0x67F2;
constexpr prop_id subject_column = 0x0037;
constexpr prop_id count_column = 0x0E07;
constexpr prop_id flag_column = 0x0002;

// heap_outcome, with the refusal of the gust table.
std::string table_outcome(const std::function<void()> &action) {
    try {
        action();
        return "ok";
    } catch (const not_implemented &e) {
        return std::string("not_implemented: ") + e.what();
    } catch (...) {
        // The bare throw rethrows the exception being handled, so heap_outcome can sort it by
        // type. It works only because the lambda runs while this handler is active; outside a
        // handler it would end the program.
        return test::heap_outcome([] { throw; });
    }
}

// Five rows of 20 bytes: the row id column, a subject (an HNID: a heap
// allocation in row 0, a subnode in row 4), a count and a 1-byte flag; row 2
// has no cell but its id.
std::string table_recipe(const std::string &layout, int index, const std::string &matrix, int rows_per_block,
                         const std::string &overrides = "", const std::string &columns = "") {
    // ib is a cell's offset in the row, cb its width and bit its place in the existence bits. The
    // 4-byte cells end at 12, the flag takes byte 16, and bytes 17 to 19 hold the existence bits,
    // which matches the rgib values 12, 16, 17 and 20.
    const std::string cols = columns.empty() ? R"([{"id": 26610, "type": 3, "ib": 0, "cb": 4, "bit": 0},
                              {"id": 55, "type": 31, "ib": 4, "cb": 4, "bit": 1},
                              {"id": 3591, "type": 3, "ib": 8, "cb": 4, "bit": 2},
                              {"id": 2, "type": 11, "ib": 16, "cb": 1, "bit": 3}])"
                                             : columns;
    // The overrides text lands inside the "tc" object right after the rows, so it must be empty or
    // begin with a comma.
    return R"({"layout": ")" + layout + R"(", "nodes": [{"nid": 290, "tc": {"index": )" + std::to_string(index) +
           R"(, "matrix": ")" + matrix + R"(", "rows_per_block": )" + std::to_string(rows_per_block) +
           R"(, "columns": )" + cols + R"(, "rgib": [12, 16, 17, 20], "rows": [
               {"id": 100, "cells": {"26610": 100, "55": {"hex": "41004200"}}},
               {"id": 101, "cells": {"26610": 101, "3591": 7}},
               {"id": 102},
               {"id": 103, "cells": {"26610": 103, "2": 1}},
               {"id": 104, "cells": {"26610": 104, "55": {"hex": "43004400", "where": "subnode"}, "3591": 9}}])" +
           overrides + "}}]}";
}

// The name becomes the test's suffix, so it must be unique and hold only letters and digits. The
// index is the width in bytes of a row index entry, 2 or 4.
struct table_case {
    const char *name;
    const char *layout;
    int index;
    const char *matrix;
    int rows_per_block; // 0: as many as fit
};

class GeneratedTable : public ::testing::TestWithParam<table_case> {};

// Every instance must give identical results, since layout, index width and place of the matrix
// are matters of storage only.
TEST_P(GeneratedTable, GivesTheRowsAsWritten) {
    const table_case c = GetParam();
    const auto store = test::generate_store(table_recipe(c.layout, c.index, c.matrix, c.rows_per_block));
    ASSERT_TRUE(store->db);
    const auto table = open_table(store->db->open_node(table_node));
    ASSERT_EQ(table->row_count(), 5u);
    // The columns come back in ascending id order, not in the order of the recipe, which starts
    // with 26610.
    EXPECT_EQ(table->columns(), (std::vector<prop_id>{flag_column, subject_column, count_column, row_id_column}));
    EXPECT_EQ(table->column_type(subject_column), 0x001F);
    for (std::size_t row = 0; row < 5; ++row) {
        // row_id goes from position to id and find_row from id back to position; checking both
        // shows that the row index and the matrix agree.
        EXPECT_EQ(table->row_id(row), 100 + row);
        EXPECT_EQ(table->find_row(static_cast<std::uint32_t>(100 + row)), row);
    }
    EXPECT_EQ(store->file.other.at("tcrow").size(), 5u);

    EXPECT_EQ(table->cell_value(1, count_column), 7u);
    EXPECT_EQ(table->cell_value(4, count_column), 9u);
    EXPECT_EQ(table->cell_value(3, flag_column), 1u);
    // The cell holds a reference, not text; cell_bytes follows it to the four bytes of the value,
    // which read_text gives as "AB" below.
    EXPECT_EQ(table->cell_bytes(0, subject_column), (std::vector<std::uint8_t>{0x41, 0, 0x42, 0}));
    EXPECT_EQ(table->cell_size(4, subject_column), 4u);

    const const_table_row first(0, table), gap(2, table), last(4, table);
    EXPECT_EQ(first.read_text(subject_column), u"AB");
    EXPECT_EQ(last.read_text(subject_column), u"CD");
    EXPECT_EQ(last.get_row_id(), 104u);
    EXPECT_EQ(last.list_props(), (std::vector<prop_id>{subject_column, count_column, row_id_column}));
    // Row 2 lists not even the row id column, although row_id(2) gave 102 above: the id is read
    // without regard to the existence bits.
    EXPECT_EQ(gap.list_props(), std::vector<prop_id>{});
    EXPECT_FALSE(gap.has_prop(count_column));
    EXPECT_FALSE(first.has_prop(0x1234)); // a column the table lacks
    // A column the table has but the row lacks raises the same error as an unknown property; 3591
    // is 0x0E07.
    EXPECT_EQ(test::heap_outcome([&] { (void)gap.value_4(count_column); }), "key_not_found<16>: 3591");
    // Position 5 is the first past the end. A bad position is out_of_range, while an unknown row
    // id or column is key_not_found.
    EXPECT_EQ(table_outcome([&] { (void)table->row_has(5, count_column); }), "out_of_range: row >= size()");
    EXPECT_EQ(table_outcome([&] { (void)table->row_id(5); }), "out_of_range: row >= size()");
    EXPECT_EQ(table_outcome([&] { (void)table->find_row(105); }), "key_not_found<node_id>: 105");
    EXPECT_EQ(table_outcome([&] { (void)table->column_type(0x1234); }), "key_not_found<16>: 4660");
}

// With three rows per block the five rows split 3 + 2, and with two they split 2 + 2 + 1, so the
// paged cases cross a block boundary.
INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedTable,
                         ::testing::Values(table_case{"AnsiShortIndexHeapRows", "ansi", 2, "heap", 0},
                                           table_case{"UnicodeIntIndexHeapRows", "unicode", 4, "heap", 0},
                                           table_case{"AnsiShortIndexPagedRows", "ansi", 2, "subnode", 3},
                                           table_case{"UnicodeIntIndexPagedRows", "unicode", 4, "subnode", 3},
                                           table_case{"OstOneBlockOfRows", "ost", 4, "subnode", 0},
                                           table_case{"OstPagedRows", "ost", 4, "subnode", 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Row 4 lies in block 4 / 3 = 1, as row 4 % 3 = 1 of that block, so 1 * 20 bytes in. The block
// sizes follow too: 3 * 20 = 60 and 2 * 20 = 40.
TEST(GeneratedTable, PagedMatrixReadsRowFourFromTheSecondBlockAtOffsetTwenty) {
    const auto store = test::generate_store(table_recipe("unicode", 4, "subnode", 3));
    ASSERT_TRUE(store->db);
    const node n = store->db->open_node(table_node);
    const auto table = open_table(n);
    // The matrix is the subnode after the subject's (NIDs 0x3F, 0x5F).
    const auto matrix = std::dynamic_pointer_cast<extended_block>(n.lookup(0x5F).get_data_block());
    // A null cast means the matrix was not split over several blocks, and the page checks below
    // would have nothing to look at.
    ASSERT_TRUE(matrix);
    ASSERT_EQ(matrix->get_child_ids().size(), 2u);
    EXPECT_EQ(matrix->get_page(0)->get_total_size(), 60u);
    EXPECT_EQ(matrix->get_page(1)->get_total_size(), 40u);
    std::uint8_t id[4] = {};
    ASSERT_EQ(matrix->get_page(1)->read(id, 20), 4u);
    // The row starts with its id in little-endian order, and 104 fits in the first byte.
    EXPECT_EQ(id[0], 104);
    EXPECT_EQ(table->row_id(4), 104u);
    EXPECT_EQ(table->cell_value(4, count_column), 9u);
}

// The recipe still lists five rows, but without a matrix the count is 0; the columns come from the
// header and stay readable.
TEST(GeneratedTable, WithoutRowMatrixHasNoRows) {
    const auto store = test::generate_store(table_recipe("unicode", 4, "none", 0));
    ASSERT_TRUE(store->db);
    const auto table = open_table(store->db->open_node(table_node));
    EXPECT_EQ(table->row_count(), 0u);
    EXPECT_EQ(table->columns().size(), 4u);
    EXPECT_EQ(table_outcome([&] { (void)table->row_id(0); }), "out_of_range: row >= size()");
}

TEST(GeneratedTable, GustTableIsRefused) {
    std::string recipe = table_recipe("unicode", 4, "heap", 0);
    // The first 290 in the recipe is the node's nid, and only that one is replaced. The table is
    // otherwise the intact one, so the refusal rests on the node id.
    recipe.replace(recipe.find("290"), 3, "1840"); // 0x730
    const auto store = test::generate_store(recipe);
    ASSERT_TRUE(store->db);
    EXPECT_EQ(table_outcome([&] { (void)open_table(store->db->open_node(gust_table_node)); }),
              "not_implemented: gust table");
}

struct damage_case {
    const char *name;
    const char *overrides;
    const char *columns; // "" for the usual columns
    const char *outcome;
};

class DamagedTable : public ::testing::TestWithParam<damage_case> {};

TEST_P(DamagedTable, IsRefusedOrFailsTheRead) {
    const damage_case c = GetParam();
    const auto store = test::generate_store(table_recipe("unicode", 4, "subnode", 3, c.overrides, c.columns));
    ASSERT_TRUE(store->db);
    // Opening alone is not enough: some damage passes the header checks and shows only when a cell
    // is read, so every listed cell of every row is read.
    EXPECT_EQ(table_outcome([&] {
                  const auto table = open_table(store->db->open_node(table_node));
                  for (std::size_t row = 0; row < table->row_count(); ++row)
                      for (prop_id id : const_table_row(row, table).list_props())
                          (void)table->cell_value(row, id);
              }),
              c.outcome);
}

// A width of 3 stays inside the row (8 + 3 = 11), so the table opens and the error comes from
// reading the cell.
const char *const bad_width_columns = R"([{"id": 26610, "type": 3, "ib": 0, "cb": 4, "bit": 0},
                                          {"id": 3591, "type": 3, "ib": 8, "cb": 3, "bit": 2}])";
// The cell would end at 16 + 8 = 24, past the 20-byte row.
const char *const cell_past_row = R"([{"id": 26610, "type": 3, "ib": 0, "cb": 4, "bit": 0},
                                      {"id": 3591, "type": 20, "ib": 16, "cb": 8, "bit": 2}])";
// The three existence bytes hold bits 0 to 23, so bit 24 is the first one outside.
const char *const bit_past_block = R"([{"id": 26610, "type": 3, "ib": 0, "cb": 4, "bit": 0},
                                       {"id": 3591, "type": 3, "ib": 8, "cb": 4, "bit": 24}])";

// Intact is the control: it shows that the unchanged recipe passes, so each other outcome is due
// to its damage. RowSizeZero has offsets that do not descend, but a row of 0 bytes cannot hold its
// 4-byte id. 127 is 0x7F, the identifier after the two subnodes in use, 0x3F and 0x5F.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTable,
    ::testing::Values(
        damage_case{"Intact", "", "", "ok"},
        damage_case{"NotATableHeader", R"(, "btype": 188)", "", "sig_mismatch: heap_sig_tc expected"},
        damage_case{"MoreColumnsThanTheHeaderHolds", R"(, "ccols": 5)", "",
                    "database_corrupt: table of node 290: table header too short for its 5 columns"},
        damage_case{"RowOffsetsDescend", R"(, "header_rgib": [16, 12, 17, 20])", "",
                    "database_corrupt: table of node 290: row offsets out of order or row shorter than its id"},
        damage_case{"RowSizeZero", R"(, "header_rgib": [0, 0, 0, 0])", "",
                    "database_corrupt: table of node 290: row offsets out of order or row shorter than its id"},
        damage_case{"CellLeavesTheRow", "", cell_past_row,
                    "database_corrupt: table of node 290: column 3591 lies outside the row"},
        damage_case{"BitLeavesTheExistenceBlock", "", bit_past_block,
                    "database_corrupt: table of node 290: column 3591 lies outside the row"},
        // hnidRows names the 4-byte subject subnode: shorter than one row.
        damage_case{"MatrixBlockShorterThanARow", R"(, "hnid_rows": 63)", "",
                    "database_corrupt: table of node 290: row matrix block shorter than one row"},
        damage_case{"CellOfThreeBytes", "", bad_width_columns, "database_corrupt: get_cell_value: invalid cell size"},
        damage_case{"MatrixSubnodeMissing", R"(, "hnid_rows": 127)", "", "key_not_found<node_id>: 127"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EmptyTable, HasNoRowsAndNoColumns) {
    const auto table = std::make_shared<empty_table>();
    EXPECT_EQ(table->row_count(), 0u);
    EXPECT_TRUE(table->columns().empty());
    EXPECT_EQ(table_outcome([&] { (void)table->find_row(7); }), "key_not_found<node_id>: 7");
    EXPECT_EQ(table_outcome([&] { (void)table->column_type(55); }), "key_not_found<16>: 55");
    // Here any row position is reported as a row id that was not found, unlike a real table, which
    // raises out_of_range.
    EXPECT_EQ(table_outcome([&] { (void)table->cell_value(0, 55); }), "key_not_found<node_id>: 0");
    EXPECT_EQ(table_outcome([&] { (void)table->row_has(0, 55); }), "key_not_found<node_id>: 0");
}

TEST(SampleTableContext, HasThirteenColumnsAndRowsOfFiftyFiveBytes) {
    QP_REQUIRE_FIXTURES();
    const auto bytes = test::file_bytes(qp::test::fixturesDir() + "/pst/ms-pst-structures/ltp_sample_tc.bin");
    // The sample bytes become block 256, the data of node 290, so the published heap is read by
    // the same path as the generated tables.
    const auto store = test::generate_store(R"({"layout": "unicode", "blocks": [{"bid": 256, "data": ")" +
                                            test::to_hex(*bytes) + R"("}], "nodes": [{"nid": 290, "data": 256}]})");
    ASSERT_TRUE(store->db);
    const auto table = open_table(store->db->open_node(table_node));
    EXPECT_EQ(table->columns().size(), 13u);
    // The matrix allocation's size over the row size of 55 bytes.
    const auto heap = std::make_shared<heap_impl>(store->db->open_node(table_node));
    // The heap is opened a second time, apart from the table, to compute the count from the raw
    // allocation 0x80. The division drops a remainder; three rows need at least 165 bytes.
    EXPECT_EQ(table->row_count(), heap->size(0x80) / 55);
    ASSERT_EQ(table->row_count(), 3u);
    const std::map<std::uint32_t, std::u16string> names = {
        {0x8022, u"Top of Personal Folders"}, {0x8042, u"Search Root"}, {0x2223, u"SPAM Search Folder 2"}};
    // Rows are looked up by id because the map runs in id order, which says nothing about their
    // order in the table.
    for (const auto &[id, name] : names) {
        const std::size_t row = table->find_row(id);
        EXPECT_EQ(table->row_id(row), id);
        EXPECT_EQ(table->cell_value(row, row_id_column), id);
        EXPECT_EQ(const_table_row(row, table).read_text(0x3001), name);
    }
}

// pypff's sub-folder and message counts of every folder it reaches, by
// identifier.
std::map<node_id, std::pair<std::size_t, std::size_t>> pypff_folder_counts(const std::string &path, bool *available) {
    std::map<node_id, std::pair<std::size_t, std::size_t>> folders;
    const auto result = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_folder_counts.py", path});
    *available = result.exitCode != 2;
    // The flag lets the caller tell a missing reader from a store in which no folder was found, as
    // both give an empty map.
    if (!*available)
        return folders;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(result.exitCode, 0) << path << ": " << result.errors;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        node_id nid = 0;
        std::size_t subfolders = 0, messages = 0;
        in >> nid >> subfolders >> messages;
        folders[nid] = {subfolders, messages};
    }
    return folders;
}

// The rows of table `nid`, each row's cells read; 0 rows for a missing table.
std::size_t read_table(const std::shared_ptr<db_context> &db, node_id nid) {
    std::shared_ptr<table_impl> table;
    // Only the opening is guarded, so a key_not_found raised later, while rows are read, reaches
    // the caller as a failure and does not count as a missing table.
    try {
        table = open_table(db->open_node(nid));
    } catch (const key_not_found<node_id> &) {
        return 0;
    }
    for (std::size_t row = 0; row < table->row_count(); ++row) {
        const const_table_row r(row, table);
        EXPECT_EQ(table->find_row(r.get_row_id()), row) << "table " << nid;
        // The values are thrown away; the point is that reading any listed cell does not throw.
        for (prop_id id : r.list_props())
            (void)r.value_8(id);
    }
    return table->row_count();
}

TEST(FixtureStoreTables, HierarchyAndContentsRowsAreThePypffCounts) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir)) {
        SCOPED_TRACE(path);
        bool available = false;
        const auto expected = pypff_folder_counts(path, &available);
        if (!available)
            GTEST_SKIP() << "pypff is not installed (python3-pypff); scripts/setup test installs it";
        auto db = test::open_file(path);
        int compared = 0;
        for (const auto &[folder, counts] : expected) {
            // The low five bits of an identifier give its type, and 0x02 is a normal folder;
            // others, such as search folders, are passed over.
            if ((folder & 0x1F) != 0x02)
                continue;
            // A folder and its tables share all but the low five bits: folder 0x8022 gives base
            // 0x8020, hierarchy table 0x802D and contents table 0x802E.
            const node_id base = folder & ~node_id{0x1F};
            std::size_t subfolders = 0, messages = 0;
            EXPECT_EQ(table_outcome([&] {
                          subfolders = read_table(db, base | 0x0D);
                          messages = read_table(db, base | 0x0E);
                      }),
                      "ok")
                << "folder " << folder;
            EXPECT_EQ(subfolders, counts.first) << "folder " << folder;
            EXPECT_EQ(messages, counts.second) << "folder " << folder;
            ++compared;
        }
        // Fails a store for which no folder was compared, since the loop would otherwise pass
        // without checking anything.
        EXPECT_GT(compared, 0);
    }
}

} // namespace
} // namespace fairport

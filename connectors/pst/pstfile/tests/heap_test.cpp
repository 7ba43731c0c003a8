// The heap-on-node over generated stores of the three layouts: heap ids
// decoded per layout down to the byte in the page, the errors of damaged
// page maps and of reads in their order, the checks of opening, and the
// stream device over an allocation and over a node's whole data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/heap.h"
#include "connectors/pst/pstfile/hnid_stream.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

using test::heap_outcome;
using test::repeated_hex;

// The JSON recipes below have to write this id in decimal, as 290.
constexpr node_id heap_nid = 0x122;

// `count` bytes counting from 0.
std::string counting_hex(std::size_t count) {
    std::string hex;
    // The cast makes the values start again at 0 after 255; the 100 bytes used here stay below
    // that.
    for (std::size_t i = 0; i < count; ++i)
        hex += repeated_hex(1, static_cast<std::uint8_t>(i));
    return hex;
}

// Page 0: allocations of 28 and 12 bytes (page map 12, 40, 52); page 1:
// one of 100 bytes; page 2: in the 4 KB-page OST layout 2,100 allocations
// of 4 bytes (indexes past 11 bits), else three.
std::string three_page_heap(const std::string &layout, const std::string &maps = "{}") {
    const bool ost = layout == "ost";
    std::string page2;
    // Each allocation holds its own zero-based position, low byte first, then two zero bytes.
    // Position 2047 becomes ff070000, so reading a neighbour by mistake shows up in the
    // comparison.
    for (std::size_t i = 0; i < (ost ? 2100 : 3); ++i)
        page2 += std::string(i ? "," : "") + "\"" + repeated_hex(1, static_cast<std::uint8_t>(i)) +
                 repeated_hex(1, static_cast<std::uint8_t>(i >> 8)) + "0000\"";
    // `maps` is inserted as raw JSON keyed by page number, such as {"2": {"calloc": 500}}; the
    // default {} overrides nothing.
    return R"({"layout": ")" + layout + R"(", "nodes": [{"nid": 290, "heap": {"compress": )" +
           (ost ? "true" : "false") + R"(, "maps": )" + maps + R"(, "pages": [[")" + repeated_hex(28, 0x11) +
           R"(", ")" + repeated_hex(12, 0x22) + R"("], [")" + counting_hex(100) + R"("], [)" + page2 + "]]}}]}";
}

// Generates each layout's store on first use and keeps it for the whole run. The returned
// reference stays valid because the static map owns the store through a unique_ptr. Tests share
// these stores, so those that need damaged maps generate their own.
const test::generated_store &store_of(const std::string &layout) {
    static std::map<std::string, std::unique_ptr<test::generated_store>> stores;
    auto &store = stores[layout];
    if (!store)
        store = test::generate_store(three_page_heap(layout));
    return *store;
}

// Rows that expect an error or an empty allocation leave `page` and `at` at their defaults, since
// the test returns before using them.
struct HidCase {
    const char *name;
    const char *layout;
    heap_id hid;
    std::string expected; // "size N" or the error
    unsigned page = 0;
    unsigned at = 0; // where the allocation starts in its page
};

class HeapIds : public testing::TestWithParam<HidCase> {};

// Checks an id by two routes: through the heap, against the bytes the generator recorded, and
// through the node, at the page and offset given in the row. A wrong split of the id into page and
// index would therefore fail even if the sizes happened to agree.
TEST_P(HeapIds, NameTheAllocationOfTheirLayout) {
    const HidCase &c = GetParam();
    const auto &store = store_of(c.layout);
    ASSERT_TRUE(store.db);
    auto heap = std::make_shared<heap_impl>(store.db->open_node(heap_nid));
    std::size_t size = 0;
    const std::string outcome = heap_outcome([&] { size = heap->size(c.hid); });
    EXPECT_EQ(outcome == "ok" ? "size " + std::to_string(size) : outcome, c.expected);
    if (outcome != "ok" || size == 0)
        return;
    EXPECT_EQ(heap->get_heap_page(c.hid), c.page);
    const std::vector<std::uint8_t> bytes = heap->read(c.hid);
    // The recorded allocations are keyed by ids whose low five type bits are zero, so 0x3F is
    // looked up as 0x20.
    EXPECT_EQ(test::to_hex(bytes), store.allocations(heap_nid).at(c.hid & ~heap_id{0x1F}));
    // The same bytes straight from the page, where the map says they lie.
    std::vector<std::uint8_t> in_page(size);
    store.db->open_node(heap_nid).read(in_page, c.page, c.at);
    EXPECT_EQ(in_page, bytes);
}

// The index counts from 1 and starts at bit 5. In Unicode and ANSI it has 11 bits and the page
// starts at bit 16: 0x20060 is page 2, index 3, at 2 + 2 * 4 = 10. In the OST layout the page
// starts at bit 19, so 0x80020 is page 1, index 1, while 0x10020 is page 0, index 0x10020 >> 5 =
// 2049. Index 0 on page 1 is an error, yet the id 0 as a whole is an empty allocation. Allocations
// start at 12 on page 0 and at 2 on the later pages.
const HidCase hid_cases[] = {
    {"FirstOfPageZero", "unicode", 0x20, "size 28", 0, 12},
    {"SecondOfPageZero", "unicode", 0x40, "size 12", 0, 40},
    {"IndexPastTheMap", "unicode", 0x60, "length_error: index > num_allocs"},
    {"TypeBitsIgnored", "unicode", 0x3F, "size 28", 0, 12},
    {"ZeroIndexWrapsPastTheMap", "unicode", 0x10000, "length_error: index > num_allocs"},
    {"PageOneFromBit16", "unicode", 0x10020, "size 100", 1, 2},
    {"PageTwo", "unicode", 0x20060, "size 4", 2, 10},
    {"PageBeyondTheHeap", "unicode", 0x30020, "out_of_range: index >= m_child_blocks.size()"},
    {"HidZeroIsEmpty", "unicode", 0, "size 0"},
    {"AnsiFirstOfPageZero", "ansi", 0x20, "size 28", 0, 12},
    {"AnsiPageOne", "ansi", 0x10020, "size 100", 1, 2},
    {"OstFirstOfPageZero", "ost", 0x20, "size 28", 0, 12},
    {"OstPageOneFromBit19", "ost", 0x80020, "size 100", 1, 2},
    {"OstReadsThePstPageOneAsIndex2049", "ost", 0x10020, "length_error: index > num_allocs"},
    {"OstIndex2048", "ost", (2u << 19) | (2048u << 5), "size 4", 2, 2 + 2047 * 4},
    {"OstIndex2100", "ost", (2u << 19) | (2100u << 5), "size 4", 2, 2 + 2099 * 4},
    {"OstIndexPastTheMap", "ost", (2u << 19) | (2101u << 5), "length_error: index > num_allocs"},
};

INSTANTIATE_TEST_SUITE_P(Table, HeapIds, testing::ValuesIn(hid_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// `buffer` is the length of the caller's buffer, which is also the number of bytes asked for;
// `offset` counts from the start of the allocation.
struct ReadCase {
    const char *name;
    heap_id hid;
    std::size_t buffer;
    std::size_t offset;
    std::string expected; // "ok N" or the error
};

class HeapReads : public testing::TestWithParam<ReadCase> {};

TEST_P(HeapReads, CheckSizesInTheirOrder) {
    const ReadCase &c = GetParam();
    const auto &store = store_of("unicode");
    ASSERT_TRUE(store.db);
    heap_impl heap(store.db->open_node(heap_nid));
    // 0xEE occurs in neither allocation read here, so a byte that the read reports but does not
    // write spoils the comparison.
    std::vector<std::uint8_t> buffer(c.buffer, 0xEE);
    std::size_t copied = 0;
    const std::string outcome = heap_outcome([&] { copied = heap.read(buffer, c.hid, c.offset); });
    EXPECT_EQ(outcome == "ok" ? "ok " + std::to_string(copied) : outcome, c.expected);
    if (outcome == "ok" && copied > 0) {
        // Two hex digits stand for one byte, so offsets and lengths are doubled: the Tail row
        // compares 20 digits from digit 180.
        EXPECT_EQ(test::to_hex(buffer), store.allocations(heap_nid).at(c.hid).substr(2 * c.offset, 2 * c.buffer));
    }
}

// The rows fix the order of the checks: first the id itself, then buffer against size, offset
// against size, and last their sum. With 28 bytes, buffer 29 and offset 30 are both too large and
// the buffer is reported; buffer 10 at offset 20 passes both single checks and fails as 30 > 28.
// An offset equal to the size is allowed for an empty buffer.
const ReadCase read_cases[] = {
    {"Whole", 0x20, 28, 0, "ok 28"},
    {"Tail", 0x10020, 10, 90, "ok 10"},
    {"EmptyAtTheEnd", 0x20, 0, 28, "ok 0"},
    {"BufferTooLong", 0x20, 29, 0, "length_error: buffer.size() > size()"},
    {"BufferCheckedBeforeOffset", 0x20, 29, 30, "length_error: buffer.size() > size()"},
    {"OffsetPastTheEnd", 0x20, 10, 29, "length_error: offset > size()"},
    {"BufferAndOffsetPastTheEnd", 0x20, 10, 20, "length_error: size + offset > size()"},
    {"HidZeroEmpty", 0, 0, 0, "ok 0"},
    {"HidZeroWithABuffer", 0, 1, 0, "length_error: buffer.size() > size()"},
    {"SizeErrorsFirst", 0x60, 0, 0, "length_error: index > num_allocs"},
};

INSTANTIATE_TEST_SUITE_P(Table, HeapReads, testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// `maps` overrides parts of the page maps of the three-page Unicode heap, and `hid` is the
// allocation then read.
struct MapDamageCase {
    const char *name;
    const char *maps;
    heap_id hid;
    std::string expected;
};

class DamagedPageMaps : public testing::TestWithParam<MapDamageCase> {};

// Page 2 of the Unicode heap is its last: 2 + 12 bytes, then the map of
// 12 bytes (cAlloc, cFree, 4 offsets) at 14; pages 0 and 1 are full 8,176.
TEST_P(DamagedPageMaps, FailOnlyTheAllocationsTheyName) {
    const MapDamageCase &c = GetParam();
    // Each row builds its own store, so the damage cannot reach the stores cached by store_of.
    const auto store = test::generate_store(three_page_heap("unicode", c.maps));
    ASSERT_TRUE(store->db);
    heap_impl heap(store->db->open_node(heap_nid));
    std::vector<std::uint8_t> bytes;
    const std::string outcome = heap_outcome([&] { bytes = heap.read(c.hid); });
    EXPECT_EQ(outcome == "ok" ? "ok " + std::to_string(bytes.size()) : outcome, c.expected);
    // Every other page still reads.
    EXPECT_EQ(heap.size(0x10020), 100u);
}

// An allocation runs from its own offset to the next one, so n allocations need n + 1 offsets: 500
// would take 4 + 501 * 2 = 1006 bytes where the map has 12. Page 2 is 14 + 12 = 26 bytes long, so
// a map moved to 24 has 2 bytes left and one moved to 26 has none. With offsets 12, 40, 30 the
// first allocation is still a valid 28 bytes and only the second, from 40 to 30, fails. Equal
// offsets are no damage but an empty allocation. The messages print ids in decimal: 131168 is
// 0x20060.
const MapDamageCase map_damage_cases[] = {
    {"CountPastTheMapsBytes", R"({"2": {"calloc": 500}})", 0x20020,
     "database_corrupt: heap page map of 12 bytes cannot hold the 501 offsets of its 500 allocations"},
    {"HeadCutByThePageEnd", R"({"2": {"ibhnpm": 24}})", 0x20020,
     "database_corrupt: heap page map of 2 bytes cannot hold its 4-byte head"},
    {"MapAtThePageEnd", R"({"2": {"ibhnpm": 26}})", 0x20020,
     "database_corrupt: heap page map of 0 bytes cannot hold its 4-byte head"},
    {"DescendingOffsets", R"({"0": {"offsets": [12, 40, 30]}})", 0x40,
     "database_corrupt: node 290: heap allocation 64 runs from 40 to 30 in a page of 8176 bytes"},
    {"AscendingNeighbourStillReads", R"({"0": {"offsets": [12, 40, 30]}})", 0x20, "ok 28"},
    {"EndPastThePage", R"({"2": {"offsets": [2, 6, 10, 200]}})", 0x20060,
     "database_corrupt: node 290: heap allocation 131168 runs from 10 to 200 in a page of 26 bytes"},
    {"EmptyAllocation", R"({"0": {"offsets": [12, 12, 52]}})", 0x20, "ok 0"},
};

INSTANTIATE_TEST_SUITE_P(Table, DamagedPageMaps, testing::ValuesIn(map_damage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A map offset beyond the page takes a different path from one exactly at its end: 60000 > 26
// gives a length_error and three lines on standard output, while 26 gives database_corrupt in the
// table above. The printed text is part of what is checked, down to its line ends.
TEST(HeapPageMap, PastItsPagePrintsThreeLinesAndFails) {
    const auto store = test::generate_store(three_page_heap("unicode", R"({"2": {"ibhnpm": 60000}})"));
    ASSERT_TRUE(store->db);
    heap_impl heap(store->db->open_node(heap_nid));
    // Capture starts after the heap is opened, so only the output of size() is compared.
    // heap_outcome turns the exception into text, so the line that ends the capture is reached.
    testing::internal::CaptureStdout();
    const std::string outcome = heap_outcome([&] { (void)heap.size(0x20020); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "header.page_map_offset: 60000\nget_heap_page(id): 2\nm_node.get_page_size(get_heap_page(id)): 26\n");
    EXPECT_EQ(outcome, "length_error: page_map_offset > node size");
}

// Nodes 0x22 to 0xC2: heaps with their header bytes varied, an empty node
// and one of 5 bytes.
const test::generated_store &opening_store() {
    // In decimal, client 188 is 0xBC, 124 is 0x7C, and sig 235 is 0xEB, one less than the required
    // 0xEC. Node 130 has no data. Node 162 refers to the 5-byte block, which has the expected
    // signatures at bytes 2 and 3, so only its length can make it fail.
    static auto store = test::generate_store(R"({"layout": "unicode", "blocks": [{"bid": 4, "data": "ec00ecbc20"}],
        "nodes": [{"nid": 34, "heap": {"client": 188}}, {"nid": 66, "heap": {"client": 124}},
                  {"nid": 98, "heap": {"sig": 235}}, {"nid": 130, "data": 0}, {"nid": 162, "data": 4},
                  {"nid": 194, "heap": {"client": 124, "root": 4660}}]})");
    return *store;
}

struct OpeningCase {
    const char *name;
    node_id nid;
    int client; // -1: no client check
    std::string expected;
};

class HeapOpening : public testing::TestWithParam<OpeningCase> {};

TEST_P(HeapOpening, ChecksSizeAndSignatures) {
    const OpeningCase &c = GetParam();
    ASSERT_TRUE(opening_store().db);
    const node n = opening_store().db->open_node(c.nid);
    EXPECT_EQ(heap_outcome([&] {
                  // A negative client selects the constructor without a client check. The cast in
                  // the other branch is needed because a signature is a single byte.
                  if (c.client < 0)
                      heap_impl heap(n);
                  else
                      heap_impl heap(n, static_cast<std::uint8_t>(c.client));
              }),
              c.expected);
}

// Node 98 reports its heap signature whether or not a client is asked for, so that check comes
// before the client's. An empty node and one of 5 bytes both give out_of_range, but with different
// messages.
const OpeningCase opening_cases[] = {
    {"PropertyContext", 34, 0xBC, "ok"},
    {"PropertyContextAsTable", 34, 0x7C, "sig_mismatch: invalid client_sig"},
    {"TableContext", 66, 0x7C, "ok"},
    {"AnyClientWithoutCheck", 66, -1, "ok"},
    {"HeapSignatureWrong", 98, -1, "sig_mismatch: invalid heap_sig"},
    {"HeapSignatureCheckedFirst", 98, 0x7C, "sig_mismatch: invalid heap_sig"},
    {"EmptyNode", 130, -1, "out_of_range: offset >= size()"},
    {"NodeShorterThanTheHeader", 162, 0xBC, "out_of_range: sizeof(T) + offset >= size()"},
};

INSTANTIATE_TEST_SUITE_P(Table, HeapOpening, testing::ValuesIn(opening_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// In a sig_mismatch computed() is the value found in the node and stored() the one required, as
// both halves show: 235 was found where 0xEC is needed, and 0xBC where the caller asked for 0x7C.
// The id is the node's, and the location stays 0.
TEST(HeapOpeningErrors, CarryTheNodeAndBothSignatures) {
    ASSERT_TRUE(opening_store().db);
    try {
        heap_impl heap(opening_store().db->open_node(98));
        ADD_FAILURE() << "opened";
    } catch (const sig_mismatch &e) {
        EXPECT_EQ(e.location(), 0u);
        EXPECT_EQ(e.id(), 98u);
        EXPECT_EQ(e.computed(), 235u);
        EXPECT_EQ(e.stored(), 0xECu);
    }
    try {
        heap_impl heap(opening_store().db->open_node(34), heap_client_table_context);
        ADD_FAILURE() << "opened";
    } catch (const sig_mismatch &e) {
        EXPECT_EQ(e.id(), 34u);
        EXPECT_EQ(e.computed(), 0xBCu);
        EXPECT_EQ(e.stored(), 0x7Cu);
    }
    // Node 194 opens although its root id 4660 names no allocation of a known kind here; opening
    // is expected to hand the id back as it stands.
    const heap_impl table(opening_store().db->open_node(194), heap_client_table_context);
    EXPECT_EQ(table.get_root_id(), 4660u);
    EXPECT_EQ(table.get_client_signature(), 0x7C);
}

// The range excludes `to`, and the values match counting_hex, so counting_bytes(90, 100) is the
// last ten bytes of the allocation on page 1.
std::vector<std::uint8_t> counting_bytes(std::size_t from, std::size_t to) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = from; i < to; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

// `got` receives the device's own result, so callers can tell a short read from the end, which is
// -1. The max keeps that -1 from forming a range that ends before the buffer begins.
std::vector<std::uint8_t> read_some(hnid_stream_device &device, std::streamsize count, std::streamsize *got) {
    std::vector<char> buffer(static_cast<std::size_t>(count));
    *got = device.read(buffer.data(), count);
    return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + std::max<std::streamsize>(*got, 0));
}

// From 90 a request for 50 bytes yields the 10 that remain, and only the next read reports the
// end. The second part repeats this through hnid_stream, where a read of 50 from 95 leaves a
// gcount of 5.
TEST(HeapStream, ReadsTheRestOfTheAllocationThenEnds) {
    const auto &store = store_of("unicode");
    ASSERT_TRUE(store.db);
    auto heap = std::make_shared<heap_impl>(store.db->open_node(heap_nid));
    hnid_stream_device device = heap->open_stream(0x10020);
    EXPECT_EQ(device.seek(90, std::ios_base::beg), std::streampos(90));
    std::streamsize got = 0;
    EXPECT_EQ(read_some(device, 50, &got), counting_bytes(90, 100));
    EXPECT_EQ(got, 10);
    read_some(device, 50, &got);
    EXPECT_EQ(got, -1);

    hnid_stream stream(heap->open_stream(0x10020));
    // istreambuf_iterator takes raw characters, so the bytes 9 to 13 and 32 in the data are not
    // skipped as white space.
    const std::vector<std::uint8_t> whole{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    EXPECT_EQ(whole, counting_bytes(0, 100));
    stream.clear();
    stream.seekg(95);
    char tail[50];
    stream.read(tail, sizeof tail);
    EXPECT_EQ(stream.gcount(), 5);
    EXPECT_EQ(tail[0], 95);

    // Id 0 opens as an empty stream, whose very first read reports the end.
    hnid_stream_device empty = heap->open_stream(0);
    read_some(empty, 10, &got);
    EXPECT_EQ(got, -1);
    // A damaged allocation is an error, never an early end.
    hnid_stream_device broken = heap->open_stream(0x60);
    // open_stream stands outside heap_outcome because it accepts the bad id; the error comes with
    // the first read.
    EXPECT_EQ(heap_outcome([&] { read_some(broken, 10, &got); }), "length_error: index > num_allocs");
}

TEST(HeapStream, NeedsAHeapHeldBySharedPointer) {
    const auto &store = store_of("unicode");
    ASSERT_TRUE(store.db);
    heap_impl heap(store.db->open_node(heap_nid));
    // A heap on the stack has no owning shared_ptr, and asking such an object for one throws
    // std::bad_weak_ptr. The other stream tests therefore create theirs with make_shared.
    EXPECT_THROW(heap.open_stream(0x20), std::bad_weak_ptr);
}

struct SeekCase {
    const char *name;
    std::int64_t start;
    std::int64_t offset;
    std::ios_base::seekdir direction;
    std::int64_t expected;
};

class StreamSeeks : public testing::TestWithParam<SeekCase> {};

// The 100-byte allocation, and a node of 20,000 bytes in three blocks.
TEST_P(StreamSeeks, StayWithinTheData) {
    const SeekCase &c = GetParam();
    const auto &store = store_of("unicode");
    ASSERT_TRUE(store.db);
    auto heap = std::make_shared<heap_impl>(store.db->open_node(heap_nid));
    hnid_stream_device device = heap->open_stream(0x10020);
    // Sets the position that the rows relative to `cur` count from; the rows relative to the
    // beginning or the end do not depend on it.
    device.seek(c.start, std::ios_base::beg);
    EXPECT_EQ(device.seek(c.offset, c.direction), std::streampos(c.expected));
}

// Targets are clamped to 0 through 100, the end itself included: 30 - 40 gives 0 and 90 + 20 gives
// 100. In FarthestOffset the plain sum of 90 and the largest 64-bit value would overflow, so the
// result must be limited without forming it.
const SeekCase seek_cases[] = {
    {"FromTheBeginning", 0, 30, std::ios_base::beg, 30},
    {"BeforeTheStart", 0, -5, std::ios_base::beg, 0},
    {"PastTheEndFromTheEnd", 0, 10, std::ios_base::end, 100},
    {"BackFromTheEnd", 0, -10, std::ios_base::end, 90},
    {"ForwardFromHere", 40, 20, std::ios_base::cur, 60},
    {"BackPastTheStartFromHere", 30, -40, std::ios_base::cur, 0},
    {"PastTheEndFromHere", 90, 20, std::ios_base::cur, 100},
    {"FarthestOffset", 90, std::numeric_limits<std::int64_t>::max(), std::ios_base::cur, 100},
    {"NearestOffset", 90, std::numeric_limits<std::int64_t>::min(), std::ios_base::end, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamSeeks, testing::ValuesIn(seek_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Blocks hold 8,176 bytes, so 20,000 bytes take three: 8,176, 8,176 and 3,648. The pattern's 37
// characters do not divide the block size, so a block that was skipped or read twice would shift
// the text and break the comparison.
TEST(NodeStream, ReadsASubnodeAcrossItsBlocksWithoutGaps) {
    const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz!";
    const auto store = test::generate_store(R"({"layout": "unicode", "nodes": [{"nid": 290, "bytes": {"size": 10},
        "subnodes": [{"nid": 1599, "bytes": {"size": 20000, "pattern": ")" +
                                            pattern + R"("}}]}]})");
    ASSERT_TRUE(store->db);
    std::string expected;
    // Appends whole patterns until the length is reached, here 541 * 37 = 20,017, and then cuts
    // the excess.
    while (expected.size() < 20000)
        expected += pattern;
    expected.resize(20000);

    const node sub = store->db->open_node(290).lookup(1599);
    EXPECT_EQ(sub.get_page_count(), 3u);
    // Built directly from a node with 0 as first argument, the device covers the node's whole
    // data, unlike heap->open_stream(0), which is empty.
    hnid_stream_device device(0, sub);
    std::string read;
    std::streamsize got = 0;
    // Only a negative result ends the loop, since a short read is valid: six reads return 3,000
    // bytes, the seventh 2,000 and the eighth -1. The third runs from 6,000 to 9,000 and so
    // crosses a block's end.
    for (;;) {
        const auto bytes = read_some(device, 3000, &got);
        if (got < 0)
            break;
        read.append(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(read, expected);

    // Across the first block's end, and clamped at the node's end.
    EXPECT_EQ(device.seek(8170, std::ios_base::beg), std::streampos(8170));
    // Takes 6 bytes from the first block, up to 8,176, and 14 from the second in a single read.
    const auto across = read_some(device, 20, &got);
    EXPECT_EQ(std::string(across.begin(), across.end()), expected.substr(8170, 20));
    EXPECT_EQ(device.seek(5, std::ios_base::end), std::streampos(20000));
    read_some(device, 1, &got);
    EXPECT_EQ(got, -1);

    // A new device starts at 0 again, whereas the one above was left at the end of the data.
    hnid_stream stream(hnid_stream_device(0, sub));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()), expected);
}

} // namespace
} // namespace fairport

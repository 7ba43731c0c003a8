// Property contexts of generated stores: every value form (inline, heap,
// subnode, multi-valued, 8-bit and UTF-16 text, a type word with 0x2000
// set) read back as the generator wrote it in the three layouts, and the
// value readers' edge cases: Windows-1252 text, multi-valued values whose
// counts and offsets do not fit, short 8-byte values and missing ids.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/property_bag.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

using test::heap_outcome;

// A generated property's manifest line.
struct expected_prop {
    prop_id id = 0;
    prop_type type = 0;
    // value_4 must return this for every type. It is the value itself only for the inline types 3
    // and 11.
    std::uint32_t field = 0;
    std::string hex; // the value's bytes, "" when empty
};

// Each "prop" line holds the NID, property id, type, field and hex bytes, separated by spaces; the
// kind has already been cut off by generate_file. Lines of other nodes are dropped and the
// manifest's order is kept. A manifest without any "prop" line makes at() throw.
std::vector<expected_prop> expected_props(const test::generated_store &store, node_id nid) {
    std::vector<expected_prop> props;
    for (const auto &line : store.file.other.at("prop")) {
        std::istringstream in(line);
        node_id n = 0;
        expected_prop p;
        in >> n >> p.id >> p.type >> p.field >> p.hex;
        // Stream extraction skips blanks and cannot yield an empty word, so the manifest writes
        // "-" for a value without bytes.
        if (p.hex == "-")
            p.hex.clear();
        if (n == nid)
            props.push_back(p);
    }
    return props;
}

std::string read_stream(hnid_stream_device device) {
    std::string bytes;
    char buffer[7]; // odd-sized, so reads end inside values
    // The loop stops at zero as well as at a negative count. An 8-byte value takes one read of 7
    // bytes and one of 1.
    for (std::streamsize n; (n = device.read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

const char *const every_value_form = R"({"nid": 2097188, "pc": {"fanout": 3, "props": [
    {"id": 55, "type": 31, "text": "Subject \u00e9\u20ac"},
    {"id": 3098, "type": 30, "hex": "4a6f73e9"},
    {"id": 3591, "type": 3, "inline": 17},
    {"id": 2, "type": 11, "inline": 1},
    {"id": 3590, "type": 64, "hex": "0011223344556677"},
    {"id": 4096, "type": 31, "text": "A body kept in a subnode", "where": "subnode"},
    {"id": 4115, "type": 258, "hex": "%s", "where": "subnode"},
    {"id": 32852, "type": 4354, "multi": ["aa", "bbcc", ""]},
    {"id": 32853, "type": 4127, "multi": ["6100", "62006300"], "where": "subnode"},
    {"id": 32854, "type": 8223, "text": "compressed"},
    {"id": 32855, "type": 258, "hex": ""}]}})";

std::string with_value_forms(const std::string &layout) {
    std::string node = every_value_form;
    // An HTML value of three pages: 20,000 bytes.
    node.replace(node.find("%s"), 2, test::repeated_hex(20000, 0x3C));
    return R"({"layout": ")" + layout + R"(", "crypt": 1, "nodes": [)" + node + "]}";
}

class EveryValueForm : public ::testing::TestWithParam<const char *> {};

TEST_P(EveryValueForm, ReadsBackAsWritten) {
    const auto store = test::generate_store(with_value_forms(GetParam()));
    ASSERT_TRUE(store->db);
    const property_bag bag(store->db->open_node(2097188));
    const auto expected = expected_props(*store, 2097188);
    // Stops a short or empty manifest from letting the loop below pass without checking every
    // form.
    ASSERT_EQ(expected.size(), 11u);
    std::vector<prop_id> ids;
    for (const auto &p : expected) {
        SCOPED_TRACE("property " + std::to_string(p.id));
        ids.push_back(p.id);
        EXPECT_TRUE(bag.has_prop(p.id));
        EXPECT_EQ(bag.type_of(p.id), p.type);
        EXPECT_EQ(bag.value_4(p.id), p.field);
        // The narrower readers return the low bits of the same field, whatever the type, so a
        // field of 0x12345 would give 0x2345 and 0x45.
        EXPECT_EQ(bag.value_2(p.id), static_cast<std::uint16_t>(p.field));
        EXPECT_EQ(bag.value_1(p.id), static_cast<std::uint8_t>(p.field));
        if (p.type == 3 || p.type == 11)
            continue; // inline: the field is the value
        EXPECT_EQ(test::to_hex(bag.value_bytes(p.id)), p.hex);
        // Two hex digits stand for one byte: the 16 digits of property 3590 make a size of 8.
        EXPECT_EQ(bag.value_size(p.id), p.hex.size() / 2);
        const std::string streamed = read_stream(bag.open_value_stream(p.id));
        EXPECT_EQ(test::to_hex(std::vector<std::uint8_t>(streamed.begin(), streamed.end())), p.hex);
    }
    // Compares order as well as membership. The recipe itself is not sorted, as id 2 follows 3591,
    // so it is the manifest's order that list_props has to match.
    EXPECT_EQ(bag.list_props(), ids);
    // The value is stored low byte first, so the bytes 00 11 ... 77 read back with 0x77 at the
    // top.
    EXPECT_EQ(bag.value_8(3590), 0x7766554433221100u);
    EXPECT_EQ(bag.read_text(55), u"Subject \u00e9\u20ac");
    EXPECT_EQ(bag.read_text(3098), u"Jos\u00e9");
    EXPECT_EQ(bag.read_text(4096), u"A body kept in a subnode");
    EXPECT_EQ(bag.read_multi(32852), (std::vector<std::vector<std::uint8_t>>{{0xAA}, {0xBB, 0xCC}, {}}));
    EXPECT_EQ(bag.read_multi(32853), (std::vector<std::vector<std::uint8_t>>{{'a', 0}, {'b', 0, 'c', 0}}));
    // A copy shares the tree and reads the same.
    const property_bag copy = bag;
    // The 0x2000 bit in this property's type does not stop it from being read as UTF-16 text.
    EXPECT_EQ(copy.read_text(32854), u"compressed");
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryValueForm, ::testing::Values("ansi", "unicode", "ost"),
                         [](const auto &info) { return std::string(info.param); });

// One property of a given type and value bytes, read by `read`.
struct value_case {
    const char *name;
    const char *prop; // the PROP recipe of id 0x0100
    std::function<std::string(const property_bag &)> read;
    // Either the value as rendered by `read` or, when the read throws, the kind and text of the
    // exception.
    std::string outcome;
};

std::string text_of(const std::u16string &text) {
    std::ostringstream out;
    for (char16_t unit : text)
        out << (out.tellp() > 0 ? " " : "") << std::hex << static_cast<unsigned>(unit);
    return out.str();
}

// The brackets keep an empty item visible: an empty item followed by AA BB gives "[][aabb]", while
// a value without items gives "".
std::string items_of(const std::vector<std::vector<std::uint8_t>> &items) {
    std::string out;
    for (const auto &item : items)
        out += "[" + test::to_hex(item) + "]";
    return out;
}

auto read_text_of = [](const property_bag &bag) { return text_of(bag.read_text(0x100)); };
auto read_multi_of = [](const property_bag &bag) { return items_of(bag.read_multi(0x100)); };

class ValueEdge : public ::testing::TestWithParam<value_case> {};

TEST_P(ValueEdge, ReadsAsExpected) {
    const value_case &c = GetParam();
    const auto store =
        test::generate_store(std::string(R"({"nodes": [{"nid": 290, "pc": {"props": [)") + c.prop + "]}}]}");
    ASSERT_TRUE(store->db);
    const property_bag bag(store->db->open_node(290));
    std::string value;
    const std::string outcome = heap_outcome([&] { value = c.read(bag); });
    // An expected "" therefore means a successful read of nothing, since a failure leaves its own
    // text to compare.
    EXPECT_EQ(outcome == "ok" ? value : outcome, c.outcome);
}

// A multi-valued value starts with a 4-byte count and one 4-byte offset per item, and an item ends
// where the next begins or at the end of the value. Count 2 thus puts the first item at 12, and
// count 3 needs 16 bytes where ShorterThanItsCount has 12. For HugeCount, 4 + 4 * 0xffffffff would
// wrap to 0 in 32 bits and seem to fit. DescendingOffsets has item 0 start at 16 and end at 12. In
// the UTF-16 case six bytes make three units, the last pair 00 43 giving 0x4300. Ids with five
// zero low bits name heap allocations, like 2016 (63 * 32); 255 names a subnode.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueEdge,
    ::testing::Values(
        // 8-bit text is Windows-1252: 0x80 the euro sign, 0xE9 e acute, the
        // undefined 0x81 its own code, 0x9F through the table.
        value_case{"String8Windows1252", R"({"id": 256, "type": 30, "hex": "8041e9819f"})", read_text_of,
                   "20ac 41 e9 81 178"},
        value_case{"Utf16TextDropsAnOddLastByte", R"({"id": 256, "type": 31, "hex": "410042000043"})", read_text_of,
                   "41 42 4300"},
        value_case{"EmptyText", R"({"id": 256, "type": 31, "hex": ""})", read_text_of, ""},
        // Count 2 and offsets 12 and 12: an empty item, then one to the end.
        value_case{"EqualOffsets", R"({"id": 256, "type": 4354, "hex": "020000000c0000000c000000aabb"})", read_multi_of,
                   "[][aabb]"},
        value_case{"NoItems", R"({"id": 256, "type": 4354, "hex": "00000000"})", read_multi_of, ""},
        value_case{"DescendingOffsets", R"({"id": 256, "type": 4354, "hex": "0200000010000000 0c000000aabbccdd"})",
                   read_multi_of, "length_error: multi-valued property offsets inconsistent"},
        value_case{"ShorterThanItsCount", R"({"id": 256, "type": 4354, "hex": "030000000c0000000c000000"})",
                   read_multi_of, "length_error: multi-valued property too short"},
        value_case{"ShorterThanFourBytes", R"({"id": 256, "type": 4354, "hex": "0200"})", read_multi_of,
                   "length_error: multi-valued property too short"},
        value_case{"HugeCount", R"({"id": 256, "type": 4354, "hex": "ffffffff0c000000"})", read_multi_of,
                   "length_error: multi-valued property too short"},
        // An offset past the value would give an item outside it.
        value_case{"OffsetPastTheValue", R"({"id": 256, "type": 4354, "hex": "010000000a00000000"})", read_multi_of,
                   "database_corrupt: multi-valued property item 0 starts at 10, past the 9-byte value"},
        value_case{"ShortEightByteValue", R"({"id": 256, "type": 64, "hex": "00112233"})",
                   [](const property_bag &bag) { return std::to_string(bag.value_8(0x100)); },
                   "database_corrupt: property 256: an 8-byte value holds fewer than 8 bytes"},
        // A heap id naming no allocation fails the read, not the bag.
        value_case{"DanglingHeapId", R"({"id": 256, "type": 258, "hex": "00", "hnid": 2016})",
                   [](const property_bag &bag) { return test::to_hex(bag.value_bytes(0x100)); },
                   "length_error: index > num_allocs"},
        value_case{"DanglingSubnode", R"({"id": 256, "type": 258, "hex": "00", "hnid": 255})",
                   [](const property_bag &bag) { return test::to_hex(bag.value_bytes(0x100)); },
                   "key_not_found<node_id>: 255"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PropertyBag, MissingIdRaisesKeyNotFoundExceptForHasProp) {
    const auto store = test::generate_store(R"({"nodes": [{"nid": 290, "pc": {"props": [
        {"id": 3591, "type": 3, "inline": 1}]}}]})");
    ASSERT_TRUE(store->db);
    // The bag does hold property 3591, so the failures below come from the id asked for and not
    // from an empty context.
    const property_bag bag(store->db->open_node(290));
    EXPECT_FALSE(bag.has_prop(55));
    // The lambdas hold `bag` by reference and run only in the loop below, so it has to outlive the
    // list.
    const std::vector<std::function<void()>> operations = {
        [&] { (void)bag.type_of(55); },   [&] { (void)bag.value_size(55); },  [&] { (void)bag.open_value_stream(55); },
        [&] { (void)bag.value_1(55); },   [&] { (void)bag.value_2(55); },     [&] { (void)bag.value_4(55); },
        [&] { (void)bag.value_8(55); },   [&] { (void)bag.value_bytes(55); }, [&] { (void)bag.read_text(55); },
        [&] { (void)bag.read_multi(55); }};
    for (const auto &operation : operations)
        EXPECT_EQ(heap_outcome(operation), "key_not_found<16>: 55");
}

TEST(PropertyBag, ATableContextIsNoPropertyContext) {
    const auto store = test::generate_store(R"({"nodes": [{"nid": 290, "heap": {"client": 124}}]})");
    ASSERT_TRUE(store->db);
    // The bag is built inside the action because the constructor itself checks the heap's client
    // signature; 124 is 0x7C, which the PST format gives to table contexts.
    EXPECT_EQ(test::outcome_of([&] { property_bag bag(store->db->open_node(290)); }),
              "sig_mismatch: invalid client_sig");
}

} // namespace
} // namespace fairport

// The named-property map of generated stores: lookups of numeric and string
// names in maps of several buckets (the generator computes the hashes from
// the format's tables alone), names that share a number, unknown GUIDs and
// a bucket count of 0, entries read back by index, and damaged maps whose
// entries or names lie outside their streams.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "connectors/pst/pstfile/name_id_map.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

// Each test has the generator write a small store from a JSON recipe, opens it, builds a
// name_id_map on its database and compares lookups, as text, with what the recipe implies.
// store_with_map wraps a map description into a whole recipe, and lookup_outcome turns an id, a
// missing name or an exception into one string, so that the table-driven suites can compare
// successes and failures alike. The expected ids follow from a name's position in the recipe: the
// first is 0x8000, the fourth 0x8003. Reordering seven_names therefore changes the expectations
// that depend on it.
const guid psetid_unknown = make_guid(0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8});

// "ok 0x8001", "not found", or the failure's kind and text.
std::string lookup_outcome(const name_id_map &map, const named_prop &name) {
    // Filled only after the lookup has returned, so it holds an id exactly when heap_outcome says
    // "ok".
    std::string found;
    // heap_outcome has no case of its own for key_not_found<named_prop>; the catch below handles
    // it when it comes through, while other failures come back as text.
    try {
        const std::string outcome = test::heap_outcome([&] {
            char text[16];
            // Padding to four digits gives small ids a fixed form: 0x37 becomes "0x0037".
            std::snprintf(text, sizeof text, "0x%04x", map.lookup(name));
            found = text;
        });
        return outcome == "ok" ? found : outcome;
    } catch (const key_not_found<named_prop> &e) {
        // The exception must carry the name that was asked for; one with another name gives a text
        // that no case expects.
        return e.which() == name ? "not found" : "not found, another name";
    }
}

// Seven names over three buckets: two share the number 0x8083 under
// different GUIDs, two are strings, one is PS_MAPI's.
const char *const seven_names = R"({"buckets": 3, "names": [
    {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899},
    {"guid": "{00062002-0000-0000-C000-000000000046}", "number": 32899},
    {"guid": "{00062002-0000-0000-C000-000000000046}", "number": 33293},
    {"guid": "PS_PUBLIC_STRINGS", "name": "Keywords"},
    {"guid": "{00020386-0000-0000-C000-000000000046}", "name": "content-type"},
    {"guid": "{00062008-0000-0000-C000-000000000046}", "number": 34070},
    {"guid": "PS_MAPI", "number": 4096}]})";

// Splices the description unescaped into the recipe of a store whose only node is 97, the node
// that name_id_map reads. The description must therefore be a complete JSON object, braces
// included.
std::unique_ptr<test::generated_store> store_with_map(const std::string &nameid,
                                                      const std::string &layout = "unicode") {
    return test::generate_store(R"({"layout": ")" + layout + R"(", "nodes": [{"nid": 97, "nameid": )" + nameid + "}]}");
}

// One row of the lookup table. The name becomes the suffix of the test's name, so gtest needs it
// unique and made of letters, digits or underscores; the outcome is compared with lookup_outcome's
// text character by character.
struct lookup_case {
    const char *name;
    named_prop prop;
    std::string outcome;
};

class NameLookup : public ::testing::TestWithParam<lookup_case> {};

// Builds a fresh store for each row, so no lookup can profit from state left by another.
TEST_P(NameLookup, ResolvesInTheSevenNameMap) {
    const auto store = store_with_map(seven_names);
    // generate_store returns a store with a null database when the generator fails; stopping here
    // keeps the map from being built on it.
    ASSERT_TRUE(store->db);
    const name_id_map map(store->db);
    EXPECT_EQ(map.get_bucket_count(), 3u);
    EXPECT_EQ(lookup_outcome(map, GetParam().prop), GetParam().outcome);
}

// The found rows expect 0x8000 plus the index in seven_names. For example 34070 is 0x8516, the
// sixth name, hence 0x8005. The two rows for 0x8083 differ in GUID alone and must give 0x8000 and
// 0x8001, so a match on the number without the GUID would show.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameLookup,
    ::testing::Values(lookup_case{"AddressEmail", named_prop::numeric(psetid_address, 0x8083), "0x8000"},
                      lookup_case{"SameNumberOtherGuid", named_prop::numeric(psetid_appointment, 0x8083), "0x8001"},
                      lookup_case{"AppointmentStart", named_prop::numeric(psetid_appointment, 0x820D), "0x8002"},
                      lookup_case{"PublicString", named_prop::string(ps_public_strings, u"Keywords"), "0x8003"},
                      lookup_case{"StringInStreamGuid",
                                  named_prop::string(make_guid(0x00020386, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}),
                                                     u"content-type"),
                                  "0x8004"},
                      lookup_case{"Common", named_prop::numeric(psetid_common, 0x8516), "0x8005"},
                      lookup_case{"StringOfOtherCase", named_prop::string(ps_public_strings, u"keywords"), "not found"},
                      lookup_case{"NumberNotInMap", named_prop::numeric(psetid_address, 0x8084), "not found"},
                      lookup_case{"NumberUnderOtherGuid", named_prop::numeric(psetid_task, 0x8083), "not found"},
                      lookup_case{"UnknownGuid", named_prop::numeric(psetid_unknown, 0x8083), "not found"},
                      lookup_case{"NullGuid", named_prop::numeric(guid_null, 0x8083), "not found"},
                      // PS_MAPI names below 0x8000 are their own ids; others are none.
                      lookup_case{"MapiSubject", named_prop::numeric(ps_mapi, 0x0037), "0x0037"},
                      lookup_case{"MapiAbove7FFF", named_prop::numeric(ps_mapi, 0x8000), "not found"},
                      lookup_case{"MapiString", named_prop::string(ps_mapi, u"Subject"), "not found"}),
    [](const auto &info) { return std::string(info.param.name); });

// Takes the generator's own list of names as the reference and checks both directions, id to name
// and name to id, in each layout.
TEST(NameIdMap, EntriesReadBackByIndexInEveryLayout) {
    for (const char *layout : {"ansi", "unicode", "ost"}) {
        SCOPED_TRACE(layout);
        // The entry stream in a subnode this time.
        std::string nameid = seven_names;
        // Position 1 is just behind the opening brace, so the new member lands inside the object;
        // the trailing comma joins it to "buckets".
        nameid.insert(1, R"("where": "subnode", )");
        const auto store = store_with_map(nameid, layout);
        ASSERT_TRUE(store->db);
        const name_id_map map(store->db);
        // Every name of the manifest resolves to its id and back.
        for (const auto &line : store->file.other.at("nameid")) {
            // A line holds the GUID, the kind, the value and the decimal id, separated by blanks.
            // A string's value is given as hex, so blanks within a name could not split it.
            std::istringstream in(line);
            std::string set, kind, value;
            unsigned id = 0;
            in >> set >> kind >> value >> id;
            SCOPED_TRACE(line);
            // entry_at counts from 0 while ids start at first_named_prop_id, so the base has to
            // come off first.
            const named_prop back = map.entry_at(id - first_named_prop_id);
            EXPECT_EQ(guid_text(back.set), set);
            EXPECT_EQ(back.is_string, kind == "string");
            if (back.is_string) {
                // Rebuilds the hex of the name as UTF-16LE, low byte first: 'K', U+004B, becomes
                // "4b00".
                std::string hex;
                for (char16_t unit : back.name)
                    hex += test::repeated_hex(1, static_cast<std::uint8_t>(unit)) +
                           test::repeated_hex(1, static_cast<std::uint8_t>(unit >> 8));
                EXPECT_EQ(hex, value);
            } else {
                EXPECT_EQ(back.number, std::stoul(value, nullptr, 16));
            }
            // A PS_MAPI number below 0x8000 resolves to itself, so looking up 4096 would give
            // 0x1000 and not the id of its entry. Only the way from index to name is checked for
            // it.
            if (back.set != ps_mapi) {
                EXPECT_EQ(map.lookup(back), id);
            }
        }
        // The seven entries take 8 bytes each, 56 in all, so index 6 is the last and entry 7 would
        // start right at the end of the stream.
        EXPECT_EQ(test::outcome_of([&] { (void)map.entry_at(7); }),
                  "database_corrupt: named-property map: entry 7 lies past the 56-byte entry stream");
    }
}

// The damaged bucket serves as a probe: a lookup that touches it fails, so one that succeeds
// cannot have read it. The extra property 4096 is 0x1000, the id of bucket 0.
TEST(NameIdMap, PsMapiResolvesWithoutReadingABucket) {
    // One bucket, whose value names no heap allocation: reading it fails.
    const auto store = store_with_map(R"({"buckets": 1, "names": [
        {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899}],
        "extra_props": [{"id": 4096, "type": 258, "hex": "", "hnid": 2016}]})");
    ASSERT_TRUE(store->db);
    const name_id_map map(store->db);
    EXPECT_EQ(lookup_outcome(map, named_prop::numeric(ps_mapi, 0x0037)), "0x0037");
    // Proves that the bucket really is unreadable; without this the success above would say
    // nothing.
    EXPECT_EQ(lookup_outcome(map, named_prop::numeric(psetid_address, 0x8083)), "length_error: index > num_allocs");
}

// Like lookup_case, but each row brings its own map description, since the damage lies in the
// store and not in the name.
struct damaged_case {
    const char *name;
    const char *nameid;
    named_prop prop;
    std::string outcome;
};

class DamagedNameMap : public ::testing::TestWithParam<damaged_case> {};

// The map is built outside lookup_outcome, so an exception from its constructor fails the test.
// Damage in buckets, entries or names may surface only once a name is looked up.
TEST_P(DamagedNameMap, FailsTheLookupOnly) {
    const auto store = store_with_map(GetParam().nameid);
    ASSERT_TRUE(store->db);
    const name_id_map map(store->db);
    EXPECT_EQ(lookup_outcome(map, GetParam().prop), GetParam().outcome);
}

// The 20-byte string stream of the last row is "Keywords" as 8 UTF-16 units, 16 bytes, behind a
// 4-byte length. The entry row gives its single name index 9, where only index 0 exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedNameMap,
    ::testing::Values(
        // "hash mod bucket count" would divide by zero.
        damaged_case{"BucketCountZero", R"({"buckets": 2, "bucket_count": 0, "names": [
            {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899}]})",
                     named_prop::numeric(psetid_address, 0x8083), "not found"},
        // The name's bucket was never written.
        damaged_case{"MissingBucket", R"({"buckets": 2, "bucket_count": 4096, "names": [
            {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899}]})",
                     named_prop::numeric(psetid_address, 0x8083), "not found"},
        // 0x1000 + the remainder would wrap past 0xFFFF into ordinary ids.
        damaged_case{"RemainderPastTheLastId", R"({"buckets": 1, "bucket_count": 4294967295, "names": [
            {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899}]})",
                     named_prop::numeric(psetid_address, 0xFFFFFFF0), "not found"},
        damaged_case{"EntryIndexPastTheEntryStream", R"({"buckets": 1, "names": [
            {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899, "index": 9}]})",
                     named_prop::numeric(psetid_address, 0x8083),
                     "database_corrupt: named-property map: bucket 0 names entry 9, past the entry stream"},
        damaged_case{"NameLongerThanTheStringStream", R"({"buckets": 1, "names": [
            {"guid": "PS_PUBLIC_STRINGS", "name": "Keywords", "length": 4000}]})",
                     named_prop::string(ps_public_strings, u"Keywords"),
                     "database_corrupt: named-property map: the 4000-byte name of entry 0 runs past the 20-byte "
                     "string stream"}),
    [](const auto &info) { return std::string(info.param.name); });

// The store itself opens, since it has a node 290; it is the map's constructor that looks for node
// 97 and throws.
TEST(NameIdMap, AStoreWithoutMapFailsToOpen) {
    const auto store = test::generate_store(R"({"nodes": [{"nid": 290, "pc": {"props": []}}]})");
    ASSERT_TRUE(store->db);
    EXPECT_EQ(test::outcome_of([&] { name_id_map map(store->db); }), "key_not_found<node_id>: 97");
}

} // namespace
} // namespace fairport

// pstdump props: each message node's properties with their types, inline
// values or sizes, and the names the store's map gives named ids; a
// damaged message fails alone and a name the map cannot give shows on its
// line only.
#include <gtest/gtest.h>

#include <string>

#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

TEST(PstdumpProps, ListsEachMessageWithItsNamedProperties) {
    // 0x122 a folder (left out), 0x200024 a message, 0x200044 a message
    // whose heap signature is wrong.
    const auto store = test::generate_store(R"({"layout": "unicode", "nodes": [
        {"nid": 97, "nameid": {"buckets": 2, "names": [
            {"guid": "{00062004-0000-0000-C000-000000000046}", "number": 32899},
            {"guid": "PS_PUBLIC_STRINGS", "name": "K\u00e9y"}]}},
        {"nid": 290, "pc": {"props": [{"id": 12289, "type": 31, "text": "Inbox"}]}},
        {"nid": 2097188, "pc": {"props": [
            {"id": 55, "type": 31, "text": "Subject"},
            {"id": 3591, "type": 3, "inline": 17},
            {"id": 4096, "type": 31, "text": "Body", "where": "subnode"},
            {"id": 32768, "type": 31, "text": "a@b.example"},
            {"id": 32769, "type": 4127, "multi": ["6100"]},
            {"id": 32777, "type": 11, "inline": 1}]}},
        {"nid": 2097220, "heap": {"sig": 235}}]})");
    ASSERT_TRUE(store->db);
    const auto result = qp::test::runCommand({qp::test::binDir() + "/pstdump", "props", store->file.path});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(result.output,
              "0x00200024\n"
              "  0x0037 type 0x001f size 14\n"
              "  0x0e07 type 0x0003 value 0x00000011\n"
              "  0x1000 type 0x001f size 8\n"
              "  0x8000 type 0x001f size 22 name {00062004-0000-0000-C000-000000000046} 0x8083\n"
              "  0x8001 type 0x101f size 10 name {00020329-0000-0000-C000-000000000046} \"K\\u00e9y\"\n"
              "  0x8009 type 0x000b value 0x00000001 name error: named-property map: entry 9 lies past the 16-byte "
              "entry stream\n"
              "0x00200044\n"
              "  error: invalid heap_sig\n");
}

TEST(PstdumpProps, ReadsEveryFixtureStoreWhole) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir)) {
        const auto result = qp::test::runCommand({qp::test::binDir() + "/pstdump", "props", path});
        EXPECT_EQ(result.exitCode, 0) << path << ": " << result.output;
        EXPECT_EQ(result.output.find("error"), std::string::npos) << path;
        EXPECT_NE(result.output.find(" name {"), std::string::npos) << path;
    }
}

} // namespace
} // namespace fairport

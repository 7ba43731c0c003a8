// pstdump heaps: each folder and message node of a store as a property
// context, its BTH in key order, and a damaged heap failing only its node.
#include <gtest/gtest.h>

#include <string>

#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

TEST(PstdumpHeaps, ListsEachPropertyContextAndFailsOnlyTheDamagedNode) {
    // 0x122 a folder, 0x142 a folder whose heap signature is wrong, 0x162 a
    // search folder and 0x200024 a message whose BTH has two levels (the
    // search folder is no folder or message node, so it is left out).
    const auto store = test::generate_store(R"({"layout": "ansi", "crypt": 1, "nodes": [
        {"nid": 290, "heap": {"bth": {"key": 2, "value": 6, "count": 3}}},
        {"nid": 322, "heap": {"sig": 235}},
        {"nid": 355, "heap": {"bth": {"key": 2, "value": 6, "count": 1}}},
        {"nid": 2097188, "heap": {"bth": {"key": 2, "value": 6, "count": 3, "fanout": 2}}}]})");
    ASSERT_TRUE(store->db);
    const auto result = qp::test::runCommand({qp::test::binDir() + "/pstdump", "heaps", store->file.path});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(result.output, "0x00000122 root 0x40\n"
                             "  0x0003 type 0x0003 value 0x00030000\n"
                             "  0x0006 type 0x0006 value 0x00060000\n"
                             "  0x0009 type 0x0009 value 0x00090000\n"
                             "0x00000142 error: invalid heap_sig\n"
                             "0x00200024 root 0x80\n"
                             "  0x0003 type 0x0003 value 0x00030000\n"
                             "  0x0006 type 0x0006 value 0x00060000\n"
                             "  0x0009 type 0x0009 value 0x00090000\n");
}

TEST(PstdumpHeaps, ReadsEveryFixtureStoreWhole) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir)) {
        const auto result = qp::test::runCommand({qp::test::binDir() + "/pstdump", "heaps", path});
        EXPECT_EQ(result.exitCode, 0) << path << ": " << result.output;
        EXPECT_EQ(result.output.find("error"), std::string::npos) << path;
    }
}

} // namespace
} // namespace fairport

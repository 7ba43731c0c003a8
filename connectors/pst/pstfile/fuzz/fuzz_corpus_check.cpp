// The library's fuzz corpus (connectors/pst/pstfile/fuzz/corpus) and the
// shared fixture stores through the fuzz target's own entry: every input
// walks without a fault, as ASan and UBSan see it, and intact stores are
// read whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "connectors/pst/pstfile/fuzz/walk_input.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport::fuzz {
namespace {

int walk_file(const std::string &path) {
    const auto bytes = test::file_bytes(path);
    return walk_input(bytes->data(), bytes->size());
}

TEST(PstFileFuzzCorpus, EveryInputWalks) {
    int inputs = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(qp::test::sourceDir() + "/connectors/pst/pstfile/fuzz/corpus")) {
        EXPECT_GE(walk_file(entry.path().string()), 0) << entry.path();
        ++inputs;
    }
    EXPECT_GT(inputs, 10);
}

TEST(PstFileFuzzCorpus, FixtureStoresWalkWhole) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir))
        EXPECT_GT(walk_file(path), 20) << path;
}

} // namespace
} // namespace fairport::fuzz

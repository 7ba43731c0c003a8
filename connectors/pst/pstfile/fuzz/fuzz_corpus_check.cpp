// The library's fuzz corpora (connectors/pst/pstfile/fuzz/corpus,
// properties_corpus and store_corpus) and the shared fixture stores through
// the fuzz targets' own entries: every input walks without a fault, as ASan
// and UBSan see it, and intact stores are read whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "connectors/pst/pstfile/fuzz/walk_input.h"
#include "connectors/pst/pstfile/fuzz/walk_properties.h"
#include "connectors/pst/pstfile/fuzz/walk_store.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport::fuzz {
namespace {

int walk_file(const std::string &path) {
    const auto bytes = test::file_bytes(path);
    return walk_input(bytes->data(), bytes->size());
}

int read_properties_of(const std::string &path) {
    const auto bytes = test::file_bytes(path);
    return walk_properties_input(bytes->data(), bytes->size());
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

TEST(PstFileFuzzCorpus, EveryPropertiesInputReads) {
    int inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(qp::test::sourceDir() +
                                                                 "/connectors/pst/pstfile/fuzz/properties_corpus")) {
        const std::string name = entry.path().filename().string();
        // The intact stores read their properties; damaged ones at least
        // the folder's.
        EXPECT_GE(read_properties_of(entry.path().string()), name.find("-properties") != std::string::npos ? 12 : 1)
            << name;
        ++inputs;
    }
    EXPECT_GT(inputs, 5);
}

TEST(PstFileFuzzCorpus, FixtureStoresReadTheirProperties) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir))
        EXPECT_GT(read_properties_of(path), 100) << path;
}

int walk_store_of(const std::string &path) {
    const auto bytes = test::file_bytes(path);
    return walk_store_input(bytes->data(), bytes->size());
}

TEST(PstFileFuzzCorpus, EveryStoreInputWalksItsObjects) {
    int inputs = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(qp::test::sourceDir() + "/connectors/pst/pstfile/fuzz/store_corpus")) {
        const std::string name = entry.path().filename().string();
        // The complete store: 8 folders (the root included), 9 messages
        // and an embedded one, 3 attachments, 4 recipients.
        if (name.ends_with("-store.pst")) {
            EXPECT_EQ(walk_store_of(entry.path().string()), 25) << name;
        } else {
            EXPECT_GE(walk_store_of(entry.path().string()), 0) << name;
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 5);
}

TEST(PstFileFuzzCorpus, FixtureStoresWalkTheirObjects) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir))
        EXPECT_GT(walk_store_of(path), 5) << path;
}

} // namespace
} // namespace fairport::fuzz

// The reader's fuzz corpus (connectors/trf/fuzz/corpus) and freshly made
// seed files through the fuzz targets' own entries: every input reads
// without a fault, as ASan and UBSan see it, and the seeds are read whole.
// QP_TRF_FUZZ_SEEDS names a folder to keep the seed files in (to refresh
// the corpora: the files go to corpus/, the item inputs to item_corpus/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "connectors/trf/fuzz/read_input.h"
#include "connectors/trf/fuzz/read_item_input.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::trf::fuzz {
namespace {

int readFileInput(const std::string &path) {
    std::string bytes = qp::test::readFile(path);
    return readInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

ViewCounts viewFileInput(const std::string &path) {
    std::string bytes = qp::test::readFile(path);
    return viewInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

TEST(TrfFuzzCorpus, SeedsReadWhole) {
    qp::test::EngineJob job;
    const char *keep = std::getenv("QP_TRF_FUZZ_SEEDS");
    const std::string seeds = keep ? std::string(keep) + "/" : job.systemDir() + "seeds/";
    std::filesystem::create_directories(seeds);
    makeSeedFiles(seeds, job.workDir());
    EXPECT_EQ(readFileInput(seeds + "empty.trf"), 0);
    EXPECT_EQ(readFileInput(seeds + "items.trf"), 8) << "two items in each of four folders";
    EXPECT_EQ(readFileInput(seeds + "multi-chunk.trf"), 1);
    EXPECT_EQ(readFileInput(seeds + "split.trf"), 2);
    EXPECT_EQ(readFileInput(seeds + "split-2.trf"), 1);

    // The viewer lists and renders every item of each seed.
    const std::pair<const char *, int> viewed[] = {
        {"empty.trf", 0}, {"items.trf", 8}, {"multi-chunk.trf", 1}, {"split.trf", 2}, {"split-2.trf", 1}};
    for (const auto &[name, items] : viewed) {
        ViewCounts counts = viewFileInput(seeds + name);
        EXPECT_EQ(counts.listed, items) << name;
        EXPECT_EQ(counts.rendered, items) << name;
    }
}

// The item inputs the writer's own preparation gives read back whole, each
// part's data checked by the harness.
TEST(TrfFuzzCorpus, ItemSeedsReadWhole) {
    qp::test::EngineJob job;
    const char *keep = std::getenv("QP_TRF_FUZZ_SEEDS");
    const std::string seeds = keep ? std::string(keep) + "/" : job.systemDir() + "item-seeds/";
    std::filesystem::create_directories(seeds);
    makeItemSeeds(seeds, job.workDir());
    for (const char *name : {"mail.item", "contact.item", "calendar.item", "multi-chunk.item"}) {
        const std::string bytes = qp::test::readFile(seeds + name);
        EXPECT_EQ(readItemInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), 1) << name;
    }
}

TEST(TrfFuzzCorpus, EveryInputReads) {
    qp::test::EngineJob job;
    for (const auto &entry :
         std::filesystem::directory_iterator(qp::test::sourceDir() + "/connectors/trf/fuzz/corpus")) {
        EXPECT_GE(readFileInput(entry.path().string()), 0) << entry.path();
        ViewCounts counts = viewFileInput(entry.path().string());
        EXPECT_LE(counts.rendered, counts.listed) << entry.path();
    }
}

} // namespace
} // namespace qp::trf::fuzz

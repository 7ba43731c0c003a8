// The parser's fuzz corpus (toolkit/fuzz/corpus) through the fuzz target's
// own entry: every input parses without a fault, as ASan and UBSan see it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/fuzz/parse_input.h"

namespace qp::toolkit::fuzz {
namespace {

TEST(FuzzCorpus, EveryInputParses) {
    qp::test::EngineJob job;
    int inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(qp::test::sourceDir() + "/toolkit/fuzz/corpus")) {
        std::string bytes = qp::test::readFile(entry.path().string());
        int result = parseInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        EXPECT_TRUE(result == 0 || result == 1 || result == -101) << entry.path();
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
} // namespace qp::toolkit::fuzz

// The calendar reader's fuzz corpus (toolkit/fuzz/calendar_corpus) through
// the fuzz target's own entry: every input reads without a fault, as ASan
// and UBSan see it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/fuzz/calendar_input.h"

namespace qp::toolkit::fuzz {
namespace {

TEST(CalendarFuzzCorpus, EveryInputReads) {
    qp::test::EngineJob job;
    int inputs = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(qp::test::sourceDir() + "/toolkit/fuzz/calendar_corpus")) {
        const std::string bytes = qp::test::readFile(entry.path().string());
        EXPECT_GE(readCalendarInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), 0)
            << entry.path();
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
} // namespace qp::toolkit::fuzz

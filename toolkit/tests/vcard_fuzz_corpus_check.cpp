// The vCard fuzz target's corpus (toolkit/fuzz/vcard_corpus) through the
// target's own entry: every input parses without a fault, as ASan and UBSan
// see it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/fuzz/vcard_input.h"

namespace qp::toolkit::fuzz {
namespace {

TEST(VCardFuzzCorpus, EveryInputParses) {
    qp::test::EngineJob job;
    int inputs = 0, cards = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(qp::test::sourceDir() + "/toolkit/fuzz/vcard_corpus")) {
        std::string bytes = qp::test::readFile(entry.path().string());
        cards += parseVCardInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
    EXPECT_GT(cards, 0);
}

} // namespace
} // namespace qp::toolkit::fuzz

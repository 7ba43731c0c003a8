// Replays a fuzz target's committed corpus through the target's own entry
// (LLVMFuzzerTestOneInput, after LLVMFuzzerInitialize when the harness has
// one), so that every input, the regression inputs of past findings
// included, keeps running in the dev preset under ASan and UBSan. A promise
// a harness checks aborts the program when it breaks, which fails the test;
// the last "input" line of the output names the input.
//   QP_FUZZ_TEST_NAME  the test's name (the target's name in UpperCamel)
//   QP_FUZZ_CORPUS     the corpus folder
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

TEST(FuzzCorpus, QP_FUZZ_TEST_NAME) {
    if (LLVMFuzzerInitialize) {
        char program[] = "corpus-replay";
        char *arguments[] = {program, nullptr};
        int count = 1;
        char **vector = arguments;
        LLVMFuzzerInitialize(&count, &vector);
    }
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(QP_FUZZ_CORPUS))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << QP_FUZZ_CORPUS;
    for (const auto &input : inputs) {
        std::cout << "input " << input.string() << std::endl;
        const std::string bytes = qp::test::readFile(input.string());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
}

} // namespace

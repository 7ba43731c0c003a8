/*
 * Feeds the files of a corpus folder one by one to a fuzz entry function, after an optional
 * initializer, inside the calling test. The folder is listed and checked in full before the first
 * input runs.
 */
#include "tests/support/fuzz_corpus_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {

void replayFuzzCorpus(FuzzEntry entry, FuzzInitializer initialize, const std::string &corpusFolder) {
    // The initializer takes pointers to argc and argv, so it gets writable locals.
    if (initialize) {
        char program[] = "corpus-replay";
        char *arguments[] = {program, nullptr};
        int count = 1;
        char **vector = arguments;
        initialize(&count, &vector);
    }
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    for (const auto &item : std::filesystem::directory_iterator(corpusFolder, error))
        if (item.is_regular_file())
            inputs.push_back(item.path());
    // A folder that cannot be opened yields an end iterator, so the loop just ends and the error
    // shows here.
    ASSERT_FALSE(error) << "cannot read " << corpusFolder << ": " << error.message();
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << corpusFolder;
    for (const auto &input : inputs) {
        // endl flushes, so the name is out before an abort.
        std::cout << "input " << input.string() << std::endl;
        const std::string bytes = readFile(input.string());
        entry(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
}

} // namespace qp::test

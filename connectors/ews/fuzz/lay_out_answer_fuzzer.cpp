// libFuzzer target of the stored layout of EWS answers: the input's first
// byte chooses how the rest, a server's answer, is cut into the blocks
// libcurl hands over. Checked: the layout is the same for every cut, and
// every ">" of the answer ends a line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/ews/fuzz/answer_blocks.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using qp::ews::fuzzing::layOutInBlocks;
using qp::fuzz::fuzzCheck;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string whole = layOutInBlocks(answer, 0);
    fuzzCheck(layOutInBlocks(answer, data[0]) == whole, "the layout does not depend on the blocks");
    for (std::size_t at = whole.find('>'); at != std::string::npos; at = whole.find('>', at + 1))
        fuzzCheck(whole.compare(at + 1, 2, "\r\n") == 0, "every tag ends a line");
    return 0;
}

// libFuzzer target of the stored layout of EWS answers: the input's first
// byte chooses how the rest, a server's answer, is cut into the blocks
// libcurl hands over. Checked: the layout is the same for every cut, and
// every ">" of the answer ends a line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/ews/xml_response.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using qp::fuzz::fuzzCheck;

std::string layOut(std::string_view answer, std::uint8_t seed) {
    qp::ews::XmlLineLayout layout;
    std::string out;
    std::uint32_t state = seed | 1u;
    while (!answer.empty()) {
        state = state * 1103515245u + 12345u;
        const std::size_t size = seed == 0 ? answer.size() : 1 + (state >> 16) % 64;
        layout.layOut(answer.substr(0, size), out);
        answer.remove_prefix(std::min(size, answer.size()));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string whole = layOut(answer, 0);
    fuzzCheck(layOut(answer, data[0]) == whole, "the layout does not depend on the blocks");
    for (std::size_t at = whole.find('>'); at != std::string::npos; at = whole.find('>', at + 1))
        fuzzCheck(whole.compare(at + 1, 2, "\r\n") == 0, "every tag ends a line");
    return 0;
}

// libFuzzer target of what the WorkMail transport makes of a server's
// answer: the bytes after the first laid out by the response writer in one
// block and in two (split where the first byte says), then the fault text
// read back from the stored lines. Checked: a split anywhere gives the
// same stored lines; the fault text is one line of at most 1,000
// characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/amz/ews_transport.h"
#include "connectors/amz/soap_request.h"
#include "platform/fuzz/fuzz_input.h"

using qp::fuzz::fuzzCheck;

namespace {

// The stored bytes of `blocks` written in turn through the response writer.
std::string stored(const std::vector<std::string_view> &blocks) {
    char *buffer = nullptr;
    std::size_t length = 0;
    qp::amz::AmzState state;
    state.transport.gResponseFile = open_memstream(&buffer, &length);
    if (!state.transport.gResponseFile)
        return "";
    for (std::string_view block : blocks) {
        std::string copy(block);
        fuzzCheck(qp::amz::ResponseWriteCallback(copy.data(), 1, copy.size(), &state) == copy.size(),
                  "every byte is taken");
    }
    std::fclose(state.transport.gResponseFile);
    std::string out(buffer, length);
    std::free(buffer);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::size_t split = answer.size() * data[0] / 256;
    const std::string whole = stored({answer});
    fuzzCheck(stored({answer.substr(0, split), answer.substr(split)}) == whole,
              "a split anywhere gives the same lines");
    std::string copy = whole;
    std::FILE *file = copy.empty() ? nullptr : fmemopen(copy.data(), copy.size(), "r");
    if (file) {
        const std::string fault = qp::amz::failedAnswerText(file);
        std::fclose(file);
        fuzzCheck(fault.size() <= 1000, "a fault text is at most 1,000 characters");
        fuzzCheck(fault.find('\n') == std::string::npos, "a fault text is one line");
    }
    return 0;
}

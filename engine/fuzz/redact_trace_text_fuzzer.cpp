// libFuzzer target of the transfers' trace redaction, through the libcurl
// debug callback as libcurl calls it with headers, bodies and answers from
// a peer. An input is one traced block: its first byte chooses the info
// type, the rest is the block. Checked: redaction is stable (what it shows
// shows the same again), no shown line begins "PASS ", and every
// Authorization, Proxy-Authorization or Cookie header line shows "*****"
// as its whole value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "engine/fuzz/fuzz_job.h"
#include "engine/services/transfer_state.h"
#include "engine/services/transfer_trace.h"

namespace {

class DroppingLog : public qp::engine::ServiceLog {
public:
    void line(std::string_view) override {}
    void formatV(const char *, va_list) override {}
};

void checkLine(std::string_view line) {
    using qp::fuzz::fuzzCheck;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::size_t start = line.find_first_not_of(" \t");
    std::string_view text = start == std::string_view::npos ? std::string_view() : line.substr(start);
    fuzzCheck(!qp::startsWithNoCase(text, "PASS "), "no password line is shown");
    for (std::string_view header : {"Authorization:", "Proxy-Authorization:", "Cookie:"})
        if (qp::startsWithNoCase(text, header))
            fuzzCheck(text.substr(header.size()) == " *****", "a secret header shows only *****");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("redact-trace-text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    if (size == 0)
        return 0;
    std::string block(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string shown = qp::engine::redactSecrets(block);
    fuzzCheck(qp::engine::redactSecrets(shown) == shown, "redaction is stable");
    std::string_view rest = shown;
    while (true) {
        std::size_t end = rest.find('\n');
        checkLine(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }

    qp::engine::TransferState state;
    DroppingLog log;
    state.trace = qp::engine::TransferTrace{&log, true};
    qp::engine::TransferDebugCallback(nullptr, static_cast<curl_infotype>(data[0] % 7), block.data(), block.size(),
                                      &state);
    return 0;
}

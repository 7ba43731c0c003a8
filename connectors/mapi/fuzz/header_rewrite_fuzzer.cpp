// libFuzzer target of the "Internet Headers.txt" rewrite: an input's first
// byte chooses whether the sender's address is looked for, the rest is the
// header text of an item. Checked: the written bytes are the counted
// total; every written line ends in CR LF, none is empty, none begins with
// "Content-Type" in any case; an address is found only when asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "connectors/mapi/internet_headers.h"
#include "engine/fuzz/fuzz_job.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool findSender = (data[0] & 1) != 0;
    const std::string_view headers(reinterpret_cast<const char *>(data + 1), size - 1);
    char *buffer = nullptr;
    std::size_t length = 0;
    std::FILE *out = open_memstream(&buffer, &length);
    if (!out)
        return 0;
    bool wrote = false;
    const qp::exh::HeaderRewrite rewrite = qp::exh::rewriteHeaders(headers, findSender, out, wrote);
    std::fclose(out);
    const std::string written(buffer ? buffer : "", length);
    std::free(buffer);
    fuzzCheck(wrote, "a write to memory failed");
    fuzzCheck(rewrite.total == written.size(), "the total is not the bytes written");
    std::size_t at = 0;
    while (at < written.size()) {
        const std::size_t end = written.find("\r\n", at);
        fuzzCheck(end != std::string::npos, "a line without CR LF");
        if (end == std::string::npos)
            break;
        const std::string_view line(written.data() + at, end - at);
        fuzzCheck(!line.empty(), "an empty line written");
        fuzzCheck(!qp::startsWithNoCase(line, "Content-Type"), "a Content-Type line kept");
        at = end + 2;
    }
    fuzzCheck(findSender || rewrite.senderAddress.empty(), "an address found unasked");
    fuzzCheck(rewrite.senderAddress.size() <= headers.size(), "an address longer than the input");
    return 0;
}

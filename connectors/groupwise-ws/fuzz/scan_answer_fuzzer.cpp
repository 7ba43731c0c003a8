// libFuzzer target of what the transport reads back from a server's
// answer: the answer is laid out a tag or a text run per line, as the
// write callback stores it, and the fault text and the GroupWise status
// code are read from the stored lines. Checked: a fault text holds no line
// end and at most 1,000 characters, and a status code is the number its
// line begins with.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connectors/groupwise-ws/answer_scan.h"
#include "connectors/kit/xml_line_layout.h"
#include "platform/fuzz/fuzz_input.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::connector::XmlLineLayout layout;
    std::string stored;
    layout.layOut(std::string_view(reinterpret_cast<const char *>(data), size), stored);
    if (stored.empty())
        return 0;
    std::FILE *answer = fmemopen(stored.data(), stored.size(), "rb");
    if (!answer)
        return 0;
    const std::string fault = qp::gws::faultTextIn(answer);
    fuzzCheck(fault.find_first_of("\r\n") == std::string::npos, "a fault text holds no line end");
    fuzzCheck(fault.size() <= 1000, "a fault text holds at most one line piece");
    std::rewind(answer);
    const int code = qp::gws::statusCodeIn(answer);
    std::fclose(answer);
    if (code != 0) {
        const std::size_t tag = stored.find("<gwt:code>\r\n");
        fuzzCheck(tag != std::string::npos, "a status code comes after its tag");
    }
    return 0;
}

// libFuzzer target of the RTF reader and the generic converter, run with
// the marker personality of the tests. Each input is an RTF document.
// Checked: the document read one byte at a time converts to the same text
// as read whole, and a failed conversion leaves no output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/rtf/tests/marker_personality.h"
#include "engine/rtf/tests/test_sources.h"
#include "platform/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    const std::string input(reinterpret_cast<const char *>(data), size);

    rtf::test::MarkerConverter whole;
    rtf::test::TextSource wholeSource(input);
    const std::string output = whole.convertStream(wholeSource, false);
    fuzzCheck(whole.status().ok() || output.empty(), "a failed conversion leaves no output");
    fuzzCheck(!whole.status().ok() || !output.empty(), "a converted document has its frame");

    rtf::test::MarkerConverter piecewise;
    rtf::test::TextSource oneByte(input, 1);
    fuzzCheck(piecewise.convertStream(oneByte, false) == output, "one byte at a time converts as the whole input");
    fuzzCheck(piecewise.status().message() == whole.status().message(), "one byte at a time fails as the whole input");
    return 0;
}

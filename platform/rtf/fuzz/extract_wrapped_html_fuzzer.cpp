// libFuzzer target of the extraction of HTML wrapped in RTF. Each input is
// an RTF body. Checked: the input read one byte at a time gives the same
// HTML as read whole; a text without "\fromhtml" gives no HTML and one with
// it the HTML of the whole input; nothing comes out without a tag group
// ("htmltag" in the input); and a backslash comes out only from an escaped
// one ("\\" or "\'5c"), never from a control word.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/fuzz/fuzz_input.h"
#include "platform/rtf/tests/test_sources.h"
#include "platform/rtf/wrapped_html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    const std::string input(reinterpret_cast<const char *>(data), size);

    rtf::test::TextSource whole(input);
    const std::string html = rtf::extractWrappedHtml(whole);
    rtf::test::TextSource oneByte(input, 1);
    fuzzCheck(rtf::extractWrappedHtml(oneByte) == html, "one byte at a time gives the same HTML");

    const std::optional<std::string> wrapped = rtf::extractWrappedHtml(std::string_view(input));
    if (input.find("\\fromhtml") == std::string::npos)
        fuzzCheck(!wrapped.has_value(), "a text without \\fromhtml is not wrapped HTML");
    else
        fuzzCheck(wrapped == html, "wrapped HTML is the HTML of the whole input");

    fuzzCheck(html.empty() || input.find("htmltag") != std::string::npos, "no HTML comes out before a tag group");
    fuzzCheck(html.find('\\') == std::string::npos || input.find("\\\\") != std::string::npos ||
                  qp::findNoCase(input, "\\'5c") != std::string::npos,
              "a backslash comes out only from an escaped one");
    return 0;
}

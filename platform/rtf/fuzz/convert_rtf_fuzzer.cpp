// libFuzzer target of the RTF converter: the reader and the generic
// converter with the marker personality of the tests, and the HTML
// converter. Each input is an RTF document. Checked, for both: the
// document read one byte at a time converts to the same text as read
// whole, and a failed conversion leaves no output. For HTML also: a
// converted document has its frame, and every "<" in it opens one of the
// converter's own tags or comments, so nothing of the document becomes
// markup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fuzz/fuzz_input.h"
#include "platform/rtf/converter2html.h"
#include "platform/rtf/tests/marker_personality.h"
#include "platform/rtf/tests/test_sources.h"

namespace {

bool isOwnTag(std::string_view rest) {
    static constexpr std::string_view kTags[] = {"html", "head", "title", "body", "p",   "center", "div",  "br",
                                                 "hr",   "a",    "table", "tr",   "td",  "font",   "span", "small",
                                                 "b",    "i",    "u",     "sup",  "sub", "s"};
    if (rest.starts_with("<!---") || rest.starts_with("<!--author: "))
        return true;
    rest.remove_prefix(1);
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    for (std::string_view tag : kTags)
        if (rest.starts_with(tag) && rest.size() > tag.size() && (rest[tag.size()] == '>' || rest[tag.size()] == ' '))
            return true;
    return false;
}

void checkHtml(const std::string &input) {
    using qp::fuzz::fuzzCheck;
    rtf::Converter2HTML whole;
    rtf::test::TextSource wholeSource(input);
    const std::string html = whole.convertStream(wholeSource, false);
    fuzzCheck(whole.status().ok() || html.empty(), "a failed HTML conversion leaves no output");
    fuzzCheck(!whole.status().ok() || html.starts_with("<html>\n<head>\n"), "converted HTML has its frame");
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1))
        fuzzCheck(isOwnTag(std::string_view(html).substr(at)), "every tag of the HTML is the converter's own");

    rtf::Converter2HTML piecewise;
    rtf::test::TextSource oneByte(input, 1);
    fuzzCheck(piecewise.convertStream(oneByte, false) == html, "one byte at a time converts to the same HTML");
}

} // namespace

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

    checkHtml(input);
    return 0;
}

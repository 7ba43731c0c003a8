// libFuzzer target of the engine's com_Convert_RTF: each input is an RTF
// body file, converted both ways in the engine job of the harness. Checked:
// the escape rewriter gives the same text for any split of the input into
// two pieces; on the extraction way (GlobalRtfConverter clear) the file
// then holds the extraction of the rewritten text, or the rewritten text
// itself when there is no wrapped HTML, and the code page is 0; on the
// converter's way the file holds the converter's HTML with CR LF line ends
// and the code page is the declared one, or the input unchanged when the
// converter cannot read it; no temporary file is left either way.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/fuzz/fuzz_job.h"
#include "platform/fuzz/fuzz_input.h"
#include "platform/rtf/converter2html.h"
#include "platform/rtf/rtf_file_conversion.h"
#include "platform/rtf/unicode_escape.h"
#include "platform/rtf/wrapped_html.h"
#include "qp/com_job.h"
#include "qp/com_rtf.h"

namespace {

std::string withCrLf(std::string_view text) {
    std::string output;
    for (char c : text) {
        if (c == '\n')
            output += '\r';
        output += c;
    }
    return output;
}

// The input rewritten in two pieces, cut where its first byte says.
std::string rewrittenInTwoPieces(std::string_view input) {
    const std::size_t cut = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % (input.size() + 1);
    rtf::UnicodeEscapeRewriter rewriter;
    std::string output;
    rewriter.feed(input.substr(0, cut), output);
    rewriter.feed(input.substr(cut), output);
    rewriter.finish(output);
    return output;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("convert-rtf-file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    static const std::string work = qp::fuzz::fuzzJob("convert-rtf-file").folder("rtf");
    static const std::string body = work + "PRT00101.TMP";
    const std::string input(reinterpret_cast<const char *>(data), size);

    const std::string rewritten = rtf::UnicodeEscapeRewriter::rewrite(input);
    fuzzCheck(rewrittenInTwoPieces(input) == rewritten, "the rewriter gives the same text for any split");

    // Extraction.
    qp::fuzz::writeFileBytes(body, input);
    int codePage = -1;
    fuzzCheck(com_SetGlobal(12, 0, "") == 0, "the setting is set");
    const int extracted = com_Convert_RTF(body.c_str(), work.c_str(), &codePage);
    const std::optional<std::string> html = rtf::extractWrappedHtml(rewritten);
    fuzzCheck(extracted == (html ? 1 : 0), "wrapped HTML is extracted, other text is not");
    fuzzCheck(qp::fuzz::readFileBytes(body) == (html ? *html : rewritten), "the file holds what the result says");
    fuzzCheck(codePage == 0, "the extraction reports no code page");
    fuzzCheck(!std::filesystem::exists(work + "newhtml.tmp"), "no temporary file is left");

    // The converter.
    qp::fuzz::writeFileBytes(body, input);
    codePage = -1;
    fuzzCheck(com_SetGlobal(12, 1, "") == 0, "the setting is set");
    const int converted = com_Convert_RTF(body.c_str(), work.c_str(), &codePage);
    rtf::Converter2HTML converter;
    qp::fuzz::writeFileBytes(work + "copy.rtf", input);
    std::ifstream copy(work + "copy.rtf", std::ios::binary);
    rtf::StreamByteSource source(copy);
    const std::string expected = withCrLf(converter.convertStream(source, false));
    fuzzCheck(converted == (converter.status().ok() ? 1 : 0), "a document the converter reads is converted");
    fuzzCheck(qp::fuzz::readFileBytes(body) == (converted ? expected : input), "the file holds what the result says");
    fuzzCheck(codePage == rtf::declaredCodePage(std::string_view(input).substr(0, rtf::kCodePageSearchSize)),
              "the code page is the one the start declares");
    fuzzCheck(!std::filesystem::exists(work + "newhtml.tmp"), "no temporary file is left");
    return 0;
}

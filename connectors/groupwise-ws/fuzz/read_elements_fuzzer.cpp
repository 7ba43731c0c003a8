// libFuzzer target of the element readers every item reader shares. The
// input holds three sections (platform/fuzz/fuzz_input.h): the Base64 text
// of a part as it stands after the part's start tag, a person element laid
// out a tag or a text run per line, and an RTF body. Checked: the decoded
// byte count is at least what was written, without the /D331 table it is
// exactly that, and with it no byte above 127 is written; a person's name
// and address stay within 250 characters and its status is 0 to 3; the
// RTF conversion gives 0 or 3, writes the HTML head and, with 0, the tail,
// and copies no markup of its input (every "<" and ">" of the body is one
// of its own line breaks).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/groupwise-ws/base64_lines.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/person_reader.h"
#include "connectors/groupwise-ws/rtf_to_html.h"
#include "connectors/kit/xml_line_layout.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

using qp::fuzz::fuzzCheck;

constexpr std::string_view kHead = "<html>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
                                   "<head>\n</head>\n<body>\n";
constexpr std::string_view kTail = "</body>\n</html>\n";

void decodeBase64(std::string_view text, const std::string &workDir) {
    for (bool table : {false, true}) {
        std::string copy(text);
        std::FILE *in = fmemopen(copy.data(), copy.size(), "rb");
        if (!in)
            return;
        const std::string outPath = workDir + "decoded.bin";
        std::FILE *out = std::fopen(outPath.c_str(), "wb");
        const qp::gws::DecodedBase64 result = qp::gws::DecodeBase64Lines(in, out, table);
        std::fclose(in);
        if (out)
            std::fclose(out);
        const std::string bytes = qp::fuzz::readFileBytes(outPath);
        fuzzCheck(result.written == static_cast<std::int64_t>(bytes.size()), "the written count is the file's size");
        fuzzCheck(result.decoded >= result.written, "no more is written than decoded");
        fuzzCheck(result.decoded <= static_cast<std::int64_t>(text.size()), "four characters give at most three bytes");
        if (!table)
            fuzzCheck(result.decoded == result.written, "without the table every decoded byte is written");
        else
            for (unsigned char byte : bytes)
                fuzzCheck(byte <= 127, "the table writes no byte above 127");
    }
}

void parsePerson(std::string_view xml) {
    static qp::gws::GwsState state;
    state.session.UserEmail = "ann@example.org";
    qp::connector::XmlLineLayout layout;
    std::string stored;
    layout.layOut(xml, stored);
    if (stored.empty())
        return;
    std::FILE *answer = fmemopen(stored.data(), stored.size(), "rb");
    if (!answer)
        return;
    const qp::gws::Person person = qp::gws::ParsePerson(state, answer, "recipient");
    std::fclose(answer);
    fuzzCheck(person.name.size() <= 250, "a name is at most 250 characters");
    fuzzCheck(person.address.size() <= 250, "an address is at most 250 characters");
    fuzzCheck(person.status >= 0 && person.status <= 3, "a status is 0 to 3");
}

void convertRtf(std::string_view rtf, const std::string &workDir) {
    const std::string rtfPath = workDir + "body.rtf", htmlPath = workDir + "rtfhtml.tmp";
    qp::fuzz::writeFileBytes(rtfPath, rtf);
    const int result = qp::gws::RtfToHtml(rtfPath, htmlPath);
    fuzzCheck(result == 0 || result == 3, "the conversion gives 0 or 3");
    const std::string html = qp::fuzz::readFileBytes(htmlPath);
    fuzzCheck(html.compare(0, kHead.size(), kHead) == 0, "the HTML head comes first");
    if (result == 3) {
        fuzzCheck(html.size() == kHead.size(), "input without a brace gives the head alone");
        return;
    }
    fuzzCheck(html.size() >= kHead.size() + kTail.size() &&
                  html.compare(html.size() - kTail.size(), kTail.size(), kTail) == 0,
              "the HTML tail comes last");
    std::string body = html.substr(kHead.size(), html.size() - kHead.size() - kTail.size());
    for (std::size_t at; (at = body.find("<br>\n")) != std::string::npos;)
        body.erase(at, 5);
    fuzzCheck(body.find_first_of("<>") == std::string::npos, "the text's markup characters are escaped");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)qp::fuzz::fuzzJob("gws-read-elements");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto &job = qp::fuzz::fuzzJob("gws-read-elements");
    const auto sections = qp::fuzz::splitSections(std::string_view(reinterpret_cast<const char *>(data), size));
    decodeBase64(sections[0], job.workDir());
    if (sections.size() > 1)
        parsePerson(sections[1]);
    if (sections.size() > 2)
        convertRtf(sections[2], job.workDir());
    return 0;
}

// libFuzzer target of what the Google connector reads of a server's
// answer without the engine: the rate-limit test of an error document and
// the trace text of a header block. Checked: a traced Authorization,
// Proxy-Authorization, Cookie or Set-Cookie line shows "*****" as its
// value, and the answer escaped as a JSON string is read back by cJSON as
// the answer itself (when it holds no NUL, which a C string cannot carry).
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "connectors/google/retry_rule.h"
#include "connectors/google/text_helpers.h"
#include "connectors/kit/curl_trace.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using qp::fuzz::fuzzCheck;

void checkTraceMasksSecrets(std::string_view answer) {
    const std::string shown = qp::connector::curlTraceText(answer.data(), answer.size(), 4000);
    std::size_t start = 0;
    while (start <= shown.size()) {
        std::size_t end = shown.find('\n', start);
        if (end == std::string::npos)
            end = shown.size();
        std::string_view line = std::string_view(shown).substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        for (std::string_view header : {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"})
            if (qp::startsWithNoCase(line, header))
                fuzzCheck(line.substr(header.size()) == " *****", "a secret header's value is masked");
        start = end + 1;
    }
}

void checkEscapingReadsBack(std::string_view answer) {
    if (answer.find('\0') != std::string_view::npos)
        return;
    const std::string json = "\"" + qp::google::JsonEscapeText(answer) + "\"";
    cJSON *parsed = cJSON_Parse(json.c_str());
    fuzzCheck(parsed != nullptr && cJSON_IsString(parsed), "the escaped text is a JSON string");
    fuzzCheck(std::string_view(parsed->valuestring) == answer, "cJSON reads the text back");
    cJSON_Delete(parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char *>(data), size);
    (void)qp::google::isRateLimitAnswer(answer);
    (void)qp::google::retryReasonOf(qp::google::TransferOperation::PostFile, 403, answer);
    checkTraceMasksSecrets(answer);
    checkEscapingReadsBack(answer);
    return 0;
}

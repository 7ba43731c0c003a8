// libFuzzer target of the originalmessage unwrap: an answer streamed into a
// message file. Checked: the result and the bytes written are the same
// whatever the read size (escapes falling across a chunk's end included);
// an answer that is one object holding only a "content" string, as cJSON
// reads it, unwraps to cJSON's value.
#include <cjson/cJSON.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "connectors/zoho/content_unwrap.h"
#include "platform/fuzz/fuzz_input.h"

using qp::fuzz::fuzzCheck;

namespace {

struct Unwrapped {
    qp::zoho::UnwrapResult result;
    std::string message;
};

Unwrapped unwrap(const std::string &answer, std::size_t chunkSize) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::tmpfile(), &std::fclose);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::tmpfile(), &std::fclose);
    fuzzCheck(in && out, "scratch files open");
    fuzzCheck(std::fwrite(answer.data(), 1, answer.size(), in.get()) == answer.size(), "the answer is written");
    std::rewind(in.get());
    Unwrapped done{qp::zoho::unwrapContent(in.get(), out.get(), chunkSize), {}};
    std::rewind(out.get());
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, out.get())) > 0)
        done.message.append(buffer, got);
    return done;
}

// Every "\u" followed by four hex digits: cJSON reads a bad one as a code
// of 0 where the unwrap refuses it, so only such answers are compared.
bool unicodeEscapesWhole(const std::string &answer) {
    for (std::size_t at = answer.find("\\u"); at != std::string::npos; at = answer.find("\\u", at + 2)) {
        if (at + 6 > answer.size())
            return false;
        for (std::size_t k = at + 2; k < at + 6; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(answer[k])))
                return false;
    }
    return true;
}

// No control byte but JSON's blanks (TAB, CR, LF): cJSON takes any byte
// below 33 for a blank and lets control bytes stand in strings.
bool noControlBytes(const std::string &answer) {
    for (const char c : answer)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char *>(data), size);
    const Unwrapped whole = unwrap(answer, 64 * 1024);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
        const Unwrapped small = unwrap(answer, chunk);
        fuzzCheck(small.result == whole.result, "the result does not depend on the read size");
        if (whole.result == qp::zoho::UnwrapResult::Ok)
            fuzzCheck(small.message == whole.message, "the message does not depend on the read size");
    }

    // cJSON as the second reader, where the two must agree: one object with
    // one member "content", early enough to be found, holding no NUL
    // (cJSON's strings end there) and no byte cJSON reads more loosely than
    // JSON does.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_ParseWithLength(answer.data(), answer.size()),
                                                         cJSON_Delete);
    const cJSON *content = tree ? cJSON_GetObjectItemCaseSensitive(tree.get(), "content") : nullptr;
    const bool comparable = content && cJSON_IsString(content) && cJSON_GetArraySize(tree.get()) == 1 &&
                            answer.find("\\u0000") == std::string::npos && unicodeEscapesWhole(answer) &&
                            noControlBytes(answer) && answer.find("\"content\"") < qp::zoho::kContentSearchLength;
    if (comparable) {
        fuzzCheck(whole.result == qp::zoho::UnwrapResult::Ok, "a content string cJSON reads is unwrapped");
        fuzzCheck(whole.message == content->valuestring, "the message is the value cJSON reads");
    }
    return 0;
}

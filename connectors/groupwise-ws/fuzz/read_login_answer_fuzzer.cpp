// libFuzzer target of the login answer: the input is laid out a tag or a
// text run per line, as the write callback stores it, and read as the
// logon reads it. Checked: every value is one line piece (no line end, at
// most 1,023 characters) and none is an end tag.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/kit/xml_line_layout.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

using qp::fuzz::fuzzCheck;

void checkValue(const std::string &value) {
    fuzzCheck(value.find_first_of("\r\n") == std::string::npos, "a value holds no line end");
    fuzzCheck(value.size() <= qp::gws::kAnswerLineLimit, "a value is one line piece");
    fuzzCheck(value.rfind("</", 0) != 0, "an end tag is no value");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)qp::fuzz::fuzzJob("gws-login-answer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    (void)qp::fuzz::fuzzJob("gws-login-answer");
    qp::connector::XmlLineLayout layout;
    std::string stored;
    layout.layOut(std::string_view(reinterpret_cast<const char *>(data), size), stored);
    if (stored.empty())
        return 0;
    std::FILE *file = fmemopen(stored.data(), stored.size(), "rb");
    if (!file)
        return 0;
    qp::gws::LoginAnswer answer;
    qp::gws::readLoginAnswerIn(file, answer);
    std::fclose(file);
    for (const std::string *value : {&answer.SessionId, &answer.UserName, &answer.UserRecipType, &answer.UserEmail,
                                     &answer.ServerVersion, &answer.description})
        checkValue(*value);
    return 0;
}

// libFuzzer target of the sign-ins' token answers, read as JSON from what a
// token endpoint sent. Checked: a token is only ever taken from a JSON
// object, whole (the answer holds it); the compact form reads back to the
// same tokens.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fuzz/fuzz_job.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/signin_http.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-token-answer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    qp::engine::TransferState state;
    if (!state.responseBuffer.append(reinterpret_cast<const char *>(data), size))
        return 0;
    state.lastHttpStatus = 200;
    qp::engine::TokenAnswer answer = qp::engine::readTokenAnswer(state);
    fuzzCheck(answer.json || (answer.accessToken.empty() && answer.refreshToken.empty()),
              "tokens come only from a JSON object");
    if (!answer.json)
        return 0;
    qp::engine::TransferState again;
    fuzzCheck(again.responseBuffer.append(answer.compactJson.data(), answer.compactJson.size()), "fits again");
    again.lastHttpStatus = 200;
    qp::engine::TokenAnswer reread = qp::engine::readTokenAnswer(again);
    fuzzCheck(reread.json, "the compact form is JSON");
    fuzzCheck(reread.accessToken == answer.accessToken && reread.refreshToken == answer.refreshToken,
              "the compact form keeps the tokens whole");
    return 0;
}

// The token answers of the Microsoft identity platform: the JSON that a
// token request's response file holds, read into the tokens and the
// lifetime the connector keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qp::ews {

// The most of a response file that is read (the largest answers carry an
// access and a refresh token of a few kilobytes each).
inline constexpr std::size_t kTokenAnswerLimit = 250000;

struct TokenAnswer {
    std::string accessToken;            // "access_token", never empty
    std::string refreshToken;           // "refresh_token", empty when the answer has none
    std::optional<long long> expiresIn; // "expires_in" in seconds, when the answer has it
};

// The answer in `json`. Fails, with the reason, when the text is not a JSON
// object, has no non-empty "access_token" text (naming the platform's
// "error" code when it sent one), or has an "expires_in" that is not a
// number (the v2.0 endpoint sends a number; a text means another service
// answered). Tokens are taken whole, however long.
Result<TokenAnswer> parseTokenAnswer(std::string_view json);

// The answer in the response file at `path`, read up to kTokenAnswerLimit
// bytes: an answer that is longer fails, as does a file that cannot be
// read.
Result<TokenAnswer> readTokenAnswerFile(const std::string &path);

// Takes a token answer for `account`: `accessToken` is emptied first, then
// holds the answer's access token; `refreshToken` (when given) takes the
// answer's refresh token when it sends one (else the one in hand stays
// good). A failed answer logs "QP Error: Microsoft sign-in of <account>:
// <reason>", leaves `accessToken` empty, so no earlier token is sent as if
// it were new, and gives nothing.
std::optional<TokenAnswer> takeTokenAnswer(std::string_view account, const Result<TokenAnswer> &answer,
                                           std::string &accessToken, std::string *refreshToken);

} // namespace qp::ews

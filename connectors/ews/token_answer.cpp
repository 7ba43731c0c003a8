// The token answers of the Microsoft identity platform.
#include "connectors/ews/token_answer.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "connectors/kit/json_reading.h"
#include "qp/com_log.h"

namespace qp::ews {

using connector::jsonMember;
using connector::memberString;

// An answer without a usable access token is a failure, while a missing lifetime is not.
Result<TokenAnswer> parseTokenAnswer(std::string_view json) {
    const connector::JsonPointer root = connector::parseJson(json);
    // Valid JSON of another kind, such as an array, is refused too, since the members are looked
    // up by name.
    if (!root || !cJSON_IsObject(root.get()))
        return Result<TokenAnswer>::failure("the token answer is not a JSON object");

    TokenAnswer answer;
    const std::optional<std::string> access = memberString(root.get(), "access_token");
    if (!access || access->empty()) {
        std::string reason = "the token answer holds no \"access_token\"";
        // A refused sign-in is answered with an "error" code, which makes the message more useful
        // than the missing token alone.
        if (const std::optional<std::string> error = memberString(root.get(), "error"))
            reason += " (error \"" + *error + "\")";
        return Result<TokenAnswer>::failure(reason);
    }
    answer.accessToken = *access;
    answer.refreshToken = connector::memberText(root.get(), "refresh_token");

    const cJSON *expires = jsonMember(root.get(), "expires_in");
    // An absent or null lifetime leaves the default of TokenAnswer in place.
    if (expires != nullptr && !cJSON_IsNull(expires)) {
        const std::optional<double> seconds = connector::jsonNumber(expires);
        // The range is checked before the cast below, because converting a double that does not
        // fit into long long is undefined.
        if (!seconds || *seconds < -1e12 || *seconds > 1e12)
            return Result<TokenAnswer>::failure("\"expires_in\" of the token answer is not a number of seconds");
        answer.expiresIn = static_cast<long long>(*seconds);
    }
    return answer;
}

Result<TokenAnswer> readTokenAnswerFile(const std::string &path) {
    // The handle is closed on each return path; a null pointer is not passed to fclose.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return Result<TokenAnswer>::failure(path + ": " + std::strerror(errno));
    std::string text;
    char chunk[8192];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        // Checked before the append, so the text never outgrows the limit; a file of exactly that
        // size passes.
        if (text.size() + got > kTokenAnswerLimit)
            return Result<TokenAnswer>::failure(path + ": the token answer is longer than " +
                                                std::to_string(kTokenAnswerLimit) + " bytes");
        text.append(chunk, got);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get()))
        return Result<TokenAnswer>::failure(path + ": the file could not be read");
    Result<TokenAnswer> answer = parseTokenAnswer(text);
    if (!answer)
        return answer.status().withContext(path);
    return answer;
}

std::optional<TokenAnswer> takeTokenAnswer(std::string_view account, const Result<TokenAnswer> &answer,
                                           std::string &accessToken, std::string *refreshToken) {
    // Cleared first, so a failed sign-in cannot leave the caller with an old token.
    accessToken.clear();
    if (!answer) {
        // A string_view need not end in a zero byte, which "%s" relies on.
        const std::string name(account);
        com_Log("QP Error: Microsoft sign-in of %s: %s", name.c_str(), answer.message().c_str());
        return std::nullopt;
    }
    accessToken = answer->accessToken;
    // An answer without a refresh token leaves the caller's present one untouched; a null pointer
    // means the caller wants none.
    if (refreshToken != nullptr && !answer->refreshToken.empty())
        *refreshToken = answer->refreshToken;
    return *answer;
}

} // namespace qp::ews

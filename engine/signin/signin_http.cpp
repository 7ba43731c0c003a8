// Escaping, token answers and the authorised Graph GET.
#include "engine/signin/signin_http.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "engine/services/http_transfer.h"
#include "engine/services/json_member.h"

namespace qp::engine {

namespace {

// A JSON member holding a number, or a text of digits ("3599"), as a number.
// A number no long long holds (1e300, a text of 30 digits) counts as missing:
// it is no count of seconds a peer could mean.
std::optional<long long> numberMember(const cJSON *object, const char *name) {
    // cJSON matches the name without regard to case and returns null for a missing member. Both
    // type tests below are false for null, so a missing member ends at the last return.
    const cJSON *member = cJSON_GetObjectItem(object, name);
    if (cJSON_IsNumber(member)) {
        // 2^63 is exact as a double; every double below it and not below
        // -2^63 converts without overflow. NaN fails both tests.
        constexpr double kLimit = 9223372036854775808.0;
        // The double is read because cJSON clamps valueint to the range of int. The cast drops a
        // fraction, so 3599.9 becomes 3599.
        const double value = member->valuedouble;
        if (value >= -kLimit && value < kLimit)
            return static_cast<long long>(value);
        return std::nullopt;
    }
    if (cJSON_IsString(member) && member->valuestring) {
        char *end = nullptr;
        // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
        // reject a good number.
        errno = 0;
        long long value = std::strtoll(member->valuestring, &end, 10);
        // The first test refuses a text without digits, the second one with a tail such as
        // "3599s".
        if (end != member->valuestring && *end == '\0' && errno != ERANGE)
            return value;
    }
    return std::nullopt;
}

// A missing member, a member of another type and an empty string all give "", so callers can test
// only for empty. The copy outlives the JSON tree.
std::string memberText(const cJSON *object, const char *name) {
    const cJSON *member = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(member) && member->valuestring ? std::string(member->valuestring) : std::string();
}

} // namespace

std::string percentEscape(std::string_view text) {
    // libcurl takes a length of 0 as a request to call strlen, which an empty view, perhaps with a
    // null pointer, cannot stand.
    if (text.empty())
        return {};
    char *escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        throw std::bad_alloc();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// Doubling has to come first, since no plain quote is left after escaping: o'neil becomes o''neil,
// then o%27%27neil.
std::string filterLiteral(std::string_view text) {
    std::string doubled;
    for (char c : text) {
        doubled.push_back(c);
        if (c == '\'')
            doubled.push_back('\'');
    }
    return percentEscape(doubled);
}

cJSON *parseAnswer(const TransferState &state) {
    std::string_view text = state.responseBuffer.text();
    cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
    // Valid JSON that is an array or a bare value counts as no answer. The tree is freed here
    // because the caller gets only null.
    if (root && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

TokenAnswer readTokenAnswer(const TransferState &state) {
    TokenAnswer answer;
    // Set before parsing, so an answer that is not JSON still carries its status.
    answer.status = state.lastHttpStatus;
    cJSON *root = parseAnswer(state);
    if (!root)
        return answer;
    answer.json = true;
    // Whole values, never cut: a cut token is a wrong token.
    answer.accessToken = memberText(root, "access_token");
    answer.refreshToken = memberText(root, "refresh_token");
    answer.expiresIn = numberMember(root, "expires_in");
    answer.errorDescription = CopyJsonMember(root, "error_description", 250);
    // Printing gives null when memory runs out; compactJson then stays empty while the other
    // members remain usable.
    if (char *printed = cJSON_PrintUnformatted(root)) {
        answer.compactJson = printed;
        cJSON_free(printed);
    }
    cJSON_Delete(root);
    return answer;
}

std::optional<TokenAnswer> exchangeAuthorizationCode(TransferState &state, const std::string &tokenUrl,
                                                     const std::string &body, const TransferOptions &options,
                                                     bool debug, ServiceLog &log) {
    (void)PostWithRetries(state, tokenUrl, body, options, log);
    // The outcome of the POST is read from the state, not from the return value dropped above.
    TokenAnswer answer = readTokenAnswer(state);
    // Tested before the JSON, so a refusal with an HTML body is still logged with its status.
    if (answer.status != 200) {
        log.format("QP Error: the authorization code was refused, error=%d", answer.status);
        return std::nullopt;
    }
    if (!answer.json) {
        log.line("QP Error: unable to parse authorization code");
        if (debug)
            log.format("debug: token response: ***** (%zu bytes)", state.responseBuffer.size());
        return std::nullopt;
    }
    if (answer.accessToken.empty()) {
        log.line("QP Error: the token answer holds no access token");
        return std::nullopt;
    }
    return answer;
}

int getWithBearer(TransferState &state, const std::string &url, const std::string &token,
                  const TransferOptions &options, ServiceLog &log) {
    return getWithAuthorization(state, url, "Bearer " + token, true, options, log);
}

int getWithAuthorization(TransferState &state, const std::string &url, const std::string &authorization,
                         bool jsonContentType, const TransferOptions &options, ServiceLog &log) {
    beginTransfer(state, options, log);
    CURL *handle = state.transferHandle;
    if (!handle) {
        log.format("QP Error: cannot fetch %s: no transfer context is open", urlForLog(url).c_str());
        return 0;
    }
    struct curl_slist *headers =
        jsonContentType ? curl_slist_append(nullptr, "Content-Type: application/json") : nullptr;
    const std::string header = "Authorization: " + authorization;
    // If the content type could not be appended, this stays null rather than sending the request
    // without it. A failed append leaves the old list alive, so the branch below frees it.
    struct curl_slist *withToken = headers || !jsonContentType ? curl_slist_append(headers, header.c_str()) : nullptr;
    if (!withToken) {
        curl_slist_free_all(headers);
        throw std::bad_alloc();
    }
    char errorText[CURL_ERROR_SIZE] = "";
    // Puts the handle back to GET, as an earlier POST may have used it.
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, withToken);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, DiscardHeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    CURLcode result = curl_easy_perform(handle);
    // libcurl keeps only pointers to the header list and the error buffer. Both are detached
    // before the list is freed and the local buffer goes out of scope.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(withToken);
    if (result != CURLE_OK) {
        log.format("QP Warning: cannot fetch %s: %s", urlForLog(url).c_str(),
                   errorText[0] ? errorText : curl_easy_strerror(result));
        // A broken transfer may leave part of a body, which a later parse must not take for the
        // answer.
        state.responseBuffer.clear();
        return 0;
    }
    return state.lastHttpStatus;
}

} // namespace qp::engine

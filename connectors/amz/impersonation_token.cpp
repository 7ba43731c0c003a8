// The impersonation token.
#include "connectors/amz/impersonation_token.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <string_view>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/amz/signed_service_call.h"
#include "connectors/amz/workmail_hosts.h"
#include "connectors/kit/json_reading.h"
#include "connectors/kit/keep_alive.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// Trades a role id and an organization id for a bearer token and keeps the transport's headers in
// step with it. ObtainImpersonationToken finds the service URL, posts a JSON body, reads the
// answer back from a work file and stores token, lifetime and time in the logon values. It then
// has rebuildHeaders replace the header list, so later requests carry the new token.
// renewTokenWhenDue compares the stored time and lifetime with the clock and does nothing until a
// first token is held.
constexpr std::size_t kTokenAnswerLimit = 9000;
constexpr std::size_t kTokenLimit = 2000;
constexpr std::int64_t kRenewalMarginSeconds = 60;

std::string readAnswer(const std::string &path) {
    std::string text;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return text;
    text.resize(kTokenAnswerLimit);
    // The buffer is sized to the limit first and then cut to what fread delivered, so bytes past
    // 9,000 are not read and an empty file gives "".
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    return text;
}

std::string jsonEscaped(std::string_view text) {
    // Ids go into the JSON body as strings: quotes and backslashes escaped,
    // control characters dropped.
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: bytes from 0x80 up would compare as negative and
        // UTF-8 letters would be dropped. A quote passes this test too, so it follows its
        // backslash.
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out;
}

void appendHeader(curl_slist *&list, const std::string &line) {
    curl_slist *grown = curl_slist_append(list, line.c_str());
    // On failure curl_slist_append returns null and leaves the old list alone, so `list` is
    // assigned after the check and the state still owns what it had.
    if (!grown)
        throw std::bad_alloc();
    list = grown;
}

} // namespace

std::string serviceUrlForEwsUrl(const std::string &ewsUrl) {
    static constexpr std::pair<std::string_view, std::string_view> kRegions[] = {
        {"us-east", "us-east-1"}, {"us-west", "us-west-2"}, {"eu-west", "eu-west-1"}};
    std::string url;
    for (const auto &[text, region] : kRegions)
        if (findNoCase(ewsUrl, text) != std::string::npos)
            url = workMailServiceUrl(region);
    return url;
}

void rebuildHeaders(AmzState &state, const std::string &authorization) {
    TransportState &t = state.transport;
    curl_slist_free_all(t.gHeaders);
    // Cleared at once because appendHeader may throw: the state then holds a shorter list or none,
    // not a freed one.
    t.gHeaders = nullptr;
    appendHeader(t.gHeaders, "Content-Type: text/xml; charset=utf-8");
    // A header name with nothing after the colon makes libcurl leave out the "Expect:
    // 100-continue" it may add itself.
    if (!state.settings.d198)
        appendHeader(t.gHeaders, "Expect:");
    appendHeader(t.gHeaders, "X-PreferServerAffinity: true");
    if (!authorization.empty())
        appendHeader(t.gHeaders, authorization);
}

int ObtainImpersonationToken(AmzState &state) {
    TransportState &t = state.transport;
    LogonValues &l = state.logon;
    // Derived once and then kept: a later change of gEwsUrl has no effect here unless gServiceUrl
    // is emptied too.
    if (t.gServiceUrl.empty())
        t.gServiceUrl = serviceUrlForEwsUrl(t.gEwsUrl);
    if (t.gServiceUrl.empty()) {
        com_Log("QP Error: cannot locate Workmail endpoint");
        return 0;
    }
    com_Log("Attempting to obtain impersonation token for endpoint %s", redactSecrets(t.gServiceUrl).c_str());
    const std::string body = "{\r\n\"ImpersonationRoleId\": \"" + jsonEscaped(l.gRoleId) +
                             "\",\r\n\"OrganizationId\": \"" + jsonEscaped(l.gOrganizationId) + "\"\r\n}\r\n";
    const std::string answerFile = state.session.gWorkDir + "impersonation.tmp";
    (void)DoPostAWS(state, body, answerFile);
    if (t.gHTTPResponse != 200) {
        com_Log("QP Error: unable to retrieve impersonation token, response is %d", t.gHTTPResponse);
        std::error_code ignored;
        std::filesystem::remove(answerFile, ignored);
        return 0;
    }
    const connector::JsonPointer answer = connector::parseJson(readAnswer(answerFile));
    std::error_code ignored;
    std::filesystem::remove(answerFile, ignored);
    l.gAccessToken = connector::memberText(answer.get(), "Token", kTokenLimit, connector::NameMatch::AnyCase);
    const auto lifetime =
        connector::jsonNumber(connector::jsonMember(answer.get(), "ExpiresIn", connector::NameMatch::AnyCase));
    // A missing, zero, negative or huge lifetime becomes 0, and the upper bound keeps the cast
    // within int. With 0 the token counts as due at the next check.
    l.gTokenLifetime = lifetime && *lifetime > 0 && *lifetime < 1e9 ? static_cast<int>(*lifetime) : 0;
    com_Log("Workmail token expires in %d seconds", l.gTokenLifetime);
    rebuildHeaders(state, "Authorization: Bearer " + l.gAccessToken);
    t.gHttpAuth = CURLAUTH_BEARER;
    l.gTokenTime = connector::clockSeconds();
    return 1;
}

bool renewTokenWhenDue(AmzState &state) {
    LogonValues &l = state.logon;
    if (l.gAccessToken.empty())
        return false;
    const std::int64_t now = connector::clockSeconds();
    // A token taken at second 1,000 with a lifetime of 3,600 is kept up to second 4,540 and
    // renewed from 4,541 on.
    if (now <= l.gTokenTime + l.gTokenLifetime - kRenewalMarginSeconds)
        return false;
    com_Log("QP Info: AWS token expired, obtaining new one");
    (void)ObtainImpersonationToken(state);
    l.gTokenTime = connector::clockSeconds();
    return true;
}

} // namespace qp::amz

// The requests of the connector's Microsoft sign-ins, as texts.
#include "connectors/ews/token_requests.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "base/secret_text.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

// Builds the URLs, form bodies and scope lists of the sign-in as plain strings and sends nothing
// itself. Values that go into a form, the tenant and the looked-up address pass through
// percentEscaped, while host names and field names are put in as they stand. The scope lists are
// therefore kept with real blanks and escaped only when a body is built. The two log functions
// work on redacted copies of what was built.
constexpr std::string_view kEwsScopes = "offline_access EWS.AccessAsUser.All Files.ReadWrite.All user.read Mail.Read";
constexpr std::string_view kGraphScopes = "offline_access user.read Files.ReadWrite.All Mail.Read";
constexpr std::string_view kGraphModeScopes = "offline_access user.read Files.ReadWrite.All Mail.ReadWrite "
                                              "Tasks.ReadWrite Calendars.ReadWrite Contacts.ReadWrite "
                                              "MailboxSettings.ReadWrite";
// The leading blank separates this scope from the list it is appended to.
constexpr std::string_view kGroupScope = " Group.ReadWrite.All";

// The engine's escape writes at most 4,095 characters; each byte becomes at
// most three, so pieces of this many bytes always fit.
constexpr std::size_t kEscapePiece = 1024;

std::string withGroups(std::string_view scopes, bool groups) {
    std::string list(scopes);
    if (groups)
        list += kGroupScope;
    return list;
}

} // namespace

std::string ewsScopeList(bool groups) { return withGroups(kEwsScopes, groups); }

std::string graphScopeList(bool graphMode, bool groups) {
    return withGroups(graphMode ? kGraphModeScopes : kGraphScopes, groups);
}

std::string percentEscaped(std::string_view text) {
    std::string escaped;
    // Room for a full piece at three characters a byte, plus the terminator: 3 * 1024 + 1 = 3073.
    std::vector<char> buffer(kEscapePiece * 3 + 1);
    std::size_t at = 0;
    while (at < text.size()) {
        // A NUL byte would end the engine's text early: it is escaped here.
        if (text[at] == '\0') {
            escaped += "%00";
            ++at;
            continue;
        }
        std::string_view piece = text.substr(at, kEscapePiece);
        // Cuts the piece before the next NUL; without one, find gives npos and the piece stays
        // whole. It is never empty, since the byte at `at` is not NUL, so the loop always
        // advances. 2,500 bytes without a NUL go as 1024, 1024 and 452.
        piece = piece.substr(0, piece.find('\0'));
        // The buffer still holds the last piece's escaped text; the zeros remove it and end a
        // shorter piece where it stops.
        std::fill(buffer.begin(), buffer.end(), '\0');
        std::copy(piece.begin(), piece.end(), buffer.begin());
        (void)com_OAuth_Escape(buffer.data());
        escaped += buffer.data();
        at += piece.size();
    }
    return escaped;
}

std::string tokenEndpointUrl(std::string_view loginHost, std::string_view tenant) {
    return "https://" + std::string(loginHost) + "/" + percentEscaped(tenant) + "/oauth2/v2.0/token";
}

std::string delegatedTenantPath(bool consumerAccount) { return consumerAccount ? "consumers" : "common"; }

std::string appOnlyTokenRequestBody(std::string_view clientId, std::string_view scope, std::string_view clientSecret) {
    return "client_id=" + percentEscaped(clientId) + "&scope=" + percentEscaped(scope) +
           "&client_secret=" + percentEscaped(clientSecret) + "&grant_type=client_credentials";
}

std::string refreshTokenRequestBody(const RefreshTokenRequest &request) {
    return "grant_type=refresh_token&client_id=" + percentEscaped(request.clientId) +
           "&refresh_token=" + percentEscaped(request.refreshToken) +
           "&redirect_uri=" + percentEscaped(request.redirectUri) + "&scope=" + percentEscaped(request.scopeList) +
           "&client_secret=" + percentEscaped(request.clientSecret);
}

std::string userLookupUrl(std::string_view graphHost, std::string_view address) {
    std::string quoted;
    for (char c : address) {
        quoted.push_back(c);
        if (c == '\'')
            quoted.push_back('\'');
    }
    return "https://" + std::string(graphHost) + "/v1.0/users?$filter=mail%20eq%20'" + percentEscaped(quoted) +
           "'&$select=*";
}

std::string authErrorFileName(std::string_view logFolder, std::string_view account) {
    std::vector<char> name(account.begin(), account.end());
    // A NUL would hide the rest of the name from the cleaning.
    std::replace(name.begin(), name.end(), '\0', '-');
    // The cleaning works in place on a C string, so the terminator must be there first.
    name.push_back('\0');
    (void)com_MakeValidDosName(name.data(), 0);
    // Nothing is put between folder and name, so logFolder must bring its own trailing separator.
    return std::string(logFolder) + name.data() + "_auth_error.js";
}

void logRefusedTokenRequest(const char *bodyLabel, std::string_view url, std::string_view body) {
    // Named copies keep the text alive for the log calls and give "%s" the terminator that a
    // string_view may lack.
    const std::string shownUrl = qp::redactSecrets(url);
    const std::string shownBody = qp::redactSecrets(body);
    com_Log("Url=%s", shownUrl.c_str());
    com_Log("%s=%s", bodyLabel, shownBody.c_str());
}

void logTokenRequestDebug(std::string_view url, std::string_view body) {
    const std::string shownUrl = qp::redactSecrets(url);
    // Text and length of the dump both come from the redacted copy, with the length capped to fit
    // an int.
    const std::string shownBody = qp::redactSecrets(body);
    com_Log("curl debug: Action=%s", shownUrl.c_str());
    (void)com_HexDump("curl debug: CmdLine", shownBody.data(),
                      static_cast<int>(std::min<std::size_t>(shownBody.size(), INT_MAX)));
}

} // namespace qp::ews

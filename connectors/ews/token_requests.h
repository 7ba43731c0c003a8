// The requests of the connector's Microsoft sign-ins, as texts: the token
// endpoint, the bodies of the app-only and refresh-token requests, the
// scope lists of delegated access, the user look-up of app-only access, the
// error file of a refused app-only request, and the log lines that show a
// request without its secrets. Every value that goes into a URL or a form
// is percent-escaped (RFC 3986), so a "+" or "&" in a secret, a tenant or an
// address reaches the identity platform as it is.
#pragma once

#include <string>
#include <string_view>

namespace qp::ews {

// Scope lists of delegated access (space-separated; escaped when sent).
// `groups` (/D339) adds " Group.ReadWrite.All" to either.
std::string ewsScopeList(bool groups);
// The Graph list; in Graph mode (`graphMode`) the one that also reads and
// writes tasks, calendars, contacts and mailbox settings.
std::string graphScopeList(bool graphMode, bool groups);

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper
// case), through the engine's escape, however long the text.
std::string percentEscaped(std::string_view text);

// "https://<loginHost>/<tenant>/oauth2/v2.0/token", the tenant escaped so
// that it stays one path segment.
std::string tokenEndpointUrl(std::string_view loginHost, std::string_view tenant);
// The tenant path of delegated access: "common", or "consumers" for a
// consumer account.
std::string delegatedTenantPath(bool consumerAccount);

// "client_id=...&scope=...&client_secret=...&grant_type=client_credentials",
// each value escaped.
std::string appOnlyTokenRequestBody(std::string_view clientId, std::string_view scope, std::string_view clientSecret);

// "grant_type=refresh_token&client_id=...&refresh_token=...&redirect_uri=
// ...&scope=...&client_secret=...", each value escaped.
struct RefreshTokenRequest {
    std::string clientId;
    std::string refreshToken;
    std::string redirectUri;
    std::string scopeList;
    std::string clientSecret;
};
std::string refreshTokenRequestBody(const RefreshTokenRequest &request);

// The Graph look-up of the user whose mail address is `address`:
// "https://<graphHost>/v1.0/users?$filter=mail%20eq%20'<address>'&$select=*",
// the address's quotes doubled (OData) and then escaped.
std::string userLookupUrl(std::string_view graphHost, std::string_view address);

// "<logFolder><account>_auth_error.js", the account made a valid file name
// (com_MakeValidDosName: "/", "\" and ":" become "-"), so the file stays in
// the log folder whatever the address holds.
std::string authErrorFileName(std::string_view logFolder, std::string_view account);

// Logs "Url=%s" and "<bodyLabel>=%s" ("CmdLine" for app-only, "Cmdline" for
// refresh requests) with the body's secrets shown as "*****".
void logRefusedTokenRequest(const char *bodyLabel, std::string_view url, std::string_view body);
// Under /CURLDEBUG: "curl debug: Action=%s" with the URL and the body, its
// secrets shown as "*****", as a hex dump labelled "curl debug: CmdLine".
void logTokenRequestDebug(std::string_view url, std::string_view body);

} // namespace qp::ews

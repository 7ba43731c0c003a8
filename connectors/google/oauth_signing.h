// Two-legged OAuth 1.0 request signing (RFC 5849, HMAC-SHA1, empty token
// secret): a logon with a consumer key and secret signs every request on
// behalf of its account ("xoauth_requestor_id") instead of sending an
// access token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp::google {

// What a signature is made of.
struct OAuthConsumer {
    std::string consumerKey, consumerSecret;
    std::string requestor; // the account the request is made for
    std::string apiKey;    // the installation's Google API key, sent as "key"
};

// One parameter of the signature, its name and value as they stand
// decoded.
struct OAuthParam {
    std::string name, value;
};

// RFC 3986 percent-encoding: letters, digits, '-', '.', '_' and '~' stay,
// every other byte becomes '%' and two upper-case hexadecimal digits.
std::string oauthEscape(std::string_view text);

// Appends a parameter.
void AddParam(std::vector<OAuthParam> &list, std::string name, std::string value);

// The order of the signature's parameters: by encoded name, then by
// encoded value, byte by byte (RFC 5849 3.4.1.3.2), so that a name that
// is a prefix of another ("key", "key2") sorts before it whatever the
// values are, as the server sorts them.
bool CompareParams(const OAuthParam &a, const OAuthParam &b);

// Seconds since 1970 on platform::clock().
std::int64_t OAuthTimestamp();

// 30 lower-case hexadecimal digits from the kernel's random generator:
// requests in one second never share a nonce.
std::string OAuthNonce();

// The query of a URL as parameters: split at '&', empty pieces dropped,
// each name and value decoded ('+' a blank), "access_token" dropped.
std::vector<OAuthParam> queryParams(std::string_view query);

// The signature base string: METHOD&encoded base URL&encoded parameter text.
std::string oauthBaseString(std::string_view method, std::string_view baseUrl, std::vector<OAuthParam> params);

// HMAC-SHA1 of `text` with `key`, in standard Base64.
std::string hmacSha1Base64(std::string_view key, std::string_view text);

// Signs one request: rewrites `url` to carry its own query (access_token
// dropped, every value encoded once), the API key and the requestor, and
// returns the header line "Authorization: OAuth ..." with the signature.
std::string MakeOAuthHeader(const OAuthConsumer &consumer, std::string_view method, std::string &url);
// The same with a given timestamp and nonce (for tests).
std::string MakeOAuthHeader(const OAuthConsumer &consumer, std::string_view method, std::string &url,
                            std::int64_t timestamp, const std::string &nonce);

} // namespace qp::google

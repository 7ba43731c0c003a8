// Two-legged OAuth 1.0 signing.
#include "connectors/google/oauth_signing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/ascii.h"
#include "base/base64_group.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/random_bytes.h"

namespace qp::google {

namespace {

// Signs a request with a consumer key and secret alone, without a user token. MakeOAuthHeader
// splits the URL, decodes its query into parameters, adds its own, and signs the base string made
// from the method, the bare URL and the sorted parameters. It then rewrites the caller's URL and
// returns the header. Both must be sent together, with the same method, because the signature
// covers the added query parameters as well as the header's oauth_ values.
constexpr std::size_t kNonceBytes = 15;

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Form decoding of one name or value: "%XX" a byte, '+' a blank; a '%'
// without two hexadecimal digits stays as it is.
std::string decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '+') {
            // For example, "a%2Bb+c" becomes "a+b c", while the last character of "100%" stays a
            // percent sign.
            out += ' ';
        } else if (c == '%' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
            at += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string joined(const std::vector<OAuthParam> &params, bool oauthToo) {
    std::string text;
    for (const OAuthParam &p : params) {
        // With `oauthToo` false the result is the URL's query: the oauth_ values travel in the
        // header instead. The name "xoauth_requestor_id" does not start with "oauth_", so it stays
        // in the URL.
        if (!oauthToo && p.name.starts_with("oauth_"))
            continue;
        if (!text.empty())
            text += '&';
        text += oauthEscape(p.name) + "=" + oauthEscape(p.value);
    }
    return text;
}

void sortParams(std::vector<OAuthParam> &params) { std::sort(params.begin(), params.end(), CompareParams); }

} // namespace

std::string oauthEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The unsigned value keeps the table indexes below from going negative for bytes above
        // 127. Such bytes are escaped one by one, so the UTF-8 bytes C3 A9 give "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

void AddParam(std::vector<OAuthParam> &list, std::string name, std::string value) {
    list.push_back({std::move(name), std::move(value)});
}

bool CompareParams(const OAuthParam &a, const OAuthParam &b) {
    // OAuth orders parameters by their escaped form, which can differ from the raw order: "a1"
    // sorts before "a:" as raw text, but "a%3A" sorts before "a1".
    const std::string nameA = oauthEscape(a.name), nameB = oauthEscape(b.name);
    if (nameA != nameB)
        return nameA < nameB; // std::string compares as unsigned bytes
    return oauthEscape(a.value) < oauthEscape(b.value);
}

std::int64_t OAuthTimestamp() { return platform::unixSecondsFromTicks(platform::clock().nowTicks()); }

std::string OAuthNonce() {
    std::array<std::uint8_t, kNonceBytes> bytes{};
    // Throws instead of going on with the zero-filled array, which would give every request the
    // same nonce. On success 15 bytes make 30 hexadecimal digits.
    if (!platform::randomBytes(bytes).ok())
        throw std::runtime_error("the kernel's random generator gave no bytes for an OAuth nonce");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string nonce;
    for (const std::uint8_t byte : bytes) {
        nonce += kHex[byte >> 4];
        nonce += kHex[byte & 15];
    }
    return nonce;
}

std::vector<OAuthParam> queryParams(std::string_view query) {
    std::vector<OAuthParam> params;
    std::size_t at = 0;
    // The last piece sets `at` to size + 1, which ends the loop; an empty query makes one pass and
    // yields nothing.
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view piece = query.substr(at, end - at);
        at = end + 1;
        if (piece.empty())
            continue;
        const std::size_t equals = piece.find('=');
        // Only the first '=' separates, so "q=a=b" has the value "a=b". Names are decoded before
        // the comparison below, so "access%5Ftoken" is dropped as well.
        std::string name = decoded(piece.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string() : decoded(piece.substr(equals + 1));
        // An access token never travels beside a signature.
        if (equalsNoCase(name, "access_token"))
            continue;
        AddParam(params, std::move(name), std::move(value));
    }
    return params;
}

std::string oauthBaseString(std::string_view method, std::string_view baseUrl, std::vector<OAuthParam> params) {
    sortParams(params);
    // The parameters are escaped twice, as OAuth requires: the value "a b" of q is joined as
    // "q=a%20b" and enters the base string as "q%3Da%2520b".
    return std::string(method) + "&" + oauthEscape(baseUrl) + "&" + oauthEscape(joined(params, true));
}

std::string hmacSha1Base64(std::string_view key, std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    std::size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest.data(), digest.size(),
                   &length))
        throw std::runtime_error("OpenSSL could not compute an HMAC-SHA1");
    std::string out;
    // The 20 bytes of an SHA-1 digest make six groups of three and one of two, so the text has 28
    // characters.
    for (std::size_t at = 0; at < length; at += 3) {
        char group[4];
        encodeBase64Group(digest.data() + at, std::min<std::size_t>(3, length - at), group);
        out.append(group, 4);
    }
    return out;
}

std::string MakeOAuthHeader(const OAuthConsumer &consumer, std::string_view method, std::string &url) {
    return MakeOAuthHeader(consumer, method, url, OAuthTimestamp(), OAuthNonce());
}

// Taking the time and nonce as arguments makes the result repeatable: equal inputs give the same
// header and URL.
std::string MakeOAuthHeader(const OAuthConsumer &consumer, std::string_view method, std::string &url,
                            std::int64_t timestamp, const std::string &nonce) {
    const std::size_t mark = url.find('?');
    const std::string baseUrl = url.substr(0, mark);
    std::vector<OAuthParam> params =
        queryParams(mark == std::string::npos ? std::string_view() : std::string_view(url).substr(mark + 1));
    const std::string stamp = std::to_string(timestamp);
    AddParam(params, "key", consumer.apiKey);
    AddParam(params, "oauth_consumer_key", consumer.consumerKey);
    AddParam(params, "oauth_nonce", nonce);
    AddParam(params, "oauth_signature_method", "HMAC-SHA1");
    AddParam(params, "oauth_timestamp", stamp);
    AddParam(params, "oauth_version", "1.0");
    AddParam(params, "xoauth_requestor_id", consumer.requestor);
    // The part after "&" is the place of a token secret, empty here because there is no token; the
    // "&" itself is still required.
    const std::string signingKey = oauthEscape(consumer.consumerSecret) + "&";
    const std::string signature = hmacSha1Base64(signingKey, oauthBaseString(method, baseUrl, params));
    // oauthBaseString sorted only its own copy, so this list needs sorting before the URL is
    // rebuilt.
    sortParams(params);
    url = baseUrl + "?" + joined(params, false);
    // The header repeats `stamp` and `nonce` exactly as signed; fresh values here would not match
    // the signature.
    return "Authorization: OAuth oauth_signature_method=\"HMAC-SHA1\",oauth_signature=\"" + oauthEscape(signature) +
           "\",oauth_consumer_key=\"" + oauthEscape(consumer.consumerKey) + "\",oauth_timestamp=\"" + stamp +
           "\",oauth_nonce=\"" + nonce + "\",oauth_version=\"1.0\"";
}

} // namespace qp::google

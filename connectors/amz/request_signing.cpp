// Signature Version 4 on OpenSSL 3's EVP interfaces.
#include "connectors/amz/request_signing.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "qp/com_encoding.h"

namespace qp::amz {

namespace {

// The buffer holds one character more than the digits, as room for a terminator, and the last
// resize cuts it off: a 32-byte digest uses 65 characters and returns 64.
std::string hexOf(const unsigned char *bytes, std::size_t length) {
    std::string out(length * 2 + 1, '\0');
    (void)com_HexString(bytes, out.data(), static_cast<int>(length), 0);
    out.resize(length * 2);
    return out;
}

// "%d%02d%02dT%02d%02d%02dZ"
std::string timeStamp(const SYSTEMTIME &t) {
    // The closing Z is fixed text, so `t` must already be UTC. 7 March 2024, 09:05:02 gives
    // "20240307T090502Z".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d%02d%02dT%02d%02d%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return buffer;
}

// "%d%02d%02d"
std::string dateStamp(const SYSTEMTIME &t) {
    // Must be made from the same SYSTEMTIME as timeStamp, since the date in the credential scope
    // has to agree with the x-amz-date header.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d%02d%02d", t.wYear, t.wMonth, t.wDay);
    return buffer;
}

} // namespace

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("OpenSSL cannot make a SHA-256 digest");
    return hexOf(digest, length);
}

// Returns raw bytes, not hexadecimal, because signServiceCall uses each result as the key of the
// next step. The bytes may include zeros, hence the string built with an explicit length.
std::string hmacSha256(std::string_view key, std::string_view data) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
    if (!mac)
        throw std::runtime_error("OpenSSL offers no HMAC");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
    // The parameter keeps a pointer to this array, so it must live until EVP_MAC_init has run. The
    // length 0 lets OpenSSL measure the name itself.
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                     OSSL_PARAM_construct_end()};
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (!context ||
        EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char *>(key.data()), key.size(), parameters) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char *>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(context.get(), out, &length, sizeof out) != 1)
        throw std::runtime_error("OpenSSL cannot make an HMAC-SHA256");
    return std::string(reinterpret_cast<const char *>(out), length);
}

// Whatever follows the scheme is kept, a path or port too, so the service URL has to be scheme and
// host alone. Eight characters or fewer give "".
std::string serviceHost(std::string_view serviceUrl) {
    return std::string(serviceUrl.size() > 8 ? serviceUrl.substr(8) : std::string_view());
}

std::string serviceRegion(std::string_view serviceUrl) {
    const std::size_t at = findNoCase(serviceUrl, kServiceName);
    if (at == std::string_view::npos)
        return "";
    // For "workmail.eu-west-1.x" the name is found at 0, the region starts at 0 + 8 + 1 = 9 and
    // ends at the dot at 18. The minimum keeps substr from throwing when the text ends right after
    // the name.
    const std::size_t start = std::min(serviceUrl.size(), at + kServiceName.size() + 1);
    const std::size_t end = serviceUrl.find('.', start);
    return std::string(serviceUrl.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

SignedServiceCall signServiceCall(std::string_view serviceUrl, std::string_view body, const SYSTEMTIME &utc,
                                  std::string_view accessKey, std::string_view secret) {
    SignedServiceCall call;
    call.url = serviceUrl;
    call.body = body;
    const std::string stamp = timeStamp(utc);
    const std::string date = dateStamp(utc);
    const std::string region = serviceRegion(serviceUrl);
    // These lines enter the canonical request unchanged, so they are lower-case, sorted and
    // without a space after the colon, in the order of kSignedHeaderNames. A header added here
    // must be added there too.
    call.headers = {"content-type:application/x-amz-json-1.1", "host:" + serviceHost(serviceUrl), "x-amz-date:" + stamp,
                    "x-amz-target:WorkMailService.AssumeImpersonationRole"};
    // Method, path "/" and an empty query line.
    call.canonicalRequest = "POST\n/\n\n";
    for (const std::string &header : call.headers)
        call.canonicalRequest += header + "\n";
    // The extra line break closes the header block. The hash covers the exact bytes of `body`, so
    // changing call.body afterwards makes the signature wrong.
    call.canonicalRequest += "\n" + std::string(kSignedHeaderNames) + "\n" + sha256Hex(body);
    const std::string scope = date + "/" + region + "/" + std::string(kServiceName) + "/aws4_request";
    call.stringToSign = "AWS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + sha256Hex(call.canonicalRequest);
    // The signing key is derived in the order date, region, service, "aws4_request", the same
    // parts in the same order as in `scope`.
    const std::string k1 = hmacSha256("AWS4" + std::string(secret), date);
    const std::string k2 = hmacSha256(k1, region);
    const std::string k3 = hmacSha256(k2, kServiceName);
    const std::string k4 = hmacSha256(k3, "aws4_request");
    const std::string raw = hmacSha256(k4, call.stringToSign);
    call.signature = hexOf(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
    // Shared by both header lines, so the one meant for traces differs from the real one in the
    // signature alone.
    const std::string head = "Authorization: AWS4-HMAC-SHA256 Credential=" + std::string(accessKey) + "/" + scope +
                             ", SignedHeaders=" + std::string(kSignedHeaderNames) + ", Signature=";
    call.authorization = head + call.signature;
    call.shownAuthorization = head + std::string(kSecretMask);
    // Added after the canonical request was built, since the signature cannot cover the header
    // that carries it.
    call.headers.push_back(call.authorization);
    return call;
}

} // namespace qp::amz

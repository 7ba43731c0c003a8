// AWS Signature Version 4 for the one service call the connector makes,
// WorkMailService.AssumeImpersonationRole: the signed headers, the
// canonical request, the string to sign, the signing key and the
// Authorization header, on OpenSSL 3's EVP digest and MAC interfaces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qp/time_types.h"

namespace qp::amz {

inline constexpr std::string_view kServiceName = "workmail";
inline constexpr std::string_view kSignedHeaderNames = "content-type;host;x-amz-date;x-amz-target";

// The lower-case hexadecimal SHA-256 of `data` (the engine's com_HexString).
std::string sha256Hex(std::string_view data);
// The raw HMAC-SHA256 of `data` under `key`.
std::string hmacSha256(std::string_view key, std::string_view data);

// The host of a service URL: the URL without its first eight characters
// ("https://").
std::string serviceHost(std::string_view serviceUrl);
// The region of a service URL: the text after its first "workmail" (any
// case) and the one character behind it, up to the next '.'; "" when
// "workmail" does not occur.
std::string serviceRegion(std::string_view serviceUrl);

// Everything a signed call sends and what its trace shows.
struct SignedServiceCall {
    std::string url;
    std::string body;
    std::vector<std::string> headers; // the four signed headers, then Authorization
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signature;
    std::string authorization;      // the Authorization header line
    std::string shownAuthorization; // the same with the signature as "*****"
};

// Signs `body` for `serviceUrl` at the UTC time `utc` with the access key
// id `accessKey` and the secret `secret`.
SignedServiceCall signServiceCall(std::string_view serviceUrl, std::string_view body, const SYSTEMTIME &utc,
                                  std::string_view accessKey, std::string_view secret);

} // namespace qp::amz

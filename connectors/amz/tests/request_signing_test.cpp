// The pieces of Signature Version 4: the digests against published
// vectors, the host and region of a service URL, and the layout of the
// canonical request, the string to sign and the Authorization header. That
// the signature is the one AWS computes is shown against botocore's signer
// in signed_service_call_e2e_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/request_signing.h"
#include "tests/support/engine_job.h"

namespace qp::amz {
namespace {

// Two lowercase digits a byte, high half first: 0x5b gives "5b". The loop variable is unsigned
// because a plain char may be signed, and a byte from 0x80 up would then give a negative index.
std::string hex(const std::string &bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Month, day, hour, minute and second are all single digits, so the expected 20260307T090504Z
// holds only if each is padded with a zero.
SYSTEMTIME fixedTime() {
    SYSTEMTIME utc{};
    utc.wYear = 2026;
    utc.wMonth = 3;
    utc.wDay = 7;
    utc.wHour = 9;
    utc.wMinute = 5;
    utc.wSecond = 4;
    return utc;
}

TEST(RequestSigningTest, DigestsMatchPublishedVectors) {
    qp::test::EngineJob job;
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(hex(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(RequestSigningTest, HostAndRegionComeFromTheServiceUrl) {
    struct Case {
        const char *url, *host, *region;
    };
    // The host keeps its port and its letter case; the region is the label after "workmail",
    // matched in any case. Without that label the region is empty, and in the last row it ends
    // with the host, with no dot behind it.
    const Case cases[] = {
        {"https://workmail.us-east-1.amazonaws.com", "workmail.us-east-1.amazonaws.com", "us-east-1"},
        {"https://WorkMail.eu-west-1.localhost:8443", "WorkMail.eu-west-1.localhost:8443", "eu-west-1"},
        {"https://localhost:8443", "localhost:8443", ""},
        {"https://workmail.us-west-2", "workmail.us-west-2", "us-west-2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(serviceHost(c.url), c.host) << c.url;
        EXPECT_EQ(serviceRegion(c.url), c.region) << c.url;
    }
}

TEST(RequestSigningTest, CanonicalRequestStringToSignAndHeaderKeepTheirLayout) {
    qp::test::EngineJob job;
    // The line ends are part of what is hashed: a body sent with other line breaks than the signed
    // one would no longer match its hash.
    const std::string body = "{\r\n\"ImpersonationRoleId\": \"r-1\",\r\n\"OrganizationId\": \"m-2\"\r\n}\r\n";
    const SignedServiceCall call =
        signServiceCall("https://workmail.us-west-2.amazonaws.com", body, fixedTime(), "AKIDEXAMPLE", "secret/key");
    // Method, path and an empty query line come first, then the headers in alphabetical order.
    // Each header ends its own line, so the further "\n" makes the blank line before the list of
    // signed names. No line break follows the body hash.
    EXPECT_EQ(call.canonicalRequest, "POST\n/\n\n"
                                     "content-type:application/x-amz-json-1.1\n"
                                     "host:workmail.us-west-2.amazonaws.com\n"
                                     "x-amz-date:20260307T090504Z\n"
                                     "x-amz-target:WorkMailService.AssumeImpersonationRole\n"
                                     "\n"
                                     "content-type;host;x-amz-date;x-amz-target\n" +
                                         sha256Hex(body));
    // The scope's date is the first eight characters of the timestamp. Hashing the canonical
    // request here ties the signature to the body, as that request ends in the body's hash.
    EXPECT_EQ(call.stringToSign, "AWS4-HMAC-SHA256\n20260307T090504Z\n20260307/us-west-2/workmail/aws4_request\n" +
                                     sha256Hex(call.canonicalRequest));
    // An HMAC-SHA256 is 32 bytes, so 64 hex digits.
    ASSERT_EQ(call.signature.size(), 64u);
    const std::string head = "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260307/us-west-2/workmail/"
                             "aws4_request, SignedHeaders=content-type;host;x-amz-date;x-amz-target, Signature=";
    EXPECT_EQ(call.authorization, head + call.signature);
    // The form for the log: equal up to the signature, which is masked.
    EXPECT_EQ(call.shownAuthorization, head + "*****");
    // Asserted first, because back() on an empty vector is undefined.
    ASSERT_EQ(call.headers.size(), 5u);
    EXPECT_EQ(call.headers.back(), call.authorization);

    // Another secret, region or second gives another signature.
    EXPECT_NE(signServiceCall(call.url, body, fixedTime(), "AKIDEXAMPLE", "secret/kez").signature, call.signature);
    // The region counts twice here, in the signed host header and in the scope.
    EXPECT_NE(
        signServiceCall("https://workmail.us-east-1.amazonaws.com", body, fixedTime(), "AKIDEXAMPLE", "secret/key")
            .signature,
        call.signature);
}

TEST(RequestSigningTest, AUrlWithoutWorkmailGivesAnEmptyRegionInTheScope) {
    qp::test::EngineJob job;
    const SignedServiceCall call = signServiceCall("https://localhost:8443", "{}", fixedTime(), "AK", "s");
    // The empty region leaves two slashes side by side: the scope keeps its four parts, and
    // signing still yields a header.
    EXPECT_NE(call.authorization.find("Credential=AK/20260307//workmail/aws4_request"), std::string::npos)
        << call.authorization;
}

} // namespace
} // namespace qp::amz

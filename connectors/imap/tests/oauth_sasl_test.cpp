// The SASL texts of the token logons: XOAUTH2's size for short and long
// tokens, and the legacy XOAUTH request checked against an independent
// OAuth 1.0a signature made with Python's hmac, hashlib and urllib.parse.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "connectors/imap/oauth_signin.h"
#include "qp/com_encoding.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

// Decodes in a NUL-terminated copy, since the decoder overwrites its input, and takes the returned
// length as the size of the text.
std::string decoded(const std::string &base64) {
    std::vector<char> buffer(base64.begin(), base64.end());
    buffer.push_back('\0');
    const int length = com_Decode_MimeLine(buffer.data());
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

TEST(XOAuth2Response, IsSizedByTheTokenAndCarriesItWhole) {
    struct Case {
        const char *name;
        std::string user, token;
        std::size_t textBytes, base64Characters;
    };
    // The fixed parts make 20 bytes: "user=" 5, one \x01, "auth=Bearer " 12 and two closing \x01.
    // With "a" and "b" that is 22, and base64 turns each started group of three into four
    // characters: 8 * 4 = 32. The 15-character address gives the 35 of the long row, so 2035 bytes
    // become 679 * 4 = 2716 characters.
    const Case cases[] = {
        {"OneCharacterEach", "a", "b", 22, 32},
        // A Google token may run to 2,048 bytes: nothing may be cut.
        {"LongToken", "ann@example.org", std::string(2000, 'T'), 2000 + 35, (2000 + 35 + 2) / 3 * 4},
    };
    test::EngineJob job;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sasl = BuildXOAuth2Response(c.user, c.token);
        EXPECT_EQ(sasl.size(), c.base64Characters);
        const std::string text = decoded(sasl);
        EXPECT_EQ(text.size(), c.textBytes);
        EXPECT_EQ(text, "user=" + c.user + "\x01" + "auth=Bearer " + c.token + "\x01\x01");
    }
    // 22 bytes are seven full groups and one byte over, which base64 pads with two "=" at
    // positions 30 and 31.
    EXPECT_EQ(BuildXOAuth2Response("a", "b").substr(30), "==");
}

// An OAuth 1.0a signature written from RFC 5849 with Python's own modules.
const char *const kPythonRequest = R"(
import base64, hashlib, hmac, sys, urllib.parse
user, consumer, host, timestamp, nonce = sys.argv[1:]
key, _, secret = consumer.partition("|")
q = lambda text: urllib.parse.quote(text, safe="-._~")
url = "https://%s/mail/b/%s/imap/" % (host, user)
parameters = ("oauth_consumer_key=%s&oauth_nonce=%s&oauth_signature_method=HMAC-SHA1&oauth_timestamp=%s"
              "&oauth_version=1.0&xoauth_requestor_id=%s") % (key, nonce, timestamp, q(user))
base = "GET&%s&%s" % (q(url), q(parameters))
digest = hmac.new((q(secret) + "&").encode(), base.encode(), hashlib.sha1).digest()
signature = q(base64.b64encode(digest).decode())
request = ('GET %s?xoauth_requestor_id=%s oauth_consumer_key="%s",oauth_nonce="%s",oauth_signature="%s",'
           'oauth_signature_method="HMAC-SHA1",oauth_timestamp="%s",oauth_version="1.0"\n') % (
    url, q(user), key, nonce, signature, timestamp)
sys.stdout.write(base64.b64encode(request.encode()).decode())
)";

TEST(XOAuthRequest, EqualsAnIndependentSignature) {
    struct Case {
        const char *name;
        std::string consumer;
    };
    // The secret's reserved characters must be percent-encoded in the signing key: "s3cr
    // et&key/+~=" becomes "s3cr%20et%26key%2F%2B~%3D", followed by the "&" that ends the key. Only
    // the "~" stays as it is.
    const Case cases[] = {
        {"SecretWithReservedCharacters", "example.org|s3cr et&key/+~="},
        // Without "|" the secret is empty and the signing key is "&" alone.
        {"NoSecret", "example.org"},
    };
    test::EngineJob job;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XOAuthRequestInput input;
        // The "+" tests double encoding: it is %2B in the query parameter and %252B in the signed
        // base string, but stays plain in the request's path.
        input.user = "ann+migr@example.org";
        input.consumer = c.consumer;
        input.mailHost = "mail.example.test";
        // Time and nonce are fixed, because both are signed and the two sides could not agree
        // otherwise.
        input.timestamp = 1700000000;
        input.nonce = "0a1b2c3d4e5f60718293a4b5c6d7e8";
        // The arguments must keep the order in which the script unpacks sys.argv: user, consumer,
        // host, timestamp, nonce.
        const test::CommandResult expected =
            test::runCommand({test::python3(), "-c", kPythonRequest, input.user, input.consumer, input.mailHost,
                              std::to_string(input.timestamp), input.nonce});
        ASSERT_EQ(expected.exitCode, 0) << expected.errors;
        // Both sides are base64; decoding them first makes a mismatch readable.
        EXPECT_EQ(decoded(xoauthRequestText(input)), decoded(expected.output));
    }
}

TEST(XOAuthRequest, NonceIsThirtyHexDigitsAndNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string nonce = xoauthNonce();
        EXPECT_EQ(nonce.size(), 30u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        // A repeated nonce would not enlarge the set, so four distinct ones are needed for the
        // size checked after the loop.
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 4u);
}

} // namespace
} // namespace qp::imap

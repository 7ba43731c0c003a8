// Two-legged OAuth 1.0 signing: the base string and signature of RFC 5849's
// own examples, the parameter order and the URL each request is sent with.
#include "connectors/google/oauth_signing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qp::google {
namespace {

// RFC 5849 3.4.1.1: the example request's base string, from the query
// "b5=%3D%253D&a3=a&c%40=&a2=r%20b", the body "c2&a3=2+q" and the
// protocol parameters of its Authorization header.
TEST(OAuthSigning, BaseStringOfTheRfcExample) {
    // The query is decoded here and encoded again for the base string. "b5=%3D%253D" becomes the
    // value "=%3D", is encoded once to "%3D%253D" as a parameter, and once more within the base
    // string to "%253D%25253D". AddParam takes plain values, which is why the body's "2+q" is
    // given as "2 q".
    std::vector<OAuthParam> params = queryParams("b5=%3D%253D&a3=a&c%40=&a2=r%20b");
    for (const auto &[name, value] :
         std::vector<std::pair<std::string, std::string>>{{"c2", ""},
                                                          {"a3", "2 q"},
                                                          {"oauth_consumer_key", "9djdj82h48djs9d2"},
                                                          {"oauth_token", "kkg2d1bg8f75shh5"},
                                                          {"oauth_signature_method", "HMAC-SHA1"},
                                                          {"oauth_timestamp", "137131201"},
                                                          {"oauth_nonce", "7d8f3e4a"}})
        AddParam(params, name, value);
    // The parameters were added unsorted, so the order comes from the function. The two a3 entries
    // are ordered by value, "2%20q" before "a". "c@" precedes "c2" only because the encoded names
    // are compared: '%' sorts before '2', whereas '@' would sort after it.
    EXPECT_EQ(
        oauthBaseString("POST", "http://example.com/request", params),
        "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%2540%"
        "3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%"
        "3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5");
}

// RFC 5849 1.2: the photos request's signature.
TEST(OAuthSigning, SignatureOfTheRfcExample) {
    std::vector<OAuthParam> params = queryParams("file=vacation.jpg&size=original");
    for (const auto &[name, value] :
         std::vector<std::pair<std::string, std::string>>{{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                                                          {"oauth_token", "nnpp935s01sl7vtp"},
                                                          {"oauth_signature_method", "HMAC-SHA1"},
                                                          {"oauth_timestamp", "137131202"},
                                                          {"oauth_nonce", "chapoH"}})
        AddParam(params, name, value);
    // The signing key is the consumer secret and the token secret joined by "&". The test passes
    // it ready-made, so it checks the HMAC and its Base64 form but not how the key is put
    // together.
    EXPECT_EQ(hmacSha1Base64("kd94hf93k423kf44&pfkkdhi9sl3r4s00",
                             oauthBaseString("GET", "http://photos.example.net/photos", params)),
              "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

struct UrlCase {
    const char *name;
    const char *url;
    const char *sent; // the URL as sent, without the key and requestor entries' values
};

class OAuthUrls : public testing::TestWithParam<UrlCase> {};

TEST_P(OAuthUrls, AreRewrittenAsSigned) {
    const OAuthConsumer consumer{"example.com", "s3cret+/", "ann@example.org", "AIzaTestKey"};
    // A modifiable copy, because MakeOAuthHeader rewrites the URL in place. The caller must send
    // this rewritten URL, as the signature belongs to it and not to the one passed in.
    std::string url = GetParam().url;
    // Time and nonce are passed in rather than taken from the clock and OAuthNonce, so the header
    // can be compared with fixed text.
    const std::string header = MakeOAuthHeader(consumer, "GET", url, 1700000000, std::string(30, 'a'));
    EXPECT_EQ(url, GetParam().sent);
    EXPECT_EQ(header.rfind("Authorization: OAuth oauth_signature_method=\"HMAC-SHA1\",oauth_signature=\"", 0), 0u);
    EXPECT_NE(header.find("\",oauth_consumer_key=\"example.com\",oauth_timestamp=\"1700000000\",oauth_nonce=\"" +
                          std::string(30, 'a') + "\",oauth_version=\"1.0\""),
              std::string::npos)
        << header;
    EXPECT_EQ(url.find("access_token"), std::string::npos);
}

// In the escaped case "%3A" is decoded and encoded once, so it does not grow to "%253A", and "+"
// counts as a space and is sent as "%20". The last case shows that names are sorted on their own:
// "key" comes before "key2", but comparing whole "name=value" texts would reverse them, since '2'
// sorts before '='.
INSTANTIATE_TEST_SUITE_P(
    Cases, OAuthUrls,
    testing::Values(
        UrlCase{"NoQuery", "https://h/oauth2/v1/userinfo",
                "https://h/oauth2/v1/userinfo?key=AIzaTestKey&xoauth_requestor_id=ann%40example.org"},
        UrlCase{"AccessTokenDropped", "https://h/p?access_token=ya29.x&maxResults=500",
                "https://h/p?key=AIzaTestKey&maxResults=500&xoauth_requestor_id=ann%40example.org"},
        UrlCase{
            "EscapedQueryEncodedOnce", "https://h/p?q=has%3Aattachment%20from%3Abob+x",
            "https://h/p?key=AIzaTestKey&q=has%3Aattachment%20from%3Abob%20x&xoauth_requestor_id=ann%40example.org"},
        UrlCase{"PrefixNamesByName", "https://h/p?key2=a&keyz=0",
                "https://h/p?key=AIzaTestKey&key2=a&keyz=0&xoauth_requestor_id=ann%40example.org"}),
    [](const testing::TestParamInfo<UrlCase> &info) { return std::string(info.param.name); });

TEST(OAuthSigning, MethodIsSigned) {
    const OAuthConsumer consumer{"example.com", "secret", "ann@example.org", "AIzaTestKey"};
    // Each call gets its own string because it rewrites the URL. With a shared one the second call
    // would start from a different URL, and the headers could differ for that reason instead of
    // the method.
    std::string post = "https://h/p", patch = "https://h/p";
    EXPECT_NE(MakeOAuthHeader(consumer, "POST", post, 1, "n"), MakeOAuthHeader(consumer, "PATCH", patch, 1, "n"));
}

TEST(OAuthSigning, NoncesOfOneSecondDiffer) {
    std::set<std::string> nonces;
    for (int i = 0; i < 1000; ++i) {
        const std::string nonce = OAuthNonce();
        // The length matters outside this test too: the signed job test cuts exactly 30 characters
        // out of each header to compare nonces.
        ASSERT_EQ(nonce.size(), 30u);
        ASSERT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        nonces.insert(nonce);
    }
    EXPECT_EQ(nonces.size(), 1000u);
}

} // namespace
} // namespace qp::google

// What a connector's curl trace shows (secrets masked, the final line
// feed and the tail past the limit dropped), the status of a status line,
// and the proxy setting's parts.
#include "connectors/kit/curl_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "connectors/kit/proxy_endpoint.h"

namespace qp::connector {
namespace {

// Runs sample trace blocks through curlTraceText and compares the whole result, so a leaked secret
// and a lost harmless character both fail. Separate tests below cover reading the status number
// from a status line and splitting the proxy setting into its fields.
struct TraceCase {
    const char *name;
    std::string block;
    std::size_t limit;
    const char *shown;
};

// The test framework finds this by the argument's type when it prints a parameter.
void PrintTo(const TraceCase &c, std::ostream *out) { *out << c.name; }

// Only the last line feed is dropped, so header blocks still end in a carriage return. With a
// limit of 9, "Connected to h" keeps just its first nine characters. Cookie names and the URL's
// user stay visible; only the values and the password are masked.
const TraceCase kTraceCases[] = {
    {"HeaderBlock", "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ya29.secret\r\nCookie: SID=c\r\n", 4000,
     "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: *****\r\nCookie: *****\r"},
    {"ProxyCredentials", "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6cHc=\r\n", 4000,
     "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: *****\r"},
    {"SetCookie", "Set-Cookie: SID=secret; Path=/\r\n", 4000, "Set-Cookie: *****\r"},
    {"CookieEngineAdded", "Added cookie SID=\"secret\" for domain h, path /, expire 0\n", 4000,
     "Added cookie SID=\"*****\" for domain h, path /, expire 0"},
    {"CookieEngineReplaced", "Replaced cookie SID=\"new\" for domain h, path /, expire 0\n", 4000,
     "Replaced cookie SID=\"*****\" for domain h, path /, expire 0"},
    {"RedirectTargetWithItsUser", "Issue another request to this URL: 'https://ann:Pw0rd@h:443/new.ics'\n", 4000,
     "Issue another request to this URL: 'https://ann:*****@h:443/new.ics'"},
    {"CutAtTheLimit", "Connected to h (127.0.0.1) port 443\n", 9, "Connected"},
    {"PlainText", "  Trying 127.0.0.1:443...\n", 4000, "  Trying 127.0.0.1:443..."},
};

class CurlTraceTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(CurlTraceTest, ShowsNoSecret) {
    const TraceCase &c = GetParam();
    // Data and size are passed separately, as curl gives its debug callback text without a
    // terminating null.
    EXPECT_EQ(curlTraceText(c.block.data(), c.block.size(), c.limit), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Blocks, CurlTraceTest, ::testing::ValuesIn(kTraceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StatusLineTest, TakesTheNumberAfterTheFirstBlank) {
    EXPECT_EQ(statusOfStatusLine("HTTP/1.1 429 Too Many Requests"), 429);
    EXPECT_EQ(statusOfStatusLine("HTTP/2 200"), 200);
    // A status line without a number gives 0, while a line that is no status line gives nullopt.
    EXPECT_EQ(statusOfStatusLine("HTTP/1.1 OK"), 0);
    EXPECT_EQ(statusOfStatusLine("HTTP/1.1"), 0);
    EXPECT_EQ(statusOfStatusLine("Content-Type: text/plain"), std::nullopt);
}

TEST(ProxyEndpointTest, ReadsTheSettingsFields) {
    // Text without field names is taken as the host, and the port falls back to 8080.
    const ProxyEndpoint bare = proxyEndpointOf("proxy.example");
    EXPECT_EQ(bare.host, "proxy.example");
    EXPECT_EQ(bare.port, "8080");
    // Field names match in any case, and the protocol comes back in upper case.
    const ProxyEndpoint full = proxyEndpointOf("Host=p;PORT=1080;protocol=socks5;user=ann;password=a;b");
    EXPECT_EQ(full.host, "p");
    EXPECT_EQ(full.port, "1080");
    EXPECT_EQ(full.protocol, "SOCKS5");
    EXPECT_EQ(full.user, "ann");
    EXPECT_EQ(full.password, "a") << "a field runs to the next ';'";
}

} // namespace
} // namespace qp::connector

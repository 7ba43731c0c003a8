// The SOAP header list: its order, the anchor mailbox, /D198, and exactly
// one bearer line for the current token.
#include <gtest/gtest.h>

#include <algorithm>

#include "connectors/ews/soap_headers.h"

namespace qp::ews {
namespace {

// The whole vector is compared, so order and count matter as well as the text. "Expect:" has no
// value because curl takes a bare name as an order to leave that header out.
TEST(SoapHeaders, ListTheHeadersOfEveryEwsRequest) {
    SoapHeaderValues values;
    values.upn = "anna@contoso.onmicrosoft.com";
    values.ewsUser = "anna@contoso.example";
    values.ewsToken = "eyJ0.new";
    EXPECT_EQ(soapHeaderLines(values),
              (std::vector<std::string>{"Content-Type: text/xml; charset=utf-8",
                                        "X-AnchorMailbox: anna@contoso.onmicrosoft.com", "X-PreferServerAffinity: true",
                                        "Expect:", "Authorization: bearer eyJ0.new"}));

    // Three changes at once: without a principal name the anchor falls back to the EWS user, d198
    // drops the "Expect:" line, and an empty token gives no bearer line.
    values.upn.clear();
    values.d198 = true;
    values.ewsToken.clear();
    EXPECT_EQ(soapHeaderLines(values),
              (std::vector<std::string>{"Content-Type: text/xml; charset=utf-8",
                                        "X-AnchorMailbox: anna@contoso.example", "X-PreferServerAffinity: true"}));
}

// The list is built anew from the values on each call, so the old token's line must not survive
// next to the new one.
TEST(SoapHeaders, ARenewedTokenIsSentOnce) {
    SoapHeaderValues values;
    values.ewsUser = "anna@contoso.example";
    values.ewsToken = "old";
    std::vector<std::string> lines = soapHeaderLines(values);
    values.ewsToken = "new";
    lines = soapHeaderLines(values);
    // rfind with position 0 matches at the start of the line only, which makes it a prefix test.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) { return line.rfind("Authorization:", 0) == 0; }),
              1);
    EXPECT_EQ(lines.back(), "Authorization: bearer new");
}

} // namespace
} // namespace qp::ews

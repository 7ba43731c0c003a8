// The envelope of a request, with and without a session, and the envelope
// as the log shows it.
#include "connectors/groupwise-ws/soap_envelope.h"

#include <gtest/gtest.h>

namespace qp::gws {
namespace {

// The tests compare whole strings, so each line break here is part of the expected envelope.
constexpr const char *kOpening = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
                                 "xmlns:t=\"http://schemas.novell.com/2005/01/GroupWise/types\"\n"
                                 "xmlns:m=\"http://schemas.novell.com/2005/01/GroupWise/methods\">\n";

// An empty session id leaves out the whole header element, not just its content.
TEST(SoapEnvelopeTest, WithoutASessionThereIsNoHeader) {
    EXPECT_EQ(soapEnvelope("<m:loginRequest/>\n", ""),
              std::string(kOpening) + "<soap:Body>\n<m:loginRequest/>\n</soap:Body>\n</soap:Envelope>\n");
}

// The session is put in exactly as given: the "&" of "s&1" is not turned into an entity.
TEST(SoapEnvelopeTest, ASessionGoesIntoTheHeader) {
    EXPECT_EQ(soapEnvelope("<m:getFolderListRequest/>\n", "s&1"),
              std::string(kOpening) + "<soap:Header soap:encodingStyle=\"\">\n<session>s&1</session>\n</soap:Header>\n"
                                      "<soap:Body>\n<m:getFolderListRequest/>\n</soap:Body>\n</soap:Envelope>\n");
}

// The two keys stand directly next to each other, so masking must go on after the first match and
// must stop at the nearest end tag. A search for the last end tag would swallow the second key.
TEST(SoapEnvelopeTest, TheLogShowsNoPasswordKeyOrSession) {
    const std::string envelope =
        soapEnvelope("<m:loginRequest><m:auth xsi:type=\"t:PlainText\"><t:username>ann</t:username>"
                     "<t:password>pa&amp;ss</t:password></m:auth></m:loginRequest>\n"
                     "<t:key>trusted-key</t:key><t:key>second</t:key>\n",
                     "session-42");
    const std::string shown = shownEnvelope(envelope);
    for (const char *secret : {"pa&amp;ss", "trusted-key", "second", "session-42"})
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    // Only the value is replaced. The tags and the user name stay readable, and five stars are
    // shown whatever the length of the secret.
    EXPECT_NE(shown.find("<t:username>ann</t:username><t:password>*****</t:password>"), std::string::npos);
    EXPECT_NE(shown.find("<session>*****</session>"), std::string::npos);
    EXPECT_NE(shown.find("<t:key>*****</t:key><t:key>*****</t:key>"), std::string::npos);
    // A value cut off before its end tag is masked to the end.
    EXPECT_EQ(shownEnvelope("<t:password>open"), "<t:password>*****");
}

} // namespace
} // namespace qp::gws

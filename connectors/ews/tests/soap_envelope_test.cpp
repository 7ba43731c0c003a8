// The SOAP envelopes of every logon state, as goldens, each also accepted
// by the fake EWS server's schema check (Exchange's published messages.xsd
// and types.xsd).
#include <gtest/gtest.h>

#include <functional>

#include "connectors/ews/soap_request.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// "#Delegate" marks the place where replaceDelegate puts the delegate's mailbox. It has to be gone
// from each expected body, even when no delegate is set.
const char *const kGetFolderBody =
    "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
    "<FolderIds><t:DistinguishedFolderId Id=\"inbox\">#Delegate</t:DistinguishedFolderId></FolderIds>";

// One logon state and the two parts of the envelope that depend on it. The rest of the expected
// text is fixed in the test body.
struct EnvelopeCase {
    const char *name;
    std::function<void(EwsState &)> setUp;
    const char *header; // the envelope between its start tag and "<soap:Body>"
    // Null stands for kNoDelegateInner, the body with its placeholder removed.
    const char *inner;  // the operation's inner XML as sent
};

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. The first two cases mark a boundary: version 8 sends no header element, while
// version 15 sends one even when it has nothing to put in it.
const EnvelopeCase kCases[] = {
    {"NoHeaderAtVersion8", [](EwsState &s) { s.logon.gExchangeVersion = 8; }, "",
     "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
     "<FolderIds><t:DistinguishedFolderId Id=\"inbox\"></t:DistinguishedFolderId></FolderIds>"},
    {"EmptyHeaderAtVersion15", [](EwsState &s) { s.logon.gExchangeVersion = 15; }, "<soap:Header>\n</soap:Header>\n",
     nullptr},
    {"Impersonation",
     [](EwsState &s) {
         s.logon.gExchangeVersion = 15;
         // This address switches impersonation on but is not sent. The header names gEWSUser, the
         // mailbox to act as.
         s.settings.gImpersonateUser = "admin@contoso.example";
     },
     "<soap:Header>\n<t:ExchangeImpersonation>\n<t:ConnectingSID>\n"
     "<t:PrimarySmtpAddress>anna@contoso.example</t:PrimarySmtpAddress>\n</t:ConnectingSID>\n"
     "</t:ExchangeImpersonation>\n</soap:Header>\n",
     nullptr},
    {"TimeZoneContextPrefersTheEventZone",
     [](EwsState &s) {
         s.settings.gExchange15 = true;
         s.logon.gExchangeVersion = 15;
         s.logon.gTimeZoneContext = true;
         // Both zones are set so that the case shows which one wins: the header carries the
         // event's zone and "UTC" appears nowhere.
         s.logon.gStandardZoneId = "UTC";
         s.logon.gEventZoneId = "W. Europe Standard Time";
     },
     "<soap:Header>\n<t:RequestServerVersion Version=\"Exchange2010_SP1\"/>\n<t:TimeZoneContext>\n"
     "<t:TimeZoneDefinition Id=\"W. Europe Standard Time\" />\n</t:TimeZoneContext>\n</soap:Header>\n",
     nullptr},
    {"ArchiveBeforeTheLogonAnsweredUsesTheLegacyVersion", [](EwsState &s) { s.logon.gArchive = true; },
     "<soap:Header>\n<t:RequestServerVersion Version=\"Exchange2007_SP1\"/>\n</soap:Header>\n", nullptr},
    {"PublicFolders",
     [](EwsState &s) {
         s.logon.gPublicFolders = true;
         s.logon.gExchangeVersion = 14;
     },
     "<soap:Header>\n<t:RequestServerVersion Version=\"Exchange2010_SP1\"/>\n</soap:Header>\n", nullptr},
    {"OAuthWithATenantImpersonates",
     [](EwsState &s) {
         // No gImpersonateUser is set here. OAuth together with a tenant is enough to add the
         // impersonation block for gEWSUser, after the server version.
         s.settings.gOAuth = true;
         s.settings.gTenant = "contoso.onmicrosoft.com";
         s.logon.gExchangeVersion = 15;
     },
     "<soap:Header>\n<t:RequestServerVersion Version=\"Exchange2010_SP1\"/>\n<t:ExchangeImpersonation>\n"
     "<t:ConnectingSID>\n<t:PrimarySmtpAddress>anna@contoso.example</t:PrimarySmtpAddress>\n</t:ConnectingSID>\n"
     "</t:ExchangeImpersonation>\n</soap:Header>\n",
     nullptr},
    {"DelegateReplacedOnce",
     [](EwsState &s) {
         s.logon.gExchangeVersion = 8;
         // The value is markup and goes in as it stands. Escaping it, as is done for addresses in
         // the header, would turn the mailbox element into plain text.
         s.logon.gDelegateMailbox = "<t:Mailbox><t:EmailAddress>boss@contoso.example</t:EmailAddress></t:Mailbox>";
     },
     "",
     "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
     "<FolderIds><t:DistinguishedFolderId Id=\"inbox\"><t:Mailbox><t:EmailAddress>boss@contoso.example"
     "</t:EmailAddress></t:Mailbox></t:DistinguishedFolderId></FolderIds>"},
    {"AnAddressHoldingAmpersandAndLessThanIsEscaped",
     [](EwsState &s) {
         // Replaces the default user. The three special characters must come out as &amp;, &lt;
         // and &gt;, or the header would no longer be well-formed XML.
         s.logon.gEWSUser = "r&d<lab>@contoso.example";
         s.settings.gImpersonateUser = "admin@contoso.example";
     },
     "<soap:Header>\n<t:ExchangeImpersonation>\n<t:ConnectingSID>\n"
     "<t:PrimarySmtpAddress>r&amp;d&lt;lab&gt;@contoso.example</t:PrimarySmtpAddress>\n</t:ConnectingSID>\n"
     "</t:ExchangeImpersonation>\n</soap:Header>\n",
     nullptr},
};

// kGetFolderBody after an empty delegate has replaced the placeholder. The element stays, with no
// content.
const char *const kNoDelegateInner =
    "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
    "<FolderIds><t:DistinguishedFolderId Id=\"inbox\"></t:DistinguishedFolderId></FolderIds>";

// Joins the three parts in sending order. The delegate is replaced in the inner XML alone, so the
// head and tail are never searched for the placeholder.
std::string envelopeOf(const EwsState &state, const std::string &operation, const std::string &inner) {
    return soapEnvelopeHead(state, operation, "") + replaceDelegate(inner, state.logon.gDelegateMailbox) +
           soapEnvelopeTail(operation);
}

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

// Each case is checked twice: byte for byte against the golden text, then by the fake server's
// schema check. The first catches a changed line break or order, the second a golden that is
// itself not valid.
TEST_P(Envelope, MatchesItsGoldenAndTheSchema) {
    const EnvelopeCase &c = GetParam();
    EwsState state;
    // Set before setUp runs, so that a case can put its own user in place, as the escaping case
    // does.
    state.logon.gEWSUser = "anna@contoso.example";
    c.setUp(state);
    std::string envelope = envelopeOf(state, "GetFolder", kGetFolderBody);
    std::string expected = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
                           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
                           " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n" +
                           c.header +
                           "<soap:Body>\n<GetFolder "
                           "xmlns=\"http://schemas.microsoft.com/exchange/services/2006/messages\"\n"
                           " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n" +
                           (c.inner ? c.inner : kNoDelegateInner) + "</GetFolder>\n</soap:Body>\n</soap:Envelope>\n";
    // EXPECT lets the test go on after a mismatch, so the schema check still reports on the
    // envelope that was built.
    EXPECT_EQ(envelope, expected);

    // The golden comparison has already run at this point, and a failure there still counts.
    // Without the fixtures just the schema check is left out.
    if (qp::test::fixturesDir().empty())
        GTEST_SKIP() << "shared fixtures folder is absent; the schema check is skipped";
    qp::test::TempDir dir;
    std::string path = dir.file("request.xml");
    qp::test::writeFile(path, envelope);
    // The script reads the envelope from a file and reports through its exit code. Its output is
    // added to the failure message.
    qp::test::CommandResult check =
        qp::test::runCommand({qp::test::python3(), qp::test::fakeEwsScript(), "--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
}

// The generator turns the case name into the test's suffix, so a failure shows the logon state
// instead of an index.
INSTANTIATE_TEST_SUITE_P(LogonStates, Envelope, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EnvelopeCase> &info) { return info.param.name; });

TEST(EnvelopeParts, TheOperationKeepsItsAttributes) {
    EwsState state;
    std::string head = soapEnvelopeHead(state, "FindFolder", "Traversal=\"Shallow\"");
    // The attributes go between the operation's name and its namespace, with one space on either
    // side. With no attributes a single space remains, as the goldens above show.
    EXPECT_NE(head.find("<soap:Body>\n<FindFolder Traversal=\"Shallow\" "
                        "xmlns=\"http://schemas.microsoft.com/exchange/services/2006/messages\"\n"),
              std::string::npos)
        << head;
}

// Three rules of the replacement: a second placeholder is left alone, the match is case-sensitive,
// and an empty mailbox removes the placeholder.
TEST(EnvelopeParts, OnlyTheFirstDelegateIsReplaced) {
    EXPECT_EQ(replaceDelegate("<a>#Delegate</a><b>#Delegate</b>", "<m/>"), "<a><m/></a><b>#Delegate</b>");
    EXPECT_EQ(replaceDelegate("<a>#delegate</a>", "<m/>"), "<a>#delegate</a>");
    EXPECT_EQ(replaceDelegate("<a>#Delegate</a>", ""), "<a></a>");
}

} // namespace
} // namespace qp::ews

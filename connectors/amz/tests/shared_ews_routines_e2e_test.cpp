// The EWS connector's routines the WorkMail connector links rather than
// copies: SendInviteResponse sending through WorkMail's transport (the
// fake EWS server in its WorkMail mode, the bearer token and the
// impersonation of the logon user), and the item-text helpers as the
// WorkMail readers will call them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "connectors/amz/ews_soap_caller.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/amz_transport_fixture.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/invite_response.h"
#include "connectors/ews/xml_dates.h"
#include "connectors/kit/scrambled_text.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"

namespace qp::amz::test {
namespace {

constexpr const char *kUser = "ann@example.org";
constexpr const char *kToken = "service-token-5e2a";

TEST_F(AmzTransportTest, InviteResponseGoesThroughTheWorkMailTransport) {
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.path() + "Inbox");
    qp::test::writeFile(seed.path() + "Inbox/request.eml",
                        "From: bob@example.org\r\nTo: ann@example.org\r\nSubject: Planning\r\n"
                        "Message-ID: <req-1@example.org>\r\n\r\nAgenda\r\n");
    qp::test::FakeEwsServer server(seed.path(), kUser, "pw", "{}", {"--workmail", "--service-token", kToken});
    QP_REQUIRE_PEER(server);
    state_.transport.gEwsUrl = server.url();
    state_.session.gEWSUser = state_.session.gImpersonatedUser = kUser;
    state_.transport.gHttpAuth = CURLAUTH_BEARER;
    state_.transport.gHeaders = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    state_.transport.gHeaders =
        curl_slist_append(state_.transport.gHeaders, (std::string("Authorization: Bearer ") + kToken).c_str());
    // The request's id, as the mail reader finds it.
    ASSERT_EQ(SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"",
                          "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<ParentFolderIds>\n"
                          "<t:DistinguishedFolderId Id=\"inbox\">#Delegate</t:DistinguishedFolderId>\n"
                          "</ParentFolderIds>\n",
                          work_.file("items.xml"), "", ""),
              1)
        << logText();
    const std::string items = qp::test::readFile(work_.file("items.xml"));
    const std::size_t at = items.find("<t:ItemId Id=\"");
    ASSERT_NE(at, std::string::npos) << items;
    const std::string itemId = items.substr(at + 14, items.find('"', at + 14) - at - 14);

    MessageRecord record{};
    ASSERT_EQ(com_AllocPart(&record), 1);
    record.Parts[0]->Kind = PartText;
    record.Fields.PartCount = 1;
    qp::test::writeFile(record::partFileName(work_.path(), record.Fields.MessageNumber, 0),
                        "Agenda\n\n------ Attendee Responses ------\nann@example.org (Tentative)\n");
    WorkMailSoapCaller caller(state_);
    EXPECT_EQ(ews::SendInviteResponse(caller, &record, itemId, work_.path()), 1);
    EXPECT_TRUE(linesStarting("QP Warning").empty()) << logText();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].operation, "CreateItem");
    EXPECT_EQ(requests[1].schemaError, "");
    EXPECT_NE(requests[1].body.find("<t:TentativelyAcceptItem>\n<t:ReferenceItemId Id=\"" + itemId + "\" />"),
              std::string::npos)
        << requests[1].body;
    EXPECT_NE(requests[1].body.find("<t:PrimarySmtpAddress>ann@example.org</t:PrimarySmtpAddress>"), std::string::npos);
    com_Deallocate_All(&record, work_.path().c_str());
}

TEST(SharedEwsRoutinesTest, ItemTextHelpersAreTheEwsConnectors) {
    int mask = 0;
    EXPECT_EQ(ews::ParseDaysOfWeek("Monday Wednesday", mask), 1);
    EXPECT_EQ(mask, 2 | 8);
    EXPECT_EQ(ews::DaysOfWeekText(62), "Weekday");
    EXPECT_EQ(ews::DaysOfWeekText(1 | 64), "Sunday Saturday");
    int month = 0;
    EXPECT_EQ(ews::ParseMonthName("march", month), 1);
    EXPECT_EQ(month, 3);
    std::string base64 = "UUE=";
    EXPECT_EQ(ews::Base64DecodeInPlace(base64), 2);
    EXPECT_EQ(base64.substr(0, 2), "QA");
    std::string xml = "<t:Item><t:Body>x</t:Body><t:Size>3</t:Size></t:Item>";
    ews::RemoveXmlElement(xml, "Body");
    EXPECT_EQ(xml, "<t:Item><t:Size>3</t:Size></t:Item>");
    EXPECT_EQ(connector::UnscrambleHex("plain"), "plain");
}

} // namespace
} // namespace qp::amz::test

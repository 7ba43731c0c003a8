// What Graph says about the signed-in account: the app-only user look-up,
// "/beta/me" and the mailbox's zone as an offset.
#include <gtest/gtest.h>

#include "connectors/ews/signed_in_user.h"

namespace qp::ews {
namespace {

// The look-up answers with a list in "value", and only its first entry counts. In that entry the
// principal name and the mail address differ on purpose, so a parser that read "mail" would fail
// here.
TEST(SignedInUser, TakesTheFirstUserOfTheLookUp) {
    Result<SignedInUser> user = parseUserLookup(
        R"({"@odata.context":"x","value":[{"displayName":"Anna Berg","userPrincipalName":"anna@contoso.onmicrosoft.com",)"
        R"("mail":"anna@contoso.example"},{"displayName":"Other","userPrincipalName":"other@contoso.example"}]})");
    ASSERT_TRUE(user) << user.message();
    EXPECT_EQ(user->principalName, "anna@contoso.onmicrosoft.com");
    EXPECT_EQ(user->displayName, "Anna Berg");

    // An empty list is valid JSON and gets its own message, apart from the one for an answer that
    // is no JSON object at all.
    EXPECT_EQ(parseUserLookup(R"({"value":[]})").message(), "the user look-up found no user with that mail address");
    EXPECT_EQ(parseUserLookup("<html/>").message(), "the user look-up's answer is not a JSON object");

    // This answer is the bare user object, without the "value" list around it.
    Result<SignedInUser> me =
        parseSignedInUser(R"({"displayName":"Anna Berg","userPrincipalName":"anna@contoso.example"})");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->principalName, "anna@contoso.example");
    EXPECT_FALSE(parseSignedInUser("not json"));
}

TEST(SignedInUser, MailboxZoneBecomesAnOffset) {
    // Offsets are minutes east of Greenwich in standard time: -8 hours is -480 and 5.5 hours is
    // 330. Windows and IANA names both resolve. An unknown zone, an error object and a page that
    // is not JSON all give -1.
    const std::pair<const char *, int> cases[] = {
        {R"({"@odata.context":"x","value":"Pacific Standard Time"})", -480},
        {R"({"value":"W. Europe Standard Time"})", 60},
        {R"({"value":"India Standard Time"})", 330},
        {R"({"value":"Asia/Kolkata"})", 330},
        {R"({"value":"No Such Zone"})", -1},
        {R"({"error":{"code":"ErrorAccessDenied"}})", -1},
        {"<html/>", -1},
    };
    for (auto [json, offset] : cases)
        EXPECT_EQ(mailboxGmtOffset(json), offset) << json;
}

} // namespace
} // namespace qp::ews

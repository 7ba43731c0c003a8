// The rule requests against Exchange's published schema (fake_ews.py
// --check): what the export and the import send keeps to it, and the forms
// the schema refuses (a types-namespace mailbox address, conditions out of
// the schema's order or repeated, a size range with its maximum first, an
// importance in lower case) are the ones the requests must not take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/ews/mail_rule_request.h"
#include "connectors/ews/soap_request.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Wraps a body in the connector's own envelope head and tail, so the schema check covers these as
// well. A default EwsState will do, as the request goes to a script and not to a server.
std::string envelope(const std::string &operation, const std::string &body) {
    EwsState state;
    return soapEnvelopeHead(state, operation, "") + body + soapEnvelopeTail(operation);
}

// The script reads the request from a file, and the temporary folder is removed when this function
// returns. runCommand has finished by then, because the return value is made before the locals are
// destroyed.
qp::test::CommandResult check(const std::string &request) {
    qp::test::TempDir folder;
    qp::test::writeFile(folder.file("request.xml"), request);
    return qp::test::runCommand(
        {qp::test::python3(), qp::test::fakeEwsScript(), "--check", folder.file("request.xml")});
}

// Builds the import's body with the connector's functions from filters that stand out of the
// schema's order: subject comes before message, and the smaller size before the larger. Sending
// them in the given order would be refused, so a pass shows that ruleConditions sorts them.
std::string everyKindOfRule() {
    const std::vector<MailRuleFilter> filters = {{"subject", "contains", "Budget^Plan <Q1>"},
                                                 {"sender", "contains", "boss"},
                                                 {"from", "contains", "chief"},
                                                 {"to", "contains", "team"},
                                                 {"message", "contains", "urgent"},
                                                 {"bodyorsubject", "contains", "invoice"},
                                                 {"priority", "any", "3"},
                                                 {"importance", "contains", "high"},
                                                 {"size", "smaller", "900"},
                                                 {"size", "larger", "10"}};
    const std::vector<MailRuleAction> actions = {{"markread", ""},
                                                 {"move", "Junk E-mail"},
                                                 {"markimportance", "high"},
                                                 {"forward", "TO=a@b.c"},
                                                 {"SimpleForward", "TO=d@e.f;TO=g@h.i"},
                                                 {"delete", ""},
                                                 {"copy", "Deleted Items"}};
    // The folder table is empty, yet the move to "Junk E-mail" and the copy to "Deleted Items" are
    // counted among the seven actions: these two names need no entry in the table.
    int conditions = 0, count = 0;
    const std::string body = createRuleBody("R&D", true, ruleConditions(filters, conditions, false),
                                            ruleActions(FolderTable{}, actions, count));
    // The count is of filters carried, not of elements written. Priority and importance both lead
    // to an Importance element, which the schema takes once, and the two sizes share one
    // WithinSizeRange, yet the ten filters count as ten.
    EXPECT_EQ(conditions, 10);
    EXPECT_EQ(count, 7);
    return body;
}

// Takes the conditions as finished XML and so goes around ruleConditions, which lets a case put
// elements in an order the connector would not produce. Empty actions become a plain MarkAsRead,
// so that a refusal comes from the conditions under test.
std::string ruleWith(const std::string &conditions, const std::string &actions) {
    return createRuleBody("r", true, conditions, actions.empty() ? "<t:MarkAsRead>true</t:MarkAsRead>\n" : actions);
}

struct RequestCase {
    const char *name;
    std::string operation, body;
    const char *problem; // "" when the schema takes the request
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

class RuleRequestSchema : public ::testing::TestWithParam<RequestCase> {};

// Runs both kinds of case: with an empty problem the script must exit with 0, otherwise with 1 and
// a message that contains the problem.
TEST_P(RuleRequestSchema, TakesWhatTheConnectorSends) {
    QP_REQUIRE_FIXTURES();
    const RequestCase &c = GetParam();
    const qp::test::CommandResult result = check(envelope(c.operation, c.body));
    if (*c.problem == '\0') {
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors << c.body;
    } else {
        EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
        // The exit code alone could come from some other mistake in the request, so the output
        // must also name the expected element or value.
        EXPECT_NE(result.output.find(c.problem), std::string::npos) << result.output;
    }
}

// Each refused case breaks one rule of the schema, and its problem text names what is found at
// fault: with the maximum size first, that is the MinimumSize that follows it. The name becomes
// part of the test's name, so it must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Requests, RuleRequestSchema,
    ::testing::Values(
        RequestCase{"ExportRequest", "GetInboxRules", "<MailboxSmtpAddress>ann@contoso.example</MailboxSmtpAddress>\n",
                    ""},
        RequestCase{"ImportRequestOfEveryKind", "UpdateInboxRules", everyKindOfRule(), ""},
        RequestCase{"MailboxInTheTypesNamespace", "GetInboxRules",
                    "<t:MailboxSmtpAddress>ann@contoso.example</t:MailboxSmtpAddress>\n", "MailboxSmtpAddress"},
        RequestCase{"SubjectBeforeBody", "UpdateInboxRules",
                    ruleWith("<t:ContainsSubjectStrings>\n<t:String>a</t:String>\n</t:ContainsSubjectStrings>\n"
                             "<t:ContainsBodyStrings>\n<t:String>b</t:String>\n</t:ContainsBodyStrings>\n",
                             ""),
                    "ContainsBodyStrings"},
        RequestCase{"TwoImportances", "UpdateInboxRules",
                    ruleWith("<t:Importance>High</t:Importance>\n<t:Importance>Low</t:Importance>\n", ""),
                    "Importance"},
        RequestCase{"MaximumBeforeMinimum", "UpdateInboxRules",
                    ruleWith("<t:WithinSizeRange>\n<t:MaximumSize>9</t:MaximumSize>\n<t:MinimumSize>1</t:MinimumSize>\n"
                             "</t:WithinSizeRange>\n",
                             ""),
                    "MinimumSize"},
        RequestCase{"ImportanceInLowerCase", "UpdateInboxRules",
                    ruleWith("<t:ContainsSubjectStrings>\n<t:String>a</t:String>\n</t:ContainsSubjectStrings>\n",
                             "<t:MarkImportance>high</t:MarkImportance>\n"),
                    "'high' is not an element of the set"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::ews

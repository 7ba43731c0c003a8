// The rules import in-process against the fake EWS server (fake_ews.py):
// a table of rules files, each of one or two rules, with the log line each
// gives, whether the target was asked to create the rule and what the
// request holds; every request must pass Exchange's schema. Then the
// modified-rules route, an export from a mailbox without rules, and Graph
// mode, where rules are only logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/ews/mail_rule_export.h"
#include "connectors/ews/mail_rule_import.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "tests/servers/fake_ews_server.h"

namespace qp::ews::test {
namespace {

// The fake server is started with this logon and the connector's state is given the same one; the
// two must agree for Basic authentication to succeed.
const char *const kUser = "ben@fabrikam.example";
const char *const kPassword = "Rules-Pw-5";

// Makes one complete rule, closing caret line included, so results can be joined into a file of
// several rules. The caller's lines must end in a line break, or the caret would be read as part
// of the last value. The default types mark a mail rule; "0 1 0" does not.
std::string rule(const std::string &name, const std::string &lines, const char *types = "1 0 0") {
    return "Name=" + name + "\r\nTypes=" + types + "\r\nSource=1 0\r\nEnabled=1\r\n" + lines + "^\r\n";
}

// One row of the import table. The log line is compared from its start, so a row may give just the
// beginning of a message, while the fragment may stand anywhere in the request's body.
struct ImportCase {
    const char *name;
    std::string file;
    const char *logLine;  // a line the import must log ("" none)
    bool sent;            // the target was asked to create the rule
    const char *fragment; // in the request ("" nothing)
};

// One character over the limit of 1,023 for a filter's value. It must be defined before kCases,
// which uses it: objects of one source file are initialised in the order of their definitions.
const std::string kLong(1024, 'x');

// Eleven filters, one more than a rule may have. Each is valid by itself and the action is too, so
// the number is the sole reason to refuse the rule.
std::string manyFilters() {
    std::string lines;
    for (int i = 0; i < 11; ++i)
        lines += "Filter=subject contains s" + std::to_string(i) + "\r\n";
    return lines + "Action=markread\r\n";
}

// The fragments fix how file values turn into schema elements. "a^b" in a subject filter becomes
// two strings, author and from filters join in one sender element, and that element goes before
// the subject even though the file has it later. "smaller 900" followed by "larger 20" gives
// minimum 20, then maximum 900. A path below a junk or trash folder, such as "SPAM^old", goes to
// the distinguished folder itself. A missing folder costs the rule that one action, whereas a rule
// left without a usable condition is not sent.
const ImportCase kCases[] = {
    {"JunkIsTheDistinguishedFolder", rule("Junk", "Filter=sender contains lottery\r\nAction=move Junk E-mail\r\n"), "",
     true, "<t:MoveToFolder>\n<t:DistinguishedFolderId Id=\"junkemail\" />\n</t:MoveToFolder>"},
    {"SpamCopyIsJunkToo", rule("Spam", "Filter=sender contains lottery\r\nAction=copy SPAM^old\r\n"), "", true,
     "<t:CopyToFolder>\n<t:DistinguishedFolderId Id=\"junkemail\" />"},
    {"TrashIsDeletedItems", rule("Trash", "Filter=subject contains old\r\nAction=move trash^2019\r\n"), "", true,
     "<t:DistinguishedFolderId Id=\"deleteditems\" />"},
    {"FolderFoundByPathInAnyCase", rule("Found", "Filter=subject contains x\r\nAction=move inbox^PROJECTS\r\n"), "",
     true, "<t:MoveToFolder>\n<t:FolderId Id=\""},
    {"PriorityTwoIsNormal", rule("Priority", "Filter=priority any 2\r\nAction=markread\r\n"), "", true,
     "<t:Importance>Normal</t:Importance>"},
    {"ImportanceInTheSchemasSpelling",
     rule("Importance", "Filter=importance contains high\r\nAction=markimportance low\r\n"), "", true,
     "<t:Importance>High</t:Importance>\n</t:Conditions>\n<t:Actions>\n<t:MarkImportance>Low</t:MarkImportance>"},
    {"ForwardGoesAsAttachment", rule("Forward", "Filter=subject contains x\r\nAction=forward TO=carl@example.org\r\n"),
     "", true,
     "<t:ForwardAsAttachmentToRecipients>\n<t:Address>\n<t:Name>carl@example.org</t:Name>\n"
     "<t:EmailAddress>carl@example.org</t:EmailAddress>\n<t:RoutingType>SMTP</t:RoutingType>\n</t:Address>\n"
     "</t:ForwardAsAttachmentToRecipients>"},
    {"SimpleForwardKeepsEveryAddress",
     rule("Simple", "Filter=subject contains x\r\nAction=SimpleForward TO=a@example.org;TO=b&c@example.org;\r\n"), "",
     true, "<t:EmailAddress>a@example.org</t:EmailAddress>"},
    {"JoinedStringsAreOneStringEach",
     rule("Joined", "Filter=subject contains a^b\r\nFilter=author contains ann\r\nFilter=from contains bob\r\n"
                    "Action=delete\r\n"),
     "", true,
     "<t:ContainsSenderStrings>\n<t:String>ann</t:String>\n<t:String>bob</t:String>\n</t:ContainsSenderStrings>\n"
     "<t:ContainsSubjectStrings>\n<t:String>a</t:String>\n<t:String>b</t:String>\n</t:ContainsSubjectStrings>"},
    {"SizesInTheSchemasOrder", rule("Sizes", "Filter=size smaller 900\r\nFilter=size larger 20\r\nAction=markread\r\n"),
     "", true, "<t:WithinSizeRange>\n<t:MinimumSize>20</t:MinimumSize>\n<t:MaximumSize>900</t:MaximumSize>"},
    {"MissingFolderLeavesTheActionOut",
     rule("Missing", "Filter=subject contains x\r\nAction=move Nowhere\r\nAction=markread\r\n"),
     "QP Info: move-to folder 'Nowhere' not found, action not implemented", true,
     "<t:Actions>\n<t:MarkAsRead>true</t:MarkAsRead>\n</t:Actions>"},
    {"NameIsEscaped", rule("R&D <lab>", "Filter=subject contains x\r\nAction=markread\r\n"), "", true,
     "<t:DisplayName>R&amp;D &lt;lab&gt;</t:DisplayName>"},
    {"NonMailRuleIsSkipped", rule("Calendar", "Filter=subject contains x\r\nAction=delete\r\n", "0 1 0"),
     "QP Info: unable to migrate non-Mail rule", false, ""},
    {"NoTypesLineIsNotAMailRule", "Name=Untyped\r\nEnabled=1\r\nFilter=subject contains x\r\nAction=delete\r\n^\r\n",
     "QP Info: unable to migrate non-Mail rule", false, ""},
    {"SensitivityIsNotCarried", rule("Secret", "Filter=Sensitivity contains Private\r\nAction=markread\r\n"),
     "QP Info: no valid conditions found, or unsupported conditions for rule Secret", false, ""},
    {"SizeWithAnotherOperationIsNotCarried", rule("Equal", "Filter=size equals 5\r\nAction=delete\r\n"),
     "QP Info: no valid conditions found, or unsupported conditions for rule Equal", false, ""},
    {"ValueOverItsLimit", rule("Long", "Filter=subject contains " + kLong + "\r\nAction=delete\r\n"),
     "QP Warning: rule 'Long' is not migrated: the value of the subject filter is longer than 1,023 characters", false,
     ""},
    {"MoreThanTenFilters", rule("Many", manyFilters()),
     "QP Warning: rule 'Many' is not migrated: it has more than 10 filters", false, ""},
    {"NoCaretAtTheEnd", "Name=Open\r\nTypes=1 0 0\r\nFilter=subject contains x\r\nAction=delete\r\n",
     "QP Warning: the mail rules file ends without the \"^\" line of rule 'Open', which is not migrated", false, ""},
    {"LongNameIsCut", rule(std::string(260, 'n'), "Filter=subject contains x\r\nAction=markread\r\n"),
     "QP Info: rule 'nnnnnnnnnn", true, ""},
};

// TransportTest is already a GoogleTest fixture, so just the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test base.
class RulesImportTest : public TransportTest, public ::testing::WithParamInterface<ImportCase> {};

// Prepares the mailbox, the logon, the folder table and the rules file, in that order, then runs
// the import once. The result is judged from three sides: the job's log, the requests the server
// recorded, and what is left of the file and the setting.
TEST_P(RulesImportTest, LogsAndCreatesAsTheRuleAllows) {
    const ImportCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    // The server is started on this folder tree, so the folders are made before it.
    std::filesystem::create_directories(seed.file("Inbox/Projects"));
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword, R"({"auth": ["Basic"]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.logon.gReader = 0;
    // The server is configured to offer Basic alone, and the connector is set to match.
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    state_.settings.mailRules = true;
    // The target's folders: a path that is found (the real Inbox id) and a
    // junk folder under another name, which must not be used.
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "",
                          "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
                          "<FolderIds><t:DistinguishedFolderId Id=\"inbox\"/></FolderIds>",
                          file("inbox.xml"), "", ""),
              1);
    const std::string inbox = qp::test::readFile(file("inbox.xml"));
    // The text searched for is 13 characters long, so the position lands on the first character of
    // the id, and the id runs up to the next quote.
    const std::size_t id = inbox.find("FolderId Id=\"") + 13;
    folder_info projects, junk;
    // The table writes the path as "Inbox^Projects" while the rule asks for "inbox^PROJECTS", so
    // the match must ignore case.
    projects.HierarchyPath = "Inbox^Projects";
    projects.FolderId = inbox.substr(id, inbox.find('"', id) - id);
    junk.HierarchyPath = "Junk E-mail";
    junk.FolderId = "not-the-junk-folder";
    state_.folders.entries = {projects, junk};
    // The import is given no path: it looks for this file name in the work folder set above, so
    // the file must be there before the call.
    qp::test::writeFile(file("mboxrules.dat"), c.file);

    ImportRules(state_);

    if (*c.logLine) {
        EXPECT_NE(job_.logLineStarting(c.logLine), "") << c.name;
    }
    std::vector<qp::test::RecordedRequest> creates;
    // The recorded requests include the GetFolder sent by the test itself. The schema check covers
    // that one too, and the filter on the operation keeps it out of the number of rules created.
    for (const qp::test::RecordedRequest &request : server.requests()) {
        EXPECT_EQ(request.schemaError, "") << request.body;
        if (request.operation == "UpdateInboxRules")
            creates.push_back(request);
    }
    // An assertion that ends the test, since the lines below read creates[0]. It also catches a
    // rule that is sent twice or sent although it should be skipped.
    ASSERT_EQ(creates.size(), c.sent ? 1u : 0u);
    if (c.sent) {
        EXPECT_NE(creates[0].body.find(c.fragment), std::string::npos) << creates[0].body;
        // The request having been sent does not show that the server took it; a refusal would
        // leave this warning in the log.
        EXPECT_EQ(job_.logLineStarting("QP Warning: UpdateInboxRules"), "");
    }
    EXPECT_FALSE(std::filesystem::exists(file("mboxrules.dat"))) << "the import removes the file";
    EXPECT_FALSE(state_.settings.mailRules) << "once per job";
}

// The row's name becomes the suffix of the test's name, so new rows need a unique name made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, RulesImportTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Both files are present and each holds a rule that could be sent. A single create request named
// "Hand made" therefore shows that the modified file was used and the other one left alone.
TEST_F(TransportTest, ModifiedRulesFileTakesThePlaceOfTheRulesFile) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("Inbox/Projects"));
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword, R"({"auth": ["Basic"]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    qp::test::writeFile(file("mboxrules.dat"), rule("Not this one", "Filter=subject contains x\r\nAction=delete\r\n"));
    // The input has the elements in a default namespace and several values on lines of their own.
    // The request needs the t: prefix and no line breaks around the values, so "<Priority>", "1"
    // and "</Priority>" on three lines must become "<t:Priority>1</t:Priority>".
    qp::test::writeFile(file("M365ModifiedRules.xml"),
                        "<Rule xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n"
                        "<DisplayName>Hand made</DisplayName>\n<Priority>\n1\n</Priority>\n<IsEnabled>\ntrue\n"
                        "</IsEnabled>\n"
                        "<Conditions>\n<ContainsSubjectStrings>\n<String>report</String>\n"
                        "</ContainsSubjectStrings>\n<Importance>\nHigh\n</Importance>\n</Conditions>\n<Actions>\n"
                        "<MoveToFolder>\nFolderName=Deleted Items\n</MoveToFolder>\n</Actions>\n</Rule>\n");
    // FolderName=Deleted Items is looked up in the folder table, so the entry needs an id the
    // server knows. This differs from the rules file, where a move to trash becomes a
    // distinguished folder without the table.
    folder_info deleted;
    deleted.HierarchyPath = "Deleted Items";
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "",
                          "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
                          "<FolderIds><t:DistinguishedFolderId Id=\"deleteditems\"/></FolderIds>",
                          file("deleted.xml"), "", ""),
              1);
    const std::string answer = qp::test::readFile(file("deleted.xml"));
    // Skips the 13 characters of the search text, as in the import test above, to reach the id.
    const std::size_t id = answer.find("FolderId Id=\"") + 13;
    deleted.FolderId = answer.substr(id, answer.find('"', id) - id);
    state_.folders.entries = {deleted};

    ImportRules(state_);

    std::vector<qp::test::RecordedRequest> creates;
    for (const qp::test::RecordedRequest &request : server.requests())
        if (request.operation == "UpdateInboxRules")
            creates.push_back(request);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].schemaError, "") << creates[0].body;
    EXPECT_NE(creates[0].body.find("<t:DisplayName>Hand made</t:DisplayName>"), std::string::npos) << creates[0].body;
    EXPECT_NE(creates[0].body.find("<t:Priority>1</t:Priority>\n<t:IsEnabled>true</t:IsEnabled>"), std::string::npos)
        << "values of the answer's line layout are joined to their tags";
    // The whole body is searched, so neither the element nor its value wrapped in another tag name
    // containing the word may remain.
    EXPECT_EQ(creates[0].body.find("Importance"), std::string::npos) << "the importance condition is dropped";
    // The FolderName line has been replaced by the id from the table.
    EXPECT_NE(creates[0].body.find("<t:FolderId Id=\"" + deleted.FolderId + "\"/>"), std::string::npos);
    EXPECT_EQ(job_.logLineStarting("QP Warning"), "");
    // Here the rules file stays in place, unlike after an import that reads it.
    EXPECT_TRUE(std::filesystem::exists(file("mboxrules.dat"))) << "the rules file is not read";
}

// A mailbox without rules is a success: the log gives the number 0, the rules file has no content,
// and the setting is cleared just as after an import.
TEST_F(TransportTest, ExportFromAMailboxWithoutRulesWritesAnEmptyFile) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("Inbox"));
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword, R"({"auth": ["Basic"]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    state_.settings.mailRules = true;
    ExportEwsRules(state_);
    EXPECT_TRUE(job_.logHas("Exported 0 rules"));
    EXPECT_EQ(qp::test::readFile(file("mboxrules.dat")), "");
    EXPECT_FALSE(state_.settings.mailRules);
    for (const qp::test::RecordedRequest &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.body;
}

TEST_F(TransportTest, ExportRefusedByTheServerIsAWarning) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("Inbox"));
    // A planned answer makes GetInboxRules fail with HTTP status 403 while the logon itself is
    // accepted. The warning is expected to carry the status, not the fault code.
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword,
                                   R"({"auth": ["Basic"], "answers": [{"operation": "GetInboxRules", "status": 403,
                                       "fault": "Access is denied.", "faultcode": "a:ErrorAccessDenied"}]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    ExportEwsRules(state_);
    EXPECT_TRUE(job_.logHas("QP Warning unable to export mail rules, error 403"));
    // A failed export leaves no rules file, so it can be told from the export of a mailbox that
    // has no rules.
    EXPECT_FALSE(std::filesystem::exists(file("mboxrules.dat")));
}

TEST_F(TransportTest, ExportOfAMailboxTheServerRefusesIsAWarning) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("Inbox"));
    // The server holds the mailbox of another user than the one logged on. The export then reports
    // the response code from the answer, where the test before expects an HTTP status.
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword,
                                   R"({"auth": ["Basic"], "mailbox": "boss@fabrikam.example"})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    ExportEwsRules(state_);
    EXPECT_TRUE(job_.logHas("QP Warning unable to export mail rules, response code ErrorNonExistentMailbox"));
    EXPECT_FALSE(std::filesystem::exists(file("mboxrules.dat")));
}

// No server is started, as nothing is to be sent in this mode; the results are read from the log.
TEST_F(TransportTest, GraphModeOnlyLogsTheRules) {
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gUseGraph = true;
    state_.settings.mailRules = true;
    // Two rules in one file show that a rule which cannot be carried does not stop the import. The
    // sender condition is supported in Graph mode, the subject condition is not, although the EWS
    // route above carries it.
    qp::test::writeFile(file("mboxrules.dat"),
                        rule("Boss", "Filter=from contains boss@contoso.example\r\nAction=markread\r\n") +
                            rule("Subject", "Filter=subject contains x\r\nAction=markread\r\n"));
    ImportRules(state_);
    // The flags come from the lines that rule() writes: "Types=1 0 0" gives isMail=1, and
    // "Source=1 0" gives srcReceived=1 and srcSent=0.
    EXPECT_TRUE(job_.logHas("debug2: add mail rule here: Boss (isMail=1, srcReceived=1, srcSent=0)"));
    EXPECT_NE(job_.logLineStarting("debug2: conditionCount=1, reqline: {\"displayName\":\"Boss\""), "");
    EXPECT_TRUE(job_.logHas("QP Info: no valid conditions found, or unsupported conditions for rule Subject"));
    // The total counts rules read, so "Subject" is included although it had no valid condition.
    EXPECT_TRUE(job_.logHas("Attempted to import 2 rules"));
    // The file is removed in this mode too, even though its rules were just logged.
    EXPECT_FALSE(std::filesystem::exists(file("mboxrules.dat")));
}

} // namespace
} // namespace qp::ews::test

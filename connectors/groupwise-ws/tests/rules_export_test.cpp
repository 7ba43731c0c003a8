// ParseRules on a stored getRuleListResponse against a golden
// "mboxrules.dat": a condition listed twice written once, Delete then Move
// written Move first, forward targets without distType as "TO=", a target
// without "@" dropped, six actions keeping five; a rule recorded by an
// earlier export left out; a rules file that cannot be created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/rules_export.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// The arguments go into the XML as they are, without escaping, so callers must pass text that
// holds no markup characters. The order of the parts is fixed: op, field, value.
std::string filterEntry(const std::string &op, const std::string &field, const std::string &value) {
    return "<gwt:element xsi:type=\"gwt:FilterEntry\"><gwt:op>" + op + "</gwt:op><gwt:field>" + field +
           "</gwt:field><gwt:value>" + value + "</gwt:value></gwt:element>";
}

// Builds one action. Whatever inner holds lands after the type, which is how a Move gets its
// container and a Forward its item. Delete, MarkRead and StopRules use the empty default.
std::string action(const std::string &type, const std::string &inner = "") {
    return "<gwt:action><gwt:type>" + type + "</gwt:type>" + inner + "</gwt:action>";
}

// The id is made from the name ("Boss mail" gives "R-Boss mail"), so repeated calls describe the
// same rules. The second export in the golden test depends on that. All rules share sequence 1.
std::string rule(const std::string &name, const std::string &inner) {
    return "<gwt:rule><gwt:id>R-" + name + "</gwt:id><gwt:name>" + name +
           "</gwt:name><gwt:container>F-mailbox</gwt:container><gwt:sequence>1</gwt:sequence>" + inner + "</gwt:rule>";
}

std::string rulesAnswer() {
    // The two equal subject conditions have the size condition between them, so finding the
    // duplicate takes more than comparing neighbours. The fourth condition has an empty field
    // name. Delete stands before Move here, the reverse of the order wanted in the output.
    const std::string boss =
        rule("Boss mail", "<gwt:enabled>1</gwt:enabled><gwt:types>Mail</gwt:types><gwt:source>received</gwt:source>"
                          "<gwt:filter><gwt:element xsi:type=\"gwt:FilterGroup\"><gwt:op>and</gwt:op>" +
                              filterEntry("contains", "subject", "budget") + filterEntry("gte", "size", "100") +
                              filterEntry("contains", "subject", "budget") + filterEntry("contains", "", "x") +
                              "</gwt:element></gwt:filter><gwt:actions>" + action("Delete") +
                              action("Move", "<gwt:container>F7</gwt:container>") + "</gwt:actions>");
    // A disabled rule with two item types and two sources in one element, separated by blanks. Of
    // its three recipients ann has no distType, nobody has no "@", and bob is marked CC.
    const std::string forwards =
        rule("Forwards", "<gwt:enabled>0</gwt:enabled><gwt:types>Mail Appointment</gwt:types>"
                         "<gwt:source>received sent</gwt:source><gwt:actions>" +
                             action("Forward", "<gwt:item><gwt:container>F-mailbox</gwt:container><gwt:distribution>"
                                               "<gwt:recipients><gwt:recipient><gwt:email>ann@example.org</gwt:email>"
                                               "</gwt:recipient><gwt:recipient><gwt:email>nobody</gwt:email>"
                                               "</gwt:recipient><gwt:recipient><gwt:email>bob@example.org</gwt:email>"
                                               "<gwt:distType>CC</gwt:distType></gwt:recipient></gwt:recipients>"
                                               "</gwt:distribution></gwt:item>") +
                             "</gwt:actions>");
    const std::string six =
        rule("Six actions", "<gwt:enabled>1</gwt:enabled><gwt:types>Mail Task</gwt:types><gwt:source>sent"
                            "</gwt:source><gwt:actions>" +
                                action("MarkRead") + action("Move", "<gwt:container>F7</gwt:container>") +
                                action("Move", "<gwt:container>F1</gwt:container>") + action("Delete") +
                                action("StopRules") +
                                action("Forward", "<gwt:item><gwt:distribution><gwt:recipients><gwt:recipient>"
                                                  "<gwt:email>late@example.org</gwt:email></gwt:recipient>"
                                                  "</gwt:recipients></gwt:distribution></gwt:item>") +
                                "</gwt:actions>");
    // The rules are joined in the order boss, forwards, six, followed by a status code of 0.
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getRuleListResponse><gwm:rules>" + boss +
           forwards + six +
           "</gwm:rules><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getRuleListResponse>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

class RulesExport : public ::testing::Test {
protected:
    // Work folder and log folder are the same here, so the answer file, the rules file and the log
    // lie side by side under the job's folder.
    void SetUp() override {
        state_.session.workDir = job_.workDir();
        state_.session.logDir = job_.workDir();
        // Ids that rules may refer to must be in this list: the Move actions use F1 and F7. The
        // container F-mailbox, named by the rules themselves, is left out of it.
        FolderEntry inbox;
        inbox.Id = "F1";
        inbox.Path = "Inbox";
        FolderEntry projects;
        projects.Id = "F7";
        // Path levels are separated by "^", so F7 is the folder Projects below Inbox.
        projects.Path = "Inbox^Projects";
        state_.folders.entries = {inbox, projects};
    }
    // Writes the answer afresh on each call, because a successful ParseRules removes it. Without
    // this a second call in the same test would find no input.
    bool parse(const std::string &rulesPath) {
        const std::string answer = job_.workDir() + "gwrules.xml";
        writeLaidOutAnswer(answer, rulesAnswer());
        return ParseRules(state_, answer, rulesPath);
    }

    // The job runs with /DEDUP, and it lives as long as the test, so records made by a first parse
    // are still there for a second one.
    qp::test::EngineJob job_{"/DEDUP"};
    GwsState state_;
};

TEST_F(RulesExport, RulesFileAgainstTheGolden) {
    const std::string rules = job_.workDir() + "mboxrules.dat";
    ASSERT_TRUE(parse(rules));
    EXPECT_EQ(qp::test::readFile(rules),
              qp::test::readFile(qp::test::sourceDir() + "/connectors/groupwise-ws/tests/golden/mboxrules.dat"));
    // The answer file is used up by the export and must be gone from the work folder afterwards.
    EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "gwrules.xml"));
    // A second export finds every rule recorded by the first.
    ASSERT_TRUE(parse(rules));
    // The file is made anew rather than kept: the first export's content is gone, and with no new
    // rule nothing is written in its place.
    EXPECT_EQ(qp::test::readFile(rules), "");
    // The three are Boss mail, Forwards and Six actions, which the first parse wrote out.
    EXPECT_TRUE(job_.logHas("Mail rules exported: 0 (3 exported before)"));
}

TEST_F(RulesExport, ARulesFileThatCannotBeCreated) {
    // The parent folder does not exist, so creating the file fails whatever rights the test runs
    // with.
    const std::string rules = job_.workDir() + "no-such-folder/mboxrules.dat";
    EXPECT_FALSE(parse(rules));
    // One log line must both start with "QP Error:" and contain the full path. Two separate lines
    // that each meet half of this do not count.
    bool named = false;
    for (const std::string &line : job_.logLines())
        named = named || (line.rfind("QP Error:", 0) == 0 && line.find(rules) != std::string::npos);
    EXPECT_TRUE(named);
}

} // namespace
} // namespace qp::gws::test

// The Graph route of the rules export against the Graph fake: the Inbox
// messageRules are read and written to the log only (folder ids as their
// paths); nothing goes to the rules file; a refusal is a warning.
#include <gtest/gtest.h>

#include <filesystem>

#include "connectors/ews/graph_mail_rules.h"
#include "connectors/ews/tests/graph_fixture.h"

namespace qp::ews::test {
namespace {

class GraphRules : public GraphFixture {};

TEST_F(GraphRules, InboxRulesAreLoggedOnly) {
    seedFolder("mail/Inbox");
    seedFolder("mail/Projects");
    QP_START_GRAPH(R"(, "ids": {"mail/Projects": "projects-id"}, "message_rules": [
        {"displayName": "Boss", "isEnabled": true,
         "conditions": {"senderContains": ["boss", "chief"], "importance": "high",
                        "withinSizeRange": {"minimumSize": 10, "maximumSize": 500}},
         "actions": {"moveToFolder": "projects-id", "delete": false}},
        {"displayName": "Bare", "isEnabled": false}])");
    folder_info projects;
    projects.HierarchyPath = "Projects";
    projects.FolderId = "projects-id";
    state_.folders.entries = {projects};
    state_.settings.mailRules = true;
    ReadGraphRules(state_);
    EXPECT_FALSE(state_.settings.mailRules);
    EXPECT_TRUE(logHas("debug2: rule Boss, isEnabled=true"));
    EXPECT_TRUE(logHas("debug2: condition importance: high"));
    EXPECT_TRUE(logHas("debug2: condition senderContains: boss^chief"));
    EXPECT_TRUE(logHas("debug2: condition minimumSize: 10"));
    EXPECT_TRUE(logHas("debug2: action moveToFolder: Projects"));
    EXPECT_TRUE(logHas("QP Info: no conditions or actions found for rule Bare"));
    EXPECT_EQ(logLineStarting("QP Warning"), "");
    EXPECT_FALSE(std::filesystem::exists(state_.logon.gWorkDir + "mboxrules.dat"));
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(GraphRules, ARefusalIsAWarning) {
    QP_START_GRAPH(R"(, "faults": [{"path": "messageRules", "status": 403, "times": 0,
                                    "json": {"error": {"code": "ErrorAccessDenied", "message": "Access is denied."}}}])");
    state_.settings.mailRules = true;
    ReadGraphRules(state_);
    EXPECT_TRUE(logHas("QP Warning: unable to retrieve message rules, error 403"));
}

} // namespace
} // namespace qp::ews::test

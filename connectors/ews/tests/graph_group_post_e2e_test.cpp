// Group conversation posts against the Graph fake (graph_message_creation.py
// keeps them): the writer's state pointed at the fake by hand, as the logon
// would, and the post of two items checked as the fake stored them (every
// body checked against the npm Graph types' conversation); a group the
// fake does not know refuses the post, which fails the item.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/graph_group_post.h"
#include "connectors/ews/tests/graph_fixture.h"

namespace qp::ews::test {
namespace {

class GroupPostTest : public GraphFixture {
protected:
    // A mail item with `subject` and, when not empty, an HTML body.
    int post(const std::string &subject, const std::string &html) {
        auto record = std::make_unique<MessageRecord>();
        record->Fields.MessageNumber = 1;
        (void)record::setText(record->Fields.Subject, subject);
        PartRecord part{};
        if (!html.empty()) {
            part.Kind = PartHtml;
            (void)record::setText(part.Name, "HTML Part");
            record->Parts[0] = &part;
            record->Fields.PartCount = 1;
            qp::test::writeFile(record::partFileName(state_.logon.gWorkDir, 1, 0), html);
        }
        const int result = PostGroupConversation(state_, record.get());
        record->Parts[0] = nullptr;
        return result;
    }
};

TEST_F(GroupPostTest, PostsBecomeConversationsAndAnUnknownGroupFailsTheItem) {
    if (!std::filesystem::exists(qp::test::serversFolder() +
                                 "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts"))
        GTEST_SKIP() << "the Graph types are not installed (scripts/setup test)";
    qp::test::TempDir created;
    QP_START_GRAPH(R"(, "groups": ["team-1"], "created_folder": ")" + created.path() + "\"");
    state_.settings.gGroupId = "team-1";
    EXPECT_EQ(post("Weekly \"notes\"", "<p>hello</p>\n"), 0);
    EXPECT_EQ(post("", ""), 0);
    EXPECT_EQ(qp::test::readFile(created.file("conversations.jsonl")),
              R"({"group": "team-1", "conversation": {"topic": "Weekly \"notes\"", "threads": [{"posts": )"
              R"([{"body": {"contentType": "html", "content": "<p>hello</p>"}}]}]}})"
              "\n"
              R"({"group": "team-1", "conversation": {"topic": "", "threads": [{"posts": [{}]}]}})"
              "\n");
    EXPECT_TRUE(logHas("Attempting to create conversation"));

    state_.settings.gGroupId = "no-such-group";
    EXPECT_EQ(post("lost", "<p>x</p>"), 1234);
    EXPECT_TRUE(logHas("QP Warning: unable to create group conversation, error 404"));
    EXPECT_TRUE(logHas("QP Warning: message \"lost\" was not posted to the group"));
    for (const auto &request : graph_->requests())
        EXPECT_EQ(request.schemaError, "") << request.body;
    EXPECT_EQ(answerProblems(), "");
}

} // namespace
} // namespace qp::ews::test

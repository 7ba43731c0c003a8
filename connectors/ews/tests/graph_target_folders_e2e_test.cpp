// The writer's InitWrite in Graph mode and for a Microsoft 365 group,
// against the Graph fake after Graph discovery filled the folder table:
// mail folders created level by level under the mailbox's top folder and
// found again by their exact path, contact folders, calendars created and
// found by the next InitWrite, task folders in the first task list, and a
// folder without edit rights or a refused creation failing the folder.
// Every body must pass the fake's check against Graph's types.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/graph_folders.h"
#include "connectors/ews/tests/graph_fixture.h"
#include "connectors/ews/write_target.h"
#include "qp/message_record.h"

namespace qp::ews::test {
namespace {

// Seeds a mailbox, runs Graph discovery once, then calls InitWrite and compares three results: its
// return value, the target folder id in state_, and the POSTs that the fake recorded. Folders are
// seeded before startGraph, and startGraph comes before initWrite, because discovery fills the
// entries that idOf searches. The list from posts() covers the whole test and is not reset between
// calls, so an unchanged count after another initWrite proves that nothing was created in between.
class GraphTargetTest : public GraphFixture {
protected:
    bool startGraph(const std::string &configExtra = "") {
        if (!start(configExtra))
            return false;
        // The fake checks request bodies against these type definitions, so a machine without them
        // skips the test instead of running it unchecked.
        if (!std::filesystem::exists(
                qp::test::serversFolder() +
                "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts")) {
            why_ = "the Graph types are not installed (scripts/setup test)";
            return false;
        }
        state_.settings.gUseGraph = true;
        return DiscoverGraphFolders(state_) == 0;
    }
    // Levels in name are separated by ^, and type is 0 for mail, 1 for contacts, 2 for calendars
    // and 3 for tasks. The group "root" adds no level, while "Old" with "Inbox^X" gives
    // Old^Inbox^X. The result is 0 when a target is ready and 1 when the folder fails.
    int initWrite(const std::string &name, int type, const std::string &group = "root") {
        auto record = std::make_unique<MessageRecord>();
        (void)record::setText(record->Fields.GroupFolder, group);
        return InitWrite(state_, record.get(), name, type);
    }
    // Gives a copy of the recorded requests, so a list kept by a test does not grow and must be
    // fetched again after the next initWrite.
    std::vector<qp::test::RecordedRequest> posts() const {
        std::vector<qp::test::RecordedRequest> found;
        for (const auto &request : graph_->requests())
            if (request.method == "POST" && request.path.rfind("/v1.0/", 0) == 0)
                found.push_back(request);
        return found;
    }
    // Compares the path with exact case and needs the same type as well. It gives "" when nothing
    // matches, so tests check for a non-empty id first; otherwise two missing folders would
    // compare as equal.
    std::string idOf(const std::string &path, int type) const {
        for (const folder_info &entry : state_.folders.entries)
            if (entry.HierarchyPath == path && entry.FolderClass == type)
                return entry.FolderId;
        return "";
    }
    void expectBodiesValid() const {
        for (const auto &request : posts())
            EXPECT_EQ(request.schemaError, "") << request.path << ": " << request.body;
        EXPECT_EQ(answerProblems(), "");
    }
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave only the helper while the test ran on. Empty parentheses give startGraph its
// default configuration.
#define QP_START_TARGET(...)                                                                                           \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        if (!startGraph(__VA_ARGS__))                                                                                  \
            GTEST_SKIP() << why_;                                                                                      \
    } while (0)

TEST_F(GraphTargetTest, MailPathIsCreatedLevelByLevelAndFoundAgain) {
    seedFolder("mail/Projects");
    QP_START_TARGET();
    const std::string projects = idOf("Projects", 0);
    ASSERT_NE(projects, "");
    ASSERT_EQ(initWrite("Projects^2024^Q1", 0), 0);
    std::vector<qp::test::RecordedRequest> created = posts();
    // Projects was seeded, so of the three levels only 2024 and Q1 are created.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].path, "/v1.0/users/ann%40contoso.example/mailFolders/" + projects + "/childFolders");
    EXPECT_EQ(created[0].body, R"({"displayName":"2024"})");
    const std::string year = idOf("Projects^2024", 0);
    ASSERT_NE(year, "");
    // The second parent is the id that the first creation returned, so each new folder must be in
    // the table before the next level is created.
    EXPECT_EQ(created[1].path, "/v1.0/users/ann%40contoso.example/mailFolders/" + year + "/childFolders");
    EXPECT_EQ(created[1].body, R"({"displayName":"Q1"})");
    const std::string quarter = idOf("Projects^2024^Q1", 0);
    EXPECT_EQ(state_.target.gGraphTargetFolderId, quarter);
    EXPECT_TRUE(logHas("Creating folder Projects/2024/Q1"));

    // Found again by its path, in any case, as Exchange compares names.
    ASSERT_EQ(initWrite("Projects^2024^Q1", 0), 0);
    EXPECT_EQ(posts().size(), 2u);
    EXPECT_EQ(state_.target.gGraphTargetFolderId, quarter);
    // The table keeps the spelling of the first creation; only the lookup ignores case, and the
    // same id comes back.
    ASSERT_EQ(initWrite("PROJECTS^2024^q1", 0), 0);
    EXPECT_EQ(posts().size(), 2u);
    EXPECT_EQ(state_.target.gGraphTargetFolderId, quarter);
    EXPECT_TRUE(logHas("Found existing folder"));

    // A new top level goes under the mailbox's top folder; the group
    // folder goes in front.
    ASSERT_EQ(initWrite("Inbox^X", 0, "Old"), 0);
    created = posts();
    // Two earlier creations plus Old, Inbox and X make five. The mailbox's own Inbox does not
    // count as a match, because the path wanted here is Old^Inbox^X.
    ASSERT_EQ(created.size(), 5u);
    EXPECT_EQ(created[2].path,
              "/v1.0/users/ann%40contoso.example/mailFolders/" + state_.logon.gTopFolderId + "/childFolders");
    EXPECT_EQ(created[2].body, R"({"displayName":"Old"})");
    EXPECT_NE(idOf("Old^Inbox^X", 0), "");
    expectBodiesValid();
}

TEST_F(GraphTargetTest, ContactFolderIsCreatedUnderTheTopFolder) {
    QP_START_TARGET();
    ASSERT_EQ(initWrite("Friends", 1), 0);
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0].path,
              "/v1.0/users/ann%40contoso.example/contactFolders/" + state_.logon.gTopFolderId + "/childFolders");
    EXPECT_EQ(state_.target.gGraphTargetFolderId, idOf("Friends", 1));
    // The contacts folder itself is found.
    ASSERT_EQ(initWrite("Contacts", 1), 0);
    EXPECT_EQ(posts().size(), 1u);
    expectBodiesValid();
}

TEST_F(GraphTargetTest, NewCalendarIsFoundByTheNextInitWrite) {
    QP_START_TARGET();
    ASSERT_EQ(initWrite("Trips", 2), 0);
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0].path, "/v1.0/users/ann%40contoso.example/calendars");
    EXPECT_EQ(posts()[0].body, R"({"name":"Trips"})");
    const std::string trips = state_.target.gGraphTargetFolderId;
    ASSERT_NE(trips, "");
    ASSERT_EQ(initWrite("Trips", 2), 0);
    // A calendar has no levels: a group folder names none of them.
    ASSERT_EQ(initWrite("Trips", 2, "Old"), 0);
    // Three calls but one POST: both later calls end at the calendar that the first one made.
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(state_.target.gGraphTargetFolderId, trips);
    expectBodiesValid();
}

TEST_F(GraphTargetTest, EveryTaskFolderLandsInTheFirstTaskList) {
    seedFolder("todo/Errands");
    QP_START_TARGET();
    const std::string first = idOf("Tasks", 3);
    ASSERT_NE(first, "");
    // Errands is a list of its own and Anything^Deeper does not exist, yet both give the id of
    // Tasks, and no list is created for either.
    for (const char *name : {"Errands", "Anything^Deeper", "Tasks"}) {
        EXPECT_EQ(initWrite(name, 3), 0) << name;
        EXPECT_EQ(state_.target.gGraphTargetFolderId, first) << name;
    }
    EXPECT_TRUE(posts().empty());
}

TEST_F(GraphTargetTest, FolderWithoutEditRightsFailsWithTheWarning) {
    seedFolder("calendars/Shared");
    // The text is spliced into the fake's JSON configuration, which is why it starts with a comma.
    QP_START_TARGET(R"(, "overrides": {"calendars/Shared": {"set": {"canEdit": false}}})");
    EXPECT_EQ(initWrite("Shared", 2), 1);
    EXPECT_TRUE(logHas("QP Warning: unable to add items to this folder"));
    // The name was found, so the missing right ends the attempt; no second calendar of that name
    // is created to get around it.
    EXPECT_TRUE(posts().empty());
}

TEST_F(GraphTargetTest, RefusedCreationFailsTheFolderAndKeepsTheAnswer) {
    // The fault is bound to POST, so the requests that discovery makes to read folders are still
    // answered normally.
    QP_START_TARGET(R"(, "faults": [{"method": "POST", "path": "childFolders", "status": 403,
        "json": {"error": {"code": "ErrorAccessDenied", "message": "Access is denied."}}}])");
    EXPECT_EQ(initWrite("Private", 0), 1);
    EXPECT_TRUE(logHas("QP Warning: unable to create folder Private, error 403"));
    const std::string copy = state_.logon.gLogDir + "debug/" + state_.settings.gDebugSubfolder + "/foldererr0.js";
    EXPECT_TRUE(logHas("Copied error file to " + copy));
    EXPECT_NE(qp::test::readFile(copy).find("ErrorAccessDenied"), std::string::npos);
    // The server's answer survives only as the copy in the debug folder; the temporary file in the
    // work folder is gone after the failure too.
    EXPECT_FALSE(std::filesystem::exists(job_->workDir() + "foldercreate.tmp"));
}

TEST_F(GraphTargetTest, NamesArriveAsTheyAreInJson) {
    QP_START_TARGET();
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the c of "cher" is one.
    const std::string name = "Q&A \"2024\" <x>\\y/z B\xC3\xBC"
                             "cher";
    ASSERT_EQ(initWrite(name, 0), 0);
    // One POST means one level: neither the slash nor the backslash in the name separates folders.
    ASSERT_EQ(posts().size(), 1u);
    // The body is parsed instead of compared as text, so the test does not depend on which of the
    // valid JSON escapes the writer picks.
    cJSON *body = cJSON_Parse(posts()[0].body.c_str());
    ASSERT_NE(body, nullptr) << posts()[0].body;
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(body, "displayName")), name.c_str());
    cJSON_Delete(body);
    expectBodiesValid();
}

TEST_F(GraphTargetTest, GroupModeOpensNoFolder) {
    QP_START_TARGET();
    state_.settings.gGroupId = "group-1";
    // Discovery has already sent requests, so the check compares with the count at this point and
    // not with zero.
    const std::size_t before = graph_->requests().size();
    EXPECT_EQ(initWrite("Anything", 0), 0);
    EXPECT_EQ(initWrite("Calendar", 2), 0);
    EXPECT_EQ(graph_->requests().size(), before) << "no request at all";
}

} // namespace
} // namespace qp::ews::test

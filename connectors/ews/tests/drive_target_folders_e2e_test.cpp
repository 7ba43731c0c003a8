// The writer's InitWrite in OneDrive mode against the Graph fake: "Root"
// is the drive's root, a path is created once and found afterwards, a
// folder beyond the first five children (and beyond the first page) is
// found rather than duplicated, names arrive as they are, and a folder
// that cannot be created leaves the files to the drive's root.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/tests/graph_fixture.h"
#include "connectors/ews/write_target.h"
#include "qp/message_record.h"

namespace qp::ews::test {
namespace {

// Drives InitWrite through the Graph fixture and judges it by two things: the folder id left in
// state_.logon.gDriveFolderId and the requests the fake recorded. A test seeds folders if it needs
// them, starts the fake with QP_START_DRIVE, calls initWrite and then looks at posts() and gets().
// Because state_ and the request log last for the whole test, a second initWrite shows whether the
// first one's folders are found again.
class DriveTargetTest : public GraphFixture {
protected:
    // configExtra is a piece of JSON that begins with a comma, as it is added to the fixture's own
    // configuration. On false the caller skips the test and prints why_.
    bool startDrive(const std::string &configExtra = "") {
        if (!start(configExtra))
            return false;
        if (!std::filesystem::exists(
                qp::test::serversFolder() +
                "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts")) {
            why_ = "the Graph types are not installed (scripts/setup test)";
            return false;
        }
        state_.logon.gOneDrive = true;
        state_.settings.gUPN = "ann@contoso.example";
        return true;
    }
    // Each call gets a fresh zeroed record, so nothing but state_ passes from one call to the
    // next. The default group "root" adds no folder of its own: "Root^A^B" with it creates just A
    // and B.
    int initWrite(const std::string &name, const std::string &group = "root") {
        auto record = std::make_unique<MessageRecord>();
        (void)record::setText(record->Fields.GroupFolder, group);
        return InitWrite(state_, record.get(), name, 0);
    }
    std::vector<qp::test::RecordedRequest> posts() const {
        std::vector<qp::test::RecordedRequest> found;
        // rfind with position 0 is a starts-with test; it keeps requests outside the Graph API
        // paths out of the count.
        for (const auto &request : graph_->requests())
            if (request.method == "POST" && request.path.rfind("/v1.0/", 0) == 0)
                found.push_back(request);
        return found;
    }
    std::size_t gets() const {
        std::size_t count = 0;
        for (const auto &request : graph_->requests())
            count += request.method == "GET" && request.path.rfind("/v1.0/", 0) == 0 ? 1 : 0;
        return count;
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body.
#define QP_START_DRIVE(...)                                                                                            \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        if (!startDrive(__VA_ARGS__))                                                                                  \
            GTEST_SKIP() << why_;                                                                                      \
    } while (0)

TEST_F(DriveTargetTest, RootIsTheDrivesRoot) {
    QP_START_DRIVE();
    // A stale id shows that InitWrite clears the folder for the root instead of leaving the
    // previous one in place.
    state_.logon.gDriveFolderId = "left-over";
    EXPECT_EQ(initWrite("Root"), 0);
    EXPECT_EQ(state_.logon.gDriveFolderId, "");
    EXPECT_EQ(initWrite("root"), 0);
    EXPECT_EQ(state_.logon.gDriveFolderId, "");
    // The root needs no lookup, so neither spelling of the name may cause a request.
    EXPECT_EQ(gets(), 0u);
    EXPECT_TRUE(posts().empty());
}

TEST_F(DriveTargetTest, PathIsCreatedOnceAndFoundAfterwards) {
    QP_START_DRIVE();
    ASSERT_EQ(initWrite("Root^A^B"), 0);
    std::vector<qp::test::RecordedRequest> created = posts();
    // "^" separates the levels and the leading "Root" stands for the drive's root, so three names
    // give two folders, A first and then B.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].path, "/v1.0/users/ann%40contoso.example/drive/root/children");
    EXPECT_EQ(created[0].body, R"({"name":"A","folder":{},"@microsoft.graph.conflictBehavior":"rename"})");
    EXPECT_EQ(created[1].body, R"({"name":"B","folder":{},"@microsoft.graph.conflictBehavior":"rename"})");
    const std::string folder = state_.logon.gDriveFolderId;
    ASSERT_NE(folder, "");
    EXPECT_TRUE(logHas("Attempting to create subfolder A"));
    // The same path without "Root" in front has to lead to the same folder id, with no further
    // POST.
    ASSERT_EQ(initWrite("A^B"), 0);
    EXPECT_EQ(posts().size(), 2u) << "found, not created again";
    EXPECT_EQ(state_.logon.gDriveFolderId, folder);
    for (const auto &request : posts())
        EXPECT_EQ(request.schemaError, "") << request.body;
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(DriveTargetTest, SeventhChildAndAFolderOnTheSecondPageAreFound) {
    // Seeding comes before the start, six folders first so that Reports is the root's seventh
    // child. Reports itself gets 104 children named 1000 to 1103 and then Zeta, which makes 105
    // and puts Zeta on the second page.
    for (int i = 1; i <= 6; ++i)
        seedFolder("drive/Folder " + std::to_string(i));
    seedFolder("drive/Reports");
    for (int i = 0; i < 104; ++i)
        seedFolder("drive/Reports/" + std::to_string(1000 + i));
    seedFolder("drive/Reports/Zeta");
    QP_START_DRIVE(R"(, "ids": {"drive/Reports": "reports-id", "drive/Reports/Zeta": "zeta-id"})");
    // Lower case on purpose: the seeded folder is "Reports", so names are matched without regard
    // to case.
    ASSERT_EQ(initWrite("reports"), 0);
    EXPECT_EQ(state_.logon.gDriveFolderId, "reports-id");
    // Taken after the first lookup, so the difference counts the requests of the second alone; the
    // root is listed again there.
    const std::size_t before = gets();
    ASSERT_EQ(initWrite("Reports^Zeta"), 0);
    EXPECT_EQ(state_.logon.gDriveFolderId, "zeta-id");
    EXPECT_EQ(gets() - before, 3u) << "the root's page, then the two pages of Reports' 105 children";
    EXPECT_TRUE(posts().empty());
}

TEST_F(DriveTargetTest, GroupFolderGoesInFront) {
    QP_START_DRIVE();
    ASSERT_EQ(initWrite("Root", "Old"), 0);
    // "Root" adds nothing, so the group folder is the one level left to create.
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0].body, R"({"name":"Old","folder":{},"@microsoft.graph.conflictBehavior":"rename"})");
    EXPECT_NE(state_.logon.gDriveFolderId, "");
}

TEST_F(DriveTargetTest, NamesArriveAsTheyAreInJson) {
    QP_START_DRIVE();
    // The literal is split because a \x escape takes in every hex digit that follows, and the "c"
    // of "cher" is one.
    const std::string name = "Say \"hi\" \\ B\xC3\xBC"
                             "cher";
    ASSERT_EQ(initWrite(name), 0);
    ASSERT_EQ(posts().size(), 1u);
    cJSON *body = cJSON_Parse(posts()[0].body.c_str());
    ASSERT_NE(body, nullptr) << posts()[0].body;
    // The name is compared after parsing, so the test does not depend on how the JSON escapes it.
    // The string belongs to body, which is why the delete comes afterwards.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(body, "name")), name.c_str());
    cJSON_Delete(body);
    EXPECT_EQ(posts()[0].schemaError, "");
    EXPECT_NE(state_.logon.gDriveFolderId, "");
}

TEST_F(DriveTargetTest, FolderThatCannotBeCreatedLeavesTheRoot) {
    QP_START_DRIVE(R"(, "faults": [{"method": "POST", "path": "children", "status": 507,
        "json": {"error": {"code": "quotaLimitReached", "message": "Insufficient Space Available"}}}])");
    state_.logon.gDriveFolderId = "left-over";
    // The refused POST is not an error for the caller: InitWrite still returns 0, and the empty
    // id, not the left-over one, sends the files to the root.
    EXPECT_EQ(initWrite("Full"), 0);
    EXPECT_EQ(state_.logon.gDriveFolderId, "");
    EXPECT_TRUE(logHas("QP Info: unable to create subfolder Full"));
}

} // namespace
} // namespace qp::ews::test

// Delete mode (/DELETEMSG) through the engine, from the fake EWS server
// into the recording writer: the items whose comment property is the
// system's migrated marker are deleted ten ids a request, each counted by
// its own response code (a refused one is named and stays); a marker in
// other letter case is no marker; with /D336 a folder whose every item was
// marked goes to Deleted Items.
#include <algorithm>

#include "connectors/ews/tests/ews_job_fixture.h"
#include "qp/migrated_marker.h"

namespace qp::ews::test {
namespace {

class DeleteAfterReadTest : public EwsJobTest {
protected:
    // Gives seeded message `number` of `folder` the comment `comment`.
    void comment(const std::string &folder, int number, const std::string &text) {
        char name[32];
        std::snprintf(name, sizeof name, "/%03d.eml.json", number);
        qp::test::writeFile(seed(folder) + name, "{\"comment\": \"" + text + "\"}");
    }
    const conformance::FolderOutcome *folder(const conformance::DataTypeOutcome &outcome, const std::string &path) {
        for (const auto &folder : outcome.folders)
            if (folder.path == path)
                return &folder;
        return nullptr;
    }
};

TEST_F(DeleteAfterReadTest, DeletesTheMarkedItemsCountingEachAnswer) {
    QP_REQUIRE_FIXTURES();
    seedMessages("Old", "Old", 30);
    for (int n = 0; n < 25; ++n)
        comment("Old", n, MigratedMarkerComment);
    comment("Old", 25, "quorvane migrated item");
    comment("Old", 26, std::string(MigratedMarkerComment) + " 2");
    ASSERT_TRUE(startServer(R"({"answers": [{"operation": "DeleteItem", "times": 1,
                                             "codes": ["NoError", "NoError", "ErrorAccessDenied", "NoError"]}]})"))
        << server_->why();

    const conformance::DataTypeOutcome outcome = runJob("/DELETEMSG");
    const conformance::FolderOutcome *old = folder(outcome, "Old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->result, 0);
    EXPECT_EQ(old->itemsOut, 24) << logText();
    EXPECT_TRUE(logHas("25 messages found to delete")) << logText();
    EXPECT_TRUE(logHas("QP Info: 10 Quorvane migrated items, delete attempt response: NoError"));
    EXPECT_TRUE(logHas("QP Info: 5 Quorvane migrated items, final delete attempt response: NoError"));
    std::vector<std::size_t> groups;
    std::string refused;
    for (const auto &request : newRequests()) {
        if (request.operation != "DeleteItem")
            continue;
        EXPECT_NE(request.body.find("DeleteType=\"HardDelete\""), std::string::npos);
        const std::vector<std::string> ids = quotedAfter(request.body, "ItemId Id=\"");
        if (groups.empty())
            refused = ids.at(2);
        groups.push_back(ids.size());
    }
    EXPECT_EQ(groups, (std::vector<std::size_t>{10, 10, 5}));
    EXPECT_TRUE(logHas("QP Warning: item " + refused + " was not deleted, the server answered ErrorAccessDenied"))
        << logText();
    EXPECT_FALSE(std::filesystem::exists(scratch_.file("work/deleteitems.tmp")));

    // What stays: the five unmarked items (the marker in other letter case
    // and with more after it among them) and the refused one.
    runJob("");
    std::vector<std::string> left = recordedSubjects();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Old 2", "Old 25", "Old 26", "Old 27", "Old 28", "Old 29"}));
}

TEST_F(DeleteAfterReadTest, AFolderOfMarkedItemsOnlyGoesToDeletedItems) {
    QP_REQUIRE_FIXTURES();
    seedMessages("Done", "Done", 4);
    seedMessages("Kept", "Kept", 2);
    for (int n = 0; n < 4; ++n)
        comment("Done", n, MigratedMarkerComment);
    comment("Kept", 0, MigratedMarkerComment);
    ASSERT_TRUE(startServer()) << server_->why();

    const conformance::DataTypeOutcome outcome = runJob("/DELETEMSG^/D336");
    EXPECT_EQ(folder(outcome, "Done")->itemsOut, 4);
    EXPECT_EQ(folder(outcome, "Kept")->itemsOut, 1);
    EXPECT_TRUE(logHas("QP Info: all items in folder were deleted, so deleting folder also")) << logText();
    int folderDeletes = 0;
    for (const auto &request : newRequests())
        if (request.operation == "DeleteFolder") {
            ++folderDeletes;
            EXPECT_NE(request.body.find("DeleteType=\"MoveToDeletedItems\""), std::string::npos);
        }
    EXPECT_EQ(folderDeletes, 1);

    const conformance::DataTypeOutcome after = runJob("");
    EXPECT_NE(folder(after, "Deleted Items^Done"), nullptr);
    EXPECT_EQ(folder(after, "Done"), nullptr);
    EXPECT_NE(folder(after, "Kept"), nullptr);
}

} // namespace
} // namespace qp::ews::test

// Incremental runs (/D257) through the engine, from the fake EWS server
// into the recording writer: the first run lists every folder with
// SyncFolderItems pages and saves a state per folder; after the server
// gained five messages and two changed, the second run fetches exactly
// the five; a run in which no folder got a state leaves the file alone.
#include <algorithm>
#include <set>

#include "connectors/ews/tests/ews_job_fixture.h"

namespace qp::ews::test {
namespace {

namespace fs = std::filesystem;

// The FolderIds of a state file's lines, and whether each line holds a state.
std::vector<std::string> stateFileIds(const std::string &text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const std::size_t semicolon = line.find(';');
        EXPECT_NE(semicolon, std::string::npos) << line;
        EXPECT_LT(semicolon + 1, line.size()) << "a line without a state: " << line;
        ids.push_back(line.substr(0, semicolon));
    }
    EXPECT_EQ(start, text.size()) << "the file ends inside a line";
    return ids;
}

class SyncRunsTest : public EwsJobTest {};

TEST_F(SyncRunsTest, SecondRunFetchesOnlyTheNewItems) {
    QP_REQUIRE_FIXTURES();
    seedMessages("Inbox", "Inbox", 10);
    // More changes than one SyncFolderItems page holds (500).
    seedMessages("Projects", "Project", 520);
    ASSERT_TRUE(startServer()) << server_->why();
    const std::string stateFile = scratch_.file("ann.sync");
    const std::string parameters = "/D257^" + stateFile + "^/D252^50";

    // First run: every item, listed by SyncFolderItems without a state.
    const conformance::DataTypeOutcome first = runJob(parameters);
    EXPECT_EQ(recorded_.items.size(), 530u) << logText();
    int syncPages = 0;
    for (const auto &request : newRequests()) {
        EXPECT_NE(request.operation, "FindItem");
        if (request.operation == "SyncFolderItems")
            ++syncPages;
    }
    // Deleted Items, Drafts, Inbox, Sent Items one page each; Projects two.
    EXPECT_EQ(syncPages, 6);
    const std::string firstStates = qp::test::readFile(stateFile);
    const std::vector<std::string> ids = stateFileIds(firstStates);
    EXPECT_EQ(ids.size(), first.folders.size()) << firstStates;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

    // The server gains five messages in the Inbox, and two old ones change.
    const std::vector<std::string> added = changeMailbox({"add", "inbox", "5", "Added"});
    ASSERT_EQ(added.size(), 5u);
    ASSERT_EQ(changeMailbox({"change", "inbox", "2"}).size(), 2u);

    const conformance::DataTypeOutcome second = runJob(parameters);
    EXPECT_EQ(recordedSubjects(), (std::vector<std::string>{"Added 0", "Added 1", "Added 2", "Added 3", "Added 4"}))
        << logText();
    std::vector<std::string> fetched;
    for (const auto &request : newRequests()) {
        EXPECT_NE(request.operation, "FindItem");
        if (request.operation == "SyncFolderItems") {
            EXPECT_NE(request.body.find("<SyncState>"), std::string::npos) << "every folder had a saved state";
        }
        if (request.operation == "GetItem")
            for (const std::string &id : quotedAfter(request.body, "ItemId Id=\""))
                fetched.push_back(id);
    }
    EXPECT_EQ(fetched, added);
    const std::string secondStates = qp::test::readFile(stateFile);
    EXPECT_EQ(stateFileIds(secondStates), ids) << "the same folders, in the same order";
    EXPECT_NE(secondStates, firstStates) << "the Inbox's state moved on";

    // A third run converts no mail folder: no folder gets a state and the
    // file is left as it was.
    const auto written = fs::last_write_time(stateFile);
    const conformance::DataTypeOutcome third = runJob(parameters, 2);
    EXPECT_TRUE(recorded_.items.empty());
    EXPECT_EQ(qp::test::readFile(stateFile), secondStates);
    EXPECT_EQ(fs::last_write_time(stateFile), written);
    EXPECT_FALSE(fs::exists(stateFile + ".tmp"));
}

} // namespace
} // namespace qp::ews::test

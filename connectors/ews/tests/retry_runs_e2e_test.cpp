// The failed-items file of the EWS mail reader over three runs through the
// engine, from the fake EWS server into the recording writer: the writer
// refuses three items and the file (/D327) lists them by Id and ChangeKey;
// the retry run (/D328) asks GetItem for exactly those ids, sends no
// FindItem, and, with no failure left, still replaces the file; a run that
// converts no folder leaves no file.
#include <algorithm>

#include "connectors/ews/tests/ews_job_fixture.h"

namespace qp::ews::test {
namespace {

namespace fs = std::filesystem;

// The "msgid=" lines of a failed-items file that name an item: Id;ChangeKey.
std::vector<std::string> listedItems(const std::string &text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.rfind("msgid=", 0) != 0 || line.rfind("msgid=;", 0) == 0)
            continue;
        const std::size_t second = line.find(';', line.find(';') + 1);
        items.push_back(line.substr(6, second - 6));
    }
    return items;
}

class RetryRunsTest : public EwsJobTest {};

TEST_F(RetryRunsTest, RetryRunFetchesExactlyTheFailedItems) {
    QP_REQUIRE_FIXTURES();
    seedMessages("Inbox", "Inbox", 6);
    seedMessages("Projects", "Project", 3);
    ASSERT_TRUE(startServer()) << server_->why();
    const std::string failedFile = scratch_.file("ann.err");
    const std::string control = target_.folder() + "control.txt";
    fs::create_directories(target_.folder());

    // First run: the writer refuses three items.
    qp::test::writeFile(control, "write 1234 subject Inbox 1\nwrite 1234 subject Inbox 4\n"
                                 "write 1234 subject Project 2\n");
    runJob("/D327^" + failedFile);
    EXPECT_EQ(recorded_.items.size(), 9u) << logText();
    const std::string firstList = qp::test::readFile(failedFile);
    const std::vector<std::string> failed = listedItems(firstList);
    ASSERT_EQ(failed.size(), 3u) << firstList;
    for (const char *subject : {"Inbox 1", "Inbox 4", "Project 2"})
        EXPECT_NE(firstList.find(";" + std::string(subject) + "\n"), std::string::npos) << firstList;
    EXPECT_NE(firstList.find("FolderType=0;Inbox\n"), std::string::npos) << firstList;
    newRequests();

    // Retry run: exactly the three, fetched by their ids; nothing listed.
    qp::test::writeFile(control, "");
    runJob("/D327^" + failedFile + "^/D328");
    std::vector<std::string> subjects = recordedSubjects();
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Inbox 1", "Inbox 4", "Project 2"})) << logText();
    std::vector<std::string> fetched;
    for (const auto &request : newRequests()) {
        EXPECT_NE(request.operation, "FindItem");
        EXPECT_NE(request.operation, "SyncFolderItems");
        if (request.operation == "GetItem") {
            const std::vector<std::string> ids = quotedAfter(request.body, "ItemId Id=\"");
            const std::vector<std::string> keys = quotedAfter(request.body, "ChangeKey=\"");
            ASSERT_EQ(ids.size(), keys.size());
            for (std::size_t i = 0; i < ids.size(); ++i)
                fetched.push_back(ids[i] + ";" + keys[i]);
        }
    }
    std::vector<std::string> expected = failed;
    std::sort(expected.begin(), expected.end());
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, expected);
    // No failure this time: the list is replaced by one that names nothing.
    const std::string secondList = qp::test::readFile(failedFile);
    EXPECT_TRUE(listedItems(secondList).empty()) << secondList;
    EXPECT_NE(secondList.find("FolderType=0;Inbox\nmsgid=;;\n"), std::string::npos) << secondList;
    EXPECT_FALSE(fs::exists(scratch_.file("work/failedIds.tmp")));

    // A run that converts no folder writes no list: none is left.
    runJob("/D327^" + failedFile, 2);
    EXPECT_TRUE(recorded_.items.empty());
    EXPECT_FALSE(fs::exists(failedFile));
}

TEST_F(RetryRunsTest, AListOfGarbageRetriesNothingAndSaysSo) {
    QP_REQUIRE_FIXTURES();
    seedMessages("Inbox", "Inbox", 2);
    ASSERT_TRUE(startServer()) << server_->why();
    const std::string failedFile = scratch_.file("ann.err");
    qp::test::writeFile(failedFile,
                        std::string("\x01\x02garbage;;;\nmsgid=\nmsgid=x\n;;\n", 30) + std::string(5000, 'z') + "\n");
    runJob("/D327^" + failedFile + "^/D328");
    EXPECT_TRUE(recorded_.items.empty());
    EXPECT_TRUE(logHas("QP Warning: the failed-items file " + failedFile + " lists nothing for folder Inbox"))
        << logText();
    for (const auto &request : newRequests())
        EXPECT_NE(request.operation, "GetItem");
    // The run's own list replaces the garbage.
    EXPECT_EQ(qp::test::readFile(failedFile).find("garbage"), std::string::npos);
}

} // namespace
} // namespace qp::ews::test

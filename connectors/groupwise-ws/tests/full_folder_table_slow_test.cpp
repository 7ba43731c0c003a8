// A mailbox of more folders than the folder table holds, from the fake
// GroupWise server: the table keeps 15,000 and the logon says in one
// warning how many folders and address books it left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "qp/codes.h"

namespace qp::gws::test {
namespace {

TEST_F(LogonTest, AFullTableSaysHowManyFoldersItLeftOut) {
    QP_REQUIRE_FIXTURES();
    // 7 system folders, "Big" and 15,001 below it, then two address books:
    // 11 more than the table holds.
    for (int i = 0; i <= 15'000; ++i)
        std::filesystem::create_directories(seed_.file("mail/Big/F" + std::to_string(100'000 + i)));
    qp::test::FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    newJob();
    std::string user = "ann";
    ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logLine("QP");
    EXPECT_EQ(state_->folders.entries.size(), FolderTable::kMaxEntries);
    std::vector<std::string> warnings;
    for (const std::string &line : job_->logLines())
        if (line.rfind("QP Warning: the folder table", 0) == 0)
            warnings.push_back(line);
    EXPECT_EQ(warnings, std::vector<std::string>{"QP Warning: the folder table holds at most 15000 folders and address "
                                                 "books; 11 more were left out and will not be converted"});
    (void)Logoff(*state_);
}

} // namespace
} // namespace qp::gws::test

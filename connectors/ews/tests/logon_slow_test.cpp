// The public-folder walk over a level of more than one page: a folder with
// 501 subfolders is asked twice and lists them all (every subfolder is then
// asked for its own, which makes this a slow test).
#include <gtest/gtest.h>

#include <map>

#include "connectors/ews/tests/logon_fixture.h"

namespace qp::ews {
namespace {

using namespace logon_test;

TEST_F(EwsLogon, PublicFolderWithFiveHundredAndOneSubfolders) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"auth": ["Basic"], "public_folders": [{"path": "Sales/East"}],
        "generate_public_folders": [{"under": "Big", "count": 501}]})"))
        << server_->why();
    ASSERT_EQ(logon("/EWSPUB", "EWSR"), LogonOk);
    ASSERT_EQ(state_.folders.size(), 504u);
    std::map<std::string, const folder_info *> byPath;
    for (const folder_info &entry : state_.folders.entries)
        byPath[entry.HierarchyPath] = &entry;
    ASSERT_TRUE(byPath.count("Big^P0001") && byPath.count("Big^P0501"));
    EXPECT_EQ(byPath["Big^P0501"]->DisplayPath, "Big/P0501");
    int bigPages = 0;
    for (const auto &request : requests("FindFolder"))
        bigPages += request.body.find("Id=\"" + byPath["Big"]->FolderId + "\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(bigPages, 2);
    expectSchemaValid();
}

} // namespace
} // namespace qp::ews

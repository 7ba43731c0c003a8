// OneDrive and SharePoint listing against the Graph fake: the drive tree
// with its files counted over every page, the site's libraries and their
// folders, the shared-items file, and folders whose listing fails or whose
// path is too long, each named in a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/ews/drive_folders.h"
#include "connectors/ews/tests/graph_fixture.h"

namespace qp::ews::test {
namespace {

using DriveFoldersTest = GraphFixture;

// Looks at the path alone and not at the query, so the further pages of one listing are counted
// along with its first.
std::size_t requestsTo(const std::vector<qp::test::RecordedRequest> &requests, const std::string &part) {
    std::size_t count = 0;
    for (const auto &request : requests)
        if (request.path.find(part) != std::string::npos)
            ++count;
    return count;
}

// The root is listed even with nothing in it, with a count of 0 and with empty ids for itself and
// its parent.
TEST_F(DriveFoldersTest, AnEmptyDriveIsTheRootAlone) {
    QP_START_GRAPH();
    EXPECT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Root|0|0|"}));
    EXPECT_EQ(state_.folders.entries[0].ParentFolderId, "");
    EXPECT_EQ(state_.folders.entries[0].GraphParentId, "");
}

// A folder enters the list after its subfolders, so Reports comes before Documents and Root is
// last. Each count covers the files directly in the folder: Documents has 1, not 3.
TEST_F(DriveFoldersTest, ListsTheTreeSubfoldersFirstWithFilesCountedOverPages) {
    for (int i = 0; i < 1200; ++i)
        seed("drive/Big/f" + std::to_string(10000 + i) + ".txt");
    seed("drive/Documents/Reports/q1.txt");
    seed("drive/Documents/Reports/q2.txt");
    seed("drive/Documents/plan.txt");
    seed("drive/notes.txt");
    QP_START_GRAPH(R"(, "ids": {"drive/Big": "big-id"})");
    EXPECT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    // Only Big has a fixed id; the ids of the other two folders are taken from the list itself, so
    // the comparison checks their order and counts.
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"Root^Big|0|1200|big-id",
                                        "Root^Documents^Reports|0|2|" + entry("Root^Documents^Reports")->FolderId,
                                        "Root^Documents|0|1|" + entry("Root^Documents")->FolderId, "Root|0|1|"}));
    EXPECT_EQ(requestsTo(graph_->requests(), "/drive/items/big-id/children"), 3u) << "500, 500 and 200 files";
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(DriveFoldersTest, AFolderWhoseListingFailsIsNamedAndTheWalkGoesOn) {
    seed("drive/Broken/a.txt");
    seed("drive/Fine/b.txt");
    QP_START_GRAPH(R"(, "ids": {"drive/Broken": "broken-id"},
        "faults": [{"path": "/items/broken-id/children", "status": 403, "times": 0}])");
    EXPECT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    EXPECT_TRUE(logHas("QP Warning: unable to list OneDrive folder Root^Broken (error 403), its files are left out"));
    // The failed folder is missing altogether, not listed with a count of 0, while its sibling and
    // its parent stay.
    EXPECT_EQ(entry("Root^Broken"), nullptr);
    ASSERT_NE(entry("Root^Fine"), nullptr);
    EXPECT_EQ(entry("Root^Fine")->TotalCount, 1);
    EXPECT_NE(entry("Root"), nullptr);
}

TEST_F(DriveFoldersTest, APageCutShortLeavesItsFolderOutButKeepsItsSubfolders) {
    for (int i = 0; i < 3; ++i)
        seedFolder("drive/Many/Sub " + std::to_string(i));
    // With the subfolders this makes 603 children, so the first page holds the three subfolders
    // and 497 files, and the rest need a second page.
    for (int i = 0; i < 600; ++i)
        seed("drive/Many/z" + std::to_string(1000 + i) + ".txt");
    // The fault's path is a pattern, hence the escaped question mark. It matches only the request
    // that continues at 500, so the first page arrives whole and the second is a 200 answer that
    // is not JSON.
    QP_START_GRAPH(R"(, "ids": {"drive/Many": "many-id"},
        "faults": [{"path": "/items/many-id/children\\?.*skiptoken=500", "status": 200, "body": "<html>", "times": 0}])");
    EXPECT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    EXPECT_TRUE(logHas("QP Warning: unable to list OneDrive folder Root^Many (not JSON), its files are left out"));
    EXPECT_EQ(entry("Root^Many"), nullptr);
    EXPECT_NE(entry("Root^Many^Sub 2"), nullptr) << "the subfolders of the first page are listed";
}

TEST_F(DriveFoldersTest, AFolderPathLongerThan1023BytesIsNamedAndLeftOut) {
    const std::string name(250, 'n');
    std::string folder = "drive";
    // Each level has a file of its own, so every folder down the chain would be listed if its path
    // were short enough.
    for (int level = 0; level < 5; ++level) {
        folder += "/" + name;
        seed(folder + "/f.txt");
    }
    QP_START_GRAPH();
    EXPECT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    // Four levels give 4 + 4 * 251 = 1008 bytes, which fits; the fifth would make 1259 and passes
    // the limit of 1023.
    const std::string fits = "Root^" + name + "^" + name + "^" + name + "^" + name;
    ASSERT_EQ(fits.size(), 1008u);
    EXPECT_NE(entry(fits), nullptr);
    EXPECT_EQ(entriesStarting(fits + "^"), 0u);
    // An empty string from logLineStarting means that no such line was found, so this asks for the
    // warning to be there.
    EXPECT_NE(logLineStarting("QP Warning: the path of OneDrive folder " + fits + "^nnn"), "");
}

TEST_F(DriveFoldersTest, SharePointLibrariesAndTheirFoldersOverEveryPage) {
    // Together with the subfolder 2024 these are 1501 children of Plans, one page of 1,000 and one
    // of 501; the OneDrive listing above asks for 500 at a time.
    for (int i = 0; i < 1500; ++i)
        seed("sites/Shared Documents/Plans/p" + std::to_string(10000 + i) + ".txt");
    seed("sites/Shared Documents/Plans/2024/a.txt");
    seed("sites/Shared Documents/top.txt");
    seedFolder("sites/Archive");
    QP_START_GRAPH(R"(, "ids": {"sites/Shared Documents": "lib-id", "sites/Shared Documents/Plans": "plans-id"})");
    EXPECT_EQ(ListSharePointDrives(state_), 0);
    EXPECT_EQ(state_.logon.SharePointSite, "contoso.sharepoint.com");
    ASSERT_NE(entry("SharePoint^Shared Documents"), nullptr);
    // Only top.txt lies directly in the library; the files of Plans are counted in the entry for
    // Plans.
    EXPECT_EQ(entry("SharePoint^Shared Documents")->TotalCount, 1);
    EXPECT_EQ(entry("SharePoint^Shared Documents")->FolderId, "lib-id");
    ASSERT_NE(entry("SharePoint^Shared Documents^Plans"), nullptr);
    EXPECT_EQ(entry("SharePoint^Shared Documents^Plans")->TotalCount, 1500);
    EXPECT_EQ(entry("SharePoint^Shared Documents^Plans")->ParentFolderId, "lib-id");
    EXPECT_EQ(entry("SharePoint^Shared Documents^Plans")->FolderId, "plans-id");
    ASSERT_NE(entry("SharePoint^Shared Documents^Plans^2024"), nullptr);
    EXPECT_EQ(entry("SharePoint^Shared Documents^Plans^2024")->TotalCount, 1);
    ASSERT_NE(entry("SharePoint^Archive"), nullptr);
    // A library without files is still listed.
    EXPECT_EQ(entry("SharePoint^Archive")->TotalCount, 0);
    EXPECT_EQ(requestsTo(graph_->requests(), "/items/plans-id/children"), 2u) << "1,000 and 501 children";
    EXPECT_EQ(answerProblems(), "");
}

// The host is the first label of the address's domain with the suffix added, so
// fabrikam.onmicrosoft.us gives fabrikam and then .sharepoint.us. An address without a domain
// gives an empty host.
TEST_F(DriveFoldersTest, TheSiteHostTakesTheSuffixSetting) {
    settings_.set("SharePointDomainSuffix", ".sharepoint.us");
    EXPECT_EQ(sharePointSiteHost("ann@fabrikam.onmicrosoft.us"), "fabrikam.sharepoint.us");
    settings_.set("SharePointDomainSuffix", ".sharepoint.com");
    EXPECT_EQ(sharePointSiteHost("ann@contoso.com"), "contoso.sharepoint.com");
    EXPECT_EQ(sharePointSiteHost("ann"), "");
}

TEST_F(DriveFoldersTest, AFailingLibraryFolderIsNamed) {
    seed("sites/Docs/Locked/a.txt");
    seed("sites/Docs/Open/b.txt");
    QP_START_GRAPH(R"(, "ids": {"sites/Docs/Locked": "locked-id"},
        "faults": [{"path": "/items/locked-id/children", "status": 500, "times": 0}])");
    // The result is 0 as in the test where nothing fails, so a folder left out shows only in the
    // warning and in the list.
    EXPECT_EQ(ListSharePointDrives(state_), 0);
    EXPECT_TRUE(logHas(
        "QP Warning: unable to list SharePoint folder SharePoint^Docs^Locked (error 500), its files are left out"));
    EXPECT_EQ(entry("SharePoint^Docs^Locked"), nullptr);
    EXPECT_NE(entry("SharePoint^Docs^Open"), nullptr);
}

// Three items are shared but two are counted: item-2 has no remoteItem, so there is no drive id to
// reach it by.
TEST_F(DriveFoldersTest, SharedItemsWithARemoteItemGoToTheSharedIdsFile) {
    QP_START_GRAPH(R"(, "shared": [
        {"id": "item-1", "name": "Budget.xlsx", "createdDateTime": "2024-02-03T04:05:06Z",
         "remoteItem": {"id": "remote-1", "parentReference": {"driveId": "b!drive-1"}}},
        {"id": "item-2", "name": "No remote.txt", "createdDateTime": "2024-02-03T04:05:06Z"},
        {"id": "item 3'#?", "name": "Odd\tname.docx", "createdDateTime": "2024-03-01T00:00:00Z",
         "remoteItem": {"id": "remote-3", "parentReference": {"driveId": "b!drive-2"}}}])");
    EXPECT_EQ(ListSharedWithMe(state_), 2);
    // Tabs separate the fields of a line, so the tab in the third item's name is written as a
    // blank. The ids go in as they are, without escaping.
    EXPECT_EQ(qp::test::readFile(job_->workDir() + "sharedids.tmp"),
              "shared=Budget.xlsx\t2024-02-03T04:05:06Z\tid=b!drive-1/items/item-1\n"
              "shared=Odd name.docx\t2024-03-01T00:00:00Z\tid=b!drive-2/items/item 3'#?\n");
}

// The first fault serves one request and the second all that follow, so the two calls meet
// different failures: an answer that is not JSON gives -1, a 403 gives 0.
TEST_F(DriveFoldersTest, AFailedSharedListingWritesNoLines) {
    QP_START_GRAPH(R"(, "faults": [{"path": "/sharedWithMe", "status": 200, "body": "not json", "times": 1},
        {"path": "/sharedWithMe", "status": 403, "times": 0}])");
    EXPECT_EQ(ListSharedWithMe(state_), -1);
    EXPECT_EQ(ListSharedWithMe(state_), 0);
    EXPECT_EQ(qp::test::readFile(job_->workDir() + "sharedids.tmp"), "");
}

// Unescaped, a hash or question mark would end the path of the request early, and a slash would
// split the id in two. The user's address carries such characters as well.
TEST_F(DriveFoldersTest, AddressesAndIdsWithQuotesHashesQuestionMarksAndBlanksArriveIntact) {
    seed("drive/Documents/Reports/q1.txt");
    QP_START_GRAPH(R"(, "ids": {"drive/Documents": "01 A'B#C?D/E"})", "", "o'brien #1?x y@contoso.example");
    EXPECT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    ASSERT_NE(entry("Root^Documents"), nullptr);
    EXPECT_EQ(entry("Root^Documents")->FolderId, "01 A'B#C?D/E");
    // Reports can only be found by asking for the children of the odd id, so its entry shows that
    // the id reached the server unharmed.
    EXPECT_NE(entry("Root^Documents^Reports"), nullptr);
    EXPECT_EQ(logLineStarting("QP Warning"), "");
}

} // namespace
} // namespace qp::ews::test

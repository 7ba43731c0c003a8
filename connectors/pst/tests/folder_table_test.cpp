// The folder table's rules on their own: the skip list, the class of a
// container class, and the table's limit of folders.
#include "connectors/pst/folder_table.h"

#include <gtest/gtest.h>

#include <string>

#include "connectors/pst/logon.h"
#include "connectors/pst/tests/qpost_job.h"
#include "tests/support/engine_job.h"

namespace qp::pst {
namespace {

TEST(FolderSkipListTest, PrefixesMatchWithoutRegardToCase) {
    struct Case {
        const char *name;
        bool skipped;
    };
    const Case cases[] = {
        {"Search Root", true},
        {"search rootless", true},
        {"IPM_SUBTREE", true},
        {"ipm_views", true},
        {"RSS Feeds", true},
        {"rss feeds and more", true},
        {"Conversation Action Settings", true},
        {"Inbox", false},
        {"IPM", false},
        {"My RSS Feeds", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsSkipListed(c.name), c.skipped) << c.name;
}

TEST(FolderClassTest, OnlyTheExactClassesCount) {
    EXPECT_EQ(FolderClassOf("IPF.Appointment"), FolderCalendar);
    EXPECT_EQ(FolderClassOf("IPF.Contact"), FolderContacts);
    EXPECT_EQ(FolderClassOf("IPF.Task"), FolderTasks);
    for (const char *other :
         {"IPF.Note", "", "IPF.Appointment.Extra", "ipf.appointment", "IPF.Contact ", "IPF.StickyNote"})
        EXPECT_EQ(FolderClassOf(other), FolderMail) << other;
}

// A table already holding all but two of its folders takes the first two
// of the walk and stops there, with one warning.
TEST(FolderTableLimit, EndsTheWalkAtTheLimit) {
    qp::test::EngineJob job;
    qp::test::TempDir dir;
    const std::string store = test::generateStore(
        dir, "limit.pst",
        R"({"folders": [{"name": "Top", "folders": [{"name": "A"}, {"name": "B"}, {"name": "C"}]}]})");
    ASSERT_FALSE(store.empty());
    PstLogonState state;
    ASSERT_TRUE(OpenStore(state, store));
    const fairport::folder root = state.PstStore->open_root_folder();
    state.folderTable.resize(kMaxFolderEntries - 2);
    state.folderObjects.assign(kMaxFolderEntries - 2, root);
    BuildFolderTable(state);
    ASSERT_EQ(state.folderTable.size(), kMaxFolderEntries);
    EXPECT_EQ(state.folderObjects.size(), kMaxFolderEntries);
    EXPECT_EQ(state.folderTable[kMaxFolderEntries - 2].Path, "A");
    EXPECT_EQ(state.folderTable[kMaxFolderEntries - 1].Path, "B");
    EXPECT_TRUE(
        job.logHas("QP Warning: the store holds more than 30000 folders; C and the folders after it are not listed"));
    Logoff(state);
    EXPECT_TRUE(state.folderTable.empty());
    EXPECT_FALSE(state.StoreOpen);
}

} // namespace
} // namespace qp::pst

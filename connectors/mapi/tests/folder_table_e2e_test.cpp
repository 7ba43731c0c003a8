// The store and folder tables on the MAPI stand-in, and the reader's folder
// list: names, paths, counts inside the job's date range and FolderTypes;
// the IPM subtree's own entry and /D150; "^" in a name; skipped folders and
// stores (/SKIP, public folders unless /D151); two stores of one name; the
// .msg-mode class names; the standard folders; GetTrueFolder and InitRead.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/mapi/folder_table.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "platform/mapi/property_tags.h"
#include "qp/codes.h"

namespace qp::exh::test {
namespace {

using com::ComPtr;

// Inbox with three messages (January, March, June 2024), a folder three
// deep, and folders the list leaves out with everything below them.
const std::string kDescription = R"({"folders": [
  {"path": "Inbox", "messages": [
     {"props": {"0x0037001F": "a", "0x0E060040": "2024-01-10 10:00:00"}},
     {"props": {"0x0037001F": "b", "0x0E060040": "2024-03-01 10:00:00"}},
     {"props": {"0x0037001F": "c", "0x0E060040": "2024-06-01 10:00:00"}}]},
  {"path": "Inbox^Sub", "class": "IPF.Note"},
  {"path": "projects^Alpha^Beta"},
  {"path": "Internet Newsgroups^Feed"},
  {"path": "Settings", "class": "IPF.Configuration"},
  {"path": "Settings^Below"},
  {"path": "Home", "class": "IPF.Note.OutlookHomepage"},
  {"path": "People", "class": "IPF.Contact", "messages": [
     {"props": {"0x001A001F": "IPM.Contact"}}, {"props": {"0x001A001F": "IPM.Contact"}}]}]})";

// Makes a folder `name` directly under the store's IPM subtree.
void addTopFolder(ConnectorRun &run, const std::string &storePath, const std::string &name) {
    // RTLD_NOW resolves the library's undefined functions at load, so a broken library fails at
    // the assertion below and not in a later call. The ASSERT lines in this helper return only
    // from the helper; the test that called it goes on.
    void *library = dlopen((qp::test::binDir() + "/libmapisim.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr);
    auto open = reinterpret_cast<HRESULT (*)(const char *, mapi::IMsgStore **)>(dlsym(library, "MapiSimOpenStore"));
    ASSERT_NE(open, nullptr);
    {
        // The smart pointers live in this inner block so that they release the store and both
        // folders before dlclose. Their release calls run code inside the library, which must
        // still be mapped then.
        ComPtr<mapi::IMsgStore> store;
        ASSERT_EQ(open(storePath.c_str(), reinterpret_cast<mapi::IMsgStore **>(store.receive())), com::S_OK);
        const auto subtree = oneBinary(run.state.mapi, store.get(), mapi::PR_IPM_SUBTREE_ENTRYID);
        ASSERT_TRUE(subtree);
        ComPtr<mapi::IMAPIFolder> parent = openFolder(store.get(), *subtree);
        ASSERT_TRUE(parent);
        ComPtr<mapi::IMAPIFolder> made;
        // CreateFolder takes one plain name, so a "^" in it stays part of the name. The store
        // description cannot express this, since its paths use "^" between levels. With
        // OPEN_IF_EXISTS a folder already there is opened, not reported as a collision.
        ASSERT_EQ(parent->CreateFolder(mapi::FOLDER_GENERIC, name.c_str(), nullptr, nullptr, mapi::OPEN_IF_EXISTS,
                                       reinterpret_cast<mapi::IMAPIFolder **>(made.receive())),
                  com::S_OK);
    }
    dlclose(library);
}

// One row of the listing table: the switches handed to the connector and the complete folder list,
// in order, that logon must leave behind.
struct ListingCase {
    const char *name;
    std::string parameters;
    std::vector<std::string> expected;
};

// Each row gets a fresh world and store, so neither the added folder nor a switch carries over to
// the next row.
TEST(QpexhFolderTable, ListingTable) {
    // Each text is the folder path, then the item count and the folder class number: 0 for mail, 1
    // contacts, 2 calendar, 3 tasks. The order ignores case, which puts "projects" between
    // "Personal Folders" and "Q1<Q2". The folder made as "Q1^Q2" shows "<" because "^" separates
    // levels. Internet Newsgroups, Settings and Home are absent, and so are Feed and Below under
    // the first two.
    const std::vector<std::string> all = {
        "Calendar {QP:0:FCLASS:2}",  "Contacts {QP:0:FCLASS:1}",       "Inbox {QP:3:FCLASS:0}",
        "Inbox^Sub {QP:0:FCLASS:0}", "People {QP:2:FCLASS:1}",         "Personal Folders {QP:0:FCLASS:0}",
        "projects {QP:0:FCLASS:0}",  "projects^Alpha {QP:0:FCLASS:0}", "projects^Alpha^Beta {QP:0:FCLASS:0}",
        "Q1<Q2 {QP:0:FCLASS:0}",     "Tasks {QP:0:FCLASS:3}"};
    std::vector<std::string> withoutSubtree = all;
    // Position 5 is "Personal Folders", the subtree's own entry. This and the two positions below
    // depend on the order of the list above.
    withoutSubtree.erase(withoutSubtree.begin() + 5);
    std::vector<std::string> inRange = all;
    // Of 10 January, 1 March and 1 June only the March message lies in the range, so 3 becomes 1.
    // The range is month first: read day first it would be 2 to 4 January and count nothing.
    inRange[2] = "Inbox {QP:1:FCLASS:0}";
    inRange[4] = "People {QP:0:FCLASS:1}"; // contacts have no delivery time
    // The /SKIP value "personal_folders" matches the store "Personal Folders" despite its lower
    // case and underscore. Leaving out the only store gives an empty list, yet logon must still
    // succeed without an error line.
    const ListingCase cases[] = {
        {"EveryFolder", "", all},
        {"NoSubtreeEntry", "/D150", withoutSubtree},
        {"DateRangeCountsItsItems", "/MSGDATE^2/1/2024-4/1/2024", inRange},
        {"SkippedStoreIsNotWalked", "/SKIP^personal_folders", {}},
    };
    for (const ListingCase &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        const std::string store = world.store("outlook.mst", kDescription);
        world.profile("Outlook", store);
        ConnectorRun run(c.parameters);
        // The folder has to exist before logon, because the list checked below is the one logon
        // leaves in the session. The run comes first since the helper uses its MAPI state.
        addTopFolder(run, store, "Q1^Q2");
        ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
        EXPECT_EQ(run.folderTexts(), c.expected);
        EXPECT_EQ(run.logLinesStarting("QP Error:"), std::vector<std::string>{});
    }
}

// With /D54 the class is added to the name of calendar, contact and task folders, while Inbox and
// the subtree entry keep plain names. The count and class number after the name are as in the
// normal mode. A store made without a description still has these five entries.
TEST(QpexhFolderTable, MsgFileModeShowsClassesInNames) {
    MapiWorld world;
    world.profile("Outlook", world.store("outlook.mst"));
    ConnectorRun run("/D54^" + world.data.path());
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    EXPECT_EQ(run.folderTexts(),
              (std::vector<std::string>{"Calendar (CLASS=IPF.Appointment) {QP:0:FCLASS:2}",
                                        "Contacts (CLASS=IPF.Contact) {QP:0:FCLASS:1}", "Inbox {QP:0:FCLASS:0}",
                                        "Personal Folders {QP:0:FCLASS:0}", "Tasks (CLASS=IPF.Task) {QP:0:FCLASS:3}"}));
}

TEST(QpexhFolderTable, TwoStoresOfOneName) {
    MapiWorld world;
    world.profile("Outlook", world.store("first.mst"));
    const std::string second = world.store("second.mst", R"({"folders": [{"path": "Archive 2019"}]})");
    ConnectorRun run("/D150");
    addPstService(run, "Outlook", second, "Personal Folders");
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    std::vector<std::string> roots;
    // Store roots are entries of the session's folder list, but folderTexts leaves them out, so
    // they are picked here by level.
    for (const FolderEntry &entry : run.state.session.folders)
        if (entry.level == kStoreRootLevel)
            roots.push_back(entry.name);
    EXPECT_EQ(roots, (std::vector<std::string>{"Personal Folders", "Personal Folders(2)"}));
    const std::vector<std::string> texts = run.folderTexts();
    // Four standard folders of the first store, then "Archive 2019" and four standard folders of
    // the second; /D150 drops both subtree entries. Sorting is done within each store, or "Archive
    // 2019" would come first.
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[4], "Archive 2019 {QP:0:FCLASS:0}"); // the second store's folders follow the first's
    EXPECT_TRUE(run.job.logHas("Folder=Personal Folders(2), level=-1, class="));
}

// The same Exchange profile is opened twice, and /D151 is the only difference between the runs.
TEST(QpexhFolderTable, PublicStoreLeftOutUnlessAllowed) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        MapiWorld world;
        // The folder named after the server holds the mailbox store and the public store; the
        // profile below names only the server and the mailbox.
        const std::string server = world.data.path() + "mapi-servers/SRV/";
        std::filesystem::create_directories(server);
        world.store("mapi-servers/SRV/ann.mst");
        world.store("mapi-servers/SRV/public.mst", R"({"folders": [{"path": "Shared"}]})");
        auto added = world.mapisim({"profile", "add", "Exchange", "--server", "SRV", "--mailbox", "ann"});
        ASSERT_EQ(added.exitCode, 0) << added.errors;
        ConnectorRun run(allowed ? "/D151^/D150" : "/D150");
        ASSERT_EQ(run.logon({"", "", "Exchange"}), LogonOk) << run.logText();
        EXPECT_TRUE(run.job.logHas("Primary mailbox store (Mailbox - ann), index=0"));
        EXPECT_EQ(run.state.session.mailboxOwner, "ann");
        // Both checks compare with the flag, so they work in both directions: the log line must be
        // missing when the store is allowed, and "Shared" must be missing when it is not.
        EXPECT_EQ(run.job.logHas("skipping store Public Folders (use /D151 to allow)"), !allowed);
        const std::vector<std::string> texts = run.folderTexts();
        EXPECT_EQ(std::find(texts.begin(), texts.end(), "Shared {QP:0:FCLASS:0}") != texts.end(), allowed);
    }
}

// The first row takes all four names from the Inbox. In the second, the contact folder comes from
// /CF with its underscore kept, and "Work/Cal" with address type 99 becomes the calendar path
// "Work^Cal"; the other two are still found. In the third the Inbox lookup fails, and People with
// two items is chosen over the empty Contacts.
TEST(QpexhFolderTable, StandardFolderNames) {
    struct {
        const char *name;
        std::string parameters, misc;
        int adrType;
        bool noReceiveFolder;
        const char *expected;
    } const cases[] = {
        {"FromTheInboxEntryIds", "", "", 0, false,
         "Inbox Folder=Inbox, Contact folder=Contacts, Calendar Folder=Calendar, Task Folder=Tasks"},
        {"SwitchesAndMiscAreKept", "/CF^My_People", "Work/Cal", 99, false,
         "Inbox Folder=Inbox, Contact folder=My_People, Calendar Folder=Work^Cal, Task Folder=Tasks"},
        {"MostItemsThenDefaults", "", "", 0, true,
         "Inbox Folder=Inbox, Contact folder=People, Calendar Folder=Calendar, Task Folder=Tasks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        world.profile("Outlook", world.store("outlook.mst", kDescription));
        // Only the third row writes this rule, which makes every GetReceiveFolder call fail. In
        // the other rows the control variable names a file that was not written.
        if (c.noReceiveFolder)
            qp::test::writeFile(world.data.file("rules"), "fail GetReceiveFolder E_FAIL always\n");
        qp::test::ScopedEnv control("QP_MAPISIM_CONTROL", world.data.file("rules"));
        ConnectorRun run(c.parameters);
        ASSERT_EQ(run.logon({"", "", "Outlook", c.misc, c.adrType}), LogonOk) << run.logText();
        EXPECT_TRUE(run.job.logHas(c.expected)) << run.logText();
    }
}

TEST(QpexhFolderTable, TrueFolderAndReadStart) {
    MapiWorld world;
    world.profile("Outlook", world.store("outlook.mst", kDescription));
    ConnectorRun run("/GN^My_Root");
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    const std::vector<std::string> texts = run.folderTexts();
    std::string path;
    // Folder 3 is "Inbox^Sub"; the store root before it counts in the position.
    EXPECT_EQ(GetTrueFolder(run.state, 3, path), 4);
    EXPECT_EQ(path, "Inbox^Sub");
    // The numbers start at 0, so the size of the list is the first number past its end. The call
    // must return -1 and also clear the path, which still holds "Inbox^Sub" from the call before.
    EXPECT_EQ(GetTrueFolder(run.state, static_cast<int>(texts.size()), path), -1);
    EXPECT_EQ(path, "");
    // Exactly one error line shows that the valid number above logged none.
    EXPECT_EQ(run.logLinesStarting("QP Error: folder number ").size(), 1u);
    MessageRecord record{};
    EXPECT_EQ(InitRead(run.state, &record, 25), 0);
    // The underscore in the /GN value becomes a space here, unlike in the /CF value.
    EXPECT_STREQ(record.Fields.GroupFolder, "My Root");
    EXPECT_EQ(run.state.session.itemLimit, 25);
    // The same record is used again and still holds "My Root", so the empty text below shows that
    // InitRead overwrites it when this switch is set.
    run.state.switches.sstore = true;
    EXPECT_EQ(InitRead(run.state, &record, 0), 0);
    EXPECT_STREQ(record.Fields.GroupFolder, "");
}

} // namespace
} // namespace qp::exh::test

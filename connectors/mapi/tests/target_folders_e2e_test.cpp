// The writer's target folders on the MAPI stand-in, read back with
// `mapisim dump`: levels, /D49, /NOSUBFOLDER, group folders and "root:",
// /NHS, class marks, " (Imported)", the retry on the true root, 8-bit names
// after MAPI_E_BAD_CHARWIDTH, failures that fail InitWrite, the task
// folder, the public folder root, and a rerun that writes into the folders
// the first run made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "qp/codes.h"

namespace qp::exh::test {
namespace {

// The store starts with Kept below Inbox. The caret separates folder levels here, in the folder
// names given to InitWrite and in the dumped paths.
const std::string kDescription = R"({"folders": [{"path": "Inbox^Kept", "class": "IPF.Note"}]})";

// Only the group folder is filled in, since the target is chosen from it together with the folder
// name passed to InitWrite. The result of setText is dropped, so a text that could not be stored
// would show up only as a wrong target folder.
std::unique_ptr<MessageRecord> recordWithGroup(const std::string &group) {
    auto record = std::make_unique<MessageRecord>();
    (void)record::setText(record->Fields.GroupFolder, group);
    return record;
}

// Opens a target and leaves it open in run.state, where the tests inspect it. CloseWrite is left
// to the caller, and several calls may follow each other without one between them. The record dies
// on return, so only run.state carries anything over to later steps.
int initWrite(ConnectorRun &run, const std::string &group, const std::string &folder, int storenum = 1,
              int folderType = FolderMail) {
    auto record = recordWithGroup(group);
    const int result = qp::exh::InitWrite(run.state, record.get(), folder.c_str(), storenum, folderType);
    return result;
}

// Rows fill these members by position, so a new member in the middle would shift the values of
// existing rows. The two with defaults stand last, which lets most rows leave them out.
struct TargetCase {
    const char *name;
    std::string parameters, group, folder;
    // A function rather than a string, because a rule may name a call by its running count. It has
    // to be evaluated after the logon, whose own calls move that count.
    std::function<std::string()> rules; // "" for none
    int result;
    std::map<std::string, std::string> made; // path -> class ("*" any)
    // Full paths that must not exist. They tell a folder in the right place from one in the wrong
    // place: with /NHS, Inbox^X must be there and a top-level X must not.
    std::vector<std::string> absent;
    // An empty text skips the log check.
    std::string logLine;
    int storenum = 1, folderType = FolderMail;
};

TEST(QpexhTargetFolders, TargetsAsATable) {
    const auto none = [] { return std::string(); };
    // With /D49^2 the path A^B^C loses A and B, so C lands at the top. Under /NOSUBFOLDER a single
    // folder named A^B dumps just like B inside A, and only the absence of A tells them apart. The
    // number 2147500037 in the log is E_FAIL, 0x80004005, printed as an unsigned decimal.
    const TargetCase cases[] = {
        {"ThreeLevels",
         "",
         "root",
         "Projects^2024^Q1",
         none,
         0,
         {{"Projects", "IPF.Note"}, {"Projects^2024", "IPF.Note"}, {"Projects^2024^Q1", "IPF.Note"}},
         {},
         ""},
        {"FirstLevelsDropped", "/D49^2", "root", "A^B^C", none, 0, {{"C", "IPF.Note"}}, {"A", "A^B"}, ""},
        {"OneFolderForThePath", "/NOSUBFOLDER", "root", "A^B", none, 0, {{"A^B", "IPF.Note"}}, {"A"}, ""},
        {"GroupFolder", "", "Migrated", "X", none, 0, {{"Migrated", "IPF.Note"}, {"Migrated^X", "IPF.Note"}}, {}, ""},
        {"RootColonUnderTheSubtree", "", "Migrated", "root:Sent", none, 0, {{"Sent", "IPF.Note"}}, {"Migrated"}, ""},
        {"UnderTheInboxWithNhs", "/NHS", "root", "X", none, 0, {{"Inbox^X", "IPF.Note"}}, {"X"}, ""},
        {"ClassMark", "", "root", "Chores (CLASS=IPF.Task)", none, 0, {{"Chores", "IPF.Task"}}, {}, ""},
        {"MailNamedLikeTheCalendar", "", "root", "Calendar", none, 0, {{"Calendar (Imported)", "IPF.Note"}}, {}, ""},
        {"NotesFolder", "", "root", "Notes", none, 0, {{"Notes", "IPF.StickyNote"}}, {}, ""},
        {"TrueRootRetry",
         "",
         "Migrated",
         "Y",
         [] { return "fail OpenEntry MAPI_E_INVALID_ENTRYID on " + std::to_string(mapiCalls("OpenEntry") + 2); },
         0,
         {{"Y", "IPF.Note"}},
         {"Migrated^Y"},
         "QP Warning: trying true RootID"},
        {"EightBitName",
         "",
         "root",
         "Caf\xc3\xa9",
         [] { return std::string("fail CreateFolder MAPI_E_BAD_CHARWIDTH always when unicode\n"); },
         0,
         {{"Caf\xc3\xa9", "IPF.Note"}},
         {},
         ""},
        {"CreateFolderFails",
         "",
         "root",
         "Z",
         [] { return std::string("fail CreateFolder E_FAIL always\n"); },
         1,
         {},
         {"Z"},
         "QP Warning: CreateFolder (Z) return 2147500037"},
        {"NoSuchStore", "", "root", "Z", none, 1, {}, {"Z"}, "QP Warning: Return from CreateRootFolder: 4", 5},
        {"ContactsFolderMade",
         "",
         "root",
         "People",
         none,
         0,
         {{"Contacts", "IPF.Contact"}},
         {"People"},
         "",
         1,
         FolderContacts},
        {"ContactsFolderCannotBeOpened",
         "",
         "root",
         "People",
         [] { return std::string("fail OpenEntry E_FAIL always\n"); },
         1,
         {},
         {"People"},
         "QP Warning: Unable to open contacts folder",
         1,
         FolderContacts},
    };
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, so a folder left by one row cannot satisfy or spoil another.
        MapiWorld world;
        world.profile("Outlook", world.store("outlook.mst", kDescription));
        {
            ConnectorRun run(c.parameters);
            ASSERT_EQ(run.logon({"", "", "Outlook", "", 0, 0, 0}), LogonOk) << run.logText();
            {
                // The rules come after the logon, so a row that fails every OpenEntry hits
                // InitWrite and not the logon. If 7 OpenEntry calls were counted by now, the
                // TrueRootRetry rule names call 9, the second one from here.
                ControlRules rules(world, c.rules());
                EXPECT_EQ(initWrite(run, c.group, c.folder, c.storenum, c.folderType), c.result) << run.logText();
            }
            // A failed InitWrite must leave no target behind, and a successful one must hold it
            // open.
            EXPECT_EQ(run.state.session.writer.target.get() != nullptr, c.result == 0);
            if (!c.logLine.empty()) {
                EXPECT_TRUE(run.job.logHas(c.logLine)) << run.logText();
            }
            // Tied to the row by its name, so renaming the row would silently skip this check. The
            // switch stays set in the state after the folder has been made.
            if (std::string(c.name) == "EightBitName") {
                EXPECT_TRUE(run.state.switches.noUnicode);
            }
            // Closing must succeed after a failed InitWrite too, since rows with result 1 also
            // come through here.
            EXPECT_EQ(qp::exh::CloseWrite(run.state), 0);
        }
        const auto folders = dumpedFolders(world, world.data.file("outlook.mst"));
        for (const auto &[path, folderClass] : c.made) {
            // Stops the test on a missing path, because at() below would throw.
            ASSERT_EQ(folders.count(path), 1u) << path;
            EXPECT_EQ(folders.at(path), folderClass) << path;
        }
        for (const std::string &path : c.absent)
            EXPECT_EQ(folders.count(path), 0u) << path;
    }
}

TEST(QpexhTargetFolders, TaskFolderFoundOrMade) {
    MapiWorld world;
    world.profile("Outlook", world.store("outlook.mst", kDescription));
    {
        ConnectorRun run;
        ASSERT_EQ(run.logon({"", "", "Outlook", "", 0, 0, 0}), LogonOk) << run.logText();
        EXPECT_EQ(initWrite(run, "root", "Tasks", 1, FolderTasks), 0) << run.logText();
        EXPECT_TRUE(run.state.session.writer.target);
        // The text buffer has its full size while a task folder is open, and CloseWrite empties it
        // again, as checked below.
        EXPECT_EQ(run.state.session.writer.taskText.size(), kTaskTextSize);
        // A store's name as the first level is dropped.
        EXPECT_EQ(initWrite(run, "root", "Personal Folders^Errands", 1, FolderTasks), 0) << run.logText();
        EXPECT_EQ(run.state.session.tasksName, "Errands");
        EXPECT_EQ(qp::exh::CloseWrite(run.state), 0);
        EXPECT_TRUE(run.state.session.writer.taskText.empty());
    }
    const auto folders = dumpedFolders(world, world.data.file("outlook.mst"));
    EXPECT_EQ(folders.at("Errands"), "IPF.Task");
    EXPECT_EQ(folders.count("Tasks"), 1u);
}

// /D151: the public folder root of the public store is the writer's root.
TEST(QpexhTargetFolders, PublicFolderRoot) {
    MapiWorld world;
    std::filesystem::create_directories(world.data.file("mapi-servers/exch1"));
    world.store("mapi-servers/exch1/ann.mst");
    world.store("mapi-servers/exch1/public.mst",
                R"({"folders": [{"path": "All Public Folders^Existing", "class": "IPF.Note"}]})");
    ASSERT_EQ(world.mapisim({"profile", "add", "Exch", "--server", "exch1", "--mailbox", "ann"}).exitCode, 0);
    {
        ConnectorRun run("/D151");
        ASSERT_EQ(run.logon({"", "", "Exch", "", 0, 0, 0}), LogonOk) << run.logText();
        EXPECT_STREQ(run.logonInfo, "Message Store:;Mailbox - ann;Public Folders;");
        // Store 2 is the public one, second in the logon text after the mailbox.
        EXPECT_EQ(initWrite(run, "root", "Projects", 2), 0) << run.logText();
        EXPECT_EQ(qp::exh::CloseWrite(run.state), 0);
    }
    const auto folders = dumpedFolders(world, world.data.file("mapi-servers/exch1/public.mst"));
    EXPECT_EQ(folders.count("All Public Folders^Projects"), 1u);
    // A top-level Projects would mean the folder was made beside All Public Folders instead of
    // inside it.
    EXPECT_EQ(folders.count("Projects"), 0u);
}

// A rerun after a kill writes into the folders the first run made; a
// folder that cannot be made fails its InitWrite alone.
TEST(QpexhTargetFolders, RerunWritesIntoTheSameFoldersAndFailuresStayWithTheirFolder) {
    MapiWorld world;
    world.profile("Outlook", world.store("outlook.mst", kDescription));
    // The world outlives both passes while the connector is new in each, so the second pass can
    // know the first one's folders only from the store.
    for (int pass = 0; pass < 2; ++pass) {
        ConnectorRun run;
        ASSERT_EQ(run.logon({"", "", "Outlook", "", 0, 0, 0}), LogonOk) << run.logText();
        EXPECT_EQ(initWrite(run, "Migrated", "Projects^2024^Q1"), 0) << run.logText();
        // The lower-case first level must find the existing Projects. The dump below expects Q2
        // under Projects.
        EXPECT_EQ(initWrite(run, "Migrated", "projects^2024^Q2"), 0) << run.logText();
        if (pass == 1) {
            // The rule lets one more CreateFolder call through, leaving room for the group folder,
            // and fails the second. With 10 calls counted, it hits call 12. Next then succeeds
            // although the rule object is still alive.
            ControlRules rules(world, "fail CreateFolder E_FAIL on " + std::to_string(mapiCalls("CreateFolder") + 2));
            EXPECT_EQ(initWrite(run, "Migrated", "Broken"), 1);
            EXPECT_EQ(initWrite(run, "Migrated", "Next"), 0) << run.logText();
        }
        (void)qp::exh::CloseWrite(run.state);
    }
    // The raw dump is searched because counting its lines reveals a folder made twice, which a
    // lookup by path could not show.
    auto dumped = world.mapisim({"dump", world.data.file("outlook.mst")});
    // The line break at the end keeps Migrated from also matching the lines of its subfolders.
    for (const char *line :
         {"folder Migrated\n", "folder Migrated^Projects\n", "folder Migrated^Projects^2024\n",
          "folder Migrated^Projects^2024^Q1\n", "folder Migrated^Projects^2024^Q2\n", "folder Migrated^Next\n"}) {
        std::size_t found = 0;
        for (std::size_t at = dumped.output.find(line); at != std::string::npos; at = dumped.output.find(line, at + 1))
            ++found;
        EXPECT_EQ(found, 1u) << line;
    }
    EXPECT_EQ(dumped.output.find("folder Migrated^Broken\n"), std::string::npos);
}

} // namespace
} // namespace qp::exh::test

// The profiles a logon builds on the MAPI stand-in: a temporary profile for
// an Exchange mailbox (gone once the session is open, a leftover of its
// name deleted first), a new PST for the writer with its default folders,
// a PST added to an existing profile beside stores of its name, a copy of
// a hosted-service profile, an Outlook Anywhere profile, an archive
// mailbox; each failed step with its extended error, and no password in
// the log, the extended errors or the runner's files.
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

const std::string kPassword = "Pw-0815-hidden";

// A server "exch1" with mailboxes in the world's server root.
std::string server(MapiWorld &world, std::initializer_list<const char *> mailboxes) {
    // The folder is made first because the mailbox stores are placed in it: "ann" becomes
    // mapi-servers/exch1/ann.mst under the world's data folder.
    const std::string folder = world.data.file("mapi-servers/exch1/");
    std::filesystem::create_directories(folder);
    for (const char *mailbox : mailboxes)
        world.store("mapi-servers/exch1/" + std::string(mailbox) + ".mst");
    return folder;
}

// The tool's profile listing as text. Its exit code is checked here because many callers look for
// a name that must be absent, and the empty output of a failed listing would satisfy them.
std::string profileList(MapiWorld &world) {
    auto listed = world.mapisim({"profile", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    return listed.output;
}

// The names of the session's stores in the order of its folder list. Callers compare the whole
// vector, so a surplus store fails a test just as a missing one does.
std::vector<std::string> storeRoots(const ConnectorRun &run) {
    std::vector<std::string> roots;
    for (const FolderEntry &entry : run.state.session.folders)
        if (entry.level == kStoreRootLevel)
            roots.push_back(entry.name);
    return roots;
}

// Counts matches from each position on, moving one character at a time. The callers' patterns
// begin and end with a tab, so that a column of the listing has to match in full.
std::size_t count(const std::string &text, const std::string &what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++found;
    return found;
}

TEST(QpexhProfiles, ExchangeMailboxThroughATemporaryProfile) {
    MapiWorld world;
    server(world, {"ann", "bob"});
    {
        ConnectorRun run("/DEBUG");
        // The short argument list is the reader's logon, whose temporary profile is named
        // "QPTmpFrom" plus the mailbox. The longer list with the three zeros, used further down,
        // is the writer's and gives "QPTmpTo".
        ASSERT_EQ(run.logon({"ann", kPassword, "exch1"}), LogonOk) << run.logText();
        EXPECT_TRUE(run.job.logHas("Profile=QPTmpFromann"));
        EXPECT_TRUE(run.job.logHas("At configure msg service: UserId=ann, server=exch1"));
        EXPECT_EQ(storeRoots(run), std::vector<std::string>{"Mailbox - ann"});
        // A mailbox logon is no existing-profile logon: Database stays.
        EXPECT_STREQ(run.database, "exch1");
        (void)Logoff(run.state, 1);
        // Searched after the logoff, so that lines written while logging off are covered too.
        EXPECT_EQ(run.logText().find(kPassword), std::string::npos);
    }
    EXPECT_EQ(profileList(world).find("QPTmp"), std::string::npos);

    // Kept (its deletion failing) it shows what the logon made: one
    // Exchange service for ann on exch1.
    {
        // A logon calls DeleteProfile twice: for a leftover of its name, and again once the
        // session is open. Failing the second call alone keeps the finished profile for
        // inspection. The counter runs on, so the rule counts from the present value: after 3
        // calls it fails call 5.
        ControlRules rules(world, "fail DeleteProfile E_FAIL on " + std::to_string(mapiCalls("DeleteProfile") + 2));
        ConnectorRun run;
        ASSERT_EQ(run.logon({"ann", "", "exch1", "", 0, 0, 0}), LogonOk) << run.logText();
        EXPECT_TRUE(run.job.logHas("Profile=QPTmpToann"));
    }
    const std::string kept = profileList(world);
    EXPECT_NE(kept.find("QPTmpToann"), std::string::npos) << kept;
    EXPECT_EQ(count(kept, "\tMSEMS\t"), 1u) << kept;
    // The profile listing shows the service but not its settings, so the mailbox and server names
    // are looked up in the registry, where the kept profile has its values.
    auto exported = qp::test::runCommand({qp::test::binDir() + "/qpreg", "export", "--store",
                                          world.data.file("registry.dat"), "HKEY_CURRENT_USER\\Software"});
    EXPECT_NE(exported.output.find("\"ann\""), std::string::npos) << exported.output;
    EXPECT_NE(exported.output.find("\"exch1\""), std::string::npos);

    // That leftover (bob's service added to it) is deleted by the next
    // logon of its name: the session holds ann's mailbox alone.
    {
        // The kept profile is replaced by one of the same name that holds bob's mailbox. A logon
        // that reused it, or added to it, would show a root for bob below.
        auto added = world.mapisim({"profile", "delete", "QPTmpToann"});
        ASSERT_EQ(added.exitCode, 0) << added.errors;
        added = world.mapisim({"profile", "add", "QPTmpToann", "--server", "exch1", "--mailbox", "bob"});
        ASSERT_EQ(added.exitCode, 0) << added.errors;
        ConnectorRun run;
        ASSERT_EQ(run.logon({"ann", "", "exch1", "", 0, 0, 0}), LogonOk) << run.logText();
        EXPECT_EQ(storeRoots(run), std::vector<std::string>{"Mailbox - ann"});
    }
    EXPECT_EQ(profileList(world).find("QPTmp"), std::string::npos);

    // /NHS: the profile is named by the mailbox alone.
    ConnectorRun nhs("/NHS");
    ASSERT_EQ(nhs.logon({"ann", "", "exch1"}), LogonOk) << nhs.logText();
    EXPECT_TRUE(nhs.job.logHas("Profile=ann"));
    // The nhs run is still logged on at this point, so the profile has gone while its session is
    // open. The line end in the pattern keeps it to a name at the end of a line.
    EXPECT_EQ(profileList(world).find("ann\n"), std::string::npos);
}

TEST(QpexhProfiles, NewPstOfTheWriterGetsItsDefaultFolders) {
    // Each row gives the path passed to the logon and the file expected from it. ".pst" is
    // appended where it is missing, and an ending in capitals counts as present, so "Kept.PST"
    // stays as it is.
    struct {
        const char *name;
        std::string parameters, database, file;
        bool defaults;
    } const cases[] = {
        {"PstAppended", "", "out", "out.pst", true},
        {"PstKept", "", "Kept.PST", "Kept.PST", true},
        {"NoDefaultsUnderD32", "/D32", "bare", "bare.pst", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        {
            ConnectorRun run(c.parameters);
            ASSERT_EQ(run.logon({"", "", world.data.file(c.database), "", 0, 0, 0}), LogonOk) << run.logText();
            EXPECT_STREQ(run.logonInfo, "Message Store:;Personal Folders;");
            // This line is logged in the /D32 row as well, so it does not prove that the folders
            // were made. The dump of the file below decides that.
            EXPECT_TRUE(run.job.logHas("Creating default folders, contacts=Contacts"));
        }
        ASSERT_TRUE(std::filesystem::exists(world.data.file(c.file)));
        const auto folders = dumpedFolders(world, world.data.file(c.file));
        if (c.defaults) {
            EXPECT_EQ(folders.at("Contacts"), "IPF.Contact");
            EXPECT_EQ(folders.at("Calendar"), "IPF.Appointment");
            EXPECT_EQ(folders.at("Tasks"), "IPF.Task");
        } else {
            // A sum of zero means that none of the three exists. The Inbox is expected in either
            // case, which shows that the bare file is still a usable store and not an empty one.
            EXPECT_EQ(folders.count("Contacts") + folders.count("Calendar") + folders.count("Tasks"), 0u);
        }
        EXPECT_EQ(folders.count("Inbox"), 1u);
        EXPECT_EQ(profileList(world).find("QPTmp"), std::string::npos);
    }
}

// The reader's PST file (a stand-in store) through a temporary profile
// named by the process and a random number, gone after the logon.
TEST(QpexhProfiles, ReadersPstThroughATemporaryProfile) {
    MapiWorld world;
    // The "^" separates the levels of a folder path, so this is a folder "Kept" inside the Inbox.
    const std::string store = world.store("in.mst", R"({"folders": [{"path": "Inbox^Kept", "class": "IPF.Note"}]})");
    {
        ConnectorRun run;
        ASSERT_EQ(run.logon({"", "", store}), LogonOk) << run.logText();
        // The rest of the name differs from run to run, so the start of the log line is all that
        // can be matched.
        EXPECT_FALSE(run.logLinesStarting("Profile=QPTmpFrom").empty());
        EXPECT_EQ(storeRoots(run), std::vector<std::string>{"Personal Folders"});
        const std::vector<std::string> listed = run.folderTexts();
        // The text in braces carries the folder's class as a number: 0 here for IPF.Note, and 2
        // for the Calendar in the archive test.
        EXPECT_NE(std::find(listed.begin(), listed.end(), "Inbox^Kept {QP:0:FCLASS:0}"), listed.end());
    }
    EXPECT_FALSE(std::filesystem::exists(store + ".pst")); // the reader adds no ".pst"
    EXPECT_EQ(profileList(world).find("QPTmp"), std::string::npos);
}

// Profile-plus-PST: a profile with "Personal Folders" and "Personal
// Folders 2" gets "Personal Folders 3", kept in the profile, and the
// writer's store number is that store's.
TEST(QpexhProfiles, PstAddedBesideStoresOfItsName) {
    MapiWorld world;
    world.profile("Outlook", world.store("first.mst"));
    {
        ConnectorRun setup;
        // The second store is added in a session of its own, which ends with this block, so the
        // logon under test starts from a finished profile.
        addPstService(setup, "Outlook", world.store("second.mst"), "Personal Folders 2");
    }
    ConnectorRun run("/D117");
    // The part before the bar names an existing profile and the part after it the PST to add. The
    // path has no ending, so the file becomes "third.pst".
    ASSERT_EQ(run.logon({"", "", "Outlook|" + world.data.file("third"), "", 0, 0, 0}), LogonOk) << run.logText();
    EXPECT_TRUE(run.job.logHas("QP Warning: Existing local message store found, switching to Personal Folders 3"));
    EXPECT_TRUE(run.job.logHas("New PST Store number: 3"));
    // The number counts from one: the new store is third in the list of roots checked below.
    EXPECT_EQ(run.state.session.newPstStoreNumber, 3);
    EXPECT_TRUE(std::filesystem::exists(world.data.file("third.pst")));
    EXPECT_EQ(storeRoots(run),
              (std::vector<std::string>{"Personal Folders", "Personal Folders 2", "Personal Folders 3"}));
    // Three PST services in the listing, taken while the session is open, show that the new one
    // was added to the profile itself.
    EXPECT_EQ(count(profileList(world), "\tMSUPST MS\t"), 3u);

    // A mail folder goes into the new store, whatever storenum says.
    auto record = std::make_unique<MessageRecord>();
    (void)record::setText(record->Fields.GroupFolder, "root");
    EXPECT_EQ(qp::exh::InitWrite(run.state, record.get(), "Imported^Mail", 1, FolderMail), 0) << run.logText();
    (void)qp::exh::CloseWrite(run.state);
    // Read from the new file itself, so a folder that went into one of the other two stores would
    // not count.
    EXPECT_EQ(dumpedFolders(world, world.data.file("third.pst")).count("Imported^Mail"), 1u);
}

TEST(QpexhProfiles, HostedCopyOutlookAnywhereAndArchive) {
    MapiWorld world;
    // "ann.archive-X" is the store behind ann's archive: the logon at the end of this test asks
    // for "ann/guid=X" and gets its folders.
    server(world, {"admin", "bob", "ann", "ann.archive-X"});
    qp::test::writeFile(world.data.file("archive.json"), R"({"folders": [{"path": "Old^2019", "class": "IPF.Note"}]})");
    ASSERT_EQ(
        world
            .mapisim({"load", world.data.file("mapi-servers/exch1/ann.archive-X.mst"), world.data.file("archive.json")})
            .exitCode,
        0);
    // The profile to be copied belongs to admin, so a copy that kept its mailbox would show a root
    // for admin in place of bob's.
    ASSERT_EQ(world.mapisim({"profile", "add", "OFFICE365", "--server", "exch1", "--mailbox", "admin"}).exitCode, 0);

    {
        ConnectorRun run;
        // The third value names a profile here and not a server, and that is what leads to the
        // copy.
        ASSERT_EQ(run.logon({"bob", "", "OFFICE365"}), LogonOk) << run.logText();
        EXPECT_TRUE(run.job.logHas("At CopyBPOSProfile, Profile=QPTmpFrombob, BPOSName=OFFICE365, userId=bob"));
        EXPECT_TRUE(run.job.logHas("Starting MAPI Logon (1), Profile=QPTmpFrombob"));
        EXPECT_EQ(storeRoots(run), std::vector<std::string>{"Mailbox - bob"});
    }
    std::string profiles = profileList(world);
    EXPECT_EQ(profiles.find("QPTmp"), std::string::npos) << profiles;
    // The original must outlive the logon; the temporary copy alone is deleted.
    EXPECT_NE(profiles.find("OFFICE365"), std::string::npos);

    // Outlook Anywhere: the global section, kept when its deletion fails.
    for (const char *authHttp : {"", "/AUTHHTTP^1"}) {
        SCOPED_TRACE(authHttp);
        (void)world.mapisim({"profile", "delete", "QPTmpFromann"});
        {
            // As in the mailbox test, the second deletion fails so that the profile stays for the
            // registry export. It is therefore removed by hand before each pass and after the
            // loop; in the first pass there may be nothing to remove, so that result is ignored.
            ControlRules rules(world, "fail DeleteProfile E_FAIL on " + std::to_string(mapiCalls("DeleteProfile") + 2));
            // Parameters are joined with "^". The first pass gives "/OAPROXY^proxy.example" and
            // the second "/OAPROXY^proxy.example^/AUTHHTTP^1".
            ConnectorRun run(std::string("/OAPROXY^proxy.example") + (*authHttp ? "^" : "") + authHttp);
            ASSERT_EQ(run.logon({"ann", "", "exch1"}), LogonOk) << run.logText();
            EXPECT_TRUE(
                run.job.logHas("At BuildOAProfile: Proxy=proxy.example, Server=exch1, User=ann, Profile=QPTmpFromann"));
            EXPECT_EQ(storeRoots(run), std::vector<std::string>{"Mailbox - ann"});
        }
        auto exported = qp::test::runCommand({qp::test::binDir() + "/qpreg", "export", "--store",
                                              world.data.file("registry.dat"), "HKEY_CURRENT_USER\\Software"});
        const std::string &text = exported.output;
        const std::size_t section = text.find("QPTmpFromann\\13dbb0c8aa05101a9bb000aa002fc45a");
        ASSERT_NE(section, std::string::npos) << text;
        // Cuts out the one section, up to the line that opens the next key, so that a value of
        // another section cannot satisfy the checks. If it is the last section, find returns npos,
        // the length runs past the end and substr stops at the end of the text.
        const std::string values = text.substr(section, text.find("\n[", section + 1) - section);
        EXPECT_NE(values.find("\"66230003\"=dword:0000002b"), std::string::npos) << values;
        EXPECT_NE(values.find("\"6622001f\"=\"proxy.example\""), std::string::npos) << values;
        // This value is the one that differs between the passes: 2 without the switch and 1 with
        // /AUTHHTTP^1.
        EXPECT_NE(values.find(*authHttp ? "\"66270003\"=dword:00000001" : "\"66270003\"=dword:00000002"),
                  std::string::npos)
            << values;
    }
    (void)world.mapisim({"profile", "delete", "QPTmpFromann"});

    // The archive mailbox: its folders alone.
    ConnectorRun run;
    // The form is server, "!!", mailbox, "/guid=" and the archive's id. The user field stays empty
    // because the mailbox is named in the string.
    ASSERT_EQ(run.logon({"", "", "exch1!!ann/guid=X"}), LogonOk) << run.logText();
    EXPECT_TRUE(run.job.logHas("Archive Folders:"));
    EXPECT_TRUE(run.job.logHas("   Folder=Online Archive - ann, level=-1"));
    EXPECT_EQ(storeRoots(run), std::vector<std::string>{"Online Archive - ann"});
    const std::vector<std::string> listed = run.folderTexts();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Old^2019 {QP:0:FCLASS:0}"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Calendar {QP:0:FCLASS:2}"), listed.end());
    // The archive is opened instead of the mailbox and not beside it, so the mailbox root must not
    // be in the list.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "Mailbox - ann {QP:0:FCLASS:0}"), listed.end());
}

// Every failed step of a mailbox or archive logon: its extended error, its
// log line, result 4, and no temporary profile left behind.
TEST(QpexhProfiles, EachFailedStepHasItsExtendedError) {
    MapiWorld world;
    server(world, {"ann"});
    struct {
        const char *name;
        // A function and not a string, because the call counts must be read when the case runs;
        // the earlier cases move them on. Adding 1 or 2 picks the step: the service table is read
        // once before CreateMsgService (212) and once after it (215), and the same goes for
        // HrQueryAllRows (213 and 216).
        std::function<std::string()> rules; // given the calls so far
        std::string database;
        int code;
        // Results are logged as unsigned decimals: 2147500037 is 0x80004005, E_FAIL, and
        // 2147746063 is 0x8004010F, MAPI_E_NOT_FOUND, which comes from an archive id without a
        // store and needs no rule.
        std::string line;
    } const cases[] = {
        {"208", [] { return std::string("fail MAPIAdminProfiles E_FAIL always\n"); }, "exch1", 208,
         "QP Error: return from MAPIAdminProfiles: 2147500037"},
        {"209", [] { return std::string("fail CreateProfile E_FAIL always\n"); }, "exch1", 209,
         "QP Error: return from CreateProfile (QPTmpFromann/*****): 2147500037"},
        {"210", [] { return std::string("fail MAPILogonEx E_FAIL always\n"); }, "exch1", 210,
         "QP Error: return from MapiLogonEx: 2147500037"},
        {"211", [] { return std::string("fail AdminServices E_FAIL always\n"); }, "exch1", 211,
         "QP Error: return from AdminServices: 2147500037"},
        {"212",
         [] { return "fail GetMsgServiceTable E_FAIL on " + std::to_string(mapiCalls("GetMsgServiceTable") + 1); },
         "exch1", 212, "QP Error: return from GetMsgServiceTable (1): 2147500037"},
        {"213", [] { return "fail HrQueryAllRows E_FAIL on " + std::to_string(mapiCalls("HrQueryAllRows") + 1); },
         "exch1", 213, "QP Error: return from HrQueryAllRows (1): 2147500037"},
        {"214", [] { return std::string("fail CreateMsgService E_FAIL always\n"); }, "exch1", 214,
         "QP Error: return from CreateMsgService: 2147500037"},
        {"215",
         [] { return "fail GetMsgServiceTable E_FAIL on " + std::to_string(mapiCalls("GetMsgServiceTable") + 2); },
         "exch1", 215, "QP Error: return from GetMsgServiceTable: 2147500037"},
        {"216", [] { return "fail HrQueryAllRows E_FAIL on " + std::to_string(mapiCalls("HrQueryAllRows") + 2); },
         "exch1", 216, "QP Error: return from HrQueryAllRows: 2147500037"},
        {"217",
         [] {
             // This result makes the library hand out an extended error, so the line looked for in
             // the log is the one with the component and text given in the rule.
             return std::string(
                 "fail ConfigureMsgService MAPI_E_EXTENDED_ERROR always component MSEMS text no route to exch1\n");
         },
         "exch1", 217, "   Component=MSEMS, error=no route to exch1"},
        {"219", [] { return std::string("fail QueryInterface E_NOINTERFACE always\n"); }, "exch1!!ann/guid=1", 219,
         "QP Error: IExchangeManageStore failed"},
        {"220", [] { return std::string("fail CreateStoreEntryID E_FAIL always\n"); }, "exch1!!ann/guid=1", 220,
         "QP Error: CreateStoreEntryID: 2147500037"},
        {"221", [] { return std::string(); }, "exch1!!ann/guid=missing", 221,
         "QP Error: OpenMsgStore for archive: 2147746063"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            ConnectorRun run("/DEBUG");
            {
                // The library stays loaded from the first logon on, so call
                // counts go on from case to case.
                ControlRules rules(world, c.rules());
                EXPECT_EQ(run.logon({"ann", kPassword, c.database}), LogonNoConnection) << run.logText();
                std::string text;
                EXPECT_EQ(run.extendedError(&text), c.code) << text;
                EXPECT_EQ(text.find(kPassword), std::string::npos);
                EXPECT_TRUE(run.job.logHas(c.line)) << run.logText();
            }
            (void)Logoff(run.state, 1);
            EXPECT_EQ(run.logText().find(kPassword), std::string::npos);
        }
        // Checked after the run has ended, and for each case, so a profile left by one failed step
        // is reported under that step and not under a later one.
        EXPECT_EQ(profileList(world).find("QPTmp"), std::string::npos) << c.name;
    }
}

TEST(QpexhProfiles, AccessDeniedCountsAsSuccess) {
    MapiWorld world;
    server(world, {"ann"});
    // CreateProfile: the logon goes on to the (missing) profile.
    {
        ControlRules rules(world, "fail CreateProfile E_ACCESSDENIED always\n");
        ConnectorRun run;
        EXPECT_EQ(run.logon({"ann", "", "exch1"}), LogonNoConnection);
        // 210 is the code of the logon step, while a failed CreateProfile would give 209. This
        // shows that the refusal was passed over and that the next step failed instead.
        EXPECT_EQ(run.extendedError(), 210);
        EXPECT_TRUE(run.logLinesStarting("QP Error: return from CreateProfile").empty());
    }
    // CreateMsgService: no new row, so row 0 is configured.
    world.profile("Outlook", world.store("first.mst"));
    ControlRules rules(world, "fail CreateMsgService E_ACCESSDENIED always\n");
    ConnectorRun run("/DEBUG^/D117");
    ASSERT_EQ(run.logon({"", "", "Outlook|" + world.data.file("other.mst"), "", 0, 0, 0}), LogonOk) << run.logText();
    EXPECT_TRUE(run.job.logHas("debug: resetting store number to 0"));
    EXPECT_TRUE(std::filesystem::exists(world.data.file("other.mst.pst"))); // the writer adds ".pst"
}

// /FEMS adds the service to the default profile and ends the logon (218).
TEST(QpexhProfiles, FemsAddsToTheDefaultProfileAndStops) {
    MapiWorld world;
    server(world, {"ann"});
    world.profile("Outlook", world.store("outlook.mst"));
    {
        ConnectorRun run("/FEMS");
        // No step fails here, yet the result is the one for a missing connection: after adding the
        // service the logon stops on purpose, and code 218 with "no error" in its text tells this
        // from a real failure.
        EXPECT_EQ(run.logon({"ann", "", "exch1"}), LogonNoConnection);
        std::string text;
        EXPECT_EQ(run.extendedError(&text), 218);
        EXPECT_EQ(text, "gFEMS: no error");
        // Ending the logon this way must also leave the session marked as not initialized.
        EXPECT_FALSE(run.state.session.mapiInitialized);
    }
    const std::string profiles = profileList(world);
    // Outlook is the one profile this world was given, so a single Exchange service in the listing
    // is the one added to it.
    EXPECT_EQ(count(profiles, "\tMSEMS\t"), 1u) << profiles;
    EXPECT_EQ(profiles.find("QPTmp"), std::string::npos);
}

// The runner's status and result files of a job whose mailbox logon is
// refused at CreateProfile hold no password.
TEST(QpexhProfiles, PasswordAbsentFromTheRunnersFiles) {
    MapiWorld world;
    server(world, {"ann"});
    // The job runs in a process of its own, so the rules go into a file whose path is passed in
    // the environment.
    qp::test::writeFile(world.data.file("rules"), "fail CreateProfile E_FAIL always\n");
    const std::string work = world.data.file("work/");
    std::filesystem::create_directories(work);
    std::string job = "[SwitchData]\n/LTEXT\n/DEBUG\n[Migrating]\n1 0 0 0\n";
    // The password stands in all four source sections, so that each of them could bring it into
    // the output. The target sections use a different one, which is not searched for.
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nOUTLOOK\nexch1\nann\n" + kPassword + "\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + world.data.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(work + "job1.qpd", job);
    const auto run =
        qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", work + "job1.qpd", "/JOBNO", "1", "/D", work}, "",
                             {{"QP_DATA_DIR", world.data.path()},
                              {"HOME", world.data.file("home")},
                              {"QP_MAPISIM_CONTROL", world.data.file("rules")}});
    // The log must show that the job got as far as CreateProfile, the step that fails under the
    // rule. In a job that stopped earlier, a missing password would prove nothing.
    const std::string log = qp::test::readFile(work + "job1/qplog-1.txt");
    ASSERT_NE(log.find("QP Error: return from CreateProfile (QPTmpFromann/*****): 2147500037"), std::string::npos)
        << log << run.errors;
    std::size_t files = 0;
    // The job file is left out because it holds the password as input; every other file under the
    // work folder is searched, at any depth.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(work)) {
        if (!entry.is_regular_file() || entry.path().filename() == "job1.qpd")
            continue;
        ++files;
        EXPECT_EQ(qp::test::readFile(entry.path().string()).find(kPassword), std::string::npos) << entry.path();
    }
    // At least two files must have been searched, so an empty work folder cannot make the test
    // pass.
    EXPECT_GT(files, 1u);
    for (const std::string &output : {run.output, run.errors})
        EXPECT_EQ(output.find(kPassword), std::string::npos);
}

} // namespace
} // namespace qp::exh::test

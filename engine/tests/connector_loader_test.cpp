// Connector loading with a test double for the plug-in loader: which files
// the system numbers become, twins and their copies, the client checks, the
// load errors, unloading, and the console's questions about one connector.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/job/engine_job.h"
#include "engine/loader/connector_loader.h"
#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/file_times.h"
#include "platform/file_version.h"
#include "platform/plugin_loader.h"
#include "platform/registry_store.h"
#include "qp/com_loader.h"

namespace qp::engine {
namespace {

using qp::test::readFile;
using qp::test::writeFile;

// What the fake plug-ins were asked.
std::vector<std::pair<int, int>> logoffCalls; // (plug-in id, UI_Shutdown)

// The loader takes plain function pointers, which cannot carry data, so the plug-in's id is
// compiled in. That lets a test tell the reader's call from the writer's in the shared list.
template <int Id>
int fakeLogoff(int shutdown) {
    logoffCalls.emplace_back(Id, shutdown);
    return 0;
}
template <int Id>
int fakeTestFile(char *, char *dir) {
    // Writes five bytes with the terminator, so the caller's array must be at least that long.
    std::strcpy(dir, "fake");
    // Returning the id shows through the result alone which of the two loaded plug-ins was asked.
    return Id;
}
// Fills just two labels and echoes the data type through the browse flag, so a test can see that
// arguments travel in and results travel out. The parameter list must match what the engine calls
// through the untyped pointer, as the compiler cannot check it.
int fakeGetLogonParameters(int dataType, int, char *, char *userLabel, char *, char *databaseLabel, char *, char *,
                           char *, char *, char *, char *, char *, int *browseFlag, char *) {
    std::strcpy(userLabel, "User");
    std::strcpy(databaseLabel, "Store");
    *browseFlag = dataType;
    // A value different from the engine's own 0, 1 and 2 in these tests, so it can only have come
    // from the plug-in.
    return 7;
}
// Supplies a non-null address for entry points that need only be present. Its signature does not
// fit them, so a test that really calls one needs a proper fake.
void unused() {}

// A plug-in with every entry point of both roles; `without` names one left out.
template <int Id>
std::map<std::string, void *> entryPoints(const std::string &without = "") {
    void *any = reinterpret_cast<void *>(&unused);
    std::map<std::string, void *> entries = {{"Logon", any},
                                             {"Logoff", reinterpret_cast<void *>(&fakeLogoff<Id>)},
                                             {"TestFile", reinterpret_cast<void *>(&fakeTestFile<Id>)},
                                             {"GetLogonParameters", reinterpret_cast<void *>(&fakeGetLogonParameters)},
                                             {"GetFolderNames", any},
                                             {"GetTrueFolder", any},
                                             {"InitRead", any},
                                             {"ConvertFolder", any},
                                             {"CloseRead", any},
                                             {"InitWrite", any},
                                             {"WriteMsg", any},
                                             {"CloseWrite", any}};
    // With the default empty name nothing is erased, because no entry has an empty key.
    entries.erase(without);
    return entries;
}

// Replaces the plug-in loader, registry and file versions with fakes and gives each test its own
// program folder. A plug-in takes part in two ways: as a file on disk, which can be copied, and as
// an entry in the fake loader, which can be opened. The helpers below set these up separately.
class ConnectorLoaderTest : public test::EngineTest {
public:
    void SetUp() override {
        EngineTest::SetUp();
        currentJob().log.settings.html = false;
        // The job's loader state, nested count and the global call list can outlast a test, so
        // they are reset here and no plug-in of an earlier test counts as loaded.
        currentJob().loader = LoaderState{};
        currentJob().records.nestedCount = 0;
        logoffCalls.clear();
        // The trailing slash matters: file names are appended directly, and openedFiles() cuts off
        // exactly this many characters.
        bin_ = dir_.path() + "bin/";
        std::filesystem::create_directories(bin_);
        currentJob().globals.exeDir = bin_;
        platform::setPluginLoader(&loader_);
        platform::setRegistry(&registry_);
        platform::setFileVersions(&versions_);
    }
    // The fakes are members of this fixture, so the platform's pointers to them must be cleared
    // before the fixture is destroyed. The loader state is emptied first, while the fakes are
    // still in place.
    void TearDown() override {
        currentJob().loader = LoaderState{};
        platform::setPluginLoader(nullptr);
        platform::setRegistry(nullptr);
        platform::setFileVersions(nullptr);
        EngineTest::TearDown();
    }
    // A plug-in file in the program folder (its bytes are its name) that the
    // fake loader can open.
    void install(const std::string &file, std::map<std::string, void *> entries = entryPoints<1>()) {
        // Writing the file's own name as its content marks the origin: a twin that contains
        // "qpews.so" was copied from there, and one that contains its own name was installed.
        writeFile(bin_ + file, file);
        (void)platform::setFileTimes(bin_ + file, clock_.nowTicks());
        // Installing the same file again with other entries is how a test replaces a complete
        // plug-in with one that lacks an entry point.
        loader_.add(bin_ + file, std::move(entries));
    }
    // Loadable by the fake, but no file yet (a twin the engine copies).
    void loadable(const std::string &file, std::map<std::string, void *> entries = entryPoints<2>()) {
        // The file is absent on purpose. If the engine fails to make the copy, the content check
        // on the twin fails, even though the fake could open the path.
        loader_.add(bin_ + file, std::move(entries));
    }
    bool logged(const std::string &line) {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool loggedStarting(const std::string &prefix) { return loggedLike(prefix + "*"); }
    // A line that matches the pattern, in which "*" stands for any text.
    bool loggedLike(const std::string &pattern) {
        for (const auto &line : logLines())
            if (fnmatch(pattern.c_str(), line.c_str(), FNM_NOESCAPE) == 0)
                return true;
        return false;
    }
    std::string tempDir() const { return dir_.path(); }
    std::vector<std::string> openedFiles() {
        std::vector<std::string> files;
        // Assumes that each opened path begins with the program folder; a path from elsewhere
        // would be cut in the wrong place.
        for (const auto &path : loader_.opened())
            files.push_back(path.substr(bin_.size()));
        return files;
    }

    std::string bin_;
    platform::FakePluginLoader loader_;
    platform::MemoryRegistryStore registry_;
    platform::FixedFileVersions versions_;
};

struct LoadCase {
    const char *name;
    // The system numbers as the caller passes them. -1 leaves that side unloaded.
    int from, to;
    // Runs after the files are installed, so it can replace a plug-in as well as set switches,
    // globals or registry values.
    std::function<void(ConnectorLoaderTest &)> setup;
    std::vector<std::string> installed; // plug-in files in the program folder
    std::vector<std::string> copyable;  // twins the engine may make by copying
    // 0 means success, and 2 means the writer's plug-in could not be loaded. The other failures
    // listed give 1: a reader that does not load, a failed client check on either side, or a
    // detach folder that cannot be made.
    int result;
    std::vector<std::string> opened;           // plug-ins opened, in order
    std::vector<std::string> lines;            // lines logged ("*" stands for any text)
    std::map<std::string, std::string> copies; // twin file -> the file it is a copy of
    // Takes no fixture, so it can look only at the current job's state.
    std::function<void()> check;               // anything else to check afterwards
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class LoadLibrariesTest : public ConnectorLoaderTest, public ::testing::WithParamInterface<LoadCase> {};

// Sets up one row, loads once and compares the return value, the files opened in order, the log
// and the content of copied twins. The final count of open plug-ins catches handles leaked on the
// failure paths.
TEST_P(LoadLibrariesTest, RowsBecomeFiles) {
    const LoadCase &c = GetParam();
    for (const auto &file : c.installed)
        install(file);
    for (const auto &file : c.copyable)
        loadable(file);
    if (c.setup)
        c.setup(*this);

    EXPECT_EQ(com_LoadLibraries(c.from, c.to), c.result);
    // The order is part of the check: the reader opens before the writer. An empty list proves
    // that the load stopped before it opened a plug-in.
    EXPECT_EQ(openedFiles(), c.opened);
    for (const auto &line : c.lines) {
        EXPECT_TRUE(loggedLike(line)) << line;
    }
    for (const auto &[twin, source] : c.copies)
        EXPECT_EQ(readFile(bin_ + twin), source) << twin;
    if (c.check)
        c.check();
    // A plug-in that failed to load is closed again; the loaded ones stay.
    int loaded = currentJob().loader.reader.loaded() + currentJob().loader.writer.loaded();
    EXPECT_EQ(loader_.openCount(), loaded);
}

// Several cases concern twins. Loading 40 to 40 cannot use one file for both roles, so the writer
// becomes number 41, and qpew2.so is copied from qpews.so unless it is already installed. Other
// cases choose the file from an address, switch or mode: a consumer mailbox selects qpgrf.so, and
// Vault mode selects qpnet.so. In the failure cases, error 2 goes with a missing file and error 38
// with a missing entry point.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadLibrariesTest,
    ::testing::Values(
        LoadCase{"ReaderAndWriter",
                 47,
                 48,
                 nullptr,
                 {"qpzim.so", "qpdav.so"},
                 {},
                 0,
                 {"qpzim.so", "qpdav.so"},
                 {"In LoadLibraries, ConvertFrom=47, ConvertTo=48",
                  "ConvertFrom=47, loading readlib qpzim.so, date created 03/05/2024 14:07:03, version=",
                  "ConvertTo=48, loading writelib qpdav.so, date created 03/05/2024 14:07:03, version="}},
        LoadCase{"SameSystemCopiesTheTwin",
                 40,
                 40,
                 nullptr,
                 {"qpews.so"},
                 {"qpew2.so"},
                 0,
                 {"qpews.so", "qpew2.so"},
                 {"ConvertTo=41, loading writelib qpew2.so*"},
                 {{"qpew2.so", "qpews.so"}}},
        LoadCase{"InstalledTwinIsNotCopied",
                 40,
                 40,
                 nullptr,
                 {"qpews.so", "qpew2.so"},
                 {},
                 0,
                 {"qpews.so", "qpew2.so"},
                 {},
                 {{"qpew2.so", "qpew2.so"}}},
        LoadCase{"TwinWithoutCopy",
                 48,
                 48,
                 nullptr,
                 {"qpdav.so"},
                 {},
                 2,
                 {"qpdav.so"},
                 {"QP Error: Cannot load qpdv2.so, error: 2"}},
        LoadCase{"ConsumerTarget",
                 40,
                 40,
                 [](ConnectorLoaderTest &) { currentJob().globals.targetAddress = "Ann@Hotmail.com"; },
                 {"qpews.so"},
                 {"qpgrf.so"},
                 0,
                 {"qpews.so", "qpgrf.so"},
                 {},
                 {{"qpgrf.so", "qpews.so"}}},
        LoadCase{"ConsumerSource",
                 40,
                 48,
                 [](ConnectorLoaderTest &) { currentJob().globals.sourceAddress = "bo@live.com"; },
                 {"qpgrf.so", "qpdav.so"},
                 {},
                 0,
                 {"qpgrf.so", "qpdav.so"}},
        LoadCase{"TwinGivenDirectlyIsCopiedFromItsConnector",
                 48,
                 41,
                 nullptr,
                 {"qpdav.so", "qpews.so"},
                 {"qpew2.so"},
                 0,
                 {"qpdav.so", "qpew2.so"},
                 {},
                 {{"qpew2.so", "qpews.so"}}},
        LoadCase{"FailedTwinCopyIsLogged",
                 40,
                 40,
                 nullptr,
                 {},
                 {"qpew2.so"},
                 1,
                 {},
                 {"QP Error: unable to copy *", "QP Error: Cannot load qpews.so, error: 2"}},
        LoadCase{"Undo",
                 6,
                 40,
                 [](ConnectorLoaderTest &) {
                     // Undo turns the direction round: the old target 40 becomes the source and 43
                     // the new target. The source 6 is therefore not loaded, and no file is
                     // installed for it.
                     currentJob().switches.undo = true;
                     currentJob().parameters.tokens = {"/UNDO"};
                 },
                 {"qpews.so", "qpgen.so"},
                 {},
                 0,
                 {"qpews.so", "qpgen.so"},
                 {"QP Info: Undo migration requested, switching original target system QPEWS to source. New target "
                  "is Migration Report Only",
                  "In LoadLibraries, ConvertFrom=40, ConvertTo=43"},
                 {},
                 [] {
                     // The engine adds the delete token itself, after the one the user gave, so
                     // both the content and the order of the list are checked.
                     EXPECT_EQ(currentJob().parameters.tokens, (std::vector<std::string>{"/UNDO", "/DELETEMSG"}));
                 }},
        LoadCase{"ApiLoadsNoWriter",
                 47,
                 48,
                 [](ConnectorLoaderTest &) { currentJob().switches.api = true; },
                 {"qpzim.so", "qpdav.so"},
                 {},
                 0,
                 {"qpzim.so"}},
        LoadCase{"ReaderOnly", 47, -1, nullptr, {"qpzim.so"}, {}, 0, {"qpzim.so"}},
        LoadCase{"WriterOnly", -1, 48, nullptr, {"qpdav.so"}, {}, 0, {"qpdav.so"}},
        LoadCase{
            "RowWithoutLibrary", 0, 48, nullptr, {"qpdav.so"}, {}, 1, {}, {"QP Error: Cannot load qpcca.so, error: 2"}},
        LoadCase{"NoSuchSystemNumber", 58, 48, nullptr, {"qpdav.so"}, {}, 1, {}},
        LoadCase{"SameFileLoadsASecondInstance",
                 2,
                 37,
                 nullptr,
                 {"qpnet.so"},
                 {"qpnet_writer.so"},
                 0,
                 {"qpnet.so", "qpnet_writer.so"},
                 {"ConvertTo=37, loading writelib qpnet_writer.so*"},
                 {{"qpnet_writer.so", "qpnet.so"}}},
        LoadCase{"DynamicDetachWithoutFolder",
                 47,
                 18,
                 [](ConnectorLoaderTest &) { currentJob().globals.detachDir = "dynamic"; },
                 {"qpzim.so", "qpimp.so"},
                 {},
                 1,
                 {},
                 {"QP Info: /DETACHDYNAMIC is not allowed with IMAP target, switching to local directory ",
                  "QP Error: unable to create /DETACH directory"}},
        LoadCase{"DynamicDetachMovesToTheFolder",
                 47,
                 18,
                 [](ConnectorLoaderTest &t) {
                     // "dynamic" is a marker, not a folder. For target 18 it has to be replaced by
                     // the alternative folder; the case before this one leaves that folder empty,
                     // and the load fails with 1 before it opens a plug-in.
                     currentJob().globals.detachDir = "dynamic";
                     currentJob().switches.alternativeDetachFolder = t.tempDir() + "detach/";
                 },
                 {"qpzim.so", "qpimp.so"},
                 {},
                 0,
                 {"qpzim.so", "qpimp.so"},
                 {},
                 {},
                 [] { EXPECT_EQ(currentJob().globals.detachDir, currentJob().switches.alternativeDetachFolder); }},
        LoadCase{"GroupWiseWithoutClient",
                 8,
                 48,
                 nullptr,
                 {"qpgw8.so", "qpdav.so"},
                 {},
                 0,
                 {"qpgw8.so", "qpdav.so"},
                 {"GW Exe: "}},
        LoadCase{"GroupWiseSwitch",
                 8,
                 48,
                 [](ConnectorLoaderTest &) { currentJob().switches.gw6 = true; },
                 {"qpgw6.so", "qpdav.so"},
                 {},
                 0,
                 {"qpgw6.so", "qpdav.so"}},
        LoadCase{"VaultSourceLoadsQpnet",
                 6,
                 48,
                 [](ConnectorLoaderTest &) { currentJob().globals.vaultMode = 1; },
                 {"qpnet.so", "qpdav.so"},
                 {},
                 0,
                 {"qpnet.so", "qpdav.so"}},
        LoadCase{"ReaderCheckFails",
                 6,
                 48,
                 [](ConnectorLoaderTest &t) {
                     (void)t.registry_.setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\\16.0\\Outlook",
                                                "Bitness", platform::RegistryValue::fromText("x86"));
                 },
                 {"qpexh.so", "qpdav.so"},
                 {},
                 1,
                 {},
                 {"QP Error: this version of QPC requires 64 bit Outlook", "QP Error: unable to load reader dll"}},
        LoadCase{"WriterCheckFails",
                 47,
                 5,
                 nullptr,
                 {"qpzim.so", "qpnt6.so"},
                 {},
                 1,
                 {"qpzim.so"},
                 {"QP Error: unable to load writer dll"}},
        LoadCase{"MissingEntryPoint",
                 47,
                 48,
                 [](ConnectorLoaderTest &t) { t.install("qpdav.so", entryPoints<1>("WriteMsg")); },
                 {"qpzim.so"},
                 {},
                 2,
                 {"qpzim.so", "qpdav.so"},
                 {"QP Error: Cannot load qpdav.so, error: 38"}},
        LoadCase{"VersionIsLogged",
                 47,
                 -1,
                 [](ConnectorLoaderTest &t) { t.versions_.set(t.bin_ + "qpzim.so", "12.9.1562"); },
                 {"qpzim.so"},
                 {},
                 0,
                 {"qpzim.so"},
                 {"ConvertFrom=47, loading readlib qpzim.so, date created *, version=12.9.1562"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Separates two kinds of state: left-over texts and the nested count are cleared by a load, while
// the system numbers are written into both the globals and the fresh record.
TEST_F(ConnectorLoaderTest, LoadingClearsTheRecordAndKeepsTheNumbers) {
    install("qpzim.so");
    // Installs the twin too, because the same number on both sides makes the writer a second
    // plug-in.
    install("qpzbr.so");
    MessageRecord &record = currentJob().records.record;
    record::setText(record.Fields.GroupFolder, "root");
    record::setText(record.Fields.Subject, "left over");
    // A count other than zero, so that the check for 0 below proves a reset.
    currentJob().records.nestedCount = 3;

    EXPECT_EQ(com_LoadLibraries(47, 47), 0);
    EXPECT_EQ(currentJob().globals.convertFrom, 47);
    EXPECT_EQ(currentJob().globals.convertTo, 47); // the twin's number stays the loader's own
    EXPECT_EQ(record::get(record.Fields.ConvertFrom), 47);
    EXPECT_EQ(record::get(record.Fields.ConvertTo), 47);
    EXPECT_EQ(record::text(record.Fields.GroupFolder), "");
    EXPECT_EQ(record::text(record.Fields.Subject), "");
    EXPECT_EQ(currentJob().records.nestedCount, 0);
    // Only the loader knows the twin as 50. Globals and record keep 47, so code that compares them
    // still sees one system on both sides.
    EXPECT_EQ(currentJob().loader.writer.systemNumber, 50);
}

// Loading again is itself the way to unload: the plug-ins of the first call are logged off and
// closed, reader first, before new ones remain open.
TEST_F(ConnectorLoaderTest, NextLoadLogsOffAndFreesThePrevious) {
    // Different ids for the two roles make the order of the logoff calls visible.
    install("qpzim.so", entryPoints<1>());
    install("qpdav.so", entryPoints<2>());
    // The two "at free" lines looked for at the end are debug lines, so the switch has to be on
    // before the second load.
    currentJob().switches.debug = true;
    ASSERT_EQ(com_LoadLibraries(47, 48), 0);
    ASSERT_EQ(com_LoadLibraries(47, 48), 0);
    // One call for each plug-in with shutdown 0, although two loads took place: the second pair is
    // still loaded and has not been logged off.
    EXPECT_EQ(logoffCalls, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
    EXPECT_EQ(loader_.closed(), (std::vector<std::string>{bin_ + "qpzim.so", bin_ + "qpdav.so"}));
    // The open count covers the second load only. A higher number would mean that the first pair
    // was not released.
    EXPECT_EQ(loader_.openCount(), 2);
    EXPECT_TRUE(logged("debug: at free read library"));
    EXPECT_TRUE(logged("debug: at free write library"));
}

// Contrasts with a repeated load: terminating closes both plug-ins without calling Logoff. It also
// writes the out-of-range totals that the job has gathered.
TEST_F(ConnectorLoaderTest, TerminateUnloadsWithoutLogoffAndReportsTotals) {
    install("qpzim.so", entryPoints<1>());
    install("qpdav.so", entryPoints<2>());
    ASSERT_EQ(com_LoadLibraries(47, 48), 0);
    char dir[32] = "";
    // A last argument of 1 asks the reader and 0 asks the writer; the answers 1 and 2 are the ids
    // compiled into the fakes.
    EXPECT_EQ(com_TestFile(nullptr, dir, 1), 1);
    EXPECT_EQ(com_TestFile(nullptr, dir, 0), 2);
    // Two counters are set and the calendar counter is not, which is what lets the test show that
    // a total of zero writes no line.
    currentJob().globals.messagesOutOfRange = 3;
    currentJob().globals.tasksOutOfRange = 1;

    EXPECT_EQ(com_Terminate(), 0);
    EXPECT_EQ(loader_.openCount(), 0);
    EXPECT_TRUE(logoffCalls.empty());
    EXPECT_TRUE(logged("QP Info: messages out of date range (total): 3"));
    EXPECT_TRUE(logged("QP Info: task entries out of date range (total): 1"));
    EXPECT_FALSE(loggedStarting("QP Info: calendar entries"));
    EXPECT_EQ(com_TestFile(nullptr, dir, 1), 0); // nothing loaded: no call
}

// Under the API switch, terminating releases the reader and leaves the writer loaded.
TEST_F(ConnectorLoaderTest, TerminateLeavesTheWriterUnderApi) {
    install("qpzim.so");
    install("qpdav.so");
    ASSERT_EQ(com_LoadLibraries(47, 48), 0);
    // The switch is set only after loading. If it were on earlier, no writer would be opened, and
    // there would be nothing to leave in place.
    currentJob().switches.api = true;
    EXPECT_EQ(com_Terminate(), 0);
    EXPECT_FALSE(currentJob().loader.reader.loaded());
    EXPECT_TRUE(currentJob().loader.writer.loaded());
}

class LogonParametersTest : public ConnectorLoaderTest {
public:
    // Asks one system for its logon labels and returns the engine's result. The label buffers and
    // the flag are reset on each call, so a value seen afterwards comes from this call and not
    // from the one before.
    int ask(int system) {
        std::memset(user_, 0, sizeof user_);
        std::memset(database_, 0, sizeof database_);
        // One scratch array serves all the parameters the tests do not look at. That works because
        // the fake writes only to the user label, the database label and the flag.
        char tag[8] = "TAG", blank[256] = "";
        // -1 is neither a flag the fake would return here nor a cleared value, so an untouched
        // flag stays recognisable.
        flag_ = -1;
        return com_GetLogonParameters(system, 4, 0, tag, user_, blank, database_, blank, blank, blank, blank, blank,
                                      blank, blank, &flag_, blank);
    }
    char user_[256], database_[256];
    int flag_ = -1;
};

// A question about a connector must not disturb the job: the plug-in opened for it is closed
// again, while the job's own reader remains.
TEST_F(LogonParametersTest, AsksTheConnectorAndLetsItGo) {
    install("qpzim.so");
    install("qpdav.so");
    // Only the reader is loaded, so system 48 is not in memory when the question comes.
    ASSERT_EQ(com_LoadLibraries(47, -1), 0);
    EXPECT_EQ(ask(48), 7);
    EXPECT_STREQ(user_, "User");
    EXPECT_STREQ(database_, "Store");
    // The 4 that ask() passes as data type has come back through the plug-in's flag.
    EXPECT_EQ(flag_, 4);
    EXPECT_EQ(loader_.closed(), std::vector<std::string>{bin_ + "qpdav.so"});
    EXPECT_TRUE(currentJob().loader.reader.loaded()); // the job's reader stays
    // This time the system asked about is the loaded reader itself. It must still be loaded
    // afterwards, with exactly one plug-in open.
    EXPECT_EQ(ask(47), 7);
    EXPECT_TRUE(currentJob().loader.reader.loaded());
    EXPECT_EQ(loader_.openCount(), 1);
}

TEST_F(LogonParametersTest, Failures) {
    struct Case {
        const char *name;
        int system;
        std::function<void(LogonParametersTest &)> setup;
        int result;
        const char *line;     // logged ("" none)
        const char *database; // the database label afterwards
        // Counts the boxes of this case alone; the list of boxes keeps growing through the loop.
        std::size_t boxes;    // message boxes shown
    };
    // A message box belongs only to a plug-in that could not be loaded, and a job number
    // suppresses it. A missing entry point or a failed client check is logged without a box. Under
    // the API switch the call succeeds with "API in use!" as the database label, both for the
    // job's target and for a system without a plug-in file.
    const Case cases[] = {
        {"no plug-in file", 0, nullptr, 1, "QP Error: Cannot load qpcca.so, error: 2", "", 1},
        {"no box with a job number", 0, [](LogonParametersTest &) { currentJob().switches.jobNumberFlag = true; }, 1,
         "QP Error: Cannot load qpcca.so, error: 2", "", 0},
        {"no entry point", 48,
         [](LogonParametersTest &t) { t.install("qpdav.so", entryPoints<1>("GetLogonParameters")); }, 1,
         "QP Error: Cannot locate GetLogonParameters routine", "", 0},
        {"client check", 5, nullptr, 1, "QP Error: unable to load dll", "", 0},
        {"API target", 48,
         [](LogonParametersTest &) {
             // Both settings are needed to describe the job's own target under the API. The loop
             // resets them before the next case.
             currentJob().switches.api = true;
             currentJob().globals.convertTo = 48;
         },
         0, "", "API in use!", 0},
        {"API and no plug-in", 0, [](LogonParametersTest &) { currentJob().switches.api = true; }, 0, "", "API in use!",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Remembered before the call so that the difference gives this case's boxes, whatever
        // earlier cases showed.
        std::size_t boxesBefore = boxes_.shown().size();
        // Switches and target are reset for each case, but installed plug-ins are not: the
        // qpdav.so from the entry-point case stays available to the cases after it.
        currentJob().switches = EngineSwitches();
        currentJob().globals.convertTo = 0;
        if (c.setup)
            c.setup(*this);
        EXPECT_EQ(ask(c.system), c.result);
        if (*c.line) {
            EXPECT_TRUE(logged(c.line));
        }
        EXPECT_STREQ(database_, c.database);
        EXPECT_EQ(boxes_.shown().size() - boxesBefore, c.boxes);
        // Holds for the failures too: a plug-in that opened but lacked the entry point must have
        // been closed again.
        EXPECT_EQ(loader_.openCount(), 0);
    }
    // Stops the test if no box was shown, because the next lines read the first element. That
    // element comes from the first case in the list.
    ASSERT_FALSE(boxes_.shown().empty());
    EXPECT_EQ(boxes_.shown()[0].caption, "QPCOM Error");
    EXPECT_EQ(boxes_.shown()[0].text, "QP Error: Cannot load qpcca.so, error: 2");
}

TEST_F(LogonParametersTest, NotesLoadFailurePointsToHelp) {
    std::string notes = dir_.path() + "notes";
    std::filesystem::create_directories(notes);
    // A 64-bit ELF header in 60 bytes: class 2, low byte first, twelve zeros, then 3E (62, x86-64)
    // at offset 18. The literal is split so that "E" does not join the hex escape, and its length
    // is given as 6.
    std::string header = std::string("\x7F"
                                     "ELF\x02\x01",
                                     6) +
                         std::string(12, '\0') + "\x3E" + std::string(41, '\0');
    writeFile(notes + "/libnotes.so", header);
    ASSERT_TRUE(registry_
                    .setValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Lotus\\Notes\\9.0", "Path",
                              platform::RegistryValue::fromText(notes))
                    .ok());
    // A passing client check appends the Notes folder to the process's PATH, so the change is
    // confined to this test.
    qp::test::ScopedEnv path("PATH", "/usr/bin");
    EXPECT_EQ(ask(5), 1);
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].text,
              "QP Error: Cannot load qpnt6.so, error: 2\nSee \"Frequently Asked Questions\" in Help");
}

} // namespace
} // namespace qp::engine

// qpost.so's logon through the engine: the probe, files that are no
// usable store, the folder settings from switches, Misc and defaults, a
// path in the /CHARSET code page, the console's logon dialog, and the
// entry points of later work.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connectors/pst/tests/qpost_job.h"
#include "qp/com_loader.h"

namespace qp::pst::test {
namespace {

// One folder with one message below the top folder, which is why the tests expect exactly "Inbox
// {QP:1:FCLASS:0}" from it.
const char *kSmallStore = R"({"folders": [{"name": "Top of Personal Folders", "folders": [
  {"name": "Inbox", "class": "IPF.Note", "messages": [{"subject": "a"}]}]}]})";

// The file is made by a function rather than named by a string, because its path depends on a
// temporary folder that exists only while the test runs.
struct LogonCase {
    const char *name;
    // Makes the file in the folder and returns its path.
    std::function<std::string(const qp::test::TempDir &)> file;
    // 0 makes the probe call, 1 the real logon.
    int param;
    int result;
    std::vector<std::string> lines; // "%s" stands for the path
    std::vector<std::string> folders;
};

std::ostream &operator<<(std::ostream &out, const LogonCase &c) { return out << c.name; }

// Only the first "%s" is replaced, and a line without one comes back unchanged. For "file %s:
// fopen failed" the text before the mark, the path, and the text from two characters after the
// mark's start are joined.
std::string withPath(const std::string &line, const std::string &path) {
    const std::size_t at = line.find("%s");
    return at == std::string::npos ? line : line.substr(0, at) + path + line.substr(at + 2);
}

class QpostLogon : public ::testing::TestWithParam<LogonCase> {};

TEST_P(QpostLogon, AnswersAndLogs) {
    const LogonCase &c = GetParam();
    qp::test::TempDir dir;
    const std::string path = c.file(dir);
    QpostJob job;
    ASSERT_EQ(job.loaded, 0);
    // Calls the logon once with the case's own param instead of using job.logOn, which would go on
    // from the probe to the real call and hide what the probe does alone.
    EXPECT_EQ(conformance::logonOnce(true, {"", "", path, "", "OST", 0}, c.param), c.result);
    for (const std::string &line : c.lines)
        EXPECT_TRUE(job.engine.logHas(withPath(line, path))) << withPath(line, path);
    // Also run after a probe or a failed logon, where the list must come back empty.
    EXPECT_EQ(job.folderTexts(), c.folders);
}

// Defined before the table that copies it, since objects in one source file are initialised in the
// order they are written. The "%s" is filled in by withPath.
const std::string kOpenFailed = "QP Error: Unable to open pst/ost file %s";

// The first two cases use the same valid store and differ only in param, so the empty folder list
// of the first shows that the probe alone doesn't make the folders available. The three failing
// cases share one result code and one error line. A store without its name map still logs on, with
// a warning, and lists its folders.
const LogonCase kLogonCases[] = {
    {"ProbeOpensNothing",
     [](const qp::test::TempDir &d) { return generateStore(d, "s.pst", kSmallStore); },
     0,
     LogonContinue,
     {"OST/PST conversion, Param=0, AdrType=0, Database=%s, Misc="},
     {}},
    {"RealLogonListsTheFolders",
     [](const qp::test::TempDir &d) { return generateStore(d, "s.pst", kSmallStore); },
     1,
     LogonOk,
     {"OST/PST conversion, Param=1, AdrType=0, Database=%s, Misc="},
     {"Inbox {QP:1:FCLASS:0}"}},
    {"MissingFile",
     [](const qp::test::TempDir &d) { return d.file("absent.pst"); },
     1,
     LogonBadDatabase,
     {kOpenFailed, "QP Info: pst/ost file %s: fopen failed"},
     {}},
    {"NotAPstFile",
     [](const qp::test::TempDir &d) {
         // The file exists and can be read, so unlike the missing file it has to be turned down
         // for its content.
         qp::test::writeFile(d.file("note.pst"), std::string(4096, 'x'));
         return d.file("note.pst");
     },
     1,
     LogonBadDatabase,
     {kOpenFailed},
     {}},
    {"HeaderWithABadCrc",
     [](const qp::test::TempDir &d) {
         // The same small store as in the good case, so the damaged header is the only difference.
         return generateStore(d, "crc.pst", kSmallStore, "unicode", R"({"header": "partial"})");
     },
     1,
     LogonBadDatabase,
     {kOpenFailed},
     {}},
    {"NoNamedPropertyMap",
     [](const qp::test::TempDir &d) {
         // The map is left out by the store description, not by damage to the file, and Inbox has
         // no messages here, hence the count of 0.
         return generateStore(d, "nomap.ost",
                              R"({"name_map": false, "folders": [{"name": "Top", "folders": [{"name": "Inbox"}]}]})",
                              "ost");
     },
     1,
     LogonOk,
     {"QP Warning: unable to load name ID map; the store is read without named properties"},
     {"Inbox {QP:0:FCLASS:0}"}},
};

INSTANTIATE_TEST_SUITE_P(Files, QpostLogon, ::testing::ValuesIn(kLogonCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The probe with an empty database is enough to get this line. Only its beginning is checked,
// because the compile time after it changes with each build.
TEST(QpostLogonLog, NamesTheLibraryAndItsBuild) {
    QpostJob job;
    EXPECT_EQ(conformance::logonOnce(true, {"", "", "", "", "OST", 0}, 0), LogonContinue);
    EXPECT_FALSE(job.engine.logLineStarting("Running qpost.so, compile time ").empty());
}

// contacts, calendar and tasks are the values expected in the log; the fields before them are the
// input.
struct SettingCase {
    const char *name;
    const char *parameters; // the job's
    const char *misc;
    int adrType;
    const char *contacts, *calendar, *tasks;
};

std::ostream &operator<<(std::ostream &out, const SettingCase &c) { return out << c.name; }

class QpostFolderSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(QpostFolderSettings, AreLogged) {
    const SettingCase &c = GetParam();
    qp::test::TempDir dir;
    // This store's only classed folder is a mail folder, so no folder in it can fill the contacts,
    // calendar or task setting, and what is logged comes from the switches, Misc or the defaults.
    const std::string store = generateStore(dir, "s.pst", kSmallStore);
    QpostJob job(c.parameters);
    // Misc and the address type go only with the real call; the probe that logOn makes first gets
    // an empty Misc.
    ASSERT_EQ(job.logOn(store, c.misc, c.adrType), LogonOk);
    EXPECT_TRUE(job.engine.logHas(std::string("contacts folder=") + c.contacts));
    EXPECT_TRUE(job.engine.logHas(std::string("calendar folder=") + c.calendar));
    EXPECT_TRUE(job.engine.logHas(std::string("task folder=") + c.tasks));
}

#define DEFAULT_CONTACTS "Top of Personal Folders^Contacts"
#define DEFAULT_CALENDAR "Top of Personal Folders^Calendar"
#define DEFAULT_TASKS "Top of Personal Folders^Tasks"

// A single "/" separates folder levels and becomes "^", while "//" stands for one real slash:
// "Top/Sub//Name" becomes "Top^Sub/Name". The address type decides which setting Misc fills: 14
// contacts, 99 calendar, 100 tasks, and 0 none of them. Where a switch and Misc both name the
// contacts folder, Misc wins.
const SettingCase kSettingCases[] = {
    {"Defaults", "", "", 0, DEFAULT_CONTACTS, DEFAULT_CALENDAR, DEFAULT_TASKS},
    {"ContactsSwitch", "/CF^Top/Sub//Name", "", 0, "Top^Sub/Name", DEFAULT_CALENDAR, DEFAULT_TASKS},
    {"CalendarAndTaskSwitches", "/CAF^Mine/Calendar^/CAT^Work/Tasks", "", 0, DEFAULT_CONTACTS, "Mine^Calendar",
     "Work^Tasks"},
    {"MiscOfContacts", "", "Shared/People", 14, "Shared^People", DEFAULT_CALENDAR, DEFAULT_TASKS},
    {"MiscOfCalendar", "", "Shared/Dates", 99, DEFAULT_CONTACTS, "Shared^Dates", DEFAULT_TASKS},
    {"MiscOfTasks", "", "Shared/Jobs", 100, DEFAULT_CONTACTS, DEFAULT_CALENDAR, "Shared^Jobs"},
    {"MiscOfMailSetsNothing", "", "Shared/Mail", 0, DEFAULT_CONTACTS, DEFAULT_CALENDAR, DEFAULT_TASKS},
    {"MiscOverridesTheSwitch", "/CF^From/Switch", "From/Misc", 14, "From^Misc", DEFAULT_CALENDAR, DEFAULT_TASKS},
};

INSTANTIATE_TEST_SUITE_P(Settings, QpostFolderSettings, ::testing::ValuesIn(kSettingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A file whose name holds "é" as the byte E9: Database names it in UTF-8,
// and /CHARSET says which code page the file system's names are in.
TEST(QpostLogonCharset, DatabaseIsConvertedToTheCharsetsCodePage) {
    qp::test::TempDir dir;
    const std::string generated = generateStore(dir, "s.pst", kSmallStore);
    const std::string latin1 = dir.file("caf\xE9.pst");
    // Asserted because the rest of the test needs the file under this name, and a file system may
    // refuse a name that isn't valid UTF-8.
    ASSERT_EQ(std::rename(generated.c_str(), latin1.c_str()), 0);
    // No file has this name; it is only what the caller passes. The logon can succeed only if the
    // two bytes C3 A9 are turned into the single byte E9.
    const std::string utf8 = dir.file("caf\xC3\xA9.pst");
    {
        // The inner block ends this job before the next one is made, so the charset switch belongs
        // to the first job only.
        QpostJob job("/CHARSET^ISO-8859-1");
        EXPECT_EQ(job.logOn(utf8), LogonOk);
        EXPECT_EQ(job.folderTexts(), std::vector<std::string>{"Inbox {QP:1:FCLASS:0}"});
    }
    // The same path without the switch must fail, which shows that the conversion made the first
    // logon work. The error line repeats the path as it was given.
    QpostJob job;
    EXPECT_EQ(job.logOn(utf8), LogonBadDatabase);
    EXPECT_TRUE(job.engine.logHas("QP Error: Unable to open pst/ost file " + utf8));
}

// The store is there until Logoff: later entry points of the data type
// reach it; the folder's message goes to the writer.
TEST(QpostLogonJob, LaterEntryPointsReachTheStore) {
    qp::test::TempDir dir;
    const std::string store = generateStore(dir, "s.pst", kSmallStore);
    qp::test::EngineJob engine;
    qp::test::TempDir scratch;
    conformance::RecordingTarget target(scratch.path());
    conformance::DataTypeRun run;
    // Reader and writer are given by their rows, and runDataType makes the logons itself, so no
    // QpostJob is used here.
    run.source = kOstRow;
    run.target = conformance::kRecordingWriterRow;
    run.sourceLogon = {"", "", store, "", "OST", 0};
    run.targetLogon = target.prepare();
    run.workDir = engine.workDir();
    const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
    EXPECT_EQ(outcome.sourceLogon, LogonOk);
    // Stops the test when the count is wrong, because the lines below read element 0.
    ASSERT_EQ(outcome.folders.size(), 1u);
    EXPECT_EQ(outcome.folders[0].path, "Inbox");
    EXPECT_EQ(outcome.folders[0].itemsOut, 1);
    EXPECT_EQ(target.subjects("Inbox"), std::vector<std::string>{"a"});
}

// The first two numbers are passed to the call; switches and check are the texts expected back.
struct DialogCase {
    const char *name;
    int dataType, adrType;
    const char *switches, *check;
};

std::ostream &operator<<(std::ostream &out, const DialogCase &c) { return out << c.name; }

class QpostLogonDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(QpostLogonDialog, DescribesTheFileField) {
    const DialogCase &c = GetParam();
    qp::test::EngineJob job;
    qp::test::TempDir home;
    // HOME points to an empty temporary folder, so the default path checked below doesn't depend
    // on who runs the test.
    qp::test::ScopedEnv homeEnv("HOME", home.path());
    char tag[] = "OST";
    // The buffers start with text where the call is expected to clear or replace it, so a field
    // left untouched fails the test. defaultUser works the other way round: its text must survive.
    // defaultDatabase starts empty, which is the case where the call fills in a default.
    char user[256] = "u", password[256] = "p", database[256] = "", misc[256] = "m", check[256] = "c";
    char defaultUser[256] = "kept", defaultPassword[256] = "", defaultDatabase[256] = "", defaultMisc[256] = "";
    char browse[256] = "", switches[256] = "";
    int browseFlag = 0;
    EXPECT_EQ(com_GetLogonParameters(kOstRow, c.dataType, c.adrType, tag, user, password, database, misc, check,
                                     defaultUser, defaultPassword, defaultDatabase, defaultMisc, browse, &browseFlag,
                                     switches),
              0);
    EXPECT_STREQ(switches, c.switches);
    EXPECT_STREQ(check, c.check);
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(password, "");
    EXPECT_STREQ(misc, "");
    EXPECT_STREQ(database, "OST/PST File:");
    EXPECT_STREQ(browse, "F,OST files (*.ost)|*.ost|PST files (*.pst)|*.pst");
    // The file name follows the folder's path directly; no separator is added here.
    EXPECT_EQ(defaultDatabase, home.path() + "outlook.ost");
    EXPECT_STREQ(defaultUser, "kept");
}

// Contacts, calendar and tasks use the same address types as the setting cases above, and each
// gets the switch that names its folder. Only the calendar has a check box text, and files have no
// switch at all.
const DialogCase kDialogCases[] = {
    {"Mail", 0, 0, "/D136", ""},   {"Contacts", 2, 14, "/CF", ""}, {"Calendar", 4, 99, "/CAF", "Upcoming events only"},
    {"Tasks", 6, 100, "/CAT", ""}, {"Files", 8, 0, "", ""},
};

INSTANTIATE_TEST_SUITE_P(DataTypes, QpostLogonDialog, ::testing::ValuesIn(kDialogCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The counterpart to the empty default in the test above: a path that is already there must not be
// replaced by the one built from HOME.
TEST(QpostLogonDialogDefault, AGivenDatabaseStays) {
    qp::test::EngineJob job;
    char tag[] = "OST";
    char user[256] = "", password[256] = "", database[256] = "", misc[256] = "", check[256] = "";
    char defaultUser[256] = "", defaultPassword[256] = "", defaultDatabase[256] = "/data/mail.pst",
         defaultMisc[256] = "";
    char browse[256] = "", switches[256] = "";
    int browseFlag = 0;
    EXPECT_EQ(com_GetLogonParameters(kOstRow, 0, 0, tag, user, password, database, misc, check, defaultUser,
                                     defaultPassword, defaultDatabase, defaultMisc, browse, &browseFlag, switches),
              0);
    EXPECT_STREQ(defaultDatabase, "/data/mail.pst");
}

} // namespace
} // namespace qp::pst::test

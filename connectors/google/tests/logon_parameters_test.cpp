// The logon dialog's texts per data type and tag, directly and through the
// engine's com_GetLogonParameters, which loads qpggl.so for the call; and
// the plug-in's entry points: Logon's opening lines and probe call, a real
// call refused before anything is sent, the reader's entries without
// folders, Logoff, TestFile, beside the entry points that say they are not
// built yet.
#include "connectors/google/logon_parameters.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/settings.h"
#include "qp/codes.h"
#include "qp/com_loader.h"
#include "qp/connector.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// One row of the table: what the caller passes in, then the texts the dialog must hold afterwards.
// Among the expected texts, an empty string means the field was cleared, while kKept means the
// call did not touch it.
struct DialogCase {
    const char *name;
    int dataType;
    const char *tag;
    const char *givenDatabase; // the console's default database text
    const char *userLabel, *passwordLabel, *miscLabel, *checkLabel, *defaultDatabase, *defaultMisc;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DialogCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const DialogCase &c, std::ostream *out) { *out << c.name; }

constexpr const char *kKept = "(kept)";
// The default address expected when the caller gave none and no GoogleMailDomain is set.
// "<userid>" is literal text shown to the user, not a placeholder that the code fills in.
constexpr const char *kExample = "<userid>@gmail.com";

// Some rows pin precedence rather than a text. Data type 4 alone gives "Upcoming events only", but
// with the tag GDRIVE it gives "Include Shared", so the tag is decided before the type. Type 3
// sets both the misc label and its default, while type 2 clears the label and leaves the default
// alone. Lower-case tags get the plain mail texts, so a comparison that ignores case would break
// two rows.
const DialogCase kDialogCases[] = {
    {"MailSource", 0, "GOOGLE", "", "", "", "", "", kExample, kKept},
    {"MailTargetGivenAddress", 1, "GOOGLE", "ann@example.org", "", "", "", "", "ann@example.org", kKept},
    {"TwoLeggedOAuth", 0, "GAPPS", "", "OAuth Consumer Key:", "OAuth Consumer Secret:", "", "", kExample, kKept},
    {"ServiceAccount", 0, "GAPPSA", "", "Optional Service Acct Email:", "Optional Private Key File:", "", "", kExample,
     kKept},
    {"VaultHasNoServiceAccountLabels", 0, "GVAULT", "", "", "", "", "", kExample, kKept},
    {"TagsAreComparedExactly", 0, "gapps", "", "", "", "", "", kExample, kKept},
    {"AddressBookTarget", 3, "GOOGLE", "", "", "", "Contact Group:", "", kExample, "My Contacts"},
    {"AddressBookSource", 2, "GOOGLE", "", "", "", "", "", kExample, kKept},
    {"CalendarSource", 4, "GOOGLE", "", "", "", "", "Upcoming events only", kExample, kKept},
    {"CalendarTarget", 5, "GOOGLE", "", "", "", "", "", kExample, kKept},
    {"DriveSharedFiles", 0, "GDRIVE", "", "", "", "", "Include Shared", kExample, kKept},
    {"DriveCalendarSourceDriveWins", 4, "GDRIVE", "", "", "", "", "Include Shared", kExample, kKept},
    {"DriveInAnyCaseIsNotDrive", 0, "gdrive", "", "", "", "", "", kExample, kKept},
};

class LogonDialogTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(LogonDialogTest, FillsTheDialog) {
    const DialogCase &c = GetParam();
    LogonDialog dialog;
    // Eight fields start with the marker so that one cleared to "" can be told from one left
    // alone. An implementation that simply forgot to reset the filter or the switch list would
    // leave "(kept)" there and fail.
    dialog.userLabel = dialog.passwordLabel = dialog.miscLabel = dialog.checkLabel = dialog.browseFilter =
        dialog.switchList = dialog.databaseLabel = dialog.defaultMisc = kKept;
    dialog.defaultDatabase = c.givenDatabase;
    fillLogonDialog(c.dataType, c.tag, dialog);
    EXPECT_EQ(dialog.userLabel, c.userLabel);
    EXPECT_EQ(dialog.passwordLabel, c.passwordLabel);
    EXPECT_EQ(dialog.databaseLabel, "Google Email Address:");
    EXPECT_EQ(dialog.miscLabel, c.miscLabel);
    EXPECT_EQ(dialog.checkLabel, c.checkLabel);
    EXPECT_EQ(dialog.browseFilter, "");
    EXPECT_EQ(dialog.switchList, "");
    EXPECT_EQ(dialog.defaultDatabase, c.defaultDatabase);
    EXPECT_EQ(dialog.defaultMisc, c.defaultMisc);
}

INSTANTIATE_TEST_SUITE_P(Table, LogonDialogTest, ::testing::ValuesIn(kDialogCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LogonDialogSettingTest, ExampleAddressTakesTheMailDomainSetting) {
    platform::MemorySettings settings;
    settings.set("GoogleMailDomain", "mail.example");
    platform::setSettings(&settings);
    LogonDialog dialog;
    fillLogonDialog(0, "GOOGLE", dialog);
    // The local settings object is detached before it goes out of scope, so that later tests are
    // not left with a pointer to a destroyed object. The dialog is already filled by then, so the
    // check below still sees the address built from the setting.
    platform::setSettings(nullptr);
    EXPECT_EQ(dialog.defaultDatabase, "<userid>@mail.example");
}

// Through the engine, which loads qpggl.so (row 42) for the call.
TEST(LogonParametersExportTest, AnswersThroughTheEngine) {
    test::EngineJob job("/DEBUG");
    char tag[] = "GAPPSA";
    // The label buffers hold "x" beforehand, so an answer of "" for the check label shows that the
    // call wrote an empty text rather than nothing. The database label starts empty and must be
    // filled.
    char user[256] = "x", password[256] = "x", database[256] = "", misc[256] = "x", check[256] = "x";
    char defaultUser[256] = "ann@example.org", defaultPassword[256] = "pw", defaultDatabase[256] = "";
    char defaultMisc[256] = "m", filter[256] = "x", switches[256] = "x";
    int browse = 7;
    // Data type 3 with the tag GAPPSA exercises two independent rules in one call: the tag picks
    // the user and password labels, the type picks "Contact Group:" and its default. ASSERT is
    // used because the buffers mean nothing if the call failed.
    ASSERT_EQ(com_GetLogonParameters(42, 3, 0, tag, user, password, database, misc, check, defaultUser, defaultPassword,
                                     defaultDatabase, defaultMisc, filter, &browse, switches),
              0);
    EXPECT_STREQ(user, "Optional Service Acct Email:");
    EXPECT_STREQ(password, "Optional Private Key File:");
    EXPECT_STREQ(database, "Google Email Address:");
    EXPECT_STREQ(misc, "Contact Group:");
    EXPECT_STREQ(check, "");
    EXPECT_STREQ(filter, "");
    EXPECT_STREQ(switches, "");
    EXPECT_STREQ(defaultDatabase, "<userid>@gmail.com");
    // The caller's "m" is overwritten, unlike a given default address, which is kept when it is
    // not empty.
    EXPECT_STREQ(defaultMisc, "My Contacts");
    EXPECT_STREQ(defaultUser, "ann@example.org");
    EXPECT_STREQ(defaultPassword, "pw");
    // The user and password defaults and the browse flag are handed in and must come back as they
    // were; 7 is merely a value that would show a change.
    EXPECT_EQ(browse, 7);
}

// The plug-in itself: the probe call logs its two lines (the password as
// "*****") and succeeds, a real call without an address is refused before
// anything is sent, Logoff answers 0, TestFile answers 0 and touches
// nothing, and so does the copy twin.
class PluginTest : public ::testing::TestWithParam<const char *> {};

TEST_P(PluginTest, ProbesAndNamesWhatIsNotBuiltYet) {
    test::EngineJob job;
    // RTLD_NOW resolves the undefined functions at load time, so a missing one fails here with
    // dlerror's text instead of in the middle of a call. RTLD_LOCAL keeps the exports, which have
    // the same names in both plug-ins, out of the global symbol scope.
    void *plugin = dlopen((test::binDir() + "/" + GetParam()).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    // dlsym returns an untyped pointer, so the compiler cannot check these casts. A changed export
    // signature has to be changed in the matching Proc type too.
    auto logon = reinterpret_cast<LogonProc>(dlsym(plugin, "Logon"));
    auto testFile = reinterpret_cast<TestFileProc>(dlsym(plugin, "TestFile"));
    auto writeMsg = reinterpret_cast<WriteMsgProc>(dlsym(plugin, "WriteMsg"));
    auto logoff = reinterpret_cast<LogoffProc>(dlsym(plugin, "Logoff"));
    auto initRead = reinterpret_cast<InitReadProc>(dlsym(plugin, "InitRead"));
    auto closeRead = reinterpret_cast<CloseReadProc>(dlsym(plugin, "CloseRead"));
    auto trueFolder = reinterpret_cast<GetTrueFolderProc>(dlsym(plugin, "GetTrueFolder"));
    ASSERT_TRUE(logon && testFile && writeMsg && logoff && initRead && closeRead && trueFolder);
    char empty[8] = "", user[] = "key", password[] = "logon-secret", database[] = "ann@example.org", tag[] = "GOOGLE";
    EXPECT_EQ(logon(user, password, database, empty, empty, empty, empty, empty, nullptr, empty, empty, 1, 0, 1, 99,
                    tag, nullptr),
              LogonContinue);
    EXPECT_FALSE(job.logLineStarting("Running qpggl.so, compile time ").empty());
    EXPECT_TRUE(job.logHas(
        "G Suite logon, Param=0, Tag=GOOGLE, AdrType=99, CheckValue=1, UserId=key/*****, Database=ann@example.org"));
    // The log only grows during the test, so this has to be checked before the second logon. It
    // proves that the line found afterwards comes from that call and not from the probe.
    EXPECT_FALSE(job.logHas("QP Error: must enter email address"));
    EXPECT_EQ(logon(user, password, empty, empty, empty, empty, empty, empty, nullptr, empty, empty, 0, 1, 1, 0, tag,
                    nullptr),
              LogonBadUser);
    EXPECT_TRUE(job.logHas("QP Error: must enter email address"));
    // The reader's entries without folders: the read root, an empty path.
    auto record = std::make_unique<MessageRecord>();
    EXPECT_EQ(initRead(record.get(), empty, empty, empty, 0, 999999), 0);
    EXPECT_STREQ(record->Fields.GroupFolder, "root");
    // The filled buffer shows that the entry writes an empty path and does not just leave the
    // buffer alone. The buffer given to TestFile below is filled for the opposite reason: it must
    // still say "kept".
    char folder[512] = "kept";
    EXPECT_EQ(trueFolder(0, folder), 1);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(closeRead(0), 0);
    EXPECT_EQ(logoff(1), 0);
    char path[] = "/home/ann/mail", dir[16] = "kept";
    EXPECT_EQ(testFile(path, dir), 0);
    EXPECT_STREQ(dir, "kept");
    // A null record has to be answered as a failed item, without being dereferenced.
    EXPECT_EQ(writeMsg(nullptr, empty, empty, 0), WriteMsgItemFailed);
    // The record that InitRead filled is reused from here on, and only its object type changes
    // between the calls, so the differing answers come from the type.
    record->Fields.ObjectType = ObjectNoop;
    EXPECT_EQ(writeMsg(record.get(), empty, empty, 0), 0);
    // A task reaches the task writer, which cannot reach Google without a
    // logon and fails the item.
    record->Fields.ObjectType = ObjectTask;
    EXPECT_EQ(writeMsg(record.get(), empty, empty, 0), WriteMsgItemFailed);
    EXPECT_FALSE(job.logHas("QP Error: the task writer is not built yet"));
    // This runs after the last call so that it covers whatever the earlier ones logged, including
    // both logons that were given the password.
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("logon-secret"), std::string::npos) << line;
    // The function pointers above are invalid after this, so it must stay last. A failed ASSERT
    // returns earlier and leaves the library loaded.
    dlclose(plugin);
}

// Test names may not contain a dot, so "qpggl.so" is cut to its first five characters, "qpggl".
INSTANTIATE_TEST_SUITE_P(Files, PluginTest, ::testing::Values("qpggl.so", "qpgoo.so"),
                         [](const auto &info) { return std::string(info.param).substr(0, 5); });

} // namespace
} // namespace qp::google

// The console's dialog texts through the engine (com_GetLogonParameters
// loads qpexh.so for the one call): the switch list of every data type,
// the labels, /NOPRPW, and the default profile from each registry key, the
// first that names one winning, seeded with `qpreg import`.
#include <gtest/gtest.h>

#include <string>

#include "qp/com_loader.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

// Asks the engine for the logon dialog's texts and compares every buffer it may fill. DialogJob
// gives each test its own data folder, so seed can import registry text that no other test sees,
// and it has to run before ask. ask passes a fresh DialogTexts through com_GetLogonParameters and
// returns it. Some of its fields start with marker values, which tell a field that was cleared
// from one that was left alone.
constexpr int kExhRow = 6;

struct DialogTexts {
    // "pw", "misc" and the 7 below are markers: afterwards an empty defaultPassword was cleared by
    // the call, while a browseFlag of 7 was not touched.
    char user[256] = "", password[256] = "", database[256] = "", misc[256] = "", check[256] = "", defaultUser[256] = "",
         defaultPassword[256] = "pw", defaultDatabase[256] = "", defaultMisc[256] = "misc", filter[256] = "",
         switches[256] = "";
    int browseFlag = 7;
};

// A job with its own data folder (and so its own registry store).
struct DialogJob {
    explicit DialogJob(const std::string &parameters = "") : dataEnv("QP_DATA_DIR", data.path()), job(parameters) {}
    void seed(const std::string &registryText) {
        const auto imported = qp::test::runCommand(
            {qp::test::binDir() + "/qpreg", "import", "--store", data.path() + "registry.dat", "-"}, registryText);
        // ASSERT leaves only seed, not the test that called it, and it needs a function returning
        // void; ask returns a value and so uses EXPECT.
        ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    }
    DialogTexts ask(int dataType, const std::string &defaultDatabase = "") {
        DialogTexts t;
        // copy writes no terminator. The array starts as zeros and its last byte is kept free, so
        // the text stays terminated at any length.
        defaultDatabase.copy(t.defaultDatabase, sizeof t.defaultDatabase - 1);
        char tag[] = "OUTLOOK";
        EXPECT_EQ(com_GetLogonParameters(kExhRow, dataType, 0, tag, t.user, t.password, t.database, t.misc, t.check,
                                         t.defaultUser, t.defaultPassword, t.defaultDatabase, t.defaultMisc, t.filter,
                                         &t.browseFlag, t.switches),
                  0);
        return t;
    }
    // Members are built in this order: the folder must exist before the variable points to it, and
    // the variable must be set before the job starts. Destruction runs the other way round.
    qp::test::TempDir data;
    qp::test::ScopedEnv dataEnv;
    qp::test::EngineJob job;
};

TEST(QpexhLogonParameters, ListsAndLabelsOfEveryDataType) {
    // The index is the data type. Type 8 has no switches but still gets all the labels.
    const char *lists[] = {"/D135;/D150;/D217;/MSGSTORE;/OAPROXY",
                           "/MAXPST;/OLDPST;/D217;/MSGSTORE;/D224;/OAPROXY2",
                           "/CF;/D115",
                           "/CF;/D210;/D219",
                           "/CAF",
                           "/CAF;/D127;/D219",
                           "/CAT;",
                           "/CAT;/D219",
                           ""};
    DialogJob dialog;
    for (int dataType = 0; dataType <= 8; ++dataType) {
        SCOPED_TRACE(dataType);
        const DialogTexts t = dialog.ask(dataType, "Outlook");
        EXPECT_STREQ(t.switches, lists[dataType]);
        EXPECT_STREQ(t.user, "");
        EXPECT_STREQ(t.misc, "");
        EXPECT_STREQ(t.password, "Password:");
        EXPECT_STREQ(t.database, "Profile, PST or Server Syntax:");
        EXPECT_STREQ(t.filter, "F,Personal Msg Store (*.pst)|*.pst");
        EXPECT_STREQ(t.check, dataType == 4 ? "Upcoming events only" : "");
        EXPECT_STREQ(t.defaultPassword, "");
        // Types 2 to 7 clear this default; 0, 1 and 8 leave the marker in place.
        EXPECT_STREQ(t.defaultMisc, dataType >= 2 && dataType <= 7 ? "" : "misc");
        EXPECT_STREQ(t.defaultDatabase, "Outlook");
        EXPECT_EQ(t.browseFlag, 7);
        EXPECT_STREQ(t.defaultUser, "");
    }
}

TEST(QpexhLogonParameters, NoPstPasswordLeavesThePasswordLabelAlone) {
    DialogJob dialog("/NOPRPW");
    // The buffer starts empty, so empty means no label was written; without the switch the same
    // data type gets "Password:".
    EXPECT_STREQ(dialog.ask(1).password, "");
}

struct ProfileCase {
    const char *name;
    std::string registryText;
    std::string expected;
};

const std::string kHeader = "QPREG 1\n\n";
// This key has a default name but no profile keys below it, so the name comes back alone, without
// the tab that follows each name in a list.
const std::string kSystemKey = "[HKEY_USERS\\.Default\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles]\n"
                               "\"DefaultProfile\"=\"System\"\n\n";
const std::string kOutlook15 = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\15.0\\Outlook\\Profiles]\n"
                               "\"DefaultProfile\"=\"Ann\"\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\15.0\\Outlook\\Profiles\\Ann]\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\15.0\\Outlook\\Profiles\\Bob]\n\n";
const std::string kOutlook16 = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles]\n"
                               "\"DefaultProfile\"=\"Outlook\"\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\Outlook]\n\n";
// There is no DefaultProfile value here, so the name can only come from the profile's own key.
const std::string kMessaging =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\"
    "MS Exchange Settings]\n\n";

TEST(QpexhLogonParameters, DefaultProfileFromTheFirstKeyThatNamesOne) {
    // The seeds are joined so that a later key also holds an answer. "Ann\tBob\t" with both
    // Outlook keys present therefore shows that the search stopped at 15.0 and did not merge the
    // lists.
    const ProfileCase cases[] = {
        {"NoRegistry", "", ""},
        {"SystemKeyFirstNameAlone", kSystemKey + kOutlook15 + kOutlook16, "System"},
        {"Outlook15BeforeOutlook16", kOutlook15 + kOutlook16, "Ann\tBob\t"},
        {"Outlook16", kOutlook16 + kMessaging, "Outlook\t"},
        {"MessagingKeyProfilesOnly", kMessaging, "MS Exchange Settings\t"},
    };
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new job for each case starts with an empty registry store; otherwise the keys of
        // earlier cases would still answer.
        DialogJob dialog;
        if (!c.registryText.empty())
            dialog.seed(kHeader + c.registryText);
        EXPECT_STREQ(dialog.ask(0).defaultDatabase, c.expected.c_str());
        // A database the console already has stays.
        EXPECT_STREQ(dialog.ask(0, "Given").defaultDatabase, "Given");
    }
}

} // namespace

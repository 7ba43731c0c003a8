// The connector's logon: one table of logons, each from a folder the case
// makes, with its result, log line, extended error and what it set up;
// the address books of a profile made of the shared Thunderbird fixtures;
// the zone text; the logon dialog's texts; the console's disk search; and
// InitRead.
#include "connectors/qpnet/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/text_buffer.h"
#include "platform/message_box.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_utils.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// The code and text the engine keeps beside the result of a logon; a code of 0 means that none was
// set.
struct ExtendedError {
    int code = 0;
    std::string text;
};

// The detail starts at -1, so the check for 0 shows that the call really filled it in.
ExtendedError takeExtendedError() {
    int detail = -1;
    char text[1024] = "";
    ExtendedError error;
    error.code = com_GetExtendedError(&detail, text);
    error.text = text;
    if (error.code != 0) {
        EXPECT_EQ(detail, 0);
    }
    return error;
}

// Creates missing parent directories first, so a case can name a deep path in one call. Cases that
// need only the file's presence use the default text.
void makeFile(const std::string &path, const std::string &text = "x\n") {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, text);
}

// One logon with everything expected of it. The prepare function runs first and builds the files,
// its result becomes the database of the request, and the check looks at the state and the disk
// afterwards.
struct LogonCase {
    const char *name;
    const char *parameters; // the job's parameters, "^"-separated
    // Makes what the case needs below `dir` ("/" at the end) and returns
    // the logon's Database text.
    std::function<std::string(const std::string &dir)> prepare;
    // A param of 0 is a probe and 1 a real logon; reader is 1 for the source side and 0 for the
    // target. The address type is 0 for mail, 3 for an LDIF file and 9 for the address books of a
    // profile.
    int param, reader, adrType;
    const char *tag;
    int result;
    // The logged line, empty for none ("%s" stands for the Database text,
    // "%d" for it with a final "/", "%r" for the mail root); and the
    // extended error code (0 none).
    const char *line;
    int extendedError;
    // May be null for cases in which the result and the error say enough.
    std::function<void(const NetState &, const std::string &dir)> check;
};

// Lets the test framework print a failing case by its name and not as a dump of its bytes.
std::ostream &operator<<(std::ostream &out, const LogonCase &c) { return out << c.name; }

// The search goes on behind the inserted text, so a replacement that contains the mark itself
// cannot loop for ever. The mark must not be empty.
std::string replaced(std::string text, const std::string &what, const std::string &with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// "+0100", "-0530": a sign and four digits.
bool isZoneText(const std::string &text) {
    // Checks the form only: five characters, a sign and then digits. The hours and minutes are not
    // checked for range, because the value depends on the machine's own zone.
    return text.size() == 5 && (text[0] == '+' || text[0] == '-') &&
           text.find_first_not_of("0123456789", 1) == std::string::npos;
}

class Logons : public ::testing::TestWithParam<LogonCase> {};

// Runs the logon and compares four things: the result, the extended error, the logged line and
// what became of the state. What holds for all cases alike, such as the start line in the log, is
// checked here and not in the table.
TEST_P(Logons, GiveTheirResultLineAndError) {
    const LogonCase &c = GetParam();
    test::EngineJob job(c.parameters);
    test::TempDir dir;
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    // A folder from an earlier logon, which a real logon drops.
    (void)AddAddressBookFolder(state.folders, "Earlier", "/earlier", 1);

    LogonRequest request;
    request.database = c.prepare(dir.path());
    request.param = c.param;
    request.reader = c.reader;
    request.adrType = c.adrType;
    request.tag = c.tag;
    // Filled beforehand so that it shows whether the logon cleared it or left it alone.
    char logonInfo[256] = "store 7";
    EXPECT_EQ(Logon(state, request, logonInfo), c.result);

    const std::string database = request.database;
    // The texts the marks stand for. For a database "/t/profile" and the tag NETSCAPE the slash
    // form is "/t/profile/" and the mail root "/t/profile/Mail/Local Folders/"; with other tags
    // the root is the slash form itself.
    const std::string withSlash = database.empty() || database.back() == '/' ? database : database + "/";
    const std::string root = withSlash + (request.tag == "NETSCAPE" ? "Mail/Local Folders/" : "");
    const ExtendedError error = takeExtendedError();
    EXPECT_EQ(error.code, c.extendedError);
    if (*c.line) {
        const std::string line = replaced(replaced(replaced(c.line, "%r", root), "%d", withSlash), "%s", database);
        EXPECT_TRUE(job.logHas(line)) << line;
        // The text handed to the caller must be the logged line word for word.
        EXPECT_EQ(error.text, line);
    }
    // Without an expected line, no logged line may hold an error. This also covers the refused
    // logon for a missing address book directory, which gives LogonBadDatabase but neither logs an
    // error nor sets a code.
    if (!*c.line) {
        for (const std::string &logged : job.logLines())
            EXPECT_EQ(logged.find("QP Error"), std::string::npos) << logged;
    }
    EXPECT_TRUE(job.logHas("MBOX logon, param=" + std::to_string(c.param) + ", Adrtype=" + std::to_string(c.adrType) +
                           ", Tag=" + c.tag + ", db=" + database));
    // A probe leaves the info text and the folder from the earlier logon as they were. A real
    // logon empties the text and sets the zone text, and it does so even when it is refused.
    if (c.param == 0) {
        EXPECT_STREQ(logonInfo, "store 7");
        EXPECT_EQ(state.folders.size(), 1u);
    } else {
        EXPECT_STREQ(logonInfo, "");
        EXPECT_TRUE(isZoneText(toolkit.settings.ZoneText)) << toolkit.settings.ZoneText;
    }
    // Calling an empty std::function throws, so cases without a check are passed over here.
    if (c.check)
        c.check(state, dir.path());
}

// A path that no case creates. It ends with a slash, so the database text and its slash form are
// the same.
std::string none(const std::string &dir) { return dir + "absent/"; }

// The error codes tell the reasons apart: 801 for a missing mbox directory, 802 for a profile
// without summaries, 803 for a target that cannot be written to, 804 for a missing LDIF source and
// 805 for an unusable LDIF output. Most cases differ from a neighbour in one condition, so a
// change in the logon shows which rule it touched.
const LogonCase kLogonCases[] = {
    {"ProbeTouchesNothing", "", none, 0, 1, 0, "NETSCAPE", LogonContinue, "", 0,
     [](const NetState &, const std::string &dir) { EXPECT_FALSE(fs::exists(dir + "absent")); }},
    {"ProbeOfAWriterTouchesNothing", "", none, 0, 0, 3, "LDIF", LogonContinue, "", 0,
     [](const NetState &, const std::string &dir) { EXPECT_FALSE(fs::exists(dir + "absent")); }},
    {"GenericMboxDirectoryMissing", "/MBOX", none, 1, 1, 0, "MBOX", LogonBadDatabase,
     "QP Error: Unable to locate files (1) at %d", 801, nullptr},
    {"MixDirectoryMissing", "/MIX", [](const std::string &dir) { return dir + "absent"; }, 1, 1, 0, "MBOX",
     LogonBadDatabase, "QP Error: Unable to locate files (1) at %d", 801, nullptr},
    {"GenericMboxEmptyDirectory", "/MBOX", [](const std::string &dir) { return dir; }, 1, 1, 0, "MBOX", LogonOk, "", 0,
     [](const NetState &s, const std::string &dir) {
         // An empty directory is enough in this mode: no summary is asked for and no folder is
         // listed at logon.
         EXPECT_TRUE(s.GenericMboxMode);
         EXPECT_EQ(s.logon.mailRoot, dir);
         EXPECT_TRUE(s.folders.empty());
     }},
    {"ProfileWithoutSummaries", "",
     [](const std::string &dir) {
         // A mail file alone does not make a profile; without a summary or a subfolder directory
         // the logon is refused.
         makeFile(dir + "Inbox");
         return dir;
     },
     1, 1, 0, "MBOX", LogonBadDatabase, "QP Error: Unable to locate files (2) at %r", 802, nullptr},
    {"ProfileWithASummary", "",
     [](const std::string &dir) {
         makeFile(dir + "inbox.msf");
         // The final slash is cut off here, and the check below shows that the logon puts it back.
         return dir.substr(0, dir.size() - 1);
     },
     1, 1, 0, "MBOX", LogonOk, "", 0,
     [](const NetState &s, const std::string &dir) {
         EXPECT_EQ(s.logon.mailRoot, dir);
         EXPECT_FALSE(s.logon.singleFile);
     }},
    {"ProfileWithNetscapeSummary", "",
     [](const std::string &dir) {
         // The ending is written in capitals, so the match has to ignore case.
         makeFile(dir + "Sent.SNM");
         return dir;
     },
     1, 1, 0, "MBOX", LogonOk, "", 0, nullptr},
    {"ProfileWithSummaryIndexedStore", "",
     [](const std::string &dir) {
         makeFile(dir + "box.imh");
         return dir;
     },
     1, 1, 0, "MBOX", LogonOk, "", 0, nullptr},
    {"ProfileWithSubfoldersOnly", "",
     [](const std::string &dir) {
         // A directory with the ending .sbd is accepted in place of a summary, so a store that has
         // only subfolders can still be opened.
         fs::create_directories(dir + "Archives.sbd");
         return dir;
     },
     1, 1, 0, "MBOX", LogonOk, "", 0, nullptr},
    {"NetscapeProfileMailRoot", "",
     [](const std::string &dir) {
         // With this tag the database is the profile and the mail lies two levels below it, so the
         // summary is put there.
         makeFile(dir + "profile/Mail/Local Folders/Trash.msf");
         return dir + "profile";
     },
     1, 1, 0, "NETSCAPE", LogonOk, "", 0,
     [](const NetState &s, const std::string &dir) {
         EXPECT_EQ(s.logon.mailRoot, dir + "profile/Mail/Local Folders/");
     }},
    {"NetscapeProfileWithoutLocalFolders", "",
     [](const std::string &dir) {
         // The summary lies in the profile directory itself, where this tag does not look. The
         // error therefore names the mail root below it and not the given path.
         makeFile(dir + "profile/Inbox.msf");
         return dir + "profile/";
     },
     1, 1, 0, "NETSCAPE", LogonBadDatabase, "QP Error: Unable to locate files (2) at %r", 802, nullptr},
    {"SingleMailFile", "",
     [](const std::string &dir) {
         // When the database is a file, it is taken as the one mailbox to read, so no summary is
         // needed and no mail root is set.
         makeFile(dir + "export.mbox", "From - x\n");
         return dir + "export.mbox";
     },
     1, 1, 0, "MBOX", LogonOk, "", 0,
     [](const NetState &s, const std::string &) {
         EXPECT_TRUE(s.logon.singleFile);
         EXPECT_TRUE(s.logon.mailRoot.empty());
     }},
    {"WriterOnAFileIsRefused", "",
     [](const std::string &dir) {
         // A target must be a directory. An existing file is refused with its contents untouched,
         // and no output root is left behind for later steps to use.
         makeFile(dir + "existing", "kept\n");
         return dir + "existing";
     },
     1, 0, 0, "NETSCAPE", LogonBadDatabase, "QP Error: Unable to write to files at %s", 803,
     [](const NetState &s, const std::string &dir) {
         EXPECT_EQ(test::readFile(dir + "existing"), "kept\n");
         EXPECT_TRUE(s.logon.outputRoot.empty());
     }},
    {"WriterMakesItsDirectory", "", [](const std::string &dir) { return dir + "out/mail"; }, 1, 0, 0, "NETSCAPE",
     LogonOk, "", 0,
     [](const NetState &s, const std::string &dir) {
         // Both levels, out and out/mail, are created by the logon.
         EXPECT_TRUE(fs::is_directory(dir + "out/mail"));
         EXPECT_EQ(s.logon.outputRoot, dir + "out/mail/");
         char slot[1024] = "";
         (void)com_GetGlobal(16, slot);
         // The output root is also put into global slot 16, with the same final slash, for code
         // that has no access to the state.
         EXPECT_STREQ(slot, (dir + "out/mail/").c_str());
     }},
    {"WriterBelowAFile", "",
     [](const std::string &dir) {
         // A directory cannot be created below a plain file. The path itself does not exist, so
         // this fails while the directory is being made, unlike the case of an existing file.
         makeFile(dir + "file");
         return dir + "file/mail/";
     },
     1, 0, 0, "MBOX", LogonBadDatabase, "QP Error: Unable to write to files at %d", 803, nullptr},
    {"LdifSourceMissing", "", [](const std::string &dir) { return dir + "book.ldif"; }, 1, 1, 3, "LDIF",
     LogonBadDatabase, "QP Error: Unable to locate address book file at %s", 804, nullptr},
    {"LdifSourceIsAFolder", "",
     [](const std::string &dir) {
         // The path exists but is no file, which must count as missing; existence alone is not
         // enough.
         fs::create_directories(dir + "book.ldif");
         return dir + "book.ldif";
     },
     1, 1, 3, "LDIF", LogonBadDatabase, "QP Error: Unable to locate address book file at %s", 804,
     [](const NetState &s, const std::string &) { EXPECT_TRUE(s.folders.empty()); }},
    {"LdifSource", "",
     [](const std::string &dir) {
         makeFile(dir + "book.ldif", "dn: cn=Ann\nobjectclass: person\nmail: ann@example.org\n\n");
         return dir + "book.ldif";
     },
     1, 1, 3, "LDIF", LogonOk, "", 0,
     [](const NetState &s, const std::string &dir) {
         // Guards the index access below. It leaves only this function, and the test body has
         // nothing left to do after it.
         ASSERT_EQ(s.folders.size(), 1u);
         EXPECT_EQ(s.folders[0].Name, "Contacts");
         EXPECT_EQ(s.folders[0].SortKey, "Contacts");
         EXPECT_EQ(s.folders[0].Path, dir + "book.ldif");
         EXPECT_EQ(s.folders[0].FolderKind, FolderKindAddressBook);
         // The book is counted at logon, so the one person in the file already shows here.
         EXPECT_EQ(s.folders[0].ItemCount, 1);
     }},
    {"OtherAddressBookTag", "", none, 1, 1, 9, "MBOX", LogonOk, "", 0,
     [](const NetState &s, const std::string &) { EXPECT_TRUE(s.folders.empty()); }},
    {"NetscapeAddressBooksDirectoryMissing", "", none, 1, 1, 9, "NETSCAPE", LogonBadDatabase, "", 0, nullptr},
    {"LdifOutputDeletesAnOlderFile", "",
     [](const std::string &dir) {
         // The older output is deleted at logon, before any entry is written, so a job that writes
         // nothing does not leave the earlier book in place.
         makeFile(dir + "out/book.ldif", "older\n");
         return dir + "out/book.ldif";
     },
     1, 0, 3, "LDIF", LogonOk, "", 0,
     [](const NetState &s, const std::string &dir) {
         EXPECT_FALSE(fs::exists(dir + "out/book.ldif"));
         EXPECT_EQ(s.logon.outputLdifPath, dir + "out/book.ldif");
     }},
    {"LdifOutputMakesItsDirectories", "", [](const std::string &dir) { return dir + "a/b/book.ldif"; }, 1, 0, 3, "LDIF",
     LogonOk, "", 0, [](const NetState &, const std::string &dir) { EXPECT_TRUE(fs::is_directory(dir + "a/b")); }},
    {"LdifOutputRefusesAFolder", "",
     [](const std::string &dir) {
         // An existing directory must not be taken for an older output and deleted, so the file
         // inside it has to survive the refusal. A text that ends with a slash is refused in the
         // same way even though nothing exists there.
         fs::create_directories(dir + "books");
         makeFile(dir + "books/kept.ldif");
         return dir + "books";
     },
     1, 0, 3, "LDIF", LogonBadDatabase, "QP Error: invalid output directory at %s", 805,
     [](const NetState &s, const std::string &dir) {
         EXPECT_TRUE(fs::exists(dir + "books/kept.ldif"));
         EXPECT_TRUE(s.logon.outputLdifPath.empty());
     }},
    {"LdifOutputRefusesAFolderText", "", [](const std::string &dir) { return dir + "books/"; }, 1, 0, 3, "LDIF",
     LogonBadDatabase, "QP Error: invalid output directory at %s", 805, nullptr},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Qpnet, Logons, ::testing::ValuesIn(kLogonCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A profile directory of the shared fixtures' address books, under the
// names Thunderbird gives its books, with files that are no books beside
// them.
TEST(AddressBookLogon, ListsTheBooksInDirectoryOrder) {
    QP_REQUIRE_FIXTURES();
    test::EngineJob job;
    test::TempDir profile;
    const std::string books = test::fixturesDir() + "/thunderbird/mork-vs-sqlite/";
    // The same list book is used twice, as a .mab file here and as a database below, so both
    // formats must give the same count.
    fs::copy_file(books + "abLists1.mab", profile.file("abook.mab"));
    fs::copy_file(books + "collect.mab", profile.file("history.mab"));
    // The database is built from its SQL text by Python. With -c the first argument is the SQL
    // file and the second the database to create.
    const test::CommandResult made = test::runCommand(
        {test::python3(), "-c",
         "import sqlite3, sys; db = sqlite3.connect(sys.argv[2]); db.executescript(open(sys.argv[1]).read()); "
         "db.commit()",
         books + "abLists1.sql", profile.file("abook-1.sqlite")});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // From here on come the entries that must not be listed: a settings file, a backup whose name
    // merely contains .mab, a .sqlite file that is no address book, and a directory.
    makeFile(profile.file("prefs.js"));
    makeFile(profile.file("abook.mab.bak"));
    makeFile(profile.file("history.sqlite"));
    fs::create_directories(profile.file("Mail"));

    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    LogonRequest request;
    request.database = profile.path().substr(0, profile.path().size() - 1); // the "/" is added
    request.param = 1;
    request.reader = 1;
    request.adrType = 9;
    request.tag = "NETSCAPE";
    // Null is accepted for the info text here.
    ASSERT_EQ(Logon(state, request, nullptr), LogonOk);
    // abLists1 in either form holds 5 cards and 3 lists; collect.mab one
    // card.
    struct Expected {
        const char *name, *file;
        int count;
    };
    // The order is that of the file names: "abook-1.sqlite" comes before "abook.mab" because "-"
    // sorts before ".". The display names do not follow it, since abook.mab is plain "Contacts"
    // wherever it stands. Cards and lists both count, which gives 5 + 3 = 8.
    const Expected expected[] = {
        {"Contacts 2", "abook-1.sqlite", 8}, {"Contacts", "abook.mab", 8}, {"Contacts 3", "history.mab", 1}};
    // A shorter list would make the loop read past its end, so the test stops here on a wrong
    // count.
    ASSERT_EQ(state.folders.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const FolderEntry &entry = state.folders[i];
        EXPECT_EQ(entry.Name, expected[i].name);
        EXPECT_EQ(entry.SortKey, expected[i].name);
        EXPECT_EQ(entry.Path, profile.file(expected[i].file));
        EXPECT_EQ(entry.FolderKind, FolderKindAddressBook);
        EXPECT_EQ(entry.ItemCount, expected[i].count);
    }
    // Counting leaves no temporary file behind.
    EXPECT_TRUE(fs::is_empty(job.workDir()));
    // Logoff has to empty the folder list, so a later logon on the same state does not find old
    // books.
    Logoff(state);
    EXPECT_TRUE(state.folders.empty());
}

// The rules are in POSIX form, which counts hours west of Greenwich as positive, so the sign turns
// round: "IST-5:30" gives "+0530" and "<-05>5" gives "-0500". The zones with 45 and 30 minutes
// show that the minutes are kept on both sides of zero.
TEST(ZoneText, IsTheSignedOffsetOfTheLocalZone) {
    test::EngineJob job;
    const std::pair<const char *, const char *> zones[] = {{"IST-5:30", "+0530"},
                                                           {"UTC0", "+0000"},
                                                           {"<-05>5", "-0500"},
                                                           {"<+1245>-12:45", "+1245"},
                                                           {"<-0330>3:30", "-0330"}};
    for (const auto &[rule, text] : zones) {
        SCOPED_TRACE(rule);
        auto rules = platform::zoneRulesFromPosix(rule);
        ASSERT_TRUE(rules.ok()) << rules.message();
        // Zones without daylight time: whatever the machine's own zone says
        // of the date, the text stays.
        rules->daylightBias = 0;
        platform::FixedTimeZoneSource source(*rules);
        // The source is a local object known to the platform only by its address, so it has to be
        // taken out again before the loop body ends.
        platform::setTimeZoneSource(&source);
        EXPECT_EQ(utcOffsetText(record::fileTime(133500000000000000ULL)), text);
        platform::setTimeZoneSource(nullptr);
    }
}

// The logon dialog's texts, with a home folder that holds a profile or none.
TEST(LogonDialog, TextsDependOnTheDataTypeAndTag) {
    // One dialog request with the texts it must produce. The database field is the value already
    // in the box before the call, and a value that is not empty has to be kept as the default.
    struct Case {
        const char *name;
        bool profile;
        int dataType, adrType;
        const char *tag, *database;
        const char *databaseLabel, *defaultDatabase, *browseFilter, *switchList;
    };
    // "~" stands for the home folder, "@" for the profile directory.
    const Case cases[] = {
        {"MailWithProfile", true, 0, 0, "NETSCAPE", "", "Thunderbird Dir:", "@", "D", "/MSGDELIM;/UNDELETE;/DE"},
        {"MailOtherTag", true, 0, 0, "MBOX", "", "Data Directory:", "@", "D", "/MSGDELIM;/UNDELETE;/DE"},
        {"MailWithoutProfile", false, 0, 0, "NETSCAPE", "", "Thunderbird Dir:", "~", "D", "/MSGDELIM;/UNDELETE;/DE"},
        {"MailKeepsItsDefault", true, 0, 0, "NETSCAPE", "/mail/", "Thunderbird Dir:", "/mail/", "D",
         "/MSGDELIM;/UNDELETE;/DE"},
        {"LdifFile", true, 1, 3, "LDIF", "", "LDIF file:", "~address.ldif", "F,LDIF files (*.ldif)|*.ldif", ""},
        {"LdifFileKept", true, 1, 3, "LDIF", "/b.ldif", "LDIF file:", "/b.ldif", "F,LDIF files (*.ldif)|*.ldif", ""},
        {"BooksOfTheProfile", true, 1, 9, "NETSCAPE", "", "Thunderbird Dir:", "@/", "D", ""},
        {"BooksWithoutProfile", false, 1, 9, "NETSCAPE", "", "Thunderbird Dir:", "~", "D", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::EngineJob job;
        test::TempDir home;
        // Each case has its own temporary home, so the profile of one case cannot be found by the
        // next.
        test::ScopedEnv homeEnv("HOME", home.path());
        const std::string profile = home.path() + ".thunderbird/ab.default";
        // Without these files no profile is found, and the proposed directory falls back to the
        // home folder.
        if (c.profile) {
            makeFile(home.path() + ".thunderbird/profiles.ini",
                     "[Profile0]\nName=default\nIsRelative=1\nPath=ab.default\n");
            makeFile(profile + "/prefs.js",
                     "user_pref(\"mail.server.server2.directory\", \"" + profile + "/Mail/Local Folders\");\n");
            fs::create_directories(profile + "/Mail/Local Folders");
        }
        // The buffers start with text in them, so the checks for an empty string prove that the
        // call cleared them. The user, password and misc fields below are filled for the same
        // reason.
        char labels[5][256] = {"x", "x", "x", "x", "x"};
        char user[256] = "ann", password[256] = "pw", database[256] = "", misc[256] = "m", browse[256] = "",
             switches[256] = "x";
        (void)copyToBuffer(database, c.database);
        // The structure is given the arrays themselves, so the results are read from them after
        // the call. The third label belongs to the database field.
        LogonDialogTexts texts{labels[0], labels[1], labels[2], labels[3], labels[4], user,
                               password,  database,  misc,      browse,    switches};
        toolkit::ToolkitState toolkit;
        NetState state(toolkit);
        logonParameters(state, c.dataType, c.adrType, c.tag, texts);
        // The home path already ends with a slash, so "~address.ldif" becomes a file directly
        // inside it. The profile path has none, which is why the address book case writes "@/" and
        // the mail case "@".
        const std::string expected = replaced(replaced(c.defaultDatabase, "~", home.path()), "@", profile);
        EXPECT_STREQ(database, expected.c_str());
        EXPECT_STREQ(labels[2], c.databaseLabel);
        EXPECT_STREQ(browse, c.browseFilter);
        EXPECT_STREQ(switches, c.switchList);
        for (const char *empty : {labels[0], labels[1], labels[3], labels[4], user, password, misc})
            EXPECT_STREQ(empty, "");
    }
}

// The result is 1 for Yes, 0 for No and 2 for Cancel. A path that is not the summary of an inbox
// or trash folder also gives 0, but without a question, so the shown boxes and the directory text
// are needed to tell it from No. File names are matched without regard to case.
TEST(DiskSearch, ProposesTheFolderOfAnInboxSummary) {
    struct Case {
        const char *name;
        const char *path;
        platform::MessageBoxButton answer;
        int result;
        const char *dir; // "" when no box is shown
    };
    const Case cases[] = {
        {"InboxSummaryYes", "/home/ann/tb/INBOX.MSF", platform::MessageBoxButton::Yes, 1, "/home/ann/tb/"},
        {"NetscapeInboxNo", "/home/ann/ns/Inbox.snm", platform::MessageBoxButton::No, 0, "/home/ann/ns/"},
        {"TrashCancel", "/home/ann/tb/trash.msf", platform::MessageBoxButton::Cancel, 2, "/home/ann/tb/"},
        {"OtherSummary", "/home/ann/tb/Sent.msf", platform::MessageBoxButton::Yes, 0, ""},
        {"NotASummary", "/home/ann/tb/inbox", platform::MessageBoxButton::Yes, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScriptedMessageBoxes boxes;
        // The answer is queued for every case, even those that must not ask; an unwanted box would
        // then be answered and show up in the list of shown boxes.
        boxes.queueAnswer(c.answer);
        platform::setMessageBoxes(&boxes);
        char dir[QP_PATH_BUFFER] = "";
        EXPECT_EQ(testFile(c.path, dir), c.result);
        // The scripted boxes are local to this round, so they are taken out before they go away
        // and before a failing check can leave the loop.
        platform::setMessageBoxes(nullptr);
        // The directory is filled whatever the answer was, and keeps its final slash.
        EXPECT_STREQ(dir, c.dir);
        if (*c.dir) {
            ASSERT_EQ(boxes.shown().size(), 1u);
            EXPECT_EQ(boxes.shown()[0].caption, "Netscape Search");
            EXPECT_EQ(boxes.shown()[0].text, "Possible match in:\n\n" + std::string(c.dir) + "\n\nUse this directory?");
        } else {
            EXPECT_TRUE(boxes.shown().empty());
        }
    }
}

TEST(InitRead, SetsTheRootFolderAndKeepsTheLimit) {
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    state.RootFolderName = "Archive";
    // make_unique sets the whole record to zero, so the folder name found afterwards can only come
    // from the call.
    auto record = std::make_unique<MessageRecord>();
    initRead(state, record.get(), 25);
    // The root folder name goes from the state into the record, while the limit goes the other
    // way, from the argument into the state, where later reads can find it.
    EXPECT_STREQ(record->Fields.GroupFolder, "Archive");
    EXPECT_EQ(state.ItemLimit, 25);
}

} // namespace
} // namespace qp::qpnet

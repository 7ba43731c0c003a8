// The logon side of qppop: the switch table, the local offset text, the
// mail file pattern the switches select, the /PELLAN list, the logon
// dialog's texts, TestFile, and the probe and real logons' answers.
#include "connectors/qppop/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connectors/qppop/message_files.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qppop {
namespace {

// The bias is the minutes to add to local time to reach UTC, so the sign turns round in the text:
// -330 gives "+0530" and 210 gives "-0330". The last four digits are hours and minutes, not a
// decimal fraction: 765 minutes are 12 hours 45, hence "+1245". A zero bias takes the plus sign.
TEST(LocalOffset, IsSignHoursMinutesOfTheBias) {
    const std::pair<int, const char *> cases[] = {{-330, "+0530"}, {210, "-0330"}, {0, "+0000"},
                                                  {-60, "+0100"},  {300, "-0500"}, {-765, "+1245"}};
    for (auto [bias, text] : cases)
        EXPECT_EQ(localOffsetText(bias), text) << bias;
}

// Splits at each single space, so "/DE TXT" gives two tokens. A doubled or trailing space would
// give an empty token, which the tables below avoid.
std::vector<std::string> tokensOf(const std::string &text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Without the test for empty text, "" would give one empty token instead of none, and the
    // "None" row would no longer stand for a job without switches.
    while (start <= text.size() && !text.empty()) {
        std::size_t end = text.find(' ', start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return tokens;
}

// Asks for the charset through applyParserSettings, so the rows check what the parser is handed
// and not how StoreState keeps the switches.
std::string parserDefaultCharset(const StoreState &state) {
    toolkit::ToolkitSettings settings;
    applyParserSettings(state, settings);
    return settings.DefaultCharset;
}

TEST(Switches, SetTheStateAndTheMailFilePattern) {
    struct Case {
        const char *name;
        const char *tokens;
        const char *pattern;
        std::function<void(const StoreState &)> check;
    };
    // The tokens act together on the pattern. /MIM alone leaves "*.EML", and only with /DE does it
    // select "*.MIM". /DE takes a following "TXT" as its extension, while without any switch the
    // extension is "MSG" and the pattern is still "*.EML".
    const Case cases[] = {
        {"None", "", "*.EML", [](const StoreState &s) { EXPECT_EQ(s.MessageExtension, "MSG"); }},
        {"MimAloneStillEml", "/MIM", "*.EML", [](const StoreState &s) { EXPECT_TRUE(s.switches.mim); }},
        {"DeThenMim", "/DE /MIM", "*.MIM",
         [](const StoreState &s) {
             // /DE does not swallow /MIM as its extension: the extension ends up empty and /MIM
             // still counts as a switch.
             EXPECT_EQ(s.MessageExtension, "");
             EXPECT_TRUE(s.switches.mim);
             EXPECT_FALSE(s.switches.eml);
         }},
        {"DeWithExtension", "/DE TXT", "*.TXT", [](const StoreState &s) { EXPECT_EQ(s.MessageExtension, "TXT"); }},
        {"D22WithDe", "/D22 /DE", "*.*", [](const StoreState &) {}},
        {"OlAloneStillEml", "/OL", "*.EML", [](const StoreState &) {}},
        {"Iml", "/IML", "*.IML", [](const StoreState &) {}},
        {"CmsWinsOverIml", "/IML /CMS", "*.CMS", [](const StoreState &) {}},
        {"Mhs", "/MHS", "*.", [](const StoreState &s) { EXPECT_TRUE(s.switches.mhs); }},
        {"GroupName", "/GN My_Root", "*.EML", [](const StoreState &s) { EXPECT_EQ(s.RootName, "My Root"); }},
        {"GroupNameEmpty", "/GN", "*.EML", [](const StoreState &s) { EXPECT_EQ(s.RootName, "root"); }},
        {"AttachDir", "/ATTACHDIR /data/att", "*.EML",
         [](const StoreState &s) { EXPECT_EQ(s.AttachmentDirectory, "/data/att/"); }},
        {"OffSwitches", "/D253 /D240", "*.EML",
         [](const StoreState &s) {
             EXPECT_FALSE(s.switches.htmlMetaCharset);
             EXPECT_FALSE(s.switches.writeTree);
         }},
        // The parser's charset for messages that name none.
        {"CharsetIsTheDefaultCharset", "/CHARSET windows-1251", "*.EML",
         [](const StoreState &s) { EXPECT_EQ(parserDefaultCharset(s), "windows-1251"); }},
        {"Utf8MakesUtf8TheDefault", "/UTF8", "*.EML",
         [](const StoreState &s) { EXPECT_EQ(parserDefaultCharset(s), "utf-8"); }},
        {"CharsetBeforeUtf8", "/UTF8 /CHARSET koi8-r", "*.EML",
         [](const StoreState &s) { EXPECT_EQ(parserDefaultCharset(s), "koi8-r"); }},
        {"NoDefaultCharset", "/D188", "*.EML", [](const StoreState &s) { EXPECT_EQ(parserDefaultCharset(s), ""); }},
        {"SwitchMustBeWholeToken", "/LSUBX /D2188", "*.EML",
         [](const StoreState &s) {
             // "/LSUBX" begins with a known switch and "/D2188" differs from "/D188" by one digit.
             // Neither may match, so a prefix or substring comparison in the switch table would
             // fail here.
             EXPECT_FALSE(s.switches.lsub);
             EXPECT_FALSE(s.switches.d188);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a new state, since readSwitches changes it in place and a flag from one
        // row would alter the next row's pattern.
        StoreState state;
        readSwitches(state, tokensOf(c.tokens));
        // The pattern is worked out after all tokens are read, because it depends on their
        // combination: "/IML /CMS" must give "*.CMS".
        EXPECT_EQ(mailFilePattern(state), c.pattern);
        c.check(state);
    }
}

TEST(Switches, PellanFileGivesTheFirst99Lines) {
    test::EngineJob job;
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "user" + std::to_string(i) + "@example.org\n";
    test::writeFile(dir.path() + "pellan.txt", text);
    StoreState state;
    readSwitches(state, {"/PELLAN", dir.path() + "pellan.txt"});
    EXPECT_TRUE(state.switches.pellan);
    // Stops the test on a wrong size, as front() and back() on an empty list are undefined. The
    // lines count from 0, so the 99th and last one kept is user98.
    ASSERT_EQ(state.ExclusionList.size(), 99u);
    EXPECT_EQ(state.ExclusionList.front(), "user0@example.org");
    EXPECT_EQ(state.ExclusionList.back(), "user98@example.org");

    // A second state, so that the list read above cannot stand in for the one that fails to load.
    // The switch stays on although the file cannot be opened; only the list is empty.
    StoreState missing;
    readSwitches(missing, {"/PELLAN", dir.path() + "absent.txt"});
    EXPECT_TRUE(missing.switches.pellan);
    EXPECT_TRUE(missing.ExclusionList.empty());
    EXPECT_TRUE(job.logHas("QP Warning: cannot open Pellan exclusion file"));
}

TEST(LogonParameters, DependOnTheDataTypeAndTag) {
    struct Case {
        const char *name;
        int dataType, adrType;
        const char *tag, *database;
        const char *databaseLabel, *defaultDatabase, *browseFilter, *switchList;
    };
    // The rows keep a pointer into this string, so it must outlive them unchanged. An unset HOME
    // is replaced by "", because building a std::string from a null pointer is undefined; the
    // expected directory is then "/".
    const std::string home = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/";
    const char *kerio = "c:\\program files\\kerio\\mailserver\\store\\mail\\servername\\username";
    // What happens to the database depends on the tag and the types. With "EML" a given "/mail/"
    // stays and an empty one becomes the home directory. With "EMLK" and types 0, 0 even "/mail/"
    // is replaced, while with 1, 99 only an empty one is.
    const Case cases[] = {
        {"MailDirectoryEmpty", 0, 0, "EML", "", "User Directory:", home.c_str(), "D", "/DE"},
        {"MailDirectoryKept", 0, 0, "EML", "/mail/", "User Directory:", "/mail/", "D", "/DE"},
        {"KerioReplacesDatabase", 0, 0, "EMLK", "/mail/", "Kerio User Dir:", kerio, "D", "/DE"},
        {"KerioContactsKept", 1, 99, "EMLK", "/kept/", "Kerio User Dir:", "/kept/", "D,Vcard file (*.eml)|*.eml", ""},
        {"KerioContactsEmpty", 1, 99, "EMLK", "", "Kerio User Dir:", kerio, "D,Vcard file (*.eml)|*.eml", ""},
        {"OtherKinds", 1, 99, "EML", "/kept/", "", "/kept/", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with "x" so that an expected empty text proves that logonParameters cleared the
        // buffer.
        char labels[6][256] = {"x", "x", "x", "x", "x", "x"};
        char user[256] = "ann", password[256] = "x", database[256], misc[256] = "m", browse[256] = "x",
             switches[256] = "x";
        // The database is both input and output, so every row copies its own text into a writable
        // buffer before the call.
        std::snprintf(database, sizeof database, "%s", c.database);
        logonParameters(c.dataType, c.adrType, c.tag, labels[0], labels[1], labels[2], labels[3], labels[4], user,
                        password, database, misc, browse, switches);
        EXPECT_STREQ(labels[0], "");
        EXPECT_STREQ(labels[2], c.databaseLabel);
        EXPECT_STREQ(database, c.defaultDatabase);
        EXPECT_STREQ(browse, c.browseFilter);
        EXPECT_STREQ(switches, c.switchList);
        // An address type of 0 empties the user name; with 99 the name passed in is kept.
        EXPECT_STREQ(user, c.adrType == 0 ? "" : "ann");
    }
}

TEST(TestFileEntry, AnswersForTheExchangeProgramOnly) {
    char dir[512] = "unchanged";
    EXPECT_EQ(testFile("/opt/exchange/bin/exp32.exe", dir), 1);
    EXPECT_STREQ(dir, "/opt/exchange/bin/");
    // The first call left a path in the buffer. Setting it back lets the last check show that a
    // refused program leaves the caller's text alone.
    std::snprintf(dir, sizeof dir, "unchanged");
    EXPECT_EQ(testFile("/opt/exchange/bin/other.exe", dir), 0);
    EXPECT_STREQ(dir, "unchanged");
}

TEST(Logon, ProbeAndRealCalls) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() + "work");
    test::writeFile(dir.path() + "work/m.eml", "Subject: x\r\n\r\nbody\r\n");
    // The probe call takes its switches from this job, which is why lsub is expected in the state
    // afterwards.
    test::EngineJob job("/LSUB");
    StoreState state;
    char user[256] = "", password[256] = "secret", database[256] = "", misc[256] = "misc";
    EXPECT_EQ(probeLogon(state, user, password, database, misc, 0), LogonContinue);
    EXPECT_STREQ(user, "userid");
    EXPECT_STREQ(password, "");
    EXPECT_STREQ(misc, "");
    EXPECT_EQ(std::string(database), std::string(std::getenv("HOME")) + "/");
    EXPECT_TRUE(state.switches.lsub);
    // A sign and four digits, as in "+0530".
    EXPECT_EQ(state.LocalOffsetText.size(), 5u);

    struct Case {
        const char *name;
        std::string database;
        int reader, adrType;
        const char *tag;
        bool mhs;
        int result;
    };
    // A missing directory fails the logon only in the row with address type 0, tag "EML" and no
    // mhs. With type 99 the path is not looked at, and with "EMLK" a missing store counts as an
    // empty one.
    const Case cases[] = {
        {"ReaderDirectory", dir.path() + "work", 1, 0, "EML", false, LogonOk},
        {"ReaderMissingDirectory", dir.path() + "absent", 1, 0, "EML", false, LogonBadDatabase},
        {"OtherDataTypeLooksAtNothing", dir.path() + "absent", 1, 99, "EML", false, LogonOk},
        {"MhsDirectory", dir.path() + "work", 1, 0, "EML", true, LogonOk},
        {"KerioMissingStoreIsEmpty", dir.path() + "absent", 1, 0, "EMLK", false, LogonOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreState s;
        s.switches.mhs = c.mhs;
        char db[1024];
        std::snprintf(db, sizeof db, "%s", c.database.c_str());
        char info[256] = "info";
        EXPECT_EQ(realLogon(s, user, db, info, c.reader, c.adrType, c.tag), c.result);
    }
}

// A target folder that cannot be made or written fails the logon with a
// "QP Error:" line naming the folder and the file system's reason.
TEST(Logon, WriterFolderThatCannotBeMadeSaysWhy) {
    test::TempDir dir;
    // A folder cannot be made below a regular file, whatever rights the test runs with, so the
    // failure does not depend on permissions.
    test::writeFile(dir.path() + "plain", "a file, not a folder\n");
    test::EngineJob job;
    StoreState state;
    char user[256] = "ann";
    char database[1024];
    std::snprintf(database, sizeof database, "%s", (dir.path() + "plain/out").c_str());
    char info[256] = "";
    // The 0 after info is the reader flag, so this logon is the writer's and tries to make its
    // target folder.
    EXPECT_EQ(realLogon(state, user, database, info, 0, 0, "EML"), LogonBadDatabase);
    const std::string error = job.logLineStarting("QP Error: ");
    // The database was passed without a final slash, but the message names the folder with one.
    EXPECT_NE(error.find(dir.path() + "plain/out/"), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

} // namespace
} // namespace qp::qppop

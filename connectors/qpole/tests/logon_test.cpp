// The connector's logon: one table of logons, each in its own job with its
// own folder, with its result, the line it logs and what it set up; the
// zone texts; the /ZFOLDERS list; a Kerio store; the logon dialog's texts;
// the console's disk search.
#include "connectors/qpole/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/qpole/zimbra_folders.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/settings.h"
#include "platform/timezone.h"
#include "qp/com_registry.h"
#include "qp/com_utils.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

void makeFile(const std::string &path, const std::string &text = "x\n") {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, text);
}

// A zone without daylight time, `bias` minutes (UTC = local + bias).
platform::ZoneRules fixedZone(int bias, int daylightBias = 0) {
    platform::ZoneRules zone;
    zone.bias = bias;
    zone.daylightBias = daylightBias;
    return zone;
}

// The logon's world: a job with the parameters, a fixed zone, the store
// stand-in in the case's folder, and the boxes answered by the test.
struct LogonWorld {
    explicit LogonWorld(const std::string &parameters, platform::ZoneRules zone = fixedZone(0))
        : job(parameters), zoneSource(zone) {
        platform::setTimeZoneSource(&zoneSource);
        settings.set("OeStoreFolder", dir.path() + "oestore/");
        platform::setSettings(&settings);
    }
    ~LogonWorld() {
        platform::setTimeZoneSource(nullptr);
        platform::setSettings(nullptr);
    }
    test::TempDir dir;
    test::EngineJob job;
    platform::FixedTimeZoneSource zoneSource;
    platform::MemorySettings settings;
    toolkit::ToolkitState toolkit;
};

struct LogonCase {
    const char *name;
    const char *parameters;
    // Makes what the case needs below `dir` and returns the Database text.
    std::function<std::string(const std::string &dir)> prepare;
    int param, reader, adrType, checkValue;
    const char *tag;
    int result;
    const char *line; // a line the log must hold ("%d" stands for the case's folder), or ""
    std::function<void(const OleState &state, const std::string &dir)> check;
};

// A reader path longer than the engine's path buffers hold.
const std::string kLongFolder(600, 'a');
const std::string kLongPathLine =
    "QP Error: source path too long: %d/" + kLongFolder + "/c.csv is longer than 511 bytes";

const LogonCase kLogonCases[] = {
    {"ProbeChangesNothing", "", [](const std::string &dir) { return dir + "absent/"; }, 0, 1, 0, 0, "", LogonContinue,
     "",
     [](const OleState &state, const std::string &dir) {
         EXPECT_EQ(state.EffectiveAdrType, -7);
         EXPECT_FALSE(state.OeApiInUse);
         EXPECT_FALSE(fs::exists(dir + "oestore"));
     }},
    {"CsvzIsAContactSourceAndNeverUpcomingOnly", "",
     [](const std::string &dir) {
         makeFile(dir + "src/calendar.ics");
         return dir + "src/calendar.ics";
     },
     1, 1, 99, 1, "CSVZ", LogonOk, "",
     [](const OleState &state, const std::string &) {
         EXPECT_EQ(state.EffectiveAdrType, 2);
         EXPECT_FALSE(state.UpcomingOnly);
     }},
    {"CalendarWithTheCheckBoxIsUpcomingOnly", "",
     [](const std::string &dir) {
         makeFile(dir + "src/calendar.ics");
         return dir + "src/calendar.ics";
     },
     1, 1, 99, 1, "VCS", LogonOk, "",
     [](const OleState &state, const std::string &dir) {
         EXPECT_EQ(state.EffectiveAdrType, 99);
         EXPECT_TRUE(state.UpcomingOnly);
         EXPECT_EQ(state.SourceSpec, dir + "src/calendar.ics");
         EXPECT_EQ(state.CurrentSourcePath, state.SourceSpec);
         EXPECT_EQ(state.ContactSourcePath, state.SourceSpec);
     }},
    {"NonAsciiSourcePathStaysUtf8", "",
     [](const std::string &dir) {
         makeFile(dir + "Kalender \xC3\xA4/termine.vcs");
         return dir + "Kalender \xC3\xA4/termine.vcs";
     },
     1, 1, 99, 0, "VCS", LogonOk, "",
     [](const OleState &state, const std::string &dir) {
         EXPECT_EQ(state.CurrentSourcePath, dir + "Kalender \xC3\xA4/termine.vcs");
     }},
    {"OedFolderWithOnlyFoldersNchIsRefused", "/OED",
     [](const std::string &dir) {
         makeFile(dir + "store/folders.nch");
         return dir + "store";
     },
     1, 1, 0, 0, "", LogonBadDatabase, "", nullptr},
    {"OedFolderWithADbxFileOpens", "/OED",
     [](const std::string &dir) {
         makeFile(dir + "store/Inbox.DBX");
         return dir + "store";
     },
     1, 1, 0, 0, "", LogonOk, "",
     [](const OleState &state, const std::string &dir) {
         EXPECT_EQ(state.OeStoreDir, dir + "store/");
         EXPECT_FALSE(state.OeApiInUse);
     }},
    {"MissingReaderFolder", "", [](const std::string &dir) { return dir + "absent/contacts.csv"; }, 1, 1, 2, 0, "",
     LogonBadDatabase, "QP Error: invalid source specification: %d/absent/*.*", nullptr},
    {"OverLongReaderPath", "", [](const std::string &dir) { return dir + kLongFolder + "/c.csv"; }, 1, 1, 2, 0, "",
     LogonBadDatabase, kLongPathLine.c_str(), nullptr},
    {"UncreatableWriterFolder", "",
     [](const std::string &dir) {
         makeFile(dir + "file");
         return dir + "file/sub/out.vcs";
     },
     1, 0, 99, 0, "", LogonBadDatabase, "", nullptr},
    {"WriterCreatesItsFolderAndDropsAnOlderFile", "",
     [](const std::string &dir) {
         makeFile(dir + "out/calendar.vcs", "older\n");
         return dir + "out/calendar.vcs";
     },
     1, 0, 99, 0, "", LogonOk, "",
     [](const OleState &state, const std::string &dir) {
         EXPECT_EQ(state.OutputPath, dir + "out/calendar.vcs");
         EXPECT_FALSE(fs::exists(dir + "out/calendar.vcs"));
     }},
    {"WriterUnderDedupKeepsAnOlderFile", "/DEDUP",
     [](const std::string &dir) {
         makeFile(dir + "out/calendar.vcs", "older\n");
         return dir + "out/calendar.vcs";
     },
     1, 0, 99, 0, "", LogonOk, "",
     [](const OleState &, const std::string &dir) { EXPECT_EQ(test::readFile(dir + "out/calendar.vcs"), "older\n"); }},
    {"WriterFolderIsMade", "", [](const std::string &dir) { return dir + "new/deeper/contacts.csv"; }, 1, 0, 2, 0, "",
     LogonOk, "", [](const OleState &, const std::string &dir) { EXPECT_TRUE(fs::is_directory(dir + "new/deeper")); }},
    {"StoreLibraryOpens", "", [](const std::string &) { return std::string("Default user only"); }, 1, 1, 0, 0, "",
     LogonOk, "",
     [](const OleState &state, const std::string &dir) {
         EXPECT_TRUE(state.OeApiInUse);
         EXPECT_TRUE(fs::exists(dir + "oestore/oestore.sqlite"));
     }},
    {"StoreLibraryAbsent", "",
     [](const std::string &dir) {
         makeFile(dir + "oestore/oestore.control", "absent\n");
         return std::string("Default user only");
     },
     1, 0, 0, 0, "", LogonNoConnection, "QP Error: OEAPI libraries are not present",
     [](const OleState &state, const std::string &) { EXPECT_FALSE(state.OeApiInUse); }},
    {"DamagedStore", "",
     [](const std::string &dir) {
         makeFile(dir + "oestore/oestore.sqlite", std::string(4096, 'Z'));
         return std::string("Default user only");
     },
     1, 1, 0, 0, "", LogonNoConnection, "QP Error: Error CoCreateInstance", nullptr},
    {"WebSourceIsRefusedWithoutItsPassword", "/DEBUG",
     [](const std::string &) { return std::string("http://127.0.0.1:9/cal.ics|ann|S3cretPw"); }, 1, 1, 99, 0, "VCS",
     LogonBadDatabase,
     "Outlook Express logon, Param=1, AdrType=99, DB=http://127.0.0.1:9/cal.ics|*****, Checkvalue=0, Tag=VCS", nullptr},
};

class QpoleLogonTable : public ::testing::TestWithParam<LogonCase> {};

TEST_P(QpoleLogonTable, ResultLineAndState) {
    const LogonCase &c = GetParam();
    LogonWorld world(c.parameters);
    const std::string dir = world.dir.path();
    LogonRequest request;
    request.database = c.prepare(dir);
    request.param = c.param;
    request.reader = c.reader;
    request.adrType = c.adrType;
    request.checkValue = c.checkValue;
    request.tag = c.tag;
    OleState state(world.toolkit);
    state.EffectiveAdrType = -7;
    char logonInfo[64] = "store 3";
    EXPECT_EQ(Logon(state, request, logonInfo), c.result);
    const auto lines = world.job.logLines();
    if (c.line[0] != '\0') {
        std::string line = c.line;
        const std::size_t mark = line.find("%d");
        if (mark != std::string::npos)
            line.replace(mark, 3, dir.substr(0, dir.size() - 1) + "/");
        EXPECT_TRUE(world.job.logHas(line)) << line;
    }
    for (const std::string &logged : lines)
        EXPECT_EQ(logged.find("S3cretPw"), std::string::npos) << logged;
    if (c.param != 0) {
        EXPECT_STREQ(logonInfo, "");
    }
    if (c.check)
        c.check(state, dir);
    Logoff(state);
    EXPECT_FALSE(state.OeApiInUse);
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleLogonTable, ::testing::ValuesIn(kLogonCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QpoleLogon, StoreLibraryAbsentLogsBothLines) {
    LogonWorld world("");
    makeFile(world.dir.path() + "oestore/oestore.control", "absent\n");
    OleState state(world.toolkit);
    LogonRequest request;
    request.database = "Default user only";
    request.param = 1;
    EXPECT_EQ(Logon(state, request, nullptr), LogonNoConnection);
    const auto lines = world.job.logLines();
    auto first = std::find(lines.begin(), lines.end(), "QP Error: Error CoCreateInstance");
    ASSERT_NE(first, lines.end());
    ASSERT_NE(first + 1, lines.end());
    EXPECT_EQ(first[1], "QP Error: OEAPI libraries are not present");
}

struct ZoneCase {
    const char *name;
    int bias, daylightBias;
    const char *parameters;
    const char *offsetText;
    int dstOffset;
};

class QpoleZoneTexts : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(QpoleZoneTexts, OffsetTextAndDaylightBias) {
    const ZoneCase &c = GetParam();
    LogonWorld world(c.parameters, fixedZone(c.bias, c.daylightBias));
    makeFile(world.dir.path() + "calendar.vcs");
    OleState state(world.toolkit);
    LogonRequest request;
    request.database = world.dir.path() + "calendar.vcs";
    request.param = 1;
    request.reader = 1;
    request.adrType = 99;
    ASSERT_EQ(Logon(state, request, nullptr), LogonOk);
    EXPECT_EQ(state.UtcOffsetText, c.offsetText);
    EXPECT_EQ(state.LocalBias, c.bias);
    EXPECT_EQ(state.DstOffset, c.dstOffset);
    EXPECT_EQ(world.toolkit.settings.ZoneText, c.offsetText);
    EXPECT_EQ(world.toolkit.settings.LocalDaylightBias, c.dstOffset);
    EXPECT_TRUE(world.job.logHas("DST Offset=" + std::to_string(c.dstOffset) + ", GMT Offset=" + c.offsetText));
}

// The zones have no daylight time, so the texts hold on any day.
const ZoneCase kZoneCases[] = {
    {"IndiaEastOfUtc", -330, 0, "/DEBUG", "+0530", 0},
    {"NewfoundlandWestOfUtc", 210, 0, "/DEBUG", "-0330", 0},
    {"EasternWestOfUtc", 300, 0, "/DEBUG", "-0500", 0},
    {"DstOffsetAfterTheZoneWins", 300, -60, "/DEBUG^/DSTOFFSET^-30", "-0500", -30},
};

INSTANTIATE_TEST_SUITE_P(Cases, QpoleZoneTexts, ::testing::ValuesIn(kZoneCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QpoleLogon, ZimbraFolderListFromTheSwitch) {
    test::TempDir lists;
    std::string text = "Zimbra^x=9=1\nheader line\nFolders:\n";
    text += "Contacts^/Contacts=12=1\nCalendar^/Calendar=4=2\nTasks^/Tasks=1=3\n";
    text += "Mail^/Inbox=3=0\nBriefcase^/Briefcase=2=4\nNoCount^/x\nNoClass^/x=5\n";
    text += "Long" + std::string(300, 'x') + "^/x=1=1\n";
    for (int i = 0; i < 600; ++i)
        text += "F" + std::to_string(i) + "^/F=" + std::to_string(i) + "=2\n";
    test::writeFile(lists.file("zfolders.txt"), text);
    LogonWorld world("/ZFOLDERS^" + lists.file("zfolders.txt"));
    makeFile(world.dir.path() + "contacts.csv");
    OleState state(world.toolkit);
    LogonRequest request;
    request.database = world.dir.path() + "contacts.csv";
    request.param = 1;
    request.reader = 1;
    request.adrType = 2;
    ASSERT_EQ(Logon(state, request, nullptr), LogonOk);
    ASSERT_EQ(state.ZimbraFolderList.size(), kMaxZimbraFolders);
    EXPECT_EQ(state.ZimbraFolderList[0].Name, "Contacts");
    EXPECT_EQ(state.ZimbraFolderList[0].ItemCount, 12);
    EXPECT_EQ(state.ZimbraFolderList[0].FolderClass, 1);
    EXPECT_EQ(state.ZimbraFolderList[1].Name, "Calendar");
    EXPECT_EQ(state.ZimbraFolderList[2].FolderClass, 3);
    EXPECT_EQ(state.ZimbraFolderList[3].Name, "F0");
    EXPECT_EQ(state.ZimbraFolderList.back().Name, "F496");
    EXPECT_TRUE(world.job.logHas("QP Warning: " + lists.file("zfolders.txt") +
                                 " line 11 is longer than 249 bytes and is skipped"));
}

TEST(QpoleLogon, ZimbraFolderLines) {
    struct Line {
        const char *text;
        bool kept;
        const char *name;
        int count, folderClass;
    };
    const Line lines[] = {
        {"Work^/Work=7=2", true, "Work", 7, 2},
        {"a^b^c=1=3", true, "a", 1, 3},
        {"x^=5=0", false, "", 0, 0},
        {"x^=5=4", false, "", 0, 0},
        {"x^=5", false, "", 0, 0},
        {"no caret=1=1", false, "", 0, 0},
        {"^=0=1", true, "", 0, 1},
        {"y^ =  12 = 1", true, "y", 12, 1},
        {"z^=99999999999=2", true, "z", 2147483647, 2},
    };
    for (const Line &line : lines) {
        ZimbraFolder folder;
        EXPECT_EQ(parseZimbraFolderLine(line.text, folder), line.kept) << line.text;
        if (line.kept) {
            EXPECT_EQ(folder.Name, line.name) << line.text;
            EXPECT_EQ(folder.ItemCount, line.count) << line.text;
            EXPECT_EQ(folder.FolderClass, line.folderClass) << line.text;
        }
    }
}

TEST(QpoleLogon, KerioUserDirListsTheStoreWithoutDeletedMailboxes) {
    LogonWorld world("");
    const std::string store = world.dir.path() + "kerio/";
    const auto made =
        test::runCommand({test::python3(), test::sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", store});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    OleState state(world.toolkit);
    LogonRequest request;
    request.database = store;
    request.param = 1;
    request.reader = 1;
    request.adrType = 99;
    request.tag = "VCSK";
    EXPECT_EQ(Logon(state, request, nullptr), LogonOk);
    EXPECT_EQ(state.KerioUserDir, store);
    std::set<std::string> names;
    for (const SourceFolderEntry &entry : state.SourceFolderList) {
        names.insert(entry.Name);
        EXPECT_EQ(entry.FolderId, 0);
        EXPECT_EQ(entry.Path.rfind(store, 0), 0u) << entry.Path;
    }
    const std::set<std::string> wanted = {"Inbox", "Inbox^Projects",  "Contacts",        "Calendar",
                                          "Tasks", "Empty Calendar",  "Entw\xC3\xBCrfe", "Misfiled",
                                          "Loose", "__Internal^Inbox"};
    EXPECT_EQ(names, wanted);
}

TEST(QpoleLogon, KerioFolderTooLongForItsFieldIsRefusedNotCut) {
    LogonWorld world("");
    const std::string store = world.dir.path() + "kerio/";
    const std::string longName(200, 'L');
    const std::string deep = store + longName + "/" + longName + "/" + longName;
    makeFile(store + "Inbox/#msgs/00000001.eml", "MIME-Version: 1.0\n\nx\n");
    makeFile(store + longName + "/#msgs/00000002.eml", "MIME-Version: 1.0\n\nx\n");
    makeFile(deep + "/#msgs/00000003.eml", "MIME-Version: 1.0\n\nx\n");
    OleState state(world.toolkit);
    LogonRequest request;
    request.database = store;
    request.param = 1;
    request.reader = 1;
    request.adrType = 99;
    request.tag = "VCSK";
    EXPECT_EQ(Logon(state, request, nullptr), LogonOk);
    std::set<std::string> names;
    for (const SourceFolderEntry &entry : state.SourceFolderList)
        names.insert(entry.Name);
    EXPECT_EQ(names, (std::set<std::string>{"Inbox", longName}));
    bool warned = false;
    for (const std::string &line : world.job.logLines())
        warned = warned || (line.rfind("QP Warning: Kerio folder " + store + longName + "/" + longName, 0) == 0 &&
                            line.find("longer than 511 bytes") != std::string::npos);
    EXPECT_TRUE(warned);
}

struct DialogCase {
    const char *name;
    int dataType, adrType;
    const char *tag;
    const char *parameters;
    const char *defaultIn;
    const char *databaseLabel, *checkLabel, *browseFilter, *switchList;
    const char *defaultOut; // "~/" stands for the home folder
};

const DialogCase kDialogCases[] = {
    {"MailDefaultUser", 0, 0, "", "", "", "User Name", "", "", "", "Default user only"},
    {"MailOedWithoutIdentity", 0, 0, "", "/OED", "Default user only", "OE Mail Directory:", "", "D", "",
     "~/Application Data/Microsoft/Outlook Express/Mail/"},
    {"ContactsKeepAGivenDefault", 2, 1, "", "", "/data/mine.csv", "CSV or NK2 file:", "",
     "F,Comma Seperated Values (*.csv)|*.csv|Outlook Nickname (*.nk2)|*.nk2", "/UTF8", "/data/mine.csv"},
    {"ContactsOfOtherDataTypes", 1, 1, "", "", "", "CSV file:", "",
     "F,Comma Seperated Values (*.csv)|*.csv|Outlook Nickname (*.nk2)|*.nk2", "", "~/addrlist.csv"},
    {"ZimbraContacts", 2, 5, "CSVZ", "", "", "Zimbra URL:", "",
     "F,Comma Seperated Values (*.csv)|*.csv|Outlook Nickname (*.nk2)|*.nk2", "/UTF8",
     "https://<host:port>/user/<user>/contacts?fmt=csv|admin|password"},
    {"Calendar", 3, 99, "", "", "", "VCS/ICS File:", "Upcoming events only",
     "F,vCalendar (*.vcs)|*.vcs|vCalendar (*.vcal)|*.vcal|iCalendar (*.ics)|*.ics", "", "~/calendar.vcs"},
    {"CalendarOfDataType4", 4, 99, "VCSZ", "", "", "VCS File:", "Upcoming events only",
     "F,vCalendar (*.vcs)|*.vcs|vCalendar (*.vcal)|*.vcal|iCalendar (*.ics)|*.ics", "",
     "https://<host:port>/user/<user>/calendar?fmt=ics|admin|password"},
    {"HostedCalendar", 3, 99, "VCSG", "", "", "GoDaddy URL:", "Upcoming events only",
     "F,vCalendar (*.vcs)|*.vcs|vCalendar (*.vcal)|*.vcal|iCalendar (*.ics)|*.ics", "",
     "http://example.com/pub/<variable>/calendar.ics"},
    {"KerioCalendar", 3, 99, "VCSK", "", "", "Kerio User Dir:", "Upcoming events only",
     "F,vCalendar (*.vcs)|*.vcs|vCalendar (*.vcal)|*.vcal|iCalendar (*.ics)|*.ics", "",
     "/opt/kerio/mailserver/store/mail/servername/username"},
    {"Tasks", 5, 100, "", "", "", "VCS/ICS File:", "",
     "F,vCalendar (*.vcs)|*.vcs|vCalendar (*.vcal)|*.vcal|iCalendar (*.ics)|*.ics", "", "~/tasks.vcs"},
    {"ZimbraTasks", 5, 100, "VCSZ", "", "", "Zimbra URL:", "",
     "F,vCalendar (*.vcs)|*.vcs|vCalendar (*.vcal)|*.vcal|iCalendar (*.ics)|*.ics", "",
     "https://<host:port>/user/<user>/tasks?fmt=ics|admin|password"},
    {"OtherAdrTypeSetsNothing", 3, 101, "", "", "given", "unset", "unset", "unset", "", "given"},
};

class QpoleLogonDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(QpoleLogonDialog, LabelsAndDefaults) {
    const DialogCase &c = GetParam();
    test::TempDir home, data;
    test::ScopedEnv homeEnv("HOME", home.path());
    // A registry store of its own, which names no identity.
    test::ScopedEnv dataEnv("QP_DATA_DIR", data.path());
    test::EngineJob job(c.parameters);
    OleState state;
    char user[kLogonTextSize] = "unset", password[kLogonTextSize] = "unset", database[kLogonTextSize] = "unset",
         misc[kLogonTextSize] = "unset", check[kLogonTextSize] = "unset", defaultDatabase[kLogonTextSize] = "",
         filter[kLogonTextSize] = "unset", switches[kLogonTextSize] = "unset";
    (void)copyToBuffer(defaultDatabase, c.defaultIn);
    logonParameters(state, c.dataType, c.adrType, c.tag,
                    {user, password, database, misc, check, defaultDatabase, filter, switches});
    std::string wanted = c.defaultOut;
    if (wanted.rfind("~/", 0) == 0)
        wanted = platform::withTrailingSlash(home.path()) + wanted.substr(2);
    EXPECT_STREQ(database, c.databaseLabel);
    EXPECT_STREQ(check, c.checkLabel);
    EXPECT_STREQ(filter, c.browseFilter);
    EXPECT_STREQ(switches, c.switchList);
    EXPECT_EQ(std::string(defaultDatabase), wanted);
    if (c.adrType <= 100) {
        EXPECT_STREQ(user, "");
        EXPECT_STREQ(password, "");
        EXPECT_STREQ(misc, "");
    }
    EXPECT_TRUE(job.logHas("GetLogonParameters QPOLE: DataType=" + std::to_string(c.dataType) +
                           ", AdrType=" + std::to_string(c.adrType) + ", Tag=" + c.tag));
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleLogonDialog, ::testing::ValuesIn(kDialogCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QpoleLogonDialog, OedDefaultIsTheIdentitysStoreRoot) {
    test::TempDir data;
    test::ScopedEnv dataEnv("QP_DATA_DIR", data.path());
    test::EngineJob job("/OED");
    ASSERT_EQ(com_SetRegValue(HKEY_USERS, ".DEFAULT\\Identities", "Default User ID", "{ID-1}"), 1);
    ASSERT_EQ(com_SetRegValue(HKEY_USERS, ".DEFAULT\\Identities\\{ID-1}\\Software\\Microsoft\\Outlook Express\\5.0",
                              "Store Root", "/srv/oe/store/"),
              1);
    OleState state;
    char database[kLogonTextSize] = "", defaultDatabase[kLogonTextSize] = "Default user only";
    logonParameters(state, 0, 0, "", {nullptr, nullptr, database, nullptr, nullptr, defaultDatabase, nullptr, nullptr});
    EXPECT_STREQ(defaultDatabase, "/srv/oe/store/");
}

TEST(QpoleTestFile, AsksOnlyForTheStoresOwnFiles) {
    test::EngineJob job;
    platform::ScriptedMessageBoxes boxes;
    platform::setMessageBoxes(&boxes);
    boxes.queueAnswer(platform::MessageBoxButton::Yes);
    boxes.queueAnswer(platform::MessageBoxButton::Cancel);
    boxes.queueAnswer(platform::MessageBoxButton::No);
    char dir[QP_PATH_BUFFER] = "";
    EXPECT_EQ(testFile("/mnt/oe/INBOX.DBX", dir), 1);
    EXPECT_STREQ(dir, "/mnt/oe/");
    EXPECT_EQ(testFile("/mnt/other/Folders.NCH", dir), 2);
    EXPECT_EQ(testFile("/mnt/third/inbox.dbx", dir), 0);
    EXPECT_EQ(testFile("/mnt/oe/other.dbx", dir), 0);
    platform::setMessageBoxes(nullptr);
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[0].caption, "Outlook Express Search");
    EXPECT_EQ(boxes.shown()[0].text, "Possible match in:\n\n/mnt/oe/\n\nUse this directory?");
}

TEST(QpoleLogon, LoggedDatabaseTextHidesTheSecretTail) {
    EXPECT_EQ(loggedDatabaseText("http://cal.example.com/a.ics|ann|S3cretPw"), "http://cal.example.com/a.ics|*****");
    EXPECT_EQ(loggedDatabaseText("HTTPS://ann:pw@cal.example.com/a.ics|ann|x"),
              "HTTPS://ann:*****@cal.example.com/a.ics|*****");
    EXPECT_EQ(loggedDatabaseText("https://cal.example.com/a.ics"), "https://cal.example.com/a.ics");
    EXPECT_EQ(loggedDatabaseText("/home/ann/calendar.vcs"), "/home/ann/calendar.vcs");
}

} // namespace
} // namespace qp::qpole

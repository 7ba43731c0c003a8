// The job flow with scripted connectors bound in the loader's state: what
// the logons write and set, the per-user detach folders, the target folder's
// name, a folder's report line and counts, the order of the logoffs, the
// job's closing totals and the folder path conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/checks/date_checks.h"
#include "engine/checks/duplicate_store.h"
#include "engine/job/engine_job.h"
#include "engine/job/folder_conversion.h"
#include "engine/job/job_finish.h"
#include "engine/job/job_logon.h"
#include "engine/job/write_outcomes.h"
#include "engine/loader/connector_loader.h"
#include "engine/record/body_text.h"
#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/utilities/folder_delimiters.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_record.h"

namespace qp::engine {
namespace {

namespace fs = std::filesystem;

// What the scripted connectors were asked: one text per call.
std::vector<std::string> calls;
// Each test that converts a folder puts its own reader here, and scriptedConvertFolder calls it.
// The connector entry is a plain function pointer and cannot carry captures, so the lambda is kept
// beside it. Such a lambda may refer to locals of its test, and SetUp does not clear this, so a
// script is only good in the test that set it.
std::function<int(MessageRecord *, WriteMsgProc, int, int *, int *, StatusCallback)> convertScript;

// The template argument makes one function for each side with the same signature, so the noted
// call can say which side's entry was used. The "reader=" in the text is what the engine passed,
// and the two must agree.
template <int Reader>
int scriptedLogon(char *user, char *, char *database, char *, char *, char *, char *, char *, int *, char *, char *,
                  int checkValue, int param, int reader, int, char *tag, StatusCallback) {
    calls.push_back(std::string(Reader ? "reader" : "writer") + " Logon " + user + "," + database + "," + tag +
                    " check=" + std::to_string(checkValue) + " param=" + std::to_string(param) +
                    " reader=" + std::to_string(reader));
    // With param 0 the call is a probe and is answered LogonContinue; any other value is a real
    // logon.
    return param == 0 ? LogonContinue : LogonOk;
}
template <int Reader>
int scriptedLogoff(int shutdown) {
    calls.push_back(std::string(Reader ? "reader" : "writer") + " Logoff " + std::to_string(shutdown));
    return 0;
}
int scriptedInitWrite(MessageRecord *record, char *folder, int store, int type) {
    EXPECT_EQ(record, &currentJob().records.record);
    calls.push_back("InitWrite " + std::string(folder) + " " + std::to_string(store) + " " + std::to_string(type));
    return 0;
}
// The writer's answers, one per call in turn; 0 once they run out.
std::vector<int> writeAnswers;
int scriptedWriteMsg(MessageRecord *, char *, char *, int) {
    if (writeAnswers.empty())
        return 0;
    int answer = writeAnswers.front();
    writeAnswers.erase(writeAnswers.begin());
    return answer;
}
int scriptedCloseWrite(int type) {
    calls.push_back("CloseWrite " + std::to_string(type));
    // No other script answers 5, so a test that sees it knows that closeWrite handed the
    // connector's result on.
    return 5;
}
// The writer's FlushWritten answers, one per call in turn; 0 once they run
// out. Each call notes how many digests the duplicate store's file holds.
std::vector<int> flushAnswers;
int scriptedFlushWritten() {
    std::error_code error;
    // The store's file may not exist yet at the first flush. With an error code passed, file_size
    // reports that instead of throwing, and the count is then 0.
    const auto bytes = fs::file_size(currentJob().switches.dedupPath, error);
    // The size is tested before the subtraction because it is unsigned: a file shorter than the
    // header would otherwise wrap to a huge count.
    const auto digests = error || bytes < kStoreHeaderSize ? 0 : (bytes - kStoreHeaderSize) / kStoreRecordSize;
    calls.push_back("FlushWritten with " + std::to_string(digests) + " recorded");
    if (flushAnswers.empty())
        return 0;
    int answer = flushAnswers.front();
    flushAnswers.erase(flushAnswers.begin());
    return answer;
}
int scriptedGetTrueFolder(int number, char *path) {
    std::snprintf(path, FlowFolderPathSize, "Folder%d", number);
    return 0;
}
int scriptedConvertFolder(MessageRecord *record, WriteMsgProc write, int, char *, char *, int, int, int, int, int,
                          char *, int *itemsOut, int *attachmentsOut, StatusCallback callback) {
    EXPECT_EQ(record, &currentJob().records.record);
    // The engine has to clear this count before each folder: the reader in
    // FolderReportLineAndCounts leaves it at 7, and the next row would begin with that.
    EXPECT_EQ(record::get(record->Fields.FolderItemCount), 0);
    return convertScript(record, write, 0, itemsOut, attachmentsOut, callback);
}

// The tests drive the engine's flow functions on currentJob() and read three traces back: calls
// for what the connectors were asked, reportLines for the report and logged for the job log. SetUp
// leaves flushWritten unbound; a writer without it still has its items recorded, as
// WriterAnswersDecideTheCounts shows.
class JobFlowTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        currentJob().log.settings.html = false;
        // These lists are globals and would carry entries from one test into the next.
        calls.clear();
        writeAnswers.clear();
        flushAnswers.clear();
        LoaderState &loader = currentJob().loader;
        loader = LoaderState{};
        // Bound without a plug-in behind them; nothing here unloads them.
        loader.reader.handle = &readerHandle_;
        loader.readerEntries.logon = scriptedLogon<1>;
        loader.readerEntries.logoff = scriptedLogoff<1>;
        loader.readerEntries.getTrueFolder = scriptedGetTrueFolder;
        loader.readerEntries.convertFolder = scriptedConvertFolder;
        loader.writer.handle = &writerHandle_;
        loader.writerEntries.logon = scriptedLogon<0>;
        loader.writerEntries.logoff = scriptedLogoff<0>;
        loader.writerEntries.initWrite = scriptedInitWrite;
        loader.writerEntries.writeMsg = scriptedWriteMsg;
        loader.writerEntries.closeWrite = scriptedCloseWrite;
        currentJob().globals.systemDir = dir_.path() + "data/";
        currentJob().duplicates = DuplicateStore{};
        currentJob().bodyText = BodyTextState{};
        currentJob().folderFlow = FolderFlowState{};
        openReport();
    }
    void TearDown() override {
        currentJob().loader = LoaderState{};
        currentJob().duplicates = DuplicateStore{};
        EngineTest::TearDown();
    }
    void openReport(int level = 1) {
        LogState &log = currentJob().log;
        // Closing first and opening with "wb" gives an empty report each time, so a table test can
        // call this once per row and compare the whole report.
        closeReport(log);
        log.report = std::fopen(reportPath().c_str(), "wb");
        ASSERT_NE(log.report, nullptr);
        log.reportOn = true;
        log.reportLevel = level;
    }
    std::string reportPath() const { return dir_.path() + "job1.dat"; }
    std::vector<std::string> reportLines() const { return qp::test::readCrlfLines(reportPath()); }
    bool logged(const std::string &line) const {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int logonCall(bool reader, std::string user, std::string database, std::string tag, int param, int checkValue = 0) {
        // The arguments are writable char pointers, so each text is an array of its own or a
        // string passed by value. The side is not among them: logon gets it as its bool and tells
        // the connector.
        char misc[] = "", info[256] = "", r1[] = "", r2[] = "", r3[] = "", r4[] = "", r6[] = "", password[] = "pw";
        int r5 = 0;
        LogonArguments a{user.data(), password, database.data(), misc,  r1, r2,         r3,     r4, &r5,
                         r6,          info,     checkValue,      param, 0,  tag.data(), nullptr};
        return logon(currentJob(), reader, a);
    }

    int readerHandle_ = 0, writerHandle_ = 0;
};

TEST_F(JobFlowTest, AuthModeSuffixOfEwsDescriptions) {
    struct Case {
        const char *tag;
        std::vector<std::string> tokens;
        bool writer;
        const char *description;
    };
    // A side with no matching token of its own gets (B). In the fifth row the writer passes over
    // /AUTHEWSO, the reader's, and takes /AUTHEWSI2, which gives (I). The last row has no suffix
    // at all because the tag is compared with its case.
    const Case cases[] = {
        {"EWS", {}, false, "EWS (B)"},
        {"EWS365", {"/AUTHEWSO"}, false, "EWS365 (M)"},
        {"EWS", {"/AUTHEWSI", "/AUTHEWSD"}, false, "EWS (D)"}, // the last match wins
        {"EWS", {"/AUTHEWSO"}, true, "EWS (B)"},               // the reader's switch
        {"EWS", {"/AUTHEWSI2", "/AUTHEWSO"}, true, "EWS (I)"},
        {"EWS", {"/AUTHEWSO2X"}, true, "EWS (B)"}, // tokens compare exactly
        {"GMAIL", {"/AUTHEWSO"}, false, "GMAIL"},
        {"ews", {}, false, "ews"},
    };
    for (const Case &c : cases) {
        JobParameterList list{c.tokens};
        EXPECT_EQ(appendAuthModeSuffix(c.tag, c.writer, list), c.description) << c.tag << " writer=" << c.writer;
    }
}

TEST_F(JobFlowTest, RealLogonsReportAndDescribeBothSides) {
    struct Case {
        const char *name;
        bool reader;
        const char *user, *database, *tag;
        int system; // source or target row
        std::string userNameBefore;
        int checkValue;
        const char *reportLine; // "" none
        const char *userName;   // the account name afterwards
        const char *call;       // what the connector was asked
    };
    // A source is reported as database/user and a target as user/database, so "ann" and "/out"
    // give "ann//out", the second slash being the path's own. If one is missing, the other stands
    // alone. For a system that names an account, the name is the user, or the database when there
    // is no user or the source is the vault; a name set before, here "bob", stays. Target 26 turns
    // the check value 7 into 1, where target 48 passes the 7 on.
    const Case cases[] = {
        {"SourceWithBoth", true, "ann", "/store", "TEST", 47, "", 0, "Fromdb:/store/ann", "ann",
         "reader Logon ann,/store,TEST check=0 param=1 reader=1"},
        {"SourceWithoutUser", true, "", "/store", "TEST", 47, "", 0, "Fromdb:/store", "/store", ""},
        {"SourceWithoutDatabase", true, "ann", "", "TEST", 47, "", 0, "Fromdb:ann", "ann", ""},
        {"VaultNamesTheDatabase", true, "ann", "matter-7", "GVAULT", 42, "", 0, "Fromdb:matter-7/ann", "matter-7", ""},
        {"RowThatNamesNoAccount", true, "ann", "/store", "TEST", 5, "", 0, "Fromdb:/store/ann", "", ""},
        {"AccountNamedBefore", true, "ann", "/store", "TEST", 47, "bob", 0, "Fromdb:/store/ann", "bob", ""},
        {"TargetWithBoth", false, "ann", "/out", "TEST", 48, "", 7, "Todb:ann//out", "",
         "writer Logon ann,/out,TEST check=7 param=1 reader=0"},
        {"TargetWithoutUser", false, "", "/out", "TEST", 40, "", 0, "Todb:/out", "/out", ""},
        {"ImageWriterCheckValue", false, "ann", "/out", "TEST", 26, "", 7, "Todb:ann//out", "",
         "writer Logon ann,/out,TEST check=1 param=1 reader=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        openReport();
        currentJob().globals.userName = c.userNameBefore;
        // The side not under test gets a fixed system, so that only the row's own number can
        // change the result.
        currentJob().globals.convertFrom = c.reader ? c.system : 47;
        currentJob().globals.convertTo = c.reader ? 48 : c.system;
        EXPECT_EQ(logonCall(c.reader, c.user, c.database, c.tag, 1, c.checkValue), LogonOk);
        EXPECT_EQ(reportLines(), std::vector<std::string>{c.reportLine});
        EXPECT_EQ(currentJob().globals.userName, c.userName);
        ASSERT_EQ(calls.size(), 1u);
        if (*c.call) {
            EXPECT_EQ(calls[0], c.call);
        }
        EXPECT_EQ(c.reader ? currentJob().globals.sourceDescription : currentJob().globals.targetDescription, c.tag);
    }
    EXPECT_EQ(currentJob().globals.vaultMode, 1); // the "GVAULT" source
}

TEST_F(JobFlowTest, ProbeCallsOnlyAskTheConnector) {
    currentJob().globals.convertFrom = 47;
    // The tags are picked so that a real logon would set the vault mode here and a description
    // with a suffix below, which gives the empty values checked afterwards their meaning.
    EXPECT_EQ(logonCall(true, "ann", "/store", "GVAULT", 0), LogonContinue);
    EXPECT_EQ(logonCall(false, "ann", "/out", "EWS", 0), LogonContinue);
    EXPECT_EQ(reportLines(), std::vector<std::string>{});
    EXPECT_EQ(currentJob().globals.userName, "");
    EXPECT_EQ(currentJob().globals.sourceDescription, "");
    EXPECT_EQ(currentJob().globals.vaultMode, 0);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(JobFlowTest, WriterUnderApiIsNeverAsked) {
    currentJob().switches.api = true;
    currentJob().dateChecks.logonSizeTotal = 5000;
    // The writer's logon succeeds without a call to the connector, and the size total is cleared
    // all the same, so the reset must not depend on the connector being asked.
    EXPECT_EQ(logonCall(false, "ann", "/out", "TEST", 1), LogonOk);
    EXPECT_EQ(currentJob().dateChecks.logonSizeTotal, 0); // every logon starts the /MAXTMS total again
    EXPECT_EQ(logonCall(true, "ann", "/store", "TEST", 1), LogonOk);
    EXPECT_EQ(calls, (std::vector<std::string>{"reader Logon ann,/store,TEST check=0 param=1 reader=1"}));
}

TEST_F(JobFlowTest, LogRenamedAfterTheSource) {
    struct Case {
        bool l1, l2;
        const char *user, *database, *logName;
    };
    // l1 names the log after the user and l2 after the last part of the database path, with ".log"
    // added. Some characters are replaced on the way: "a:b*c.pst" becomes "a-b-c.pst.log", a
    // double quote becomes an apostrophe, and the leading dot of ".ann" a dash.
    const Case cases[] = {
        {true, false, ".ann", "/mail/box.pst", "-ann.log"},
        {false, true, "ann", "/mail/a:b*c.pst", "a-b-c.pst.log"},
        {true, true, "ann", "/mail/x|y\"z.pst", "x-y'z.pst.log"}, // the database wins
        {false, false, "ann", "/mail/box.pst", "qplog.txt"},
    };
    for (const Case &c : cases) {
        currentJob().log.settings.name = "qplog.txt";
        currentJob().switches.l1 = c.l1;
        currentJob().switches.l2 = c.l2;
        EXPECT_EQ(logonCall(true, c.user, c.database, "TEST", 1), LogonOk);
        EXPECT_EQ(currentJob().log.settings.name, c.logName) << c.database;
    }
    // The probe call leaves the name alone; the lines after the rename go to
    // the new file.
    currentJob().switches.l1 = true;
    currentJob().log.settings.name = "qplog.txt";
    (void)logonCall(true, "probe", "", "TEST", 0);
    EXPECT_EQ(currentJob().log.settings.name, "qplog.txt");
    (void)logonCall(true, "renamed", "", "TEST", 1);
    logLine("after the rename");
    EXPECT_NE(qp::test::readFile(dir_.path() + "renamed.log").find("after the rename"), std::string::npos);
}

TEST_F(JobFlowTest, PerUserDetachFolders) {
    struct Case {
        const char *name;
        const char *user;
        std::string detachBefore;   // "" none
        std::string expectedDetach; // relative to the data folder ("" none)
        std::string expectedAlternative;
        bool created;
    };
    const Case cases[] = {
        {"AddressCutAtTheAt", "ann.lee@example.org", "", "attachments/ann.lee/", "", true},
        {"NameWithSlashes", "../../etc/x@example.org", "", "attachments/-.-..-etc-x/", "", true},
        {"DotDot", "..", "", "attachments/-./", "", true},
        {"DynamicGetsAnAlternative", "ann@example.org", "dynamic", "dynamic", "attachments/ann/", false},
        {"RemoteDriveIsNotTested", "ann", "RemoteDrive", "RemoteDrive", "attachments/ann/", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The data folder is removed so that "created" tells what this row's logon made, not what
        // an earlier row left.
        fs::remove_all(currentJob().globals.systemDir);
        currentJob().switches.perUserDetach = true;
        currentJob().switches.alternativeDetachFolder.clear();
        currentJob().globals.detachDir = c.detachBefore;
        currentJob().globals.convertTo = 48;
        EXPECT_EQ(logonCall(false, c.user, "/out", "TEST", 1), LogonOk);
        const std::string data = currentJob().globals.systemDir;
        // Puts the data folder in front of a relative path. An empty text and the value set before
        // the logon come back as they are, since the logon is expected to leave those alone.
        auto under = [&](const std::string &relative) {
            return relative.empty() || relative == c.detachBefore ? relative : data + relative;
        };
        EXPECT_EQ(currentJob().globals.detachDir, under(c.expectedDetach));
        EXPECT_EQ(currentJob().switches.alternativeDetachFolder, under(c.expectedAlternative));
        EXPECT_EQ(fs::is_directory(currentJob().globals.detachDir), c.created);
        if (c.created) {
            // The path ends in a slash, so the first parent_path only drops that and the second
            // drops the user's folder. What is left must be attachments itself, which shows that
            // the user's name added exactly one level.
            EXPECT_EQ(fs::path(currentJob().globals.detachDir).parent_path().parent_path(),
                      fs::path(data + "attachments"));
            EXPECT_TRUE(logged("Qualifying attachments will be detached to " + currentJob().globals.detachDir));
        }
        if (!c.expectedAlternative.empty()) {
            EXPECT_TRUE(logged("Alternative detachment directory is " + currentJob().switches.alternativeDetachFolder));
        }
        EXPECT_FALSE(currentJob().globals.invalidDetachDir);
    }
}

TEST_F(JobFlowTest, DetachFolderThatCannotBeMadeStopsTheNextLogon) {
    // A plain file where a parent folder is needed makes the creation fail whatever rights the
    // test runs with.
    qp::test::writeFile(dir_.path() + "file", "not a folder");
    currentJob().globals.detachDir = dir_.path() + "file/attachments/";
    // This logon still succeeds; it only empties the folder's name and sets the flag. The refusal
    // comes with the next real logon.
    EXPECT_EQ(logonCall(false, "ann", "/out", "TEST", 1), LogonOk);
    EXPECT_EQ(currentJob().globals.detachDir, "");
    EXPECT_TRUE(currentJob().globals.invalidDetachDir);
    calls.clear();
    // A probe still goes through; the real calls of either side do not.
    EXPECT_EQ(logonCall(true, "ann", "/store", "TEST", 0), LogonContinue);
    EXPECT_EQ(logonCall(true, "ann", "/store", "TEST", 1), LogonNoConnection);
    EXPECT_EQ(logonCall(false, "ann", "/out", "TEST", 1), LogonNoConnection);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(logged("QP Error: unable to migrate due to invalid /DETACH directory"));
}

TEST_F(JobFlowTest, TargetFolderNames) {
    struct Case {
        const char *given;
        std::string singleFolder;
        bool d155;
        const char *name, *slashed;
        bool sentItems;
    };
    // The rows share one FolderFlowState and their order counts: the first empty name takes 1, the
    // named folder takes no number, and the next empty name takes 2. A single target folder
    // replaces the given name. "sent items" and "SENT" count as the sent items folder only with
    // d155 on.
    const Case cases[] = {
        {"", "", false, "Blank Folder 1", "Blank Folder 1", false},
        {"Inbox^Projects", "", false, "Inbox^Projects", "Inbox/Projects", false},
        {"", "", false, "Blank Folder 2", "Blank Folder 2", false},
        {"Inbox", "Archive^2024", false, "Archive^2024", "Archive/2024", false},
        {"sent items", "", true, "sent items", "sent items", true},
        {"SENT", "", true, "SENT", "SENT", true},
        {"Sent Items", "", false, "Sent Items", "Sent Items", false},
    };
    FolderFlowState &state = currentJob().folderFlow;
    for (const Case &c : cases) {
        calls.clear();
        currentJob().switches.singleTargetFolder = c.singleFolder;
        currentJob().switches.d155 = c.d155;
        EXPECT_EQ(initWrite(currentJob(), c.given, 3, FolderMail), 0);
        EXPECT_EQ(calls, std::vector<std::string>{"InitWrite " + std::string(c.name) + " 3 0"});
        EXPECT_EQ(state.targetFolderSlashed, c.slashed);
        EXPECT_EQ(currentJob().bodyText.sentItemsFolder, c.sentItems) << c.given;
    }
    // With api set neither connector call is made and both functions return 0. With it off again
    // closeWrite returns the connector's 5, so the 0 before was the engine's own.
    currentJob().switches.api = true;
    calls.clear();
    EXPECT_EQ(initWrite(currentJob(), "Inbox", 0, FolderMail), 0);
    EXPECT_EQ(closeWrite(currentJob(), FolderMail), 0);
    EXPECT_TRUE(calls.empty());
    currentJob().switches.api = false;
    EXPECT_EQ(closeWrite(currentJob(), FolderTasks), 5);
}

// Only its address matters: the test checks that the engine keeps this pointer for the folder.
int keptCallback(MessageRecord *, char *, int, int *, int *, int *) { return 0; }

TEST_F(JobFlowTest, FolderReportLineAndCounts) {
    struct Case {
        const char *name;
        int lastKind; // ObjectType of the last item the duplicate test saw
        int reportLevel;
        const char *reportLine;
    };
    // The second number is the out-of-range count of the kind last seen: 3 for mail, 4 for
    // calendar, 5 for tasks and 0 for contacts. The first is the reader's 2 items, the fourth its
    // FolderItemCount of 7 and the last the skipped count of 3 passed in. At report level 1 no
    // folder line is written.
    const Case cases[] = {
        {"Mail", ObjectMail, 2, "Folder: Folder4{{2,3,1,7,3}}"},
        {"Calendar", ObjectCalendar, 2, "Folder: Folder4{{2,4,1,7,3}}"},
        {"Tasks", ObjectTask, 2, "Folder: Folder4{{2,5,1,7,3}}"},
        {"Contacts", ObjectContact, 2, "Folder: Folder4{{2,0,1,7,3}}"},
        {"ReportLevelOne", ObjectMail, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openReport(c.reportLevel);
        EngineGlobals &g = currentJob().globals;
        // Starting at 10 shows that the folder's share is a difference: the reader adds 2 and
        // com_SetGlobal(31) 1 more, so the total reaches 13 and the folder reports 3.
        g.messagesOutOfRange = 10;
        g.skippedCount = 1;
        const int foldersBefore = g.convertedFolders;
        convertScript = [&](MessageRecord *record, WriteMsgProc write, int, int *items, int *attachments,
                            StatusCallback) {
            EXPECT_EQ(write, writeThroughEngine) << "the reader writes through the engine";
            g.messagesOutOfRange += 2;
            EXPECT_EQ(com_SetGlobal(31, 1, ""), 0); // a reader that filters by date itself
            g.calendarOutOfRange += 4;
            g.tasksOutOfRange += 5;
            currentJob().duplicates.duplicates += 1;
            currentJob().duplicates.lastObjectType = c.lastKind;
            record->Fields.FolderItemCount = 7;
            *items = 2;
            *attachments = 1;
            return 0;
        };
        int items = -1, attachments = -1, skipped = 3;
        ConvertFolderArguments a;
        a.folderNumber = 4;
        a.itemsOut = &items;
        a.attachmentsOut = &attachments;
        a.statusCallback = keptCallback;
        // The caller's 3 are moved, not copied: the job's count goes from 1 to 4 and the caller's
        // variable to 0, so passing it again cannot count them twice.
        a.skippedCount = &skipped;
        EXPECT_EQ(convertFolder(currentJob(), a), 0);
        EXPECT_EQ(items, 2);
        EXPECT_EQ(skipped, 0);
        EXPECT_EQ(g.skippedCount, 4);
        EXPECT_EQ(g.convertedFolders, foldersBefore + 1);
        EXPECT_EQ(currentJob().folderFlow.statusCallback, keptCallback);
        EXPECT_EQ(reportLines(), *c.reportLine ? std::vector<std::string>{c.reportLine} : std::vector<std::string>{});
        EXPECT_TRUE(logged("QP Info: messages out of date range (folder=Folder4): 3"));
        EXPECT_TRUE(logged("QP Info: calendar entries out of date range (folder=Folder4): 4"));
        EXPECT_TRUE(logged("QP Info: task entries out of date range (folder=Folder4): 5"));
        EXPECT_TRUE(logged("QP Info: Duplicates skipped (folder=Folder4): 1"));
    }
    // Without the report no folder is counted; nothing out of range, nothing logged.
    closeReport(currentJob().log);
    const int folders = currentJob().globals.convertedFolders;
    convertScript = [](MessageRecord *, WriteMsgProc, int, int *items, int *, StatusCallback) {
        *items = 0;
        return ConvertFolderAborted;
    };
    // The log is removed so that the empty text at the end speaks for this call alone.
    fs::remove(jobLogPath(currentJob().log));
    ConvertFolderArguments a;
    a.folderNumber = 1;
    EXPECT_EQ(convertFolder(currentJob(), a), ConvertFolderAborted);
    EXPECT_EQ(currentJob().globals.convertedFolders, folders);
    EXPECT_EQ(logText(), "");
}

// The writer's answer, not the reader's attempt, decides what counts: a
// refused item (1234 or 1235) leaves the folder's item and attachment
// counts and the report's per-kind counts, is counted as failed for the
// folder and the job, and is never recorded as migrated, even by a reader
// that records every item it hands over. A keep-alive item counts nowhere.
TEST_F(JobFlowTest, WriterAnswersDecideTheCounts) {
    currentJob().switches.dedup = true;
    currentJob().switches.dedupPath = dir_.path() + "dup.md5";
    std::string work = dir_.path() + "work/";
    fs::create_directories(work);
    currentJob().globals.workDir = work;
    EXPECT_EQ(com_SetGlobal(13, 1, ""), 0); // a connector's own failed-items count
    // The answers line up with the five subjects, the keep-alive item taking the third. "refused"
    // and "stopped" get the two refusals, and "kept too" gets 7, which is neither of them and so
    // counts as written.
    writeAnswers = {WriteMsgWritten, WriteMsgItemFailed, WriteMsgWritten, WriteMsgStopFolder, 7};
    std::vector<int> duplicateTests;
    convertScript = [&](MessageRecord *record, WriteMsgProc write, int, int *items, int *attachments, StatusCallback) {
        char empty[1] = "";
        for (const char *subject : {"kept", "refused", "", "stopped", "kept too"}) {
            com_ResetObject(record);
            if (!*subject) {
                record->Fields.ObjectType = ObjectNoop;
                EXPECT_EQ(write(record, empty, work.data(), 0), WriteMsgWritten);
                continue;
            }
            record::setText(record->Fields.Subject, subject);
            EXPECT_EQ(com_AllocPart(record), 1);
            record->Parts[0]->Kind = PartAttachment;
            record->Parts[0]->Size = 10;
            record::setText(record->Parts[0]->Name, "a.txt");
            // The attachment's content lies in the work folder under the message number and part
            // index, so it is written before the duplicate test and com_AttachSize are called with
            // that folder. Its 10 bytes match the Size set above.
            qp::test::writeFile(record::partFileName(work, record->Fields.MessageNumber, 0), "0123456789");
            record->Fields.PartCount = 1;
            duplicateTests.push_back(com_MsgIsDuplicate(record, work.c_str(), DuplicateTest, "Inbox"));
            EXPECT_EQ(com_AttachSize(record, work.c_str(), 0, 0), 0);
            (void)write(record, empty, work.data(), 0);
            (void)com_MsgIsDuplicate(record, work.c_str(), DuplicateRecord, "Inbox");
            com_Deallocate_All(record, work.c_str());
            *items += 1;
            *attachments += 1;
        }
        return 0;
    };
    int items = 0, attachments = 0, skipped = 0;
    ConvertFolderArguments a;
    a.folderNumber = 4;
    a.itemsOut = &items;
    a.attachmentsOut = &attachments;
    a.skippedCount = &skipped;
    EXPECT_EQ(convertFolder(currentJob(), a), 0);
    // The reader counts its four real items and their four attachments; the engine takes off the
    // two refused, which leaves 2 and 2.
    EXPECT_EQ(items, 2);
    EXPECT_EQ(attachments, 2);
    EXPECT_EQ(com_GetGlobal(9, nullptr), 2);
    EXPECT_EQ(com_GetGlobal(22, nullptr), 1) << "the writer stopped taking items";
    EXPECT_TRUE(logged("QP Info: Items failed (folder=Folder4): 2"));
    EXPECT_EQ(currentJob().duplicates.recordsWritten, 2) << "the refused items are not in the duplicate store";

    // The same items again: only the two written are duplicates.
    writeAnswers = {WriteMsgWritten, WriteMsgWritten, WriteMsgWritten, WriteMsgWritten, WriteMsgWritten};
    duplicateTests.clear();
    items = attachments = 0;
    EXPECT_EQ(convertFolder(currentJob(), a), 0);
    // One entry for each real item in order: kept 1, refused 0, stopped 0, kept too 1. The zeros
    // show that the refused items were not recorded, though the script asked for it.
    EXPECT_EQ(duplicateTests, (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(com_GetGlobal(9, nullptr), 0);
    EXPECT_EQ(com_GetGlobal(22, nullptr), 0);

    finishJob(currentJob(), currentJob().globals.jobStartTime);
    auto lines = reportLines();
    // The totals cover both runs, 2 items written in the first and 4 in the second, so 6 items and
    // 6 attachments. This reader writes duplicates too, and they count. The failed 2 are the two
    // refusals; the 1 set through com_SetGlobal(13) at the start does not make it 3.
    for (const char *line : {"Object 0: 6", "Att: 6", "Failed: 2"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// The duplicate store's record is what a later run trusts: the writer puts
// the items it wrote on disk (FlushWritten) before each record, and an item
// it cannot put there is not recorded, so the next run writes it again.
// Without /DEDUP nothing is recorded and the writer is never asked.
TEST_F(JobFlowTest, WrittenItemsReachTheDiskBeforeTheyAreRecorded) {
    std::string work = dir_.path() + "work/";
    fs::create_directories(work);
    currentJob().globals.workDir = work;
    currentJob().switches.dedupPath = dir_.path() + "dup.md5";
    currentJob().loader.writerEntries.flushWritten = scriptedFlushWritten;
    convertScript = [&](MessageRecord *record, WriteMsgProc write, int, int *, int *, StatusCallback) {
        char empty[1] = "";
        for (const char *subject : {"first", "not on disk", "third"}) {
            com_ResetObject(record);
            record::setText(record->Fields.Subject, subject);
            (void)com_MsgIsDuplicate(record, work.c_str(), DuplicateTest, "Inbox");
            (void)write(record, empty, work.data(), 0);
            (void)com_MsgIsDuplicate(record, work.c_str(), DuplicateRecord, "Inbox");
        }
        return 0;
    };
    ConvertFolderArguments a;
    a.folderNumber = 1;

    currentJob().switches.dedup = true;
    // The 1 fails the second flush. That item is then not recorded, so the third flush still finds
    // 1 digest and not 2. The first finds 0 because the flush comes before the record; with the
    // order turned round it would find 1.
    flushAnswers = {0, 1, 0};
    EXPECT_EQ(convertFolder(currentJob(), a), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"FlushWritten with 0 recorded", "FlushWritten with 1 recorded",
                                               "FlushWritten with 1 recorded"}));
    EXPECT_EQ(currentJob().duplicates.recordsWritten, 2);
    EXPECT_TRUE(logged("QP Warning: the target could not put the items written on disk; the item is not recorded "
                       "as migrated, so the next run writes it again"));

    calls.clear();
    currentJob().switches.dedup = false;
    EXPECT_EQ(convertFolder(currentJob(), a), 0);
    // The message is built only when the check fails, so front() is not reached with an empty
    // list.
    EXPECT_TRUE(calls.empty()) << calls.front();
}

TEST_F(JobFlowTest, LogoffOrder) {
    struct Case {
        bool reverse, api;
        std::vector<std::string> calls;
    };
    // The writer goes first unless the order is reversed, and with api set it is left out in
    // either order.
    const Case cases[] = {
        {false, false, {"writer Logoff 1", "reader Logoff 1"}},
        {true, false, {"reader Logoff 1", "writer Logoff 1"}},
        {true, true, {"reader Logoff 1"}},
        {false, true, {"reader Logoff 1"}},
    };
    currentJob().switches.debug = true;
    // logoff returns these flags, with or without connectors loaded; the scripted logoffs answer
    // 0, so the 2 cannot come from them.
    currentJob().log.fatalFlags = 2;
    for (const Case &c : cases) {
        calls.clear();
        currentJob().switches.api = c.api;
        EXPECT_EQ(logoff(currentJob(), c.reverse), 2);
        EXPECT_EQ(calls, c.calls) << "reverse=" << c.reverse << " api=" << c.api;
    }
    EXPECT_TRUE(logged("debug: in com_Logoff, reverse=1"));
    EXPECT_TRUE(logged("debug: Fatal=2"));
    // Nothing loaded: nothing to log off.
    currentJob().loader = LoaderState{};
    calls.clear();
    EXPECT_EQ(logoff(currentJob(), false), 2);
    EXPECT_TRUE(calls.empty());
}

TEST_F(JobFlowTest, NothingLoadedIsReportedNotCalled) {
    currentJob().loader = LoaderState{};
    // The stale text shows that a call without a reader empties the caller's path as well as
    // returning 1.
    char path[FlowFolderPathSize] = "stale";
    EXPECT_EQ(logonCall(true, "ann", "/store", "TEST", 1), LogonNoConnection);
    EXPECT_EQ(getTrueFolder(currentJob(), 0, path), 1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(initRead(currentJob(), nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(initWrite(currentJob(), "Inbox", 0, FolderMail), 1);
    int items = -1, attachments = -1;
    ConvertFolderArguments a;
    a.itemsOut = &items;
    a.attachmentsOut = &attachments;
    // Without a reader the result is still 0 and items goes from -1 to 0, so the caller sees an
    // empty folder and only the log tells of the problem.
    EXPECT_EQ(convertFolder(currentJob(), a), 0);
    EXPECT_EQ(items, 0);
    EXPECT_TRUE(logged("QP Error: unable to log on: no reader connector is loaded"));
    EXPECT_TRUE(logged("QP Error: unable to convert the folder: no reader connector is loaded"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(JobFlowTest, FinishJobWarningShare) {
    struct Case {
        int items, warned, percent;
        bool error;
    };
    // The share is a whole number: 3 * 100 / 10 = 30 reaches a limit of 30 but not one of 31. A
    // limit of 0 turns the check off. With no items there is nothing to divide by, and 3 warnings
    // out of 0 give no error.
    const Case cases[] = {
        {10, 3, 30, true}, {10, 3, 31, false}, {10, 3, 0, false}, {0, 3, 30, false}, {7, 7, 100, true}};
    for (const Case &c : cases) {
        fs::remove(jobLogPath(currentJob().log));
        currentJob().log.fatalFlags = 2;
        currentJob().log.warnedItemCount = c.warned;
        currentJob().globals.preparedItemCount = c.items;
        currentJob().switches.warningPercent = c.percent;
        finishJob(currentJob(), currentJob().globals.jobStartTime);
        const std::string line = "QP Error: too many warnings (" + std::to_string(c.warned) + " out of " +
                                 std::to_string(c.items) + " items, " +
                                 std::to_string(c.items ? c.warned * 100 / c.items : 0) + " percent)";
        EXPECT_EQ(logged(line), c.error) << line;
        EXPECT_EQ(currentJob().log.warnedItemCount, 0);
    }
}

TEST_F(JobFlowTest, FinishJobReportsAndStartsAgain) {
    EngineGlobals &g = currentJob().globals;
    LogState &log = currentJob().log;
    g.jobStartTime = 1000;
    g.preparedItemCount = 9;
    int counts[6] = {4, 1, 2, 1, 0, 6};
    std::copy(counts, counts + 6, g.objectCounts);
    g.attachmentCount = 5;
    g.skippedCount = 2;
    g.convertedFolders = 3;
    g.failedCount = 1;
    g.totalKB = 2048;
    g.fileKBTransferred = 77;
    log.errorCount = 1;
    log.warningCount = 4;
    log.fatalFlags = 3;
    currentJob().switches.logMessageSize = true;

    // The time passed in is the end of the job, here 3600 seconds after its start. 2048 KB are 2
    // MB, moved in one hour, hence the data rate of 2.000000 below.
    finishJob(currentJob(), 1000 + 3600);
    EXPECT_EQ(reportLines(),
              (std::vector<std::string>{"Object 0: 4", "Object 1: 1", "Object 2: 2", "Object 3: 1", "Object 4: 0",
                                        "Object 5: 6", "Att: 5", "Skipped: 2", "Folder: 3", "Failed: 1",
                                        "3/5/2024 09:07:03:045", "Elapsed: 3600", "Datarate: 2.000000", "Fatal: 3",
                                        "Dataamt: 2048.000000", "ErrorCnt: 1", "WarningCnt: 4", "FileKBXfered: 77"}));
    EXPECT_TRUE(logged("debug: msgsize calc, Elapsed=3600, gTotalKB=2048.000000, DataRate=2.000000"));
    EXPECT_EQ(log.report, nullptr);
    EXPECT_FALSE(log.reportOn);
    for (int count : g.objectCounts)
        EXPECT_EQ(count, 0);
    EXPECT_EQ(g.preparedItemCount + g.attachmentCount + g.skippedCount + g.convertedFolders, 0);
    EXPECT_EQ(log.errorCount + log.warningCount + log.fatalFlags, 0);
    // The end of this job becomes the start of the next, so the second finishJob below, given that
    // same time, finds no time passed and reports 1.
    EXPECT_EQ(g.jobStartTime, 1000 + 3600);
    // These totals stay for the runner.
    EXPECT_EQ(g.failedCount, 1);
    EXPECT_EQ(g.totalKB, 2048);
    EXPECT_EQ(g.fileKBTransferred, 77u);

    // The same second as the start counts as one second; later lines are
    // dropped with the report off.
    openReport();
    finishJob(currentJob(), g.jobStartTime);
    // Index 11 comes after six object lines, four counts and the time.
    EXPECT_EQ(reportLines()[11], "Elapsed: 1");
    writeReportLine(log, "dropped");
    EXPECT_EQ(reportLines().back(), "FileKBXfered: 77");
}

TEST_F(JobFlowTest, DataRate) {
    // The amount -1 comes back as it is. Otherwise the rate is in MB per hour: 1024 KB in 3600
    // seconds give 1, and in 7200 seconds 0.5.
    EXPECT_EQ(dataRate(-1, 10), -1);
    EXPECT_EQ(dataRate(0, 10), 0);
    EXPECT_EQ(dataRate(1024, 3600), 1);
    EXPECT_EQ(dataRate(1024, 7200), 0.5f); // a job longer than an hour keeps its rate
}

TEST_F(JobFlowTest, FolderPathDelimiters) {
    struct Case {
        const char *delimited, *slashed;
    };
    // A slash inside a folder name is doubled to tell it from a separator: "A/B^C" becomes
    // "A//B/C". On the way back the pair has to be read as one slash before a single slash may
    // become "^", or the name would not return to what it was.
    const Case cases[] = {{"Inbox^Projects", "Inbox/Projects"},
                          {"Inbox^A/B", "Inbox/A//B"},
                          {"A/B^C", "A//B/C"},
                          {"", ""},
                          {"Plain", "Plain"}};
    for (const Case &c : cases) {
        char buffer[FlowDelimitedPathSize];
        std::snprintf(buffer, sizeof buffer, "%s", c.delimited);
        EXPECT_EQ(com_DelimToSlash(buffer), 0);
        EXPECT_STREQ(buffer, c.slashed);
        EXPECT_EQ(com_SlashToDelim(buffer), 0);
        EXPECT_STREQ(buffer, c.delimited);
    }
    // Doubling slashes never runs past the caller's 1024 bytes.
    char buffer[FlowDelimitedPathSize];
    // Doubled, 1000 slashes would need 2000 bytes, so the result is cut at kMaxDelimitedPath.
    std::string slashes(1000, '/');
    std::snprintf(buffer, sizeof buffer, "%s", slashes.c_str());
    EXPECT_EQ(com_DelimToSlash(buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(kMaxDelimitedPath, '/'));
}

} // namespace
} // namespace qp::engine

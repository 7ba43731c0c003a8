// The reader against Dovecot: a folder filled by Python's imaplib with
// shared MIME fixtures and made messages whose lines look like parts of an
// IMAP response is read without loss: each record equals what the
// toolkit's parser makes of the bytes imaplib fetches, its size is the
// message's RFC822.SIZE, and flags, keywords and dates are taken over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/imap/folder_list.h"
#include "connectors/imap/logon.h"
#include "connectors/imap/reader.h"
#include "connectors/imap/session_end.h"
#include "connectors/imap/tests/reader_corpus.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;
using test::madeEdgeMessage;
using test::Seed;

// What the writer and the StatusCallback saw.
struct Seen {
    std::vector<std::string> items;                         // the record as the recording writer writes it
    std::vector<std::map<std::string, std::string>> fields; // the reader's own fields
    std::vector<int> reasons;
    std::string workDir;
} *seen = nullptr;

const char *const kReaderFields[] = {"SourceItemNumber", "MsgUnRead", "FlagStatus", "Priority",
                                     "Forwarded",        "Replied",   "Private",    "Categories"};

// The item text without the fields the reader sets from IMAP (and the
// date that the parser gives a message without one: the time of parsing).
std::string withoutReaderFields(const std::string &text) {
    std::istringstream lines(text);
    const bool defaulted = text.find("\nDateDefaulted: 1\n") != std::string::npos;
    std::string out, line;
    while (std::getline(lines, line)) {
        bool readerField = defaulted && line.rfind("MessageDate: ", 0) == 0;
        for (const char *field : kReaderFields)
            readerField |= line.rfind(std::string(field) + ": ", 0) == 0;
        if (!readerField)
            out += line + "\n";
    }
    return out;
}

// Subjects the writer refuses (1234).
std::vector<std::string> refused;

int recordItem(MessageRecord *record, char *, char *workDir, int number) {
    const bool refuse = std::find(refused.begin(), refused.end(), std::string(record->Fields.Subject)) != refused.end();
    seen->items.push_back(testconnector::recordItemText(*record, workDir, "Test", number, 0));
    std::map<std::string, std::string> fields;
    for (const char *field : kReaderFields)
        fields[field] = testconnector::fieldText(record->Fields, *testconnector::findField(field));
    fields["MessageDate"] = testconnector::fieldText(record->Fields, *testconnector::findField("MessageDate"));
    fields["Subject"] = record->Fields.Subject;
    seen->fields.push_back(fields);
    return refuse ? WriteMsgItemFailed : 0;
}

int recordReason(MessageRecord *, char *text, int reason, int *, int *, int *) {
    if (std::string(text) != "keepalive")
        seen->reasons.push_back(reason);
    return 0;
}

class DovecotReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DovecotServer(DovecotOptions{}); }
    static void TearDownTestSuite() { delete server; }

    DovecotReaderTest() { platform::setSettings(&settings); }
    ~DovecotReaderTest() override {
        refused.clear();
        CloseConnection(state);
        platform::setSettings(nullptr);
        seen = nullptr;
    }

    // Appends the messages and returns "<number> <uid> <size>" per message
    // of the folder; imaplib's bytes are in dir/<number>.eml.
    std::vector<std::string> seed(const std::string &folder, const std::vector<Seed> &seeds) {
        std::vector<std::string> argv = {test::python3(), test::sourceDir() + "/tests/support/imap_seed.py",
                                         server->host(),  std::to_string(server->port()),
                                         server->user(),  server->password(),
                                         folder,          fetched.path()};
        for (const Seed &s : seeds)
            argv.push_back(s.file + "|" + s.flags + "|" + s.date);
        const test::CommandResult result = test::runCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        std::vector<std::string> lines;
        std::istringstream out(result.output);
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return lines;
    }

    // Plain messages "<prefix> 1" ... "<prefix> n" appended to `folder`.
    void seedPlain(const std::string &folder, const std::string &prefix, int count) {
        std::vector<Seed> seeds;
        for (int at = 1; at <= count; ++at) {
            const std::string name = made_.path() + prefix + std::to_string(at) + ".eml";
            test::writeFile(name, madeEdgeMessage(prefix + " " + std::to_string(at), {"text"}));
            seeds.push_back({name, "", ""});
        }
        (void)seed(folder, seeds);
    }

    // The subjects the writer was handed.
    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (const auto &fields : result.fields)
            out.push_back(fields.at("Subject"));
        return out;
    }

    // A new session with `set` applied before the logon.
    void relogon(void (*set)(ImapSettings &, const std::string &dir), const std::string &dir) {
        CloseConnection(state);
        state = ImapState();
        state.settings.gWorkDir = work.path();
        set(state.settings, dir);
        ASSERT_EQ(logon(), 0);
    }

    int logon() {
        test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(server->port()));
        LogonArguments arguments;
        arguments.server = "127.0.0.1;143";
        arguments.user = server->user();
        arguments.password = server->password();
        arguments.tag = "IMAP";
        arguments.statusCallback = recordReason;
        return realLogon(state, toolkit::toolkitState().settings, arguments);
    }

    // Lists `folder` alone and reads it into `seen`.
    ConvertOutcome read(const std::string &folder) {
        seen = &result;
        result = Seen();
        result.workDir = work.path();
        state.settings.gImapList = folder;
        EXPECT_EQ(GetFolderNames(state, [](char *) {}), 0);
        EXPECT_EQ(state.folders.FolderList.size(), 1u);
        MessageRecord *record = theRecord();
        InitRead(state, record);
        ConvertRequest request;
        request.record = record;
        request.writeMsg = recordItem;
        request.folderNumber = 0;
        request.maxDList = 5000;
        request.maxAttachSize = 1 << 30;
        request.workDir = work.path();
        request.statusCallback = recordReason;
        return ConvertFolder(state, toolkit::toolkitState().settings, request);
    }

    // The item text the toolkit's parser makes of imaplib's bytes, with the
    // INTERNALDATE the reader starts from.
    std::string expectedItem(int number, const std::string &internalDate, int itemNumber) {
        MessageRecord *record = theRecord();
        com_ResetObject(record);
        std::string date = internalDate;
        if (!date.empty())
            (void)com_Parse_Mime_Date(date.data(), record);
        FileHandle file(std::fopen((fetched.path() + std::to_string(number) + ".eml").c_str(), "rb"));
        EXPECT_TRUE(file);
        toolkit::toolkitState().settings.RecipientLimit = 5000;
        char empty[1] = "";
        EXPECT_EQ(toolkit::Parse_RFC822_Msg(file.get(), record, expectedWork.path().c_str(), empty, 1), 0);
        std::string text = testconnector::recordItemText(*record, expectedWork.path(), "Test", itemNumber, 0);
        com_Deallocate_All(record, expectedWork.path().data());
        com_Deallocate(record, expectedWork.path().data());
        return text;
    }

    MessageRecord *theRecord() {
        if (!record_)
            record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        return record_.get();
    }

    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
    static DovecotServer *server;
    test::EngineJob job;
    platform::MemorySettings settings;
    ImapState state;
    Seen result;
    const test::TempDir made_, fetched, work, expectedWork;
};

DovecotServer *DovecotReaderTest::server = nullptr;

TEST_F(DovecotReaderTest, EveryMessageIsReadAsImaplibFetchesIt) {
    QP_REQUIRE_DOVECOT(*server);
    QP_REQUIRE_FIXTURES();
    std::vector<Seed> seeds = test::corpusSeeds(made_.path());
    seeds.push_back({made_.path() + "paren.eml", "\\Deleted", ""});

    const std::vector<std::string> messages = seed("Reader", seeds);
    ASSERT_EQ(messages.size(), seeds.size());
    ASSERT_EQ(logon(), 0);
    const ConvertOutcome out = read("Reader");
    EXPECT_EQ(out.result, 0);
    ASSERT_EQ(out.itemsOut, static_cast<int>(seeds.size()) - 1);
    ASSERT_EQ(result.items.size(), seeds.size() - 1);
    // Every message handed over; the deleted one reported as skipped.
    std::vector<int> reasons(seeds.size() - 1, 0);
    reasons.push_back(5);
    EXPECT_EQ(result.reasons, reasons);
    for (std::size_t at = 0; at + 1 < seeds.size(); ++at) {
        SCOPED_TRACE(seeds[at].file);
        int number = 0, uid = 0, size = 0;
        ASSERT_EQ(std::sscanf(messages[at].c_str(), "%d %d %d", &number, &uid, &size), 3);
        std::string internalDate = seeds[at].date;
        EXPECT_EQ(withoutReaderFields(result.items[at]),
                  withoutReaderFields(expectedItem(number, internalDate, static_cast<int>(at))));
        EXPECT_EQ(result.fields[at]["SourceItemNumber"], std::to_string(size));
    }
    const auto &first = result.fields[0];
    EXPECT_EQ(first.at("MsgUnRead"), "0");
    EXPECT_EQ(first.at("FlagStatus"), "2");
    EXPECT_EQ(first.at("Forwarded"), "1");
    EXPECT_EQ(first.at("Categories"), "Project");
    const auto &second = result.fields[1];
    EXPECT_EQ(second.at("MsgUnRead"), "1");
    EXPECT_EQ(second.at("Replied"), "1");
    EXPECT_EQ(second.at("Private"), "1");
    EXPECT_EQ(second.at("Categories"), "Team-B");
    EXPECT_EQ(first.at("MessageDate"), "2021-03-02 09:30:00");
    EXPECT_FALSE(job.logHas("QP Warning: unrecognized IMAP response"));

    // With /D326 the server's date replaces the Date header's.
    state.settings.d326 = true;
    ASSERT_EQ(read("Reader").itemsOut, static_cast<int>(seeds.size()) - 1);
    EXPECT_EQ(result.fields[0].at("MessageDate"), "2021-06-01 10:00:00");
    EXPECT_EQ(result.fields[5].at("Subject"), "undated");
    EXPECT_EQ(result.fields[5].at("MessageDate"), "2021-06-01 10:00:00");
    EXPECT_EQ(result.fields[7].at("MessageDate"), "2020-01-15 07:00:00");
}

} // namespace
} // namespace qp::imap

namespace qp::imap {
namespace {

// /D120: the next run reads only what came since, and all of a folder that
// was made anew (with a warning); the file keeps UIDNEXT and UIDVALIDITY.
TEST_F(DovecotReaderTest, IncrementalRunsReadOnlyNewMessages) {
    QP_REQUIRE_DOVECOT(*server);
    const test::TempDir dir;
    const auto incremental = [](ImapSettings &s, const std::string &d) { s.gSyncStatePath = d + "uids.txt"; };
    seedPlain("Incr", "old", 2);
    relogon(incremental, dir.path());
    EXPECT_EQ(read("Incr").itemsOut, 2);
    ASSERT_EQ(Logoff(state), 0);
    const std::string kept = test::readFile(dir.path() + "uids.txt");
    EXPECT_EQ(kept.rfind("Incr\t3\t", 0), 0u) << kept;

    seedPlain("Incr", "new", 3);
    relogon(incremental, dir.path());
    EXPECT_EQ(read("Incr").itemsOut, 3);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"new 1", "new 2", "new 3"}));
    ASSERT_EQ(Logoff(state), 0);
    EXPECT_EQ(test::readFile(dir.path() + "uids.txt").rfind("Incr\t6\t", 0), 0u);

    // Nothing new: no message is fetched.
    relogon(incremental, dir.path());
    EXPECT_EQ(read("Incr").itemsOut, 0);
    ASSERT_EQ(Logoff(state), 0);

    seedPlain("!Incr", "again", 2);
    relogon(incremental, dir.path());
    EXPECT_EQ(read("Incr").itemsOut, 2);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"again 1", "again 2"}));
    EXPECT_NE(job.logLineStarting("QP Warning: folder Incr was recreated on the server"), "");
}

// /D303: a recovery file's count is where the folder starts again; a
// finished folder is passed over without a command.
TEST_F(DovecotReaderTest, RecoveryFileResumesOrSkipsTheFolder) {
    QP_REQUIRE_DOVECOT(*server);
    const test::TempDir dir;
    seedPlain("Recover", "msg", 4);
    const auto recovery = [](ImapSettings &s, const std::string &d) { s.gRecoveryPath = d + "recovery.txt"; };
    test::writeFile(dir.path() + "recovery.txt", "Recover\t3\r\n");
    relogon(recovery, dir.path());
    EXPECT_EQ(read("Recover").itemsOut, 2);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"msg 3", "msg 4"}));
    EXPECT_EQ(test::readFile(dir.path() + "recovery.txt"), "Recover\t-1\r\n");

    const ConvertOutcome again = read("Recover");
    EXPECT_EQ(again.result, 4);
    EXPECT_TRUE(result.items.empty());
    EXPECT_TRUE(job.logHas("Skipping Recover because it has already been migrated"));
}

// /D327 lists the UIDs of the messages the writer refused and hands their
// count over at logoff; /D328 offers exactly those again.
TEST_F(DovecotReaderTest, RefusedMessagesAreListedAndRetried) {
    QP_REQUIRE_DOVECOT(*server);
    const test::TempDir dir;
    seedPlain("Refuse", "item", 5);
    refused = {"item 2", "item 4", "item 5"};
    const auto collect = [](ImapSettings &s, const std::string &d) { s.gFailedIdsPath = d + "failed.txt"; };
    relogon(collect, dir.path());
    EXPECT_EQ(read("Refuse").itemsOut, 5);
    EXPECT_EQ(result.reasons, (std::vector<int>{0, 6, 0, 6, 6}));
    // The count the logoff hands to the engine's global slot 13.
    EXPECT_EQ(state.logon.gFailedIds.failedCount(), 3);
    ASSERT_EQ(Logoff(state), 0);
    EXPECT_EQ(test::readFile(dir.path() + "failed.txt"), "FolderNumber=0, FolderType=0;Refuse\r\n"
                                                         "msgid=2;item 2\r\nmsgid=4;item 4\r\nmsgid=5;item 5\r\n"
                                                         "msgid=0;\r\n");

    refused.clear();
    const auto retry = [](ImapSettings &s, const std::string &d) {
        s.gFailedIdsPath = d + "failed.txt";
        s.d328 = true;
    };
    relogon(retry, dir.path());
    EXPECT_EQ(read("Refuse").itemsOut, 3);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"item 2", "item 4", "item 5"}));
}

// Undo mode deletes and expunges only the messages this system wrote.
TEST_F(DovecotReaderTest, UndoDeletesOnlyMigratedMessages) {
    QP_REQUIRE_DOVECOT(*server);
    const std::string ours = made_.path() + "ours.eml", theirs = made_.path() + "theirs.eml";
    std::string marked = madeEdgeMessage("ours", {"written by a migration"});
    marked.insert(0, std::string(MigratedMarkerHeader) + "\r\n");
    test::writeFile(ours, marked);
    test::writeFile(theirs, madeEdgeMessage("theirs", {"the user's own"}));
    (void)seed("Undo", {{theirs, "", ""}, {ours, "", ""}, {theirs, "", ""}});
    relogon([](ImapSettings &s, const std::string &) { s.deleteMsg = true; }, "");
    const ConvertOutcome out = read("Undo");
    EXPECT_EQ(out.itemsOut, 1);
    EXPECT_EQ(out.attachmentsOut, 0);
    EXPECT_TRUE(job.logHas("Expunging 1 deleted messages"));
    state.settings.deleteMsg = false;
    EXPECT_EQ(read("Undo").itemsOut, 2);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"theirs", "theirs"}));
}

} // namespace
} // namespace qp::imap

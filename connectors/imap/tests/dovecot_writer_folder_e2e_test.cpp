// The writer's target folders on Dovecot, with "/" and with "." under an
// "INBOX." namespace: each source path of the table, under its switches,
// gives exactly the mailboxes its row names (read back with LIST), in
// modified UTF-7 Dovecot accepts, and the APPEND target names the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connectors/imap/command_exchange.h"
#include "connectors/imap/logon.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/writer_folder.h"
#include "platform/settings.h"
#include "qp/message_record.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

// Two servers, one per hierarchy separator, live for the whole suite, so mailboxes made by one row
// are still there for the next. Each row logs on with its own ImapState, and the tests compare
// LIST answers taken before and after the writer has run. The job and the settings belong to the
// single test.
class DovecotWriterFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DovecotOptions slash;
        slash.separator = "/";
        slashServer = new DovecotServer(slash);
        DovecotOptions dotted;
        dotted.separator = ".";
        // With this prefix personal mailboxes sit below INBOX, so the expected names of the dotted
        // rows start with "INBOX.".
        dotted.prefix = "INBOX.";
        dottedServer = new DovecotServer(dotted);
    }
    static void TearDownTestSuite() {
        delete slashServer;
        delete dottedServer;
    }
    DovecotWriterFolderTest() { platform::setSettings(&settings); }
    // Clears the global pointer before the settings member it refers to is destroyed.
    ~DovecotWriterFolderTest() override { platform::setSettings(nullptr); }

    // Logs on to the given server under the nominal port 143, which the port map turns into the
    // free port Dovecot listens on. The mapping ends when the function returns, so it covers the
    // logon alone.
    static int logon(ImapState &state, const DovecotServer &server) {
        test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(server.port()));
        toolkit::ToolkitSettings toolkit;
        LogonArguments arguments;
        arguments.server = "127.0.0.1;143";
        arguments.user = server.user();
        arguments.password = server.password();
        arguments.tag = "IMAP";
        return realLogon(state, toolkit, arguments);
    }
    // Every mailbox name of the server's LIST, as the server writes it.
    static std::set<std::string> mailboxes(ImapState &state) {
        std::set<std::string> names;
        EXPECT_GT(SendCommand(state, "L1 LIST \"\" \"*\""), 0);
        // The tag has to be the one sent above, since it marks the end of the answer.
        const TaggedAnswer answer = readTaggedAnswer(state, "L1", deadlineFromNow(state));
        EXPECT_TRUE(answer.is("L1", "OK"));
        for (const std::string &line : answer.lines) {
            // * LIST (flags) "sep" "name" (Dovecot quotes names with blanks)
            std::string name = line.substr(line.find(')') + 2);
            // For `* LIST (\HasNoChildren) "/" "Two Words"` the step above leaves `"/" "Two
            // Words"`, and cutting after the first blank leaves `"Two Words"`. Blanks inside the
            // name survive because the separator's blank comes first.
            name = name.substr(name.find(' ') + 1);
            // Quoted and bare names must end up alike to be comparable. The length check keeps a
            // lone quote from being taken for a pair.
            if (name.size() >= 2 && name.front() == '"')
                name = name.substr(1, name.size() - 2);
            names.insert(name);
        }
        return names;
    }

    static DovecotServer *slashServer;
    static DovecotServer *dottedServer;
    test::EngineJob job;
    platform::MemorySettings settings;
};

DovecotServer *DovecotWriterFolderTest::slashServer = nullptr;
DovecotServer *DovecotWriterFolderTest::dottedServer = nullptr;

TEST_F(DovecotWriterFolderTest, SourcePathsBecomeMailboxes) {
    QP_REQUIRE_DOVECOT(*slashServer);
    QP_REQUIRE_DOVECOT(*dottedServer);
    // One source path with its switches and the expected outcome. `created` lists only mailboxes
    // that were not there before the row, while `target` is the last of the path with its IMAP
    // quotes.
    struct Row {
        const char *name;
        bool dotted;
        std::function<void(ImapSettings &)> set;
        const char *group;
        const char *source;
        std::set<std::string> created;
        const char *target;
    };
    const auto plain = [](ImapSettings &) {};
    // The order of rows matters: AgainExists expects nothing new because ThreeLevels has already
    // made the same path on the same server. "^" parts the source levels. In modified UTF-7 "&" is
    // written "&-", and U+00FC, the bits 00000000 11111100, gives the base64 digits A, P, w and so
    // "&APw-". A separator character inside a level is replaced, as "v1.2 a/b" becomes "v1_2 a-b",
    // and CR and LF turn into one "-" each, so that a name cannot end the command line early.
    const Row rows[] = {
        {"ThreeLevels",
         false,
         plain,
         "",
         "Projects^2024^Q1",
         {"Projects", "Projects/2024", "Projects/2024/Q1"},
         "\"Projects/2024/Q1\""},
        {"ThreeLevelsDotted",
         true,
         plain,
         "",
         "Projects^2024^Q1",
         {"INBOX.Projects", "INBOX.Projects.2024", "INBOX.Projects.2024.Q1"},
         "\"INBOX.Projects.2024.Q1\""},
        {"AmpersandLevel", false, plain, "", "R&D^Plans", {"R&-D", "R&-D/Plans"}, "\"R&-D/Plans\""},
        {"NonAsciiLevel",
         true,
         plain,
         "",
         "Entw\xC3\xBC"
         "rfe^Alt",
         {"INBOX.Entw&APw-rfe", "INBOX.Entw&APw-rfe.Alt"},
         "\"INBOX.Entw&APw-rfe.Alt\""},
        {"AmpersandAndNonAscii",
         false,
         plain,
         "",
         "F\xC3\xBC"
         "r & mit",
         {"F&APw-r &- mit"},
         "\"F&APw-r &- mit\""},
        {"DotsAndSlashes", true, plain, "", "v1.2 a/b", {"INBOX.v1_2 a-b"}, "\"INBOX.v1_2 a-b\""},
        {"D176KeepsDotAsLevel",
         true,
         [](ImapSettings &s) { s.d176 = true; },
         "",
         "x.y",
         {"INBOX.x", "INBOX.x.y"},
         "\"INBOX.x.y\""},
        {"GroupFolder",
         false,
         plain,
         "Migrated/Ann",
         "Inbox",
         {"Migrated", "Migrated/Ann", "Migrated/Ann/Inbox"},
         "\"Migrated/Ann/Inbox\""},
        {"D49", false, [](ImapSettings &s) { s.d49 = 1; }, "", "Old Server^Kept", {"Kept"}, "\"Kept\""},
        {"D168", false, [](ImapSettings &s) { s.d168 = true; }, "", "snake_case", {"snakecase"}, "\"snakecase\""},
        {"NoFolderSpace",
         false,
         [](ImapSettings &s) { s.noFolderSpace = true; },
         "",
         "Two Words",
         {"Two_Words"},
         "\"Two_Words\""},
        {"D61", false, [](ImapSettings &s) { s.d61 = true; }, "", "Ann's (old)", {"Ann-s -old-"}, "\"Ann-s -old-\""},
        // A Courier server whose NAMESPACE gave nothing: INBOX. is put in front.
        {"Courier",
         true,
         [](ImapSettings &s) { s.courier = true, s.gPrimaryNamespace.clear(); },
         "",
         "Courier Box",
         {"INBOX.Courier Box"},
         "\"INBOX.Courier Box\""},
        {"NoMix",
         false,
         [](ImapSettings &s) { s.noMix = true; },
         "",
         "Mixed",
         {"Mixed", "Mixed/Messages"},
         "\"Mixed/Messages\""},
        {"Flat",
         false,
         [](ImapSettings &s) { s.d123 = true; },
         "",
         "Flat^Deep^Leaf",
         {"Flat", "Flat/Deep", "Flat/Deep/Leaf"},
         "\"Flat/Deep/Leaf\""},
        {"AgainExists", false, plain, "", "Projects^2024^Q1", {}, "\"Projects/2024/Q1\""},
        {"CrLfInName",
         false,
         plain,
         "",
         "evil\r\nA1 DELETE INBOX",
         {"evil--A1 DELETE INBOX"},
         "\"evil--A1 DELETE INBOX\""},
    };
    // The record comes from calloc, so it has to go back through free and not delete.
    struct FreeRecord {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    // Zeroed memory gives the writer a record with empty fields. The one record serves all rows.
    std::unique_ptr<MessageRecord, FreeRecord> record(
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ImapState state;
        ASSERT_EQ(logon(state, row.dotted ? *dottedServer : *slashServer), 0);
        // The switches are set after the logon, so that a row can override what the logon left in
        // the settings, as Courier does with the namespace, and before InitWrite, which works by
        // them.
        row.set(state.settings);
        // Has to be taken before InitWrite, as it holds INBOX and whatever earlier rows made on
        // this server.
        const std::set<std::string> before = mailboxes(state);
        // Written for every row, also with an empty group, or "Migrated/Ann" from GroupFolder
        // would carry over into the rows after it.
        std::snprintf(record->Fields.GroupFolder, sizeof record->Fields.GroupFolder, "%s", row.group);
        EXPECT_EQ(InitWrite(state, record.get(), row.source, 0), 0);
        // Keeps the names that are new since `before`. For GroupFolder these are "Migrated",
        // "Migrated/Ann" and "Migrated/Ann/Inbox".
        std::set<std::string> created;
        for (const std::string &name : mailboxes(state))
            if (!before.contains(name))
                created.insert(name);
        // Comparing whole sets catches a missing parent level as well as a mailbox too many.
        EXPECT_EQ(created, row.created);
        EXPECT_EQ(state.writer.gAppendTarget, row.target);
        CloseConnection(state);
    }
    // The job's log spans all rows, so it is printed once after the loop, and only if some check
    // failed.
    if (HasFailure())
        for (const std::string &line : job.logLines())
            std::printf("%s\n", line.c_str());
}

} // namespace
} // namespace qp::imap

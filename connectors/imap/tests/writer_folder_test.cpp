// The writer's target folders: how a source path is renamed, how a level
// goes into modified UTF-7, and which CREATE commands a folder takes on a
// scripted connection (the TCP layer's test double), with the dialects'
// rules, refusals, the NAME NOT ALLOWED retry and a lost connection.
#include "connectors/imap/writer_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/folder_list.h"
#include "connectors/imap/tests/scripted_session.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"

namespace qp::imap {
namespace {

using platform::ScriptedTcpNetwork;
using Settings = std::function<void(ImapSettings &)>;
// Leaves the default-constructed settings as they are, so a row that names it shows the rules with
// no dialect flag set.
const Settings kPlain = [](ImapSettings &) {};

// The source name parts its levels with "^", and cleaning keeps that mark; the exchange for the
// server's delimiter shows up only in the CREATE commands of CreateCommandsPerLayout. The
// comparison is exact, so a stray blank or dash fails a row.
TEST(WriterFolderName, CleaningRules) {
    struct Row {
        const char *name;
        Settings set;
        const char *source;
        const char *target;
    };
    // Some rows worked through: with d49 = 2, "Top^Mid^Leaf^Sub" loses its first two levels and
    // "Leaf^Sub" is left, while d49 = 5 on two levels still leaves the last one, "Leaf". CR and LF
    // each become one dash, hence "--", so a name cannot end the command line it is put in. In the
    // D61 row the dot turns into a dash although d176 alone would keep it. The Gmail names match
    // in any letter case, as "sent items" and "TRASH" show.
    const Row rows[] = {
        {"LevelsKept", kPlain, "Projects^2024^Q1", "Projects^2024^Q1"},
        {"DotBecomesUnderscore", kPlain, "v1.2", "v1_2"},
        {"D176KeepsDot", [](ImapSettings &s) { s.d176 = true; }, "v1.2", "v1.2"},
        {"AmpersandEscaped", kPlain, "R&D", "R&-D"},
        {"QuoteSlashBackslash", kPlain, "a\"b/c\\d", "a'b-c-d"},
        {"ControlCharacters", kPlain, "bad\r\nA1 DELETE INBOX\tx", "bad--A1 DELETE INBOX-x"},
        {"D168DropsUnderscores", [](ImapSettings &s) { s.d168 = true; }, "my_old.box", "myoldbox"},
        {"D49DropsLevels", [](ImapSettings &s) { s.d49 = 2; }, "Top^Mid^Leaf^Sub", "Leaf^Sub"},
        {"D49PastTheLevels", [](ImapSettings &s) { s.d49 = 5; }, "Top^Leaf", "Leaf"},
        {"LeadingCaret", kPlain, "^Top^Leaf", "Top^Leaf"},
        {"IcFirstDash", [](ImapSettings &s) { s.ic = true; }, "a - b - c", "a _ b - c"},
        {"NoFolderSpace", [](ImapSettings &s) { s.noFolderSpace = true; }, "Old Mail^My Box", "Old_Mail^My_Box"},
        {"D61", [](ImapSettings &s) { s.d61 = true, s.d176 = true; }, "it's (v.2)", "it-s -v-2-"},
        {"GmailReserved", [](ImapSettings &s) { s.gGmail = true; }, "Bug #12 {x}@home", "Bug -12 -x--home"},
        {"GmailBlanks", [](ImapSettings &s) { s.gGmail = true; }, "a   b  ", "a b"},
        {"GmailSentItems", [](ImapSettings &s) { s.gGmail = true; }, "sent items", "[Gmail]/Sent Mail"},
        {"GmailJunkEmail", [](ImapSettings &s) { s.gGmail = true; }, "Junk Email", "[Gmail]/Spam"},
        {"GmailTrash", [](ImapSettings &s) { s.gGmail = true; }, "TRASH", "[Gmail]/Trash"},
        {"GmailDrafts", [](ImapSettings &s) { s.gGmail = true; }, "Drafts", "[Gmail]/Drafts"},
        {"SentElsewhereKept", kPlain, "Sent Items", "Sent Items"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so a flag set by one row cannot change the outcome of the next.
        ImapSettings settings;
        row.set(settings);
        EXPECT_EQ(CleanTargetFolderName(settings, row.source), row.target);
    }
}

// Modified UTF-7 as RFC 3501 writes it (its own example among the rows),
// and each encoded level decodes back to the source with the folder list's
// decoder.
TEST(WriterFolderName, LevelsInModifiedUtf7) {
    struct Row {
        const char *name;
        const char *level; // as the cleaning leaves it ("&" written "&-")
        const char *encoded;
        const char *decoded;
    };
    // The umlaut worked out: U+00FC is the 16 bits 00FC, cut into six-bit groups 0, 15 and 48
    // (padded), which are "A", "P", "w", set between "&" and "-". The emoji lies above U+FFFF and
    // goes in as the pair D83D DCC1. The Taipei row has a group of value 63, written "," because
    // "/" is a common hierarchy delimiter. The byte E9 alone is not valid UTF-8 and is read as
    // Latin-1, so it decodes to the two bytes C3 A9 and not to the source byte.
    const Row rows[] = {
        {"AsciiUnchanged", "R&-D plain", "R&-D plain", "R&D plain"},
        {"Umlaut",
         "Entw\xC3\xBC"
         "rfe",
         "Entw&APw-rfe",
         "Entw\xC3\xBC"
         "rfe"},
        {"RfcExampleJapanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "&ZeVnLIqe-",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"RfcExampleTaipei", "\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-", "\xE5\x8F\xB0\xE5\x8C\x97"},
        {"AmpersandAndUmlautKeepEscape", "F&-\xC3\xBC", "F&-&APw-", "F&\xC3\xBC"},
        {"EmojiSurrogatePair", "x\xF0\x9F\x93\x81", "x&2D3cwQ-", "x\xF0\x9F\x93\x81"},
        {"Latin1WhenNotUtf8", "caf\xE9", "caf&AOk-", "caf\xC3\xA9"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, because the encoder and the decoder both rewrite the string they are given.
        std::string level = row.level;
        EncodeFolderLevelUtf7(level);
        EXPECT_EQ(level, row.encoded);
        // Takes the encoder's own output, not the row's expected text, so this is a true round
        // trip; "&-" comes back as a plain "&".
        DecodeFolderNameUtf7(level);
        EXPECT_EQ(level, row.decoded);
    }
}

// Adds a zeroed message record to the scripted session. The tests pass the record to InitWrite,
// which takes the group folder from it; the connections, the log and the default state come from
// the base class.
class WriterFolderTest : public ScriptedSessionTest {
protected:
    // The zero bytes from calloc make every text field an empty string, so a test fills in only
    // the fields it needs.
    WriterFolderTest() { record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)))); }
    ~WriterFolderTest() override {}
    // LostConnectionDuringCreate sets `close` and gives no chunks, so that its first CREATE gets
    // no answer.
    void connect(ImapState &into, std::vector<std::string> chunks, bool close = false) {
        connectTo(into, std::move(chunks), close);
    }
    // Memory from calloc must go back through free; the default deleter of unique_ptr would call
    // delete on it.
    struct FreeRecord {
        void operator()(MessageRecord *r) const { std::free(r); }
    };

    std::unique_ptr<MessageRecord, FreeRecord> record_;
};

// Each row plays its answers on a connection of its own and compares every byte sent. The tag
// shows which step made the command: A103 creates a parent level, A104 the last level, and A105
// the whole path in one go when d123 is set.
TEST_F(WriterFolderTest, CreateCommandsPerLayout) {
    struct Row {
        const char *name;
        Settings set;
        // Its levels come before those of the folder: "Old/Mail" with "Inbox" makes three CREATEs.
        // The value "root" adds no level, as the row with the dot delimiter shows.
        const char *group; // the record's GroupFolder
        const char *folder;
        // One answer for each command in `sent`, in the same order; a row that expects one more
        // command needs one more answer.
        std::vector<std::string> answers;
        const char *sent; // every command, each ending in CR LF
        int result;
        // The quoted name later commands use as it stands. It is empty in each row whose result is
        // 1, so a refused folder leaves no target behind.
        const char *target;
    };
    // How a refusal is taken depends on the step. A parent that is refused with its trailing
    // delimiter is tried again without it: "R&-D/" fails, "R&-D" succeeds, and "R&-D/B" follows.
    // If the second try fails too, as in RefusedParent, the last level is never sent. An
    // ALREADYEXISTS answer counts as success, for a parent as well as for the Gmail folder, where
    // a NOOP follows. NAME NOT ALLOWED brings one more try with "_Migrated" added, and a second
    // refusal ends it.
    const Row rows[] = {
        {"ThreeLevels",
         kPlain,
         "",
         "Projects^2024^Q1",
         {"A103 OK\r\n", "A103 OK\r\n", "A104 OK Create completed\r\n"},
         "A103 CREATE \"Projects/\"\r\nA103 CREATE \"Projects/2024/\"\r\nA104 CREATE \"Projects/2024/Q1\"\r\n",
         0,
         "\"Projects/2024/Q1\""},
        {"DotDelimiterAndNamespace",
         [](ImapSettings &s) { s.gDelimiter = ".", s.gPrimaryNamespace = "INBOX."; },
         "root",
         "A^B",
         {"A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"INBOX.A.\"\r\nA104 CREATE \"INBOX.A.B\"\r\n",
         0,
         "\"INBOX.A.B\""},
        {"GroupFolderPrefix",
         kPlain,
         "Old/Mail",
         "Inbox",
         {"A103 OK\r\n", "A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"Old/\"\r\nA103 CREATE \"Old/Mail/\"\r\nA104 CREATE \"Old/Mail/Inbox\"\r\n",
         0,
         "\"Old/Mail/Inbox\""},
        // The prefix (/GN, or a root name a source file gives) obeys the
        // name rules too: "&" as "&-", a double quote as "'", a control
        // character as "-"; otherwise no CREATE of the job could succeed.
        {"GroupFolderPrefixEscaped",
         kPlain,
         "R&D \"Alt\"\r\n",
         "Inbox",
         {"A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"R&-D 'Alt'--/\"\r\nA104 CREATE \"R&-D 'Alt'--/Inbox\"\r\n",
         0,
         "\"R&-D 'Alt'--/Inbox\""},
        {"FlatGroupFolderPrefixEncoded",
         [](ImapSettings &s) { s.d123 = true, s.gDelimiter = "."; },
         "M\xC3\xBCller.R&D",
         "A^B",
         {"A105 OK\r\n"},
         "A105 CREATE \"M&APw-ller.R&-D.A.B\"\r\n",
         0,
         "\"M&APw-ller.R&-D.A.B\""},
        {"Courier",
         [](ImapSettings &s) { s.courier = true, s.gDelimiter = "."; },
         "",
         "Sent",
         {"A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"INBOX.\"\r\nA104 CREATE \"INBOX.Sent\"\r\n",
         0,
         "\"INBOX.Sent\""},
        {"NoMix",
         [](ImapSettings &s) { s.noMix = true; },
         "",
         "Box",
         {"A104 OK\r\n"},
         "A104 CREATE \"Box/Messages\"\r\n",
         0,
         "\"Box/Messages\""},
        {"LotusLive",
         [](ImapSettings &s) { s.gLotusLiveTarget = true; },
         "",
         "A^B",
         {"A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"A\"\r\nA104 CREATE \"A/B\"\r\n",
         0,
         "\"A/B\""},
        {"GmailParentsWithoutTrailingDelimiter",
         [](ImapSettings &s) { s.gGmail = true; },
         "",
         "Work^Bugs #1",
         {"A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"Work\"\r\nA104 CREATE \"Work/Bugs -1\"\r\n",
         0,
         "\"Work/Bugs -1\""},
        {"GmailSpecialFolder",
         [](ImapSettings &s) { s.gGmail = true; },
         "",
         "Sent Items",
         {"A104 NO [ALREADYEXISTS] Duplicate folder name\r\n", "A9999 OK\r\n"},
         "A104 CREATE \"[Gmail]/Sent Mail\"\r\nA9999 NOOP\r\n",
         0,
         "\"[Gmail]/Sent Mail\""},
        {"Flat",
         [](ImapSettings &s) { s.d123 = true, s.gDelimiter = "."; },
         "",
         "A^B ",
         {"A105 OK\r\n"},
         "A105 CREATE \"A.B\"\r\n",
         0,
         "\"A.B\""},
        {"FlatRefused",
         [](ImapSettings &s) { s.d123 = true; },
         "",
         "A",
         {"A105 NO no way\r\n"},
         "A105 CREATE \"A\"\r\n",
         1,
         ""},
        {"NonAsciiLevels",
         kPlain,
         "",
         "Entw\xC3\xBCrfe^R&D",
         {"A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"Entw&APw-rfe/\"\r\nA104 CREATE \"Entw&APw-rfe/R&-D\"\r\n",
         0,
         "\"Entw&APw-rfe/R&-D\""},
        {"ExistingParentGoesOn",
         kPlain,
         "",
         "A^B",
         {"A103 NO [ALREADYEXISTS] Mailbox exists\r\n", "A104 OK\r\n"},
         "A103 CREATE \"A/\"\r\nA104 CREATE \"A/B\"\r\n",
         0,
         "\"A/B\""},
        {"ParentAgainWithoutDelimiter",
         kPlain,
         "",
         "R&D^B",
         {"A103 NO [CANNOT] Invalid mailbox name: Ends with hierarchy separator\r\n", "A103 OK\r\n", "A104 OK\r\n"},
         "A103 CREATE \"R&-D/\"\r\nA103 CREATE \"R&-D\"\r\nA104 CREATE \"R&-D/B\"\r\n",
         0,
         "\"R&-D/B\""},
        {"RefusedParent",
         kPlain,
         "",
         "A^B",
         {"A103 NO [CANNOT] Permission denied\r\n", "A103 NO [CANNOT] Permission denied\r\n"},
         "A103 CREATE \"A/\"\r\nA103 CREATE \"A\"\r\n",
         1,
         ""},
        {"RefusedLast", kPlain, "", "A", {"A104 BAD bad name\r\n"}, "A104 CREATE \"A\"\r\n", 1, ""},
        {"NameNotAllowedRetriedOnce",
         kPlain,
         "",
         "CON",
         {"A104 NO create failure: NAME NOT ALLOWED\r\n", "A104 OK\r\n"},
         "A104 CREATE \"CON\"\r\nA104 CREATE \"CON_Migrated\"\r\n",
         0,
         "\"CON_Migrated\""},
        {"NameNotAllowedThenRefused",
         kPlain,
         "",
         "CON",
         {"A104 NO create failure: NAME NOT ALLOWED\r\n", "A104 NO [CANNOT] Invalid mailbox name\r\n"},
         "A104 CREATE \"CON\"\r\nA104 CREATE \"CON_Migrated\"\r\n",
         1,
         ""},
        {"CrLfInSourceName",
         kPlain,
         "",
         "x\r\nA1 DELETE INBOX",
         {"A104 OK\r\n"},
         "A104 CREATE \"x--A1 DELETE INBOX\"\r\n",
         0,
         "\"x--A1 DELETE INBOX\""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row, since InitWrite leaves its target in the state and the rows
        // differ in delimiter and namespace.
        ImapState fresh;
        row.set(fresh.settings);
        // Counted before connecting, so it is the index of the connection about to be made: with
        // three made so far, the new one is number 3.
        const std::size_t connection = network.connections().size();
        connect(fresh, row.answers);
        // The record is shared by all rows, so the field is written even when the group is empty;
        // otherwise the group of the row before would stay in it.
        std::snprintf(record_->Fields.GroupFolder, sizeof record_->Fields.GroupFolder, "%s", row.group);
        EXPECT_EQ(InitWrite(fresh, record_.get(), row.folder, 0), row.result);
        // Compares the whole stream, so an extra, missing or reordered command fails the row, as
        // does a wrong tag.
        EXPECT_EQ(network.connections().at(connection)->sent, row.sent);
        EXPECT_EQ(fresh.writer.gAppendTarget, row.target);
        CloseConnection(fresh);
    }
    // The log gathers over all rows and is looked at once, after the loop. The letter tells which
    // step gave up: C a parent level (RefusedParent), D the last level (RefusedLast), B the single
    // CREATE of the flat layout (FlatRefused).
    EXPECT_TRUE(job.logHas("QP Info: name not allowed, retrying with CON_Migrated"));
    EXPECT_TRUE(job.logHas("QP Warning: C. Unable to create folder: \"A/\""));
    EXPECT_TRUE(job.logHas("QP Warning: D. Unable to create folder: \"A\""));
    EXPECT_TRUE(job.logHas("QP Warning: B. Unable to create folder: \"A\""));
}

// Only class 0 makes folders on the server. Class 3 is accepted without doing so, while 1 and 2
// are refused here because no output file is named for them.
TEST_F(WriterFolderTest, OtherClassesCreateNothing) {
    connect(state, {});
    EXPECT_EQ(InitWrite(state, record_.get(), "Tasks", 3), 0);
    EXPECT_EQ(InitWrite(state, record_.get(), "Contacts", 1), 1);
    EXPECT_EQ(InitWrite(state, record_.get(), "Calendar", 2), 1);
    // Looked at after all three calls, so it covers the accepted class as well as the two refused
    // ones.
    EXPECT_EQ(network.connections().at(0)->sent, "");
    EXPECT_TRUE(job.logHas("QP Error: no WorldClient output file is named for the contacts"));
}

// A connection lost during a CREATE is made again and the CREATE sent
// again on the new one; with no way back the folder is not made.
TEST_F(WriterFolderTest, LostConnectionDuringCreate) {
    // Reconnecting happens inside InitWrite and has to log on again, so both the permission and
    // the saved server, user and password must be in place before the call.
    state.settings.gAllowReconnect = true;
    state.saved.gSavedServer = "imap.example;143";
    state.saved.gSavedUser = "ann";
    state.saved.gSavedPassword = "secret";
    connect(state, {}, true);
    // The answers follow the order of a logon: greeting, capabilities, login, delimiter,
    // namespace. Only then comes the answer to the repeated CREATE. They must be queued before
    // InitWrite, which opens this second connection itself.
    network.expect({{"* OK ready\r\n", "* CAPABILITY IMAP4rev1\r\nabcd OK\r\n", "abcd OK\r\n",
                     "* LIST (\\Noselect) \"/\" \"\"\r\nabcd OK\r\n",
                     "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\nA006 OK\r\n", "A104 OK\r\n"},
                    true});
    EXPECT_EQ(InitWrite(state, record_.get(), "Box", 0), 0);
    EXPECT_EQ(network.connections().at(0)->sent, "A104 CREATE \"Box\"\r\n");
    // A search and not an exact comparison, because the logon commands stand before the CREATE on
    // this connection.
    EXPECT_NE(network.connections().at(1)->sent.find("A104 CREATE \"Box\"\r\n"), std::string::npos);
    EXPECT_EQ(state.transport.gReconnects, 1);

    // Has none of the reconnect settings given to `state` above, so the same loss ends in result 1
    // and the warning for the last level.
    ImapState cut;
    connect(cut, {}, true);
    EXPECT_EQ(InitWrite(cut, record_.get(), "Box", 0), 1);
    EXPECT_TRUE(job.logHas("QP Warning: D. Unable to create folder: \"Box\""));
    CloseConnection(cut);
}

} // namespace
} // namespace qp::imap

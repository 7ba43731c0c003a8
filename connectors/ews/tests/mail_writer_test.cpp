// The mail writer without a server: WriteMsg's dispatch (the keep-alive
// item first, /SLEEP on the clock, the paths still to come, the missing
// target, /D329) and the property rows of an item's XML.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/graph_message_writer.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/ews/mail_writer.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"

namespace qp::ews {
namespace {

// Builds the expected row byte for byte, with the line break between URI and value. The value is
// put in unescaped, so a caller expecting markup characters has to pass them already escaped.
std::string property(const char *tag, const char *type, const std::string &value) {
    return std::string("<t:ExtendedFieldURI PropertyTag=\"") + tag + "\" PropertyType=\"" + type + "\"/>\n<t:Value>" +
           value + "</t:Value>";
}

// A plain substring search, so a bare tag such as "0x0017" is enough to prove that a row is
// absent.
bool has(const std::string &xml, const std::string &part) { return xml.find(part) != std::string::npos; }

TEST(ItemProperties, RowsFollowTheRecordAndTheTarget) {
    // One row of the table: the record and target settings that go in, the parts the XML must
    // hold, and the parts it must not. `what` names the row in a failure message.
    struct Case {
        const char *what;
        int unread, drafts, notes, replied, forwarded, priority, flagStatus;
        std::vector<std::string> present, absent;
    };
    // In 0x0E07 a read message counts 1 and a draft 8, so a read draft gives 1 + 8 = 9 and an
    // unread draft 0 + 8 = 8. The "replied" row sets forwarded as well and still expects 261, so
    // replied wins over forwarded. The first row shows that priority 1 and zeros elsewhere leave
    // the four optional tags out. Flag status 5 is written as 2, while 1 stays 1.
    const Case cases[] = {
        {"read", 0, 0, 0, 0, 0, 1, 0, {property("0x0E07", "Integer", "1")}, {"0x0017", "0x1080", "0x1090", "0x001A"}},
        {"unread", 1, 0, 0, 0, 0, 1, 0, {property("0x0E07", "Integer", "0")}, {}},
        {"read draft", 0, 1, 0, 0, 0, 1, 0, {property("0x0E07", "Integer", "9")}, {}},
        {"unread draft", 1, 1, 0, 0, 0, 1, 0, {property("0x0E07", "Integer", "8")}, {}},
        {"replied", 0, 0, 0, 1, 1, 1, 0, {property("0x1080", "Integer", "261")}, {}},
        {"forwarded", 0, 0, 0, 0, 1, 1, 0, {property("0x1080", "Integer", "262")}, {}},
        {"low", 0, 0, 0, 0, 0, 0, 0, {property("0x0017", "Integer", "0")}, {}},
        {"high", 0, 0, 0, 0, 0, 2, 0, {property("0x0017", "Integer", "2")}, {}},
        {"note", 0, 0, 1, 0, 0, 1, 0, {property("0x001A", "String", "IPM.StickyNote")}, {}},
        {"flagged", 0, 0, 0, 0, 0, 1, 2, {property("0x1090", "Integer", "2")}, {}},
        {"flag status 5", 0, 0, 0, 0, 0, 1, 5, {property("0x1090", "Integer", "2")}, {}},
        {"flag status 1", 0, 0, 0, 0, 0, 1, 1, {property("0x1090", "Integer", "1")}, {}},
    };
    FILETIME date{};
    SYSTEMTIME when{};
    // The parts not named here, milliseconds among them, stay zero from the initializer, which
    // suits the whole seconds in the expected text.
    when.wYear = 2024, when.wMonth = 3, when.wDay = 5, when.wHour = 10, when.wMinute = 7, when.wSecond = 9;
    ASSERT_TRUE(platform::systemTimeToFileTime(when, &date));
    for (const Case &c : cases) {
        // The call under test can change the record (see the flag status below), so a new one is
        // made for each row and nothing carries over.
        auto record = std::make_unique<MessageRecord>();
        record->Fields.MsgUnRead = c.unread;
        record->Fields.Replied = c.replied;
        record->Fields.Forwarded = c.forwarded;
        record->Fields.Priority = c.priority;
        record->Fields.FlagStatus = c.flagStatus;
        WriterTarget target;
        target.gDraftsTarget = c.drafts;
        target.gNotesTarget = c.notes;
        const std::string xml = itemPropertiesXml(record.get(), target, date);
        for (const std::string &part : c.present)
            EXPECT_TRUE(has(xml, part)) << c.what << "\n" << xml;
        for (const std::string &part : c.absent)
            EXPECT_FALSE(has(xml, part)) << c.what << "\n" << xml;
        // The one date passed in is written under all three tags, in UTC with a "Z" and without
        // fractions of a second.
        for (const char *tag : {"0x3007", "0x0E06", "0x0039"})
            EXPECT_TRUE(has(xml, property(tag, "SystemTime", "2024-03-05T10:07:09Z"))) << c.what;
        EXPECT_TRUE(has(xml, property("0x3004", "String", "Quorvane migrated item"))) << c.what;
        // 13 is the length of the closing tag, 12 characters, plus its line break; nothing may
        // follow it.
        EXPECT_EQ(xml.substr(xml.size() - 13), "</t:Message>\n");
        // The cap is written back into the record as well as into the XML: status 5 goes in and
        // the record holds 2 afterwards.
        if (c.flagStatus > 2) {
            EXPECT_EQ(static_cast<int>(record->Fields.FlagStatus), 2) << "the record follows";
        }
    }
}

TEST(ItemProperties, CategoriesAndTheConversationIndex) {
    // Semicolons part the categories. A comma inside one becomes a space ("Blue,Green" gives "Blue
    // Green"), blanks around a name are trimmed, the empty piece after the last semicolon is
    // dropped, and markup characters are escaped.
    auto record = std::make_unique<MessageRecord>();
    (void)record::setText(record->Fields.Categories, "Red; Blue,Green;  Q&A <1>;");
    (void)record::setText(record->Fields.ConversationIndex, "ABCDEFGHIJKLMNOPQRSTU");
    const std::string xml = itemPropertiesXml(record.get(), WriterTarget{}, FILETIME{});
    EXPECT_TRUE(has(xml, "<t:Categories>\n<t:String>Red</t:String>\n<t:String>Blue Green</t:String>\n"
                         "<t:String>Q&amp;A &lt;1&gt;</t:String>\n</t:Categories>\n"))
        << xml;
    // The order counts as well as the presence, because Exchange's schema takes the elements of an
    // item in a fixed sequence.
    EXPECT_LT(xml.find("<t:Categories>"), xml.find("0x0E07"));
    // The 32 base64 characters with two padding signs stand for 22 bytes. The text set above has
    // 21 characters, and the index has a fixed length, so not all of it can be carried.
    EXPECT_TRUE(has(xml, property("0x0071", "Binary", "Ab9UT7qiQUJDREVGR0hJSktMTU5PUA=="))) << xml;
    // A shorter text is taken with the NUL bytes after it.
    char shortIndex[256] = "short";
    // The array is much longer than its text and the initializer fills the rest with zeros, so a
    // read of fixed length past "short" stays inside the array and gives the same result on every
    // run.
    EXPECT_EQ(MakeConversationIndex(shortIndex), "Ab9UT7qic2hvcnQAAAAAAAAAAAAAAA==");
}

// Runs WriteMsg on a real job directory and log but with a clock set by hand and no transport, so
// waits take no time and requests go unanswered. Tests choose the path through state_ and then
// judge it by the return value and the logged lines.
class WriteMsgDispatch : public ::testing::Test {
protected:
    void SetUp() override { platform::setClock(&clock_); }
    // The clock is installed for the whole process while clock_ belongs to the fixture, so it is
    // taken out before the fixture dies; otherwise later code would read a destroyed clock.
    void TearDown() override { platform::setClock(nullptr); }
    // Writes a new record with the subject "hello". The tests below use type 0 for mail, 1 for a
    // contact, 2 for a calendar entry, 3 for a task and 7 for the keep-alive item; 0 comes back
    // when the item is done and 1234 when it failed.
    int write(int objectType) {
        auto record = std::make_unique<MessageRecord>();
        record->Fields.ObjectType = objectType;
        (void)record::setText(record->Fields.Subject, "hello");
        return WriteMsg(state_, record.get(), job_.workDir());
    }
    // Counts lines that are equal as a whole, not lines that contain the text. The log grows
    // through the test, so a count covers all writes made so far.
    int count(const std::string &line) const {
        int n = 0;
        for (const std::string &logged : job_.logLines())
            n += logged == line ? 1 : 0;
        return n;
    }

    test::EngineJob job_;
    platform::ManualClock clock_;
    EwsState state_;
};

TEST_F(WriteMsgDispatch, KeepAliveIsAnsweredBeforeAnythingElse) {
    state_.settings.sleepMilliseconds = 250;
    // Neither target id is set here. Mail in the same state fails with 1234, so the 0 shows that
    // the type is looked at before the target.
    EXPECT_EQ(write(7), 0) << "no target folder, yet nothing to do";
    EXPECT_EQ(clock_.monotonicMilliseconds(), 0u) << "no sleep";
    // An empty string means that no line starts this way: the keep-alive item returns before the
    // opening line is logged.
    EXPECT_EQ(job_.logLineStarting("At EWS WriteMsg"), "");
    // A contact through Graph without its target folder fails without a
    // request, after the wait.
    state_.settings.gUseGraph = true;
    EXPECT_EQ(write(1), 1234);
    EXPECT_EQ(clock_.monotonicMilliseconds(), 250u) << "/SLEEP waits on the clock";
}

TEST_F(WriteMsgDispatch, AnItemWithoutATargetFails) {
    EXPECT_EQ(write(0), 1234);
    EXPECT_EQ(count("QP Warning: no target folder found"), 1);
    // The Graph path checks a target id of its own and has its own warning, so the first warning
    // is not counted again.
    state_.settings.gUseGraph = true;
    EXPECT_EQ(write(0), 1234);
    EXPECT_EQ(count("QP Warning: no Graph target folder found"), 1);
}

TEST_F(WriteMsgDispatch, EachKindGoesToItsWriter) {
    // The EWS and the Graph target ids are separate fields. Both are set in this test, so that no
    // write ends early at the check for a missing target.
    state_.target.gTargetFolderId = "id-Inbox";
    // Contacts and tasks through Graph go to the Graph contact and task
    // writers; without a transport their creates go unanswered.
    state_.settings.gUseGraph = true;
    state_.target.gGraphTargetFolderId = "graph-tasks";
    EXPECT_EQ(write(1), 1234);
    EXPECT_EQ(count("QP Warning: unable to create contact, error 0"), 1)
        << "a contact without names or addresses cannot be looked up";
    EXPECT_EQ(write(3), 1234);
    EXPECT_EQ(count("QP Warning: task \"\" may or may not be in the target To Do list: its answer was lost and it "
                    "could not be looked up"),
              1);
    // With Graph off, the group id alone sends calendar entries and mail to the group writers.
    state_.settings.gUseGraph = false;
    state_.settings.gGroupId = "group-1";
    EXPECT_EQ(write(2), 1234) << "no transport: the group calendar event goes unanswered";
    EXPECT_EQ(count("QP Error: writing calendar entries through Microsoft Graph is not built yet"), 0);
    EXPECT_EQ(write(0), 1234) << "no transport: the group post is refused";
    EXPECT_EQ(count("QP Warning: unable to create group conversation, error 0"), 1);
    // OneDrive mode uploads attachments only: an item without one is done.
    state_.logon.gOneDrive = true;
    EXPECT_EQ(write(0), 0);
}

TEST_F(WriteMsgDispatch, AMessageWhoseCreateMayOrMayNotBeStoredKeepsItsNote) {
    // No transport: every attempt goes unanswered and the look-up cannot
    // tell. The note of the message in flight stays, so that the next run
    // looks the message up before it creates it again.
    state_.settings.gUseGraph = true;
    state_.target.gGraphTargetFolderId = "graph-inbox";
    state_.logon.gLogDir = job_.systemDir();
    EXPECT_EQ(write(0), 1234);
    EXPECT_EQ(count("QP Warning: message \"hello\" may or may not be in the target folder: its answer was lost and "
                    "it could not be looked up"),
              1);
    GraphMessageNote note;
    ASSERT_TRUE(readGraphMessageNote(graphMessageNotePath(state_), note));
    EXPECT_EQ(note.folderId, "graph-inbox");
    EXPECT_EQ(note.subject, "hello");
    // No answer ever brought an id, so the note can name the message by folder and subject but not
    // by a stored item.
    EXPECT_EQ(note.createdId, "");
}

TEST_F(WriteMsgDispatch, AnOpenNoteOutlivesTheItemsAfterIt) {
    // "hello" may or may not be stored; "other" comes next, also unanswered.
    // When "hello" comes again its note is still there (set aside): it is
    // not created blindly, which could store it twice.
    state_.settings.gUseGraph = true;
    state_.target.gGraphTargetFolderId = "graph-inbox";
    state_.logon.gLogDir = job_.systemDir();
    // Differs from write() in that the subject can be chosen and the date is fixed, so two calls
    // with "hello" describe the same message.
    const auto message = [&](const char *subject) {
        auto record = std::make_unique<MessageRecord>();
        (void)record::setText(record->Fields.Subject, subject);
        record->Fields.MessageDate = platform::fromTicks(133'000'000'000'000'000LL);
        return WriteMsg(state_, record.get(), job_.workDir());
    };
    const std::string lost = "QP Warning: message \"hello\" may or may not be in the target folder: its answer was "
                             "lost and it could not be looked up";
    EXPECT_EQ(message("hello"), 1234);
    EXPECT_EQ(message("other"), 1234);
    GraphMessageNote note;
    ASSERT_TRUE(readGraphMessageNote(graphMessageNotePath(state_), note));
    // The note's usual path now belongs to the latest message, so the open note of "hello" has to
    // be kept somewhere else to be found again.
    EXPECT_EQ(note.subject, "other");
    // The result is 1234 as before, so the two counts below are what tell a second attempt from a
    // held-back one: the lost-answer line stays at 1 and the in-flight line appears once.
    EXPECT_EQ(message("hello"), 1234);
    EXPECT_EQ(count(lost), 1) << "not sent again";
    EXPECT_EQ(count("QP Warning: message \"hello\" was in flight when an earlier run ended and cannot be looked up; "
                    "it is not created now"),
              1);
}

TEST_F(WriteMsgDispatch, FakeWriteErrorsHitEveryFourthMailItem) {
    state_.settings.gUseGraph = true;
    state_.settings.d329 = true;
    state_.target.gGraphTargetFolderId = "graph-inbox";
    // A fake error and an unanswered create both return 1234, so only the log tells them apart.
    // Twelve items give 12 / 4 = 3 fake errors and leave 12 - 3 = 9 real attempts. gLogDir stays
    // unset here, unlike in the two tests about notes, and the nine equal messages are all
    // attempted.
    for (int item = 1; item <= 12; ++item)
        EXPECT_EQ(write(0), 1234) << item;
    EXPECT_EQ(count("QP Warning: generating fake write error (/D329)"), 3);
    EXPECT_EQ(count("QP Warning: message \"hello\" may or may not be in the target folder: its answer was lost and it "
                    "could not be looked up"),
              9)
        << "no transport: each create goes unanswered";
    EXPECT_EQ(write(1), 1234) << "a contact is not a mail item";
    EXPECT_EQ(count("QP Warning: generating fake write error (/D329)"), 3);
}

} // namespace
} // namespace qp::ews

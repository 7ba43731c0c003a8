// Embedded messages through a Transport File: stored as one part holding
// the whole message, read back as an embedded message with its own sender,
// recipients, subject, date and parts (a message embedded in it too); and a
// file written before, which holds the nested parts among the item's own,
// reads as it always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "base/text_buffer.h"
#include "connectors/trf/reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/tests/trf_test_support.h"
#include "connectors/trf/writer.h"
#include "qp/codes.h"
#include "tests/support/utc_times.h"

namespace qp::trf {
namespace {

using qp::test::EngineJob;
using test::TestRecord;

// One part as the writer was handed it, nested parts in place.
struct HandedPart {
    // 0 for the item's own parts, one more for each embedded message around the part.
    int depth = 0;
    int kind = 0;
    std::string name;
    std::string data;
    // Compares all four fields, so a whole list of parts can be checked in one expectation.
    bool operator==(const HandedPart &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. It prints the size
// in place of the data, which may be binary.
void PrintTo(const HandedPart &p, std::ostream *os) {
    *os << "{depth " << p.depth << ", kind " << p.kind << ", \"" << p.name << "\", " << p.data.size() << " bytes}";
}

// A message as the writer was handed it.
struct HandedMessage {
    std::string subject, sender;
    // In ticks, so that it can be compared exactly with the value that was stored.
    std::uint64_t date = 0;
    std::vector<std::string> recipients; // "type name <address>"
};

// A global because the write callback is a plain function with no argument through which a test
// could hand it a place for results.
struct Capture {
    std::vector<HandedMessage> messages; // the item, then its embedded messages depth first
    // In reading order: the parts of an embedded message follow directly after the part that holds
    // it.
    std::vector<HandedPart> parts;
} capture;

// Walks a record and, through its embedded parts, the records nested in it. It must run while the
// part files are still in the work folder, as it reads their contents from there.
void collect(const MessageRecord &record, const char *workDir, int depth) {
    HandedMessage message;
    message.subject = qp::record::text(record.Fields.Subject);
    message.sender = qp::record::text(record.Fields.SenderAddress);
    message.date = qp::record::ticks(record.Fields.MessageDate);
    for (int i = 0; i < record.Fields.RecipientCount; ++i)
        message.recipients.push_back(std::to_string(record.Recipients[i]->Type) + " " +
                                     std::string(qp::record::text(record.Recipients[i]->Name)) + " <" +
                                     std::string(qp::record::text(record.Recipients[i]->Address)) + ">");
    // Added before the parts are walked; otherwise a nested message would come ahead of the one
    // that holds it.
    capture.messages.push_back(message);
    for (int i = 0; i < record.Fields.PartCount; ++i) {
        const PartRecord &part = *record.Parts[i];
        HandedPart handed{depth, part.Kind, std::string(qp::record::text(part.Name)), ""};
        // Part files are named after the message number and the part's index, so the number has to
        // come from the record at hand, not from the outermost item. An embedded part keeps empty
        // data here, since its content is captured through its nested record.
        if (part.Kind != PartEmbedded)
            handed.data = qp::test::readFile(qp::record::partFileName(workDir, record.Fields.MessageNumber, i));
        // A text body ends its lines in CR LF, and may gain empty lines at
        // its end on the way through a message; attachments come byte for
        // byte.
        while (part.Kind == PartText && (handed.data.ends_with("\r\n\r\n")))
            handed.data.resize(handed.data.size() - 2);
        // Added before the recursion, so the embedded part precedes its own content in the list.
        capture.parts.push_back(handed);
        if (part.Kind == PartEmbedded && part.SubMessage)
            collect(*part.SubMessage, workDir, depth + 1);
    }
}

// Takes the place of an engine's writer: it captures the item and reports it as written, which
// lets readInbox expect one item out.
int captureWrite(MessageRecord *record, char *, char *workDir, int) {
    collect(*record, workDir, 0);
    return WriteMsgWritten;
}

// Fills the second callback slot of the run; it leaves its output arguments untouched.
int ignoreReason(MessageRecord *, char *, int, int *, int *, int *) { return 0; }

class EmbeddedMessageTest : public ::testing::Test {
protected:
    // The capture outlives a single test, so whatever an earlier one left must be cleared.
    void SetUp() override { capture = {}; }

    // Reads the folder Inbox of `path` into the capture.
    void readInbox(const std::string &path, const std::string &password) {
        // A failed ASSERT leaves only this helper, not the calling test. The callers therefore
        // check the number of captured messages before they index into them.
        SessionState reader;
        char database[FilePathLimit + 1] = {}, info[256] = {};
        qp::copyToBuffer(database, path);
        ASSERT_EQ(logon(reader, {password.c_str(), database, "", info, 1, 1, 0}), LogonOk);
        // convertFolder takes the folder's position in the list, so the name is looked up first;
        // -1 stands for not found.
        int number = -1;
        for (std::size_t i = 0; i < reader.folderList.size(); ++i)
            if (reader.folderList[i].name == "Inbox")
                number = static_cast<int>(i);
        // Stops here when there is no Inbox, so that -1 is never used as a folder number.
        ASSERT_GE(number, 0);
        MessageRecord record{};
        com_ResetObject(&record);
        char empty[1] = "";
        ReadRun run{{&record, captureWrite, empty, empty, 100000, ignoreReason}, 0, 0, job.workDir()};
        ReadOutcome outcome = convertFolder(reader, run, number);
        // Embedded messages do not count: an item with two of them nested inside is still one item
        // out.
        EXPECT_EQ(outcome.itemsOut, 1);
    }

    // Adds an embedded message to `record` and returns its nested record.
    static MessageRecord &addEmbedded(MessageRecord &record, const std::string &name) {
        // The count before the addition is the new part's index: with two parts present the new
        // one is number 2 and the count becomes 3.
        int index = record.Fields.PartCount;
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns a reference.
        EXPECT_EQ(com_AllocPart(&record), 1);
        record.Parts[index]->Kind = PartEmbedded;
        qp::record::setText(record.Parts[index]->Name, name);
        EXPECT_EQ(com_AllocSubMsg(&record, index), 1);
        record.Fields.PartCount = index + 1;
        // The reference points into the outer record, so it is good only as long as that record
        // keeps its parts.
        return *record.Parts[index]->SubMessage;
    }
    // Works on a record at any depth, as the file name is built from that record's own message
    // number.
    void addPart(MessageRecord &record, int kind, const std::string &name, const std::string &data) {
        int index = record.Fields.PartCount;
        ASSERT_EQ(com_AllocPart(&record), 1);
        record.Parts[index]->Kind = kind;
        qp::record::setText(record.Parts[index]->Name, name);
        record.Parts[index]->Size = static_cast<std::uint32_t>(data.size());
        // The content goes into a file in the work folder, not into the record. The index must be
        // the part's final one, because the same name is built from it when the part is read.
        qp::test::writeFile(qp::record::partFileName(job.workDir(), record.Fields.MessageNumber, index), data);
        record.Fields.PartCount = index + 1;
    }
    // Follows the same pattern as the parts: allocate, fill in at the old count, then raise the
    // count.
    static void addRecipient(MessageRecord &record, int type, const std::string &name, const std::string &address) {
        int index = record.Fields.RecipientCount;
        ASSERT_EQ(com_AllocRecip(&record), 1);
        record.Recipients[index]->Type = type;
        qp::record::setText(record.Recipients[index]->Name, name);
        qp::record::setText(record.Recipients[index]->Address, address);
        record.Fields.RecipientCount = index + 1;
    }

    EngineJob job{""};
};

// Stores an item that embeds a message which embeds another, checks the file's own list of parts,
// then reads everything back and compares it level by level.
TEST_F(EmbeddedMessageTest, IsStoredWholeAndReadBackWithItsOwnHeadersAndParts) {
    const std::string file = job.systemDir() + "forward.trf", password = "embedded";
    // The explicit length carries the data past its NUL, where a plain C string would end. The
    // line break, the control byte and the 0xFF would show any treatment as text.
    const std::string attachment = std::string("caf\xC3\xA9\r\n\0\x01\xFF tail", 13);
    const std::uint64_t sent = qp::record::ticks(qp::test::utc(2024, 3, 4, 7, 0));
    {
        // The block ends the writer and its records before the file is checked and read again.
        SessionState writer;
        ASSERT_EQ(createTransportFile(writer, file, password), 0);
        ASSERT_EQ(openFolder(writer, "Inbox", FolderMail), 0);
        TestRecord item(job.workDir());
        qp::record::setText(item.fields().Subject, "Fwd: Plan");
        // 65001 is the code page number of UTF-8. Each nested record has a code page of its own
        // and needs it set separately.
        item.fields().CodePage = 65001;
        item.addPart("Message Text", PartText, "See below.\r\n");
        MessageRecord &nested = addEmbedded(*item.get(), "Message Text");
        nested.Fields.CodePage = 65001;
        qp::record::setText(nested.Fields.Subject, "Plan f\xC3\xBCr M\xC3\xA4rz");
        qp::record::setText(nested.Fields.SenderName, "Cy Doe");
        qp::record::setText(nested.Fields.SenderAddress, "cy@example.org");
        nested.Fields.MessageDate = qp::record::fileTime(sent);
        addRecipient(nested, RecipTo, "Ann Lee", "ann@example.org");
        // The literal is split because a hex escape takes in every hex digit that follows:
        // unsplit, the "e" of "e Poe" would become part of \xA9.
        addRecipient(nested, RecipCc,
                     "D\xC3\xA9"
                     "e Poe",
                     "dee@example.org");
        addPart(nested, PartText, "Message Text", "The plan.\r\n");
        addPart(nested, PartAttachment, "pl\xC3\xA4n.bin", attachment);
        // Added to the nested record, not to the item, which makes it a third level.
        MessageRecord &older = addEmbedded(nested, "Message Text");
        older.Fields.CodePage = 65001;
        qp::record::setText(older.Fields.Subject, "Older");
        qp::record::setText(older.Fields.SenderAddress, "eve@example.org");
        older.Fields.MessageDate = qp::record::fileTime(sent);
        addPart(older, PartText, "Message Text", "First words.\r\n");
        // Comes after the embedded message to show that the item's own parts go on correctly once
        // the nested ones are done.
        item.addPart("after.txt", PartAttachment, "after");
        ASSERT_EQ(storeItem(writer, item.get(), job.workDir().c_str()), WriteMsgWritten);
        closeFolder(writer);
    }
    // The file holds three parts, the embedded message as one of kind 14.
    test::CheckedFile checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    std::vector<test::SummaryLine> parts = checked.of("part");
    // The text, the embedded message and after.txt. The parts inside the embedded message are not
    // listed, because it is stored as one part.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1]["kind"], "14");
    EXPECT_EQ(parts[1]["name"], "Message Text.eml");
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + "trfmsg1.eml")); // the work file is gone

    readInbox(file, password);
    // The item, the message embedded in it, and the one embedded in that.
    ASSERT_EQ(capture.messages.size(), 3u);
    EXPECT_EQ(capture.messages[0].subject, "Fwd: Plan");
    EXPECT_EQ(capture.messages[1].subject, "Plan f\xC3\xBCr M\xC3\xA4rz");
    EXPECT_EQ(capture.messages[1].sender, "cy@example.org");
    EXPECT_EQ(capture.messages[1].date, sent);
    EXPECT_EQ(capture.messages[1].recipients,
              (std::vector<std::string>{"3 Ann Lee <ann@example.org>", "11 D\xC3\xA9"
                                                                       "e Poe <dee@example.org>"}));
    EXPECT_EQ(capture.messages[2].subject, "Older");
    EXPECT_EQ(capture.messages[2].sender, "eve@example.org");
    // Header parts are left out of the comparison, as the test stored none; they appear only on
    // reading.
    std::vector<HandedPart> content;
    for (const HandedPart &part : capture.parts)
        if (part.kind != PartHeaders)
            content.push_back(part);
    // The depths run 0, 0, 1, 1, 1, 2, 0. The outer embedded part comes back with ".eml" added to
    // its name, while the one inside it keeps the name it was given.
    EXPECT_EQ(content, (std::vector<HandedPart>{{0, PartText, "Message Text", "See below.\r\n"},
                                                {0, PartEmbedded, "Message Text.eml", ""},
                                                {1, PartText, "Message Text", "The plan.\r\n"},
                                                {1, PartAttachment, "pl\xC3\xA4n.bin", attachment},
                                                {1, PartEmbedded, "Message Text", ""},
                                                {2, PartText, "Message Text", "First words.\r\n"},
                                                {0, PartAttachment, "after.txt", "after"}}));
}

TEST_F(EmbeddedMessageTest, FilesWrittenWithFlattenedMessagesStillRead) {
    // Written before embedded messages were stored whole, from
    // flattened-embedded-message.eml: the nested message's header part, text
    // and attachment stand among the item's own parts.
    const std::string data = qp::test::sourceDir() + "/connectors/trf/tests/data/";
    // The reader works on a copy, so the file among the test data stays as it is.
    const std::string file = job.systemDir() + "old.trf";
    std::filesystem::copy_file(data + "flattened-embedded-message.trf", file);
    readInbox(file, "old-format");
    // Only the item itself: the flattened message is not rebuilt as an embedded one.
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].subject, "Fwd: Plan");
    ASSERT_EQ(capture.parts.size(), 5u);
    std::vector<int> kinds;
    for (const HandedPart &part : capture.parts)
        kinds.push_back(part.kind);
    // The second header part marks where the nested message begins; the text and the attachment
    // after it belong to that message.
    EXPECT_EQ(kinds, (std::vector<int>{PartHeaders, PartText, PartHeaders, PartText, PartAttachment}));
    EXPECT_EQ(capture.parts[1].data, "See below.\r\n");
    EXPECT_NE(capture.parts[2].data.find("Subject: Plan\r\n"), std::string::npos);
    // Depth 0, though the attachment came from the nested message, since the old layout keeps no
    // nesting.
    EXPECT_EQ(capture.parts[4], (HandedPart{0, PartAttachment, "plan.txt", "plan data\n"}));
}

} // namespace
} // namespace qp::trf

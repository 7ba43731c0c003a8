// The mail item reader on stored answers: the fields of a mail item, the
// "does not have any text" part of an item without a body, the read state,
// the importance, the message id cut to 125 characters, the threading
// element passed over, categories by id, the sender's address taken from a
// recipient of the same name, /LSUB against the skip-subjects list, and
// answers that hold no item.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/mail_item_reader.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/support/base64_text.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// Builds the stored answer that the tests hand to ParseMailItem: one mail item holding the given
// elements, followed by a status with code 0. The inner text goes in as it is, so a caller has to
// pass well-formed XML with its own escaping, as in "Plans &amp; notes".
std::string itemAnswer(const std::string &inner) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getItemResponse>"
           "<gwm:item xsi:type=\"gwt:Mail\">" +
           inner +
           "</gwm:item><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getItemResponse>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Makes a sender or a recipient, depending on the tag. Name and address are not escaped here.
std::string person(const std::string &tag, const std::string &name, const std::string &email,
                   const std::string &dist = "") {
    std::string xml =
        "<gwt:" + tag + "><gwt:displayName>" + name + "</gwt:displayName><gwt:email>" + email + "</gwt:email>";
    // A sender has no distType, so the default leaves the element out altogether and not merely
    // empty.
    if (!dist.empty())
        xml += "<gwt:distType>" + dist + "</gwt:distType>";
    return xml + "</gwt:" + tag + ">";
}

// Each test writes an answer to the job's work folder, lets ParseMailItem fill record_ from it,
// and then checks the record's fields, the part files on disk and the job's log. The record is
// prepared once per test and not between two reads.
class MailItemReader : public ::testing::Test {
protected:
    void SetUp() override {
        state_.session.workDir = job_.workDir();
        // Name first, then id. Red stands before Blue here, so a result of "Blue;Red;" can only
        // come from the order in the answer.
        state_.categories.entries.push_back({"Red", "C1"});
        state_.categories.entries.push_back({"Blue", "C2"});
        // Zeroing has to come before com_ResetObject; the other way round it would wipe whatever
        // the reset had set.
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
    }
    // Needs both the record and the work folder's path, so it runs here, while record_ and job_
    // still exist.
    void TearDown() override { (void)com_Deallocate(record_.get(), job_.workDir().c_str()); }

    // The file name is joined straight to workDir(), which therefore has to end with a separator.
    // The id passed along is the one that the expected warnings name.
    MailItemResult read(const std::string &xml) {
        const std::string path = job_.workDir() + "msg.xml";
        writeLaidOutAnswer(path, xml);
        return ParseMailItem(state_, *record_, path, "I7.po1.100");
    }
    // A part's text is not held in the record but in a file of its own in the work folder; index
    // counts the parts from 0.
    std::string partText(int index) const { return qp::test::readFile(record::partFileName(job_.workDir(), 0, index)); }
    const ItemFields &fields() const { return record_->Fields; }

    qp::test::EngineJob job_;
    GwsState state_;
    std::unique_ptr<MessageRecord> record_ = std::make_unique<MessageRecord>();
};

TEST_F(MailItemReader, FieldsOfAMailItem) {
    // 15 characters more than the 125 that are kept, so the cut shows in both MessageId and UID.
    const std::string id(140, 'm');
    // A category is given as an id, an "@" and a number. C2 gives Blue, C9 has no entry in the
    // state and is left out, and C1 gives Red.
    ASSERT_EQ(read(itemAnswer("<gwt:id>I7.po1.100</gwt:id><gwt:categories><gwt:category>C2@4</gwt:category>"
                              "<gwt:category>C9@1</gwt:category><gwt:category>C1@2</gwt:category></gwt:categories>"
                              "<gwt:status><gwt:read>1</gwt:read></gwt:status><gwt:msgId>" +
                              id +
                              "</gwt:msgId><gwt:delivered>2021-07-04T08:30:00Z</gwt:delivered>"
                              "<gwt:subject>Plans &amp; notes</gwt:subject><gwt:distribution>" +
                              person("from", "Bob Ray", "bob@example.org") + "<gwt:recipients>" +
                              person("recipient", "Ann Lee", "ann@example.org", "TO") +
                              person("recipient", "Cy", "cy@example.org", "CC") +
                              "</gwt:recipients></gwt:distribution><gwt:message><gwt:part contentType=\"text/plain\">" +
                              qp::test::toBase64("Hello Ann\r\n") +
                              "</gwt:part></gwt:message><gwt:options><gwt:priority>High</gwt:priority></gwt:options>")),
              MailItemResult::Read);
    EXPECT_EQ(record::text(fields().Subject), "Plans & notes");
    EXPECT_EQ(record::text(fields().SenderName), "Bob Ray");
    EXPECT_EQ(record::text(fields().SenderAddress), "bob@example.org");
    EXPECT_EQ(record::get(fields().MsgUnRead), 0);
    EXPECT_EQ(record::get(fields().Importance), 2);
    EXPECT_EQ(record::text(fields().MessageId), id.substr(0, 125));
    EXPECT_EQ(record::text(fields().UID), id.substr(0, 125));
    EXPECT_EQ(record::text(fields().Categories), "Blue;Red;");
    // The sender is not counted among the recipients: only the TO and the CC entry are.
    ASSERT_EQ(record::get(fields().RecipientCount), 2);
    EXPECT_EQ(record_->Recipients[1]->Type, RecipCc);
    ASSERT_EQ(record::get(fields().PartCount), 1);
    EXPECT_EQ(partText(0), "Hello Ann\r\n");
    SYSTEMTIME when{};
    const FILETIME delivered = record_->Fields.MessageDate;
    // The delivered time ends in Z and comes back as 08:30, so it is stored without a shift to
    // local time.
    ASSERT_TRUE(platform::fileTimeToSystemTime(delivered, &when));
    EXPECT_EQ(when.wHour, 8);
    EXPECT_EQ(when.wMinute, 30);
}

// An item without a text part gets one that says so, with its view name;
// an HTML body counts as text.
TEST_F(MailItemReader, NoTextPartSaysSo) {
    ASSERT_EQ(read(itemAnswer("<gwt:subject>Empty</gwt:subject><gwt:viewName>Note</gwt:viewName>")),
              MailItemResult::Read);
    // The part made up by the reader is an ordinary one: it is counted, named and backed by a
    // file.
    ASSERT_EQ(record::get(fields().PartCount), 1);
    EXPECT_EQ(record_->Parts[0]->Kind, PartText);
    EXPECT_EQ(record::text(record_->Parts[0]->Name), "Message.txt");
    const std::string expected = "This message, of type \"Note\", does not have any text.\n";
    EXPECT_EQ(partText(0), expected);
    // Size covers the whole text with its closing line feed, 54 bytes for the view name "Note".
    EXPECT_EQ(record_->Parts[0]->Size, expected.size());
}

// One row of the table: the elements added to an item and the two values they must lead to. An
// item that says nothing about either is unread (1) and of normal importance (1).
struct StateCase {
    const char *name;
    const char *inner;
    int unread;
    int importance;
};

// Only the text "1" marks an item as read; "true" and an empty element leave it unread. Low gives
// importance 0 and High gives 2, while an unknown priority such as Urgent ends up at 1, the same
// as STANDARD.
const StateCase kStateCases[] = {
    {"read1", "<gwt:status><gwt:read>1</gwt:read></gwt:status>", 0, 1},
    {"readTrue", "<gwt:status><gwt:read>true</gwt:read></gwt:status>", 1, 1},
    {"readEmpty", "<gwt:status><gwt:read></gwt:read></gwt:status>", 1, 1},
    {"low", "<gwt:options><gwt:priority>low</gwt:priority></gwt:options>", 1, 0},
    {"standard", "<gwt:options><gwt:priority>STANDARD</gwt:priority></gwt:options>", 1, 1},
    {"high", "<gwt:options><gwt:priority>High</gwt:priority></gwt:options>", 1, 2},
    {"otherPriority", "<gwt:options><gwt:priority>Urgent</gwt:priority></gwt:options>", 1, 1},
    // The threading element's lines are passed over, whatever they hold.
    {"threading", "<gwt:threading><gwt:read>1</gwt:read><gwt:priority>High</gwt:priority></gwt:threading>", 1, 1},
};

class MailItemStates : public MailItemReader, public ::testing::WithParamInterface<StateCase> {};

TEST_P(MailItemStates, ReadStateAndImportance) {
    ASSERT_EQ(read(itemAnswer(std::string("<gwt:subject>s</gwt:subject>") + GetParam().inner)), MailItemResult::Read);
    EXPECT_EQ(record::get(fields().MsgUnRead), GetParam().unread);
    EXPECT_EQ(record::get(fields().Importance), GetParam().importance);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, MailItemStates, ::testing::ValuesIn(kStateCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct SenderCase {
    const char *name;
    const char *senderName;
    // Empty in every row, because the search among the recipients is what these cases are about.
    const char *senderEmail;
    const char *address; // SenderAddress afterwards
};

// The name before the parentheses is what gets compared, without regard to case or to extra
// spaces: "ann lee  (alee)" finds the recipient "Ann Lee". With empty parentheses or none the
// address stays empty, even though a recipient of that name exists.
const SenderCase kSenderCases[] = {
    {"userIdInParentheses", "Ann Lee (alee)", "", "ann@example.org"},
    {"anyCase", "ann lee  (alee)", "", "ann@example.org"},
    {"emptyParentheses", "Ann Lee ()", "", ""},
    {"noParentheses", "Ann Lee", "", ""},
    {"nobodyOfThatName", "Zed (z)", "", ""},
    // The recipient without an address is passed over for the next.
    {"firstWithAnAddress", "Cy (c)", "", "cy2@example.org"},
};

class MailItemSenders : public MailItemReader, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(MailItemSenders, AddressFromTheRecipients) {
    const SenderCase &c = GetParam();
    ASSERT_EQ(
        read(itemAnswer("<gwt:subject>s</gwt:subject><gwt:distribution>" + person("from", c.senderName, c.senderEmail) +
                        "<gwt:recipients>" + person("recipient", "Ann Lee", "ann@example.org", "TO") +
                        person("recipient", "Cy", "", "TO") + person("recipient", "Cy", "cy2@example.org", "CC") +
                        "</gwt:recipients></gwt:distribution>")),
        MailItemResult::Read);
    EXPECT_EQ(record::text(fields().SenderAddress), c.address);
    // Only the comparison drops the parentheses; the stored sender name keeps them.
    EXPECT_EQ(record::text(fields().SenderName), c.senderName);
}

INSTANTIATE_TEST_SUITE_P(Table, MailItemSenders, ::testing::ValuesIn(kSenderCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailItemReader, AnswersThatHoldNoItem) {
    // Well-formed, but with a status and no item element.
    EXPECT_EQ(read("<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getItemResponse><gwm:status>"
                   "<gwt:code>59921</gwt:code></gwm:status></gwm:getItemResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"),
              MailItemResult::NoItem);
    EXPECT_TRUE(job_.logHas("QP Warning: item I7.po1.100: the answer holds no item"));
    EXPECT_EQ(read(""), MailItemResult::NoItem);
    // Calls the parser directly, since read() would first create the file.
    EXPECT_EQ(ParseMailItem(state_, *record_, job_.workDir() + "missing.xml", "I8"), MailItemResult::NoItem);
    EXPECT_TRUE(job_.logHas("debug: Cannot open GW msg file"));
}

// More recipients than a record takes: the rest are dropped with a warning
// naming the item, and the item is still read.
TEST_F(MailItemReader, RecipientsBeyondTheRecord) {
    std::string recipients;
    // One more than the 5000 recipients that a record takes, so exactly one is left out.
    for (int i = 0; i < 5001; ++i)
        recipients += person("recipient", "R" + std::to_string(i), "r" + std::to_string(i) + "@example.org", "TO");
    ASSERT_EQ(read(itemAnswer("<gwt:subject>Crowd</gwt:subject><gwt:distribution><gwt:recipients>" + recipients +
                              "</gwt:recipients></gwt:distribution>")),
              MailItemResult::Read);
    EXPECT_EQ(record::get(fields().RecipientCount), 5000);
    EXPECT_TRUE(
        job_.logHas("QP Warning: item I7.po1.100 (Crowd): 1 recipients beyond the record's limit were left out"));
    // The item has no body, so the one part is the made-up text; dropping a recipient does not
    // stop the reader from adding it.
    EXPECT_EQ(record::get(fields().PartCount), 1);
}

// Values longer than the reader's lines and fields: cut, nothing past a
// field.
TEST_F(MailItemReader, LongValuesAreCut) {
    // The limits differ by field: 256 characters for the subject, 250 for the sender's name.
    const std::string subject(20000, 's');
    ASSERT_EQ(read(itemAnswer("<gwt:subject>" + subject + "</gwt:subject><gwt:viewName>" + std::string(300, 'v') +
                              "</gwt:viewName><gwt:distribution>" + person("from", std::string(3000, 'n'), "") +
                              "</gwt:distribution>")),
              MailItemResult::Read);
    EXPECT_EQ(record::text(fields().Subject), subject.substr(0, 256));
    EXPECT_EQ(record::text(fields().SenderName).size(), 250u);
    // The view name is cut from 300 to 250 characters before it goes into the sentence, so the
    // sentence itself stays whole.
    EXPECT_EQ(partText(0), "This message, of type \"" + std::string(250, 'v') + "\", does not have any text.\n");
}

} // namespace
} // namespace qp::gws::test

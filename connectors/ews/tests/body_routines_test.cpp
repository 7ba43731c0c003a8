// The shared body routines against goldens: the attendee list appended
// once only to a text or HTML body (and to a new text part when there is
// none), LoadBodyText's line ends and attendee lines, a file as one line of
// Base64, and the unwrapped group of the conversation index.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectors/ews/body_routines.h"
#include "connectors/ews/item_bundle.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Builds a message record with the engine's own allocation routines and puts its part files where
// the body routines look for them: the state and the helpers share the work directory of `job_`.
// Each test adds the parts and recipients it needs.
class BodyRoutines : public ::testing::Test {
protected:
    BodyRoutines() {
        state_.logon.gWorkDir = job_.workDir();
        // The number is part of each part file's name, so it is set before a test body calls
        // partPath.
        record_->Fields.MessageNumber = 7;
    }
    // The destructor body runs before the members go, so the record and the work directory are
    // both still valid for this call.
    ~BodyRoutines() override { com_Deallocate_All(record_.get(), job_.workDir().c_str()); }
    // The index is taken before the allocation, and the count is raised only once the slot exists
    // and has its kind. A failed ASSERT leaves just this helper, not the calling test.
    void addPart(int kind, const std::string &content) {
        const int index = record_->Fields.PartCount;
        ASSERT_EQ(com_AllocPart(record_.get()), 1);
        record_->Parts[index]->Kind = kind;
        record_->Fields.PartCount = index + 1;
        test::writeFile(partPath(index), content);
    }
    // Follows the same order as addPart. In the expected lists status 1 reads as accepted, 2 as
    // declined, 3 as tentative, and the 9 used below as no response or unknown.
    void addRecipient(const char *name, const char *address, int status) {
        const int index = record_->Fields.RecipientCount;
        ASSERT_EQ(com_AllocRecip(record_.get()), 1);
        record::setText(record_->Recipients[index]->Name, name);
        record::setText(record_->Recipients[index]->Address, address);
        record_->Recipients[index]->Status = status;
        record_->Fields.RecipientCount = index + 1;
    }
    std::string partPath(int index) const {
        return record::partFileName(job_.workDir(), record_->Fields.MessageNumber, index);
    }
    // Covers the forms a line can take: name and address, an empty name, and a name equal to the
    // address, together with a status outside 1 to 3.
    void addAttendees() {
        addRecipient("Ann Lee", "ann@x.example", 1);
        addRecipient("", "bob@x.example", 2);
        addRecipient("Carl", "carl@x.example", 3);
        addRecipient("dora@x.example", "dora@x.example", 9);
    }

    test::EngineJob job_;
    EwsState state_;
    std::unique_ptr<MessageRecord> record_ = std::make_unique<MessageRecord>();
};

TEST_F(BodyRoutines, AttendeeListOnceOnlyInTextAndHtml) {
    addPart(PartText, "Agenda.\r\n");
    addPart(PartHtml, "<p>Agenda.</p>");
    addAttendees();
    EXPECT_EQ(AppendAttendeeList(state_, record_.get(), 1, 0), 1);
    // The last argument picks the body: 0 the text part, 1 the HTML part, where each line of the
    // list also ends in <br>.
    EXPECT_EQ(AppendAttendeeList(state_, record_.get(), 0, 1), 1);
    EXPECT_EQ(test::readFile(partPath(0)), "Agenda.\r\n\n\n------ Attendee List -------\n"
                                           "\"Ann Lee\" <ann@x.example> (Accepted)\n"
                                           "bob@x.example (Declined)\n"
                                           "\"Carl\" <carl@x.example> (Tentative)\n"
                                           "\"dora@x.example\" <dora@x.example> (No response)\n");
    EXPECT_EQ(test::readFile(partPath(1)), "<p>Agenda.</p>\n<P>\n<br>\n<br>\n------ Attendee List -------<br>\n"
                                           "\"Ann Lee\" <ann@x.example> (Accepted)<br>\n"
                                           "bob@x.example (Declined)<br>\n"
                                           "\"Carl\" <carl@x.example> (Tentative)<br>\n"
                                           "\"dora@x.example\" <dora@x.example> (No response)<br>\n");
    // Both files are kept as they stand after the first lists, so that the repeated calls can be
    // shown to return 0 and to change no byte.
    const std::string text = test::readFile(partPath(0)), html = test::readFile(partPath(1));
    EXPECT_EQ(AppendAttendeeList(state_, record_.get(), 1, 0), 0);
    EXPECT_EQ(AppendAttendeeList(state_, record_.get(), 1, 1), 0);
    EXPECT_EQ(test::readFile(partPath(0)), text);
    EXPECT_EQ(test::readFile(partPath(1)), html);
    // A refused repeat must not fall back to adding a new text part either.
    EXPECT_EQ(int{record_->Fields.PartCount}, 2);
}

TEST_F(BodyRoutines, AttendeeListWithoutABody) {
    addAttendees();
    // Only these two words are replaced, and the expected start of the file below contains both.
    state_.logon.gAttendee.heading = "Teilnehmer";
    state_.logon.gAttendee.accepted = "Zugesagt";
    // A stale file where the new part's file goes is not taken for a body.
    test::writeFile(partPath(0), "stale");
    // Comes before the text call because it needs a record without parts; the count check after it
    // shows that the refusal added none.
    EXPECT_EQ(AppendAttendeeList(state_, record_.get(), 0, 1), 0) << "no HTML body, no HTML list";
    ASSERT_EQ(int{record_->Fields.PartCount}, 0);
    EXPECT_EQ(AppendAttendeeList(state_, record_.get(), 0, 0), 1);
    ASSERT_EQ(int{record_->Fields.PartCount}, 1);
    EXPECT_EQ(record_->Parts[0]->Kind, PartText);
    EXPECT_EQ(std::string(record::text(record_->Parts[0]->Name)), "Message Text");
    // rfind with position 0 matches only at the very start, so the result 0 means that the file
    // begins with the list and that "stale" was overwritten, not appended to. The comparison stops
    // after the first attendee.
    EXPECT_EQ(
        test::readFile(partPath(0)).rfind("\n\n------ Teilnehmer -------\n\"Ann Lee\" <ann@x.example> (Zugesagt)\n", 0),
        0u);
}

TEST_F(BodyRoutines, LoadBodyTextLineEnds) {
    addPart(PartHtml, "<p>one</p>\r\n<p>two</p>\n");
    addPart(PartText, "one\r\ntwo\nthree");
    std::string body;
    // Here 0 as the last argument loads the HTML part, whose line ends are dropped, and 1 the text
    // part, whose lines are joined by CR LF. "two\nthree" becomes "two\r\nthree", with nothing
    // added after the last line.
    ASSERT_EQ(LoadBodyText(state_, record_.get(), body, 0), 1);
    EXPECT_EQ(body, "<p>one</p><p>two</p>");
    ASSERT_EQ(LoadBodyText(state_, record_.get(), body, 1), 1);
    EXPECT_EQ(body, "one\r\ntwo\r\nthree");
    record_->Fields.ObjectType = 2;
    addAttendees();
    ASSERT_EQ(LoadBodyText(state_, record_.get(), body, 1), 1);
    EXPECT_EQ(body, "one\r\ntwo\r\nthree\r\nAttendee list:\r\n\r\nAnn Lee <ann@x.example> (Accept)\r\n"
                    " <bob@x.example> (Decline)\r\nCarl <carl@x.example> (Tentative)\r\n"
                    "dora@x.example (UnKnown)\r\n");
}

TEST_F(BodyRoutines, LoadBodyTextWithoutABody) {
    std::string body = "left";
    EXPECT_EQ(LoadBodyText(state_, record_.get(), body, 1), 0);
    addPart(PartHtml, "x");
    // The part stays in the record while its file is gone, so this 0 comes from the failed open,
    // which also leaves a log line with the path. The 0 above came from having no part at all.
    std::remove(partPath(0).c_str());
    EXPECT_EQ(LoadBodyText(state_, record_.get(), body, 0), 0);
    EXPECT_EQ(job_.logLineStarting("Unable to open"), "Unable to open " + partPath(0));
}

TEST_F(BodyRoutines, Base64OfAFileOnOneLine) {
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes += static_cast<char>(i);
    test::writeFile(job_.workDir() + "f.bin", bytes);
    std::FILE *out = std::fopen((job_.workDir() + "f.b64").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    Base64FileToStream(job_.workDir() + "f.bin", out);
    // A missing file must add nothing: the size checked below is that of the first file alone.
    Base64FileToStream(job_.workDir() + "missing.bin", out);
    std::fclose(out);
    const std::string text = test::readFile(job_.workDir() + "f.b64");
    // 200 bytes are 66 groups of three and two bytes over, so 67 groups of four characters, 268 in
    // all. The last group, from offset 264, encodes C6 C7 and therefore ends in one "=".
    EXPECT_EQ(text.size(), 268u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(text.substr(264), "xsc=");
}

// One byte over gives two padding characters, two bytes give one, three give none; a length of 0
// gives an empty text even with a valid pointer.
TEST(Base64Unwrapped, GroupsAndTheConversationIndex) {
    const unsigned char one[] = {'a'}, two[] = {'a', 'b'}, three[] = {'a', 'b', 'c'};
    EXPECT_EQ(Base64EncodeToText(one, 1), "YQ==");
    EXPECT_EQ(Base64EncodeToText(two, 2), "YWI=");
    EXPECT_EQ(Base64EncodeToText(three, 3), "YWJj");
    EXPECT_EQ(Base64EncodeToText(three, 0), "");
    std::string long100(100, 'z');
    // 100 bytes make 136 characters, longer than the 76 at which MIME Base64 is wrapped, so a
    // wrapping encoder would show a line end here.
    EXPECT_EQ(Base64EncodeToText(reinterpret_cast<const unsigned char *>(long100.data()), 100).find('\n'),
              std::string::npos);
}

} // namespace
} // namespace qp::ews

// The contact and task item readers on stored answers in every chunking
// (the e-mail addresses moved up, an empty dictionary entry, the date
// rewrite, the status words, the recurrence note), and the task writer's
// CreateItem request: body by pass, no Status for 0 or 6, the reminder
// only with its flag, the subject escaped once in every pass, the owner on
// its own line, and every request accepted by the fake's schema check.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectors/ews/contact_item.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/task_item.h"
#include "connectors/ews/task_writer.h"
#include "connectors/ews/tests/stored_answers.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/utc_times.h"

namespace qp::ews::test {
namespace {

using qp::test::utc;

// ---- contacts ----

const std::string kContactItem =
    "<t:Contact><t:ItemId Id=\"C1\" ChangeKey=\"K1\"/><t:ItemClass>IPM.Contact</t:ItemClass>"
    "<t:Subject>Ann Lee</t:Subject><t:Body BodyType=\"Text\">Notes &amp; more</t:Body>"
    "<t:DisplayName>Ann Lee</t:DisplayName><t:GivenName>Ann</t:GivenName>"
    "<t:CompleteName><t:Title>Dr.</t:Title><t:FirstName>Ann</t:FirstName><t:LastName>Lee</t:LastName>"
    "</t:CompleteName><t:EmailAddresses><t:Entry Key=\"EmailAddress3\">ann@contoso.example</t:Entry>"
    "</t:EmailAddresses><t:PhysicalAddresses><t:Entry Key=\"Home\"/><t:Entry Key=\"Business\">"
    "<t:Street>1 Main St</t:Street></t:Entry></t:PhysicalAddresses><t:PhoneNumbers>"
    "<t:Entry Key=\"OtherTelephone\">555 0109</t:Entry></t:PhoneNumbers>"
    "<t:Birthday>1980-04-07T00:00:00Z</t:Birthday><t:Surname>Lee</t:Surname>"
    "<t:WeddingAnniversary>2005-06</t:WeddingAnniversary></t:Contact>";

// The stored answer is read again for each way of cutting it into chunks. A tag or value split
// between two chunks must give the same fields and warnings as an uncut one; the chunking text in
// the messages tells which cut failed.
TEST(ContactItemTest, FieldsInEveryChunking) {
    qp::test::EngineJob job;
    EwsState state;
    forEveryChunking(envelope("GetItem", itemMessage(kContactItem)), [&](const std::string &path, const std::string &,
                                                                         const std::string &chunking) {
        // A new record for each round, so a value left by an earlier chunking can't make this one
        // pass.
        TestRecord record;
        record.setWorkDir(job.workDir());
        com_ResetObject(record.get());
        const ContactItemRead read = ReadContactItem(state, path, *record, job.workDir());
        // Inside the lambda an ASSERT leaves this round alone; the other chunkings still run and
        // report.
        ASSERT_EQ(read.result, 1) << chunking;
        const ItemFields &f = record->Fields;
        // The answer has a single address, under the key EmailAddress3. It must be moved to the
        // first field and not copied, hence the two empty checks that follow.
        EXPECT_EQ(record::text(f.EmailAddress), "ann@contoso.example") << chunking;
        EXPECT_EQ(record::text(f.EmailAddress2), "") << chunking;
        EXPECT_EQ(record::text(f.EmailAddress3), "") << chunking;
        EXPECT_EQ(record::text(f.LastName), "Lee") << chunking;
        EXPECT_EQ(record::text(f.NamePrefix), "Dr.") << chunking;
        EXPECT_EQ(record::text(f.Title), "Dr.") << chunking; // no job title
        // The Home entry is a self-closing element right before Business. If the reader missed its
        // end, the street of the next entry would be stored here.
        EXPECT_EQ(record::text(f.HomeStreet), "") << chunking;
        EXPECT_EQ(record::text(f.BusinessStreet), "1 Main St") << chunking;
        EXPECT_EQ(record::text(f.OtherPhone), "555 0109") << chunking;
        // The answer gives a full timestamp; the time and the Z are dropped without any shift by
        // time zone.
        EXPECT_EQ(record::text(f.Birthday), "04/07/1980") << chunking;
        EXPECT_EQ(record::text(f.Anniversary), "") << chunking;
        // The whole list is compared, so an extra warning fails the test as well. Both texts lack
        // the contact's name, which the warnings in the job's log do carry.
        EXPECT_EQ(read.warnings, (std::vector<std::string>{"its Home entry is empty",
                                                           "its wedding anniversary \"2005-06\" is no date, left out"}))
            << chunking;
        EXPECT_EQ(record::get(f.PartCount), 1) << chunking;
    });
}

// A text is accepted as a bare date or as a date followed by "T" and a time. Anything else gives
// an empty text, which the reader treats as no date.
TEST(ContactItemTest, DateTexts) {
    EXPECT_EQ(contactDateText("1980-04-07"), "04/07/1980");
    EXPECT_EQ(contactDateText("1980-04-07T11:59:00Z"), "04/07/1980");
    // No day, so there is nothing to fill the middle of MM/DD/YYYY with.
    EXPECT_EQ(contactDateText("1980-04"), "");
    // The shape is right but there is no month 13: the values are checked, not just the digits.
    EXPECT_EQ(contactDateText("1980-13-07"), "");
    // Ten characters, the length of a full date, so a check of the length alone would let it
    // through.
    EXPECT_EQ(contactDateText("80-04-07xx"), "");
    // A trailing blank is refused, although a "T" in the same place is accepted.
    EXPECT_EQ(contactDateText("1980-04-07 "), "");
}

// ---- tasks ----

struct StatusCase {
    // The word as the server sends it, with the two numbers it must turn into. WaitingOnOthers and
    // Deferred share entry type 1 with tasks in progress, so taskStatus is what keeps them apart.
    const char *word;
    int entryType, taskStatus;
};

TEST(TaskItemTest, StatusWordsAndTheRecurrenceNote) {
    qp::test::EngineJob job;
    EwsState state;
    // "inprogress" is in lower case on purpose: the words must match in any case.
    for (const StatusCase &c :
         {StatusCase{"NotStarted", 0, 1}, StatusCase{"inprogress", 1, 2}, StatusCase{"Completed", 2, 3},
          StatusCase{"WaitingOnOthers", 1, 4}, StatusCase{"Deferred", 1, 5}}) {
        // Status stands at the very end, behind the recurrence, so the reader has to find its way
        // out of the nested pattern before it meets the word.
        const std::string item =
            std::string("<t:Task><t:ItemId Id=\"T1\" ChangeKey=\"K\"/><t:Subject>Report</t:Subject>"
                        "<t:Body BodyType=\"Text\">Text</t:Body><t:Importance>High</t:Importance>"
                        "<t:ReminderDueBy>2024-03-04T08:00:00Z</t:ReminderDueBy>"
                        "<t:DueDate>2024-03-08T17:00:00Z</t:DueDate><t:IsRecurring>true"
                        "</t:IsRecurring><t:PercentComplete>40</t:PercentComplete><t:Recurrence>"
                        "<t:WeeklyRecurrence><t:Interval>1</t:Interval></t:WeeklyRecurrence>"
                        "</t:Recurrence><t:StartDate>2024-03-04T09:00:00Z</t:StartDate>"
                        "<t:Status>") +
            c.word + "</t:Status></t:Task>";
        forEveryChunking(envelope("GetItem", itemMessage(item)),
                         [&](const std::string &path, const std::string &, const std::string &chunking) {
                             TestRecord record;
                             record.setWorkDir(job.workDir());
                             com_ResetObject(record.get());
                             ASSERT_EQ(ReadTaskItem(state, path, *record, job.workDir()).result, 1);
                             const ItemFields &f = record->Fields;
                             EXPECT_EQ(record::get(f.EntryType), c.entryType) << c.word << chunking;
                             EXPECT_EQ(record::get(f.TaskStatus), c.taskStatus) << c.word << chunking;
                             EXPECT_EQ(record::get(f.Priority), 2) << chunking;
                             // The item has a ReminderDueBy but no ReminderIsSet; the time alone
                             // is enough to set the flag.
                             EXPECT_EQ(record::get(f.ReminderSet), 1) << chunking;
                             EXPECT_EQ(record::get(f.PercentComplete), 40) << chunking;
                             EXPECT_EQ(record::ticks(f.StartDate), record::ticks(utc(2024, 3, 4, 9, 0))) << chunking;
                             // The due date of a task is kept in EndDate, the field that the task
                             // writer turns back into DueDate.
                             EXPECT_EQ(record::ticks(f.EndDate), record::ticks(utc(2024, 3, 8, 17, 0))) << chunking;
                             EXPECT_EQ(record::get(f.ApptType), 5) << chunking;
                             // Checked first, because the next line reads the file of part 0.
                             ASSERT_EQ(record::get(f.PartCount), 1);
                             // The recurrence is not converted, so it is told to the user in the
                             // body. The item's own "Text" stays in front, and the word "weekly"
                             // comes from the WeeklyRecurrence element.
                             EXPECT_EQ(qp::test::readFile(record::partFileName(job.workDir(), 0, 0)),
                                       "Text\nPLEASE NOTE: This task was originally recurring, but this conversion "
                                       "is not supported.\nThis task repeats on a weekly basis.\n")
                                 << chunking;
                         });
        // A failed ASSERT in the lambda doesn't end this loop. Stopping here avoids the same
        // failure being repeated for each remaining status word.
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(TaskItemTest, PatternWords) {
    // The word comes from the element's name: prefixes such as Relative and Absolute don't matter,
    // and Recurrence and Regeneration give the same words.
    EXPECT_EQ(taskPatternWord("<t:WeeklyRecurrence>"), "weekly");
    EXPECT_EQ(taskPatternWord("<t:DailyRegeneration>"), "daily");
    EXPECT_EQ(taskPatternWord("<t:RelativeYearlyRecurrence>"), "yearly");
    EXPECT_EQ(taskPatternWord("<t:AbsoluteMonthlyRecurrence>"), "monthly");
    // Regeneration first, whatever comes before it in the text.
    EXPECT_EQ(taskPatternWord("<t:WeeklyRecurrence><t:MonthlyRegeneration>"), "monthly");
    // Without a pattern element the word is empty.
    EXPECT_EQ(taskPatternWord("<t:Subject>"), "");
}

// ---- the task writer's request ----

class TaskRequestTest : public ::testing::Test {
protected:
    // Fills a task that is complete enough for a valid request, with no reminder, owner or part;
    // tests add or change what they are about.
    TaskRequestTest() {
        com_ResetObject(record_.get());
        record_.setWorkDir(job_.workDir());
        ItemFields &f = record_->Fields;
        // Holds four characters that XML needs or allows to be escaped, so that missing and
        // doubled escaping both become visible in the request.
        record::setText(f.Title, "Q&A <prep> 'final'");
        f.StartDate = utc(2024, 3, 4, 9, 0);
        f.EndDate = utc(2024, 3, 8, 17, 0);
        f.TaskStatus = 4;
        f.PercentComplete = 25;
        // Both separators, and a blank after the first one, which must not end up in the
        // category's name.
        record::setText(f.Categories, "Red; Blue,Green");
    }
    // Adds a body part the way the writer expects it: an entry in the record plus a file in the
    // work folder, named by the part's index. The index is read before com_AllocPart, so the count
    // ends one higher than before whether or not that call changes it.
    void addPart(int kind, const std::string &content) {
        const int index = record_->Fields.PartCount;
        ASSERT_EQ(com_AllocPart(record_.get()), 1);
        record_->Parts[index]->Kind = kind;
        record_->Fields.PartCount = index + 1;
        qp::test::writeFile(record::partFileName(job_.workDir(), 0, index), content);
    }
    // Writes the request for one pass and returns the inner XML. The flag html is true for the
    // first pass and false for the second. Each call also runs the schema check in a Python
    // process, which is why the tests that use it start with QP_REQUIRE_FIXTURES.
    std::string request(bool html) {
        const std::string path = job_.workDir() + "task-in.xml";
        std::FILE *out = std::fopen(path.c_str(), "wb");
        EXPECT_TRUE(writeTaskRequest(out, *record_, "FOLDER1", html, job_.workDir()));
        // Must be closed before the file is read back, or text still in the buffer would be
        // missing.
        std::fclose(out);
        const std::string inner = qp::test::readFile(path);
        // The whole request as it goes out, checked by the fake's schema.
        EwsState state;
        // The same file is overwritten with the full envelope, since the schema check needs a
        // whole request. The head and tail stay out of the returned text.
        qp::test::writeFile(path, soapEnvelopeHead(state, "CreateItem", "") + inner + soapEnvelopeTail("CreateItem"));
        const qp::test::CommandResult checked =
            qp::test::runCommand({qp::test::python3(), qp::test::fakeEwsScript(), "--check", path});
        // The message includes the inner request, so a schema error can be matched to the element
        // that caused it.
        EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors << inner;
        return inner;
    }

    // Declared before record_, so it is destroyed after it and the work folder's owner outlives
    // the record that uses the folder.
    qp::test::EngineJob job_;
    TestRecord record_;
};

TEST_F(TaskRequestTest, HtmlOnTheFirstPassTextOnTheSecond) {
    QP_REQUIRE_FIXTURES();
    addPart(PartText, "plain words");
    addPart(PartHtml, "<p>html words</p>");
    // With both kinds present the first pass sends the HTML and must leave the plain text out; a
    // task has a single body.
    const std::string first = request(true);
    EXPECT_NE(first.find("<t:Body BodyType=\"HTML\">"), std::string::npos) << first;
    EXPECT_EQ(first.find("plain words"), std::string::npos);
    const std::string second = request(false);
    EXPECT_NE(second.find("<t:Body BodyType=\"Text\">"), std::string::npos) << second;
    EXPECT_EQ(second.find("html words"), std::string::npos);
    // The body is the one thing that differs between the passes; the fields below must be the same
    // in both.
    for (const std::string &text : {first, second}) {
        // Escaping the stored title in place would turn "&amp;" into "&amp;amp;" on the second
        // pass.
        EXPECT_NE(text.find("<t:Subject>Q&amp;A &lt;prep&gt; &apos;final&apos;</t:Subject>"), std::string::npos)
            << text;
        // "Red; Blue,Green" is split at the semicolon and at the comma, with the blank removed.
        EXPECT_NE(text.find("<t:String>Red</t:String>\n<t:String>Blue</t:String>\n<t:String>Green</t:String>"),
                  std::string::npos);
        // TaskStatus 4 gives this word. The search text includes the closing tag, so it also fixes
        // Status as the last element of the task.
        EXPECT_NE(text.find("<t:Status>WaitingOnOthers</t:Status></t:Task>"), std::string::npos) << text;
        EXPECT_NE(text.find("<t:DueDate>2024-03-08T17:00:00Z</t:DueDate>"), std::string::npos);
        EXPECT_NE(text.find("<t:StartDate>2024-03-04T09:00:00Z</t:StartDate>"), std::string::npos);
        // The marker goes out with each created task, so that a later job can recognise it as
        // migrated.
        EXPECT_NE(text.find(std::string("<t:Value>") + MigratedMarkerComment + "</t:Value>"), std::string::npos);
        // The fixture sets no organizer name, and an empty one must give no Owner element at all.
        EXPECT_EQ(text.find("<t:Owner>"), std::string::npos);
    }
    // The record keeps its text as it was.
    EXPECT_EQ(record::text(record_->Fields.Title), "Q&A <prep> 'final'");
}

TEST_F(TaskRequestTest, TextOnlyGoesOnTheFirstPass) {
    QP_REQUIRE_FIXTURES();
    addPart(PartText, "plain words");
    // The first pass asks for HTML, but the task has none. It must fall back on the text part, and
    // label it as Text, instead of sending no body.
    EXPECT_NE(request(true).find("<t:Body BodyType=\"Text\">"), std::string::npos);
}

TEST_F(TaskRequestTest, StatusReminderAndOwner) {
    QP_REQUIRE_FIXTURES();
    ItemFields &f = record_->Fields;
    // Neither number gets a status word, so the element is left out altogether and the request
    // still has to pass the schema check.
    for (int status : {0, 6}) {
        f.TaskStatus = status;
        EXPECT_EQ(request(true).find("<t:Status>"), std::string::npos) << status;
    }
    // A time is set while the flag is 0. Looking for the bare word "Reminder" covers both
    // ReminderDueBy and ReminderIsSet, so neither may slip out because of the time alone.
    f.ReminderTime = utc(2024, 3, 4, 8, 0);
    f.ReminderSet = 0;
    EXPECT_EQ(request(true).find("Reminder"), std::string::npos);
    f.ReminderSet = 1;
    EXPECT_NE(request(true).find("<t:ReminderDueBy>2024-03-04T08:00:00Z</t:ReminderDueBy>\n"
                                 "<t:ReminderIsSet>true</t:ReminderIsSet>"),
              std::string::npos);
    // The name is escaped like the subject, and the line breaks around it are part of the expected
    // text.
    record::setText(f.OrganizerName, "Ann & Co");
    EXPECT_NE(request(true).find("<t:Owner>\nAnn &amp; Co\n</t:Owner>\n"), std::string::npos);
}

} // namespace
} // namespace qp::ews::test

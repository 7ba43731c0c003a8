// ParseTask on stored answers: the fields of a task, completion against
// the percentage in answer order, dates that are missing, the first
// message part only, and answers that hold no task.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/task_reader.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// Wraps `inner` as the content of a single task item in an answer with status code 0. The order of
// elements in `inner` is kept, which the completion test relies on.
std::string taskAnswer(const std::string &inner) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getItemResponse>"
           "<gwm:item xsi:type=\"gwt:Task\">" +
           inner +
           "</gwm:item><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getItemResponse>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Gives "null" for a zero time and "?" for one that cannot be converted, so a missing date and a
// broken one fail differently.
std::string dayText(FILETIME time) {
    if (record::ticks(time) == 0)
        return "null";
    SYSTEMTIME t{};
    if (!platform::fileTimeToSystemTime(time, &t))
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
    return text;
}

// Runs ParseTask on answers written to the job's work directory, without a server. The state holds
// just what the parser needs here: the work directory and one category.
class TaskParser : public ::testing::Test {
protected:
    void SetUp() override {
        state_.session.workDir = job_.workDir();
        // Pairs a name with an identifier, so that CAT7@1 in an answer can come out as "Errands;".
        state_.categories.entries.push_back({"Errands", "CAT7"});
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
    }
    void TearDown() override { (void)com_Deallocate(record_.get(), job_.workDir().c_str()); }

    // Frees what the previous answer left in the record and resets it before parsing, so one test
    // can read several answers without values carrying over.
    TaskResult read(const std::string &xml) {
        (void)com_Deallocate(record_.get(), job_.workDir().c_str());
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
        const std::string path = job_.workDir() + "task.xml";
        writeLaidOutAnswer(path, xml);
        return ParseTask(state_, *record_, path, "T1");
    }
    const ItemFields &fields() const { return record_->Fields; }

    qp::test::EngineJob job_;
    GwsState state_;
    std::unique_ptr<MessageRecord> record_ = std::make_unique<MessageRecord>();
};

// Covers a fully filled task. The start date 2020-03-02 is followed by the assigned date
// 2020-03-01, and StartDate ends up as the latter, so "later" must not be taken as later in the
// calendar.
TEST_F(TaskParser, FieldsOfATask) {
    // "Agenda" and then "Second".
    ASSERT_EQ(
        read(taskAnswer("<gwt:id>T1</gwt:id><gwt:categories><gwt:category>CAT7@1</gwt:category></gwt:categories>"
                        "<gwt:subject>  File the report  </gwt:subject><gwt:distribution><gwt:from>"
                        "<gwt:displayName>Bob Ray</gwt:displayName><gwt:email>bob@example.org</gwt:email></gwt:from>"
                        "</gwt:distribution><gwt:message><gwt:part contentType=\"text/plain\">QWdlbmRh</gwt:part>"
                        "<gwt:part contentType=\"text/plain\">U2Vjb25k</gwt:part></gwt:message>"
                        "<gwt:message><gwt:part contentType=\"text/plain\">U2Vjb25k</gwt:part></gwt:message>"
                        "<gwt:options><gwt:priority>High</gwt:priority></gwt:options>"
                        "<gwt:startDate>2020-03-02</gwt:startDate><gwt:dueDate>2020-03-10</gwt:dueDate>"
                        "<gwt:assignedDate>2020-03-01</gwt:assignedDate>")),
        TaskResult::Ready);
    // The subject in the answer has two spaces on either side, which must be gone.
    EXPECT_EQ(record::text(fields().Title), "File the report");
    EXPECT_EQ(record::text(fields().OrganizerName), "Bob Ray");
    EXPECT_EQ(record::text(fields().OrganizerAddress), "bob@example.org");
    EXPECT_EQ(record::text(fields().Categories), "Errands;");
    EXPECT_EQ(record::get(fields().Priority), 2);
    // The later of the start and assigned dates wins.
    EXPECT_EQ(dayText(fields().StartDate), "2020-03-01");
    EXPECT_EQ(dayText(fields().EndDate), "2020-03-10");
    // The answer has two parts in its first message and one more in a second message; just the
    // first part of all becomes a part of the record.
    ASSERT_EQ(record::get(fields().PartCount), 1);
    EXPECT_EQ(record::text(record_->Parts[0]->Name), "Message Text");
    // Size counts the 6 decoded bytes of "Agenda". The file has 7, because ReadMessageTextPart
    // adds a line feed that it does not count.
    EXPECT_EQ(record_->Parts[0]->Size, 6u);
    EXPECT_EQ(qp::test::readFile(record::partFileName(job_.workDir(), record::get(fields().MessageNumber), 0)),
              "Agenda\n");
}

TEST_F(TaskParser, CompletionAndPercentageInAnswerOrder) {
    struct Case {
        const char *inner;
        int percent;
    };
    // The element that comes last decides: completed=1 sets 100, and a percentage after it puts 40
    // back. completed=0 leaves an earlier 40 alone, and "true" works like 1.
    const Case cases[] = {
        {"<gwt:completed>1</gwt:completed><gwt:percentComplete>40</gwt:percentComplete>", 40},
        {"<gwt:percentComplete>40</gwt:percentComplete><gwt:completed>1</gwt:completed>", 100},
        {"<gwt:percentComplete>40</gwt:percentComplete><gwt:completed>0</gwt:completed>", 40},
        {"<gwt:completed>true</gwt:completed>", 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inner);
        // Going through `read` gives each case a fresh record, so the 100 of one case cannot leak
        // into the next.
        ASSERT_EQ(read(taskAnswer(std::string("<gwt:subject>t</gwt:subject>") + c.inner)), TaskResult::Ready);
        EXPECT_EQ(record::get(fields().PercentComplete), c.percent);
    }
}

// Absent date elements must leave zero times rather than some default day, and a task without a
// message gets no part. Low is priority 0, against 2 for High in the test above.
TEST_F(TaskParser, MissingDatesStayNull) {
    ASSERT_EQ(read(taskAnswer("<gwt:subject>No dates</gwt:subject><gwt:options><gwt:priority>Low</gwt:priority>"
                              "</gwt:options>")),
              TaskResult::Ready);
    EXPECT_EQ(dayText(fields().StartDate), "null");
    EXPECT_EQ(dayText(fields().EndDate), "null");
    EXPECT_EQ(record::get(fields().Priority), 0);
    EXPECT_EQ(record::get(fields().PartCount), 0);
}

TEST_F(TaskParser, AnswersWithoutATask) {
    EXPECT_EQ(read("<gwm:getItemResponse><gwm:status><gwt:code>59921</gwt:code></gwm:status></gwm:getItemResponse>"),
              TaskResult::Unreadable);
    // Calls ParseTask directly, because `read` would create the file whose absence is being
    // tested.
    EXPECT_EQ(ParseTask(state_, *record_, job_.workDir() + "missing.xml", "T9"), TaskResult::Unreadable);
    // This line stems from the first answer, which `read` parses under the identifier T1; the
    // missing file was asked for as T9.
    EXPECT_TRUE(job_.logHas("QP Warning: task T1: the answer holds no item"));
}

} // namespace
} // namespace qp::gws::test

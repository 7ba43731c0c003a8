// The WorldClient readers in process, on files worldclient_files.py writes
// from the format's element tables: what each item becomes, the writer's
// refusals (items, groups, series) and /DEDUP reruns, the expansion's
// horizon and upcoming-only rule on a fixed clock, /D127's kept rules, and
// damaged files. The job runs in UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/reader.h"
#include "connectors/imap/worldclient_logon.h"
#include "connectors/imap/worldclient_reader.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

// Lets the readers hand their items to two callbacks that copy what they get into the running
// test's fixture. The callbacks are plain functions without a context argument, so they reach the
// fixture through the file-level pointers, which its constructor sets and its destructor clears.
// `read` logs on to a generated file and converts it, leaving the items in `items` and one reason
// per file entry in `reported`. The duplicate records belong to the fixture's job, so a second
// `read` in the same test sees what the first one recorded.
struct HandedItem {
    std::map<std::string, std::string> fields;
    std::vector<std::string> recipients; // "name <address>"
    std::vector<std::string> parts;      // "name=content"
    int breakouts = 0;
};
std::vector<HandedItem> *handed = nullptr;
std::vector<int> *reasons = nullptr;
std::string handedWorkDir;
// What takeItem answers for each item; anything but 0 is a refusal. `read` leaves it alone, so a
// test that sets it has to set it back.
int writerAnswer = 0;

// Copies everything out during the call, because one record serves all items of a run.
int takeItem(MessageRecord *record, char *, char *, int) {
    HandedItem item;
    // Empty fields are left out, so `at` on a field the reader did not fill throws, and a test can
    // tell missing from present.
    for (const testconnector::FieldInfo &field : testconnector::recordFields())
        if (!testconnector::fieldIsEmpty(record->Fields, field))
            item.fields[std::string(field.name)] = testconnector::fieldText(record->Fields, field);
    for (int i = 0; i < record->Fields.RecipientCount; ++i)
        item.recipients.push_back(std::string(record->Recipients[i]->Name) + " <" + record->Recipients[i]->Address +
                                  ">");
    for (int i = 0; i < record->Fields.PartCount; ++i)
        item.parts.push_back(std::string(record->Parts[i]->Name) + "=" +
                             test::readFile(record::partFileName(handedWorkDir, record->Fields.MessageNumber, i)));
    item.breakouts = record->Fields.BreakoutCount;
    handed->push_back(item);
    // The item is stored before the answer is given, so refused items are in `items` too.
    return writerAnswer;
}
// Gets one call per entry of the file, not per occurrence. The tests pin three reasons: 0 for
// written, 1 for a duplicate, 6 for refused by the writer.
int takeReason(MessageRecord *, char *, int reason, int *, int *, int *) {
    reasons->push_back(reason);
    return 0;
}

class WorldClientReaderTest : public ::testing::Test {
protected:
    explicit WorldClientReaderTest(const std::string &parameters = "/DEDUP") : job(parameters) {
        handed = &items;
        reasons = &reported;
        handedWorkDir = job.workDir();
        writerAnswer = 0;
        // Zeroed memory from calloc, so it must be released with free; the deleter `Free` does
        // that.
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        const test::CommandResult made = test::runCommand(
            {test::python3(), test::sourceDir() + "/connectors/imap/tests/worldclient_files.py", files.path()});
        // EXPECT, since a constructor cannot use ASSERT, which returns from the function.
        EXPECT_EQ(made.exitCode, 0) << made.errors;
    }
    ~WorldClientReaderTest() override {
        // The clocks that tests set are locals of the test body, and the two pointers lead to
        // members about to be destroyed, so none may outlast the fixture.
        platform::setClock(nullptr);
        handed = nullptr;
        reasons = nullptr;
    }
    // Reads the file as the reader's ConvertFolder reads a WorldClient
    // logon's folder.
    ConvertOutcome read(const std::string &file, int adrType) {
        // Each read starts with empty lists, so the checks after it see that read alone.
        items.clear();
        reported.clear();
        // `adrType` has to fit the file: the tests pass 13 for the address book, 99 for the
        // calendar and 100 for the tasks.
        EXPECT_EQ(logonWorldClientFile(state, files.file(file), adrType, upcomingOnly ? 1 : 0), 0);
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = takeItem;
        request.maxDList = 5000;
        request.workDir = job.workDir();
        request.statusCallback = takeReason;
        return ConvertFolder(state, toolkit::toolkitState().settings, request);
    }
    // Start dates of the items with this title, in the order they were handed on. `at` throws for
    // an item without a title, so this is for calendar reads.
    std::vector<std::string> starts(const std::string &title) const {
        std::vector<std::string> found;
        for (const HandedItem &item : items)
            if (item.fields.at("Title") == title)
                found.push_back(item.fields.at("StartDate"));
        return found;
    }

    // Declared before `job`, so the zone is set before the job is built and restored only after
    // the job is gone.
    test::ScopedEnv utc{"TZ", "UTC0"};
    test::EngineJob job;
    test::TempDir files;
    ImapState state;
    bool upcomingOnly = false;
    std::vector<HandedItem> items;
    std::vector<int> reported;
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
};

TEST_F(WorldClientReaderTest, ContactsAndAGroup) {
    const ConvertOutcome out = read("AddrBook.mrk", 13);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.itemsOut, 3);
    EXPECT_EQ(reported, (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].fields.at("FirstName"), "firstName of Jürgen");
    EXPECT_EQ(items[0].fields.at("DisplayName"), "Jürgen Groß");
    EXPECT_EQ(items[0].fields.at("Birthday"), "07/04/1970");
    EXPECT_EQ(items[0].fields.at("EmailAddress2"), "jg@example.net");
    EXPECT_EQ(items[0].parts, (std::vector<std::string>{"Comments=Met at the fair.\nLikes Käse."}));
    // No first and last name: the full name split.
    EXPECT_EQ(items[1].fields.at("FirstName"), "Ann");
    EXPECT_EQ(items[1].fields.at("LastName"), "Lee");
    // A birthday that is not a full date is handed on as its text.
    EXPECT_EQ(items[1].fields.at("Birthday"), "July 4th");
    EXPECT_EQ(items[2].fields.at("EntryType"), "1");
    EXPECT_EQ(items[2].fields.at("Title"), "Team");
    EXPECT_EQ(items[2].recipients, (std::vector<std::string>{"Ann Lee <ann@example.org>", "Bob Roe <bob@example.org>",
                                                             "Cleo Day <cleo@example.org>"}));
    // Read again under /DEDUP: all three are duplicates.
    EXPECT_EQ(read("AddrBook.mrk", 13).itemsOut, 0);
    EXPECT_EQ(reported, (std::vector<int>{1, 1, 1}));
}

TEST_F(WorldClientReaderTest, RefusedItemsGroupsAndSeriesAreNotRecorded) {
    writerAnswer = 1234;
    EXPECT_EQ(read("AddrBook.mrk", 13).itemsOut, 0);
    EXPECT_EQ(reported, (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(read("Calendar.mrk", 99).itemsOut, 0);
    // Nine entries give nine reasons, although the series among them hold many occurrences: a
    // refused series is reported once.
    EXPECT_EQ(reported, std::vector<int>(9, 6));
    writerAnswer = 1235;
    EXPECT_EQ(read("TaskList.mrk", 100).itemsOut, 0);
    EXPECT_EQ(reported, (std::vector<int>{6, 6}));
    // Nothing was recorded: a rerun hands every item on again.
    writerAnswer = 0;
    EXPECT_EQ(read("AddrBook.mrk", 13).itemsOut, 3);
    // The 9 entries give 42 items, since each occurrence of a series is an item of its own.
    EXPECT_EQ(read("Calendar.mrk", 99).itemsOut, 42);
    EXPECT_EQ(reported, std::vector<int>(9, 0));
    EXPECT_EQ(read("TaskList.mrk", 100).itemsOut, 2);
    EXPECT_EQ(read("Calendar.mrk", 99).itemsOut, 0);
    // Unlike the refused reads, this one follows a read that was accepted, so each entry now
    // counts as a duplicate.
    EXPECT_EQ(reported, std::vector<int>(9, 1));
}

// The writer refuses one occurrence of a series: the series is reported
// as not written and not recorded, the occurrences taken are; a rerun
// hands on the refused one alone.
int refuseThirdStandUp(MessageRecord *record, char *text, char *workDir, int number) {
    // takeItem runs first, so the item under test is the last one in the list and the refused
    // occurrence is kept there as well.
    const int result = takeItem(record, text, workDir, number);
    return handed->back().fields.at("Title") == "Stand-up" &&
                   handed->back().fields.at("StartDate") == "2021-06-08 09:30:00"
               ? 1234
               : result;
}

TEST_F(WorldClientReaderTest, AnOccurrenceRefusedComesBackAlone) {
    state.settings.gLocale = 0;
    EXPECT_EQ(logonWorldClientFile(state, files.file("Calendar.mrk"), 99, 0), 0);
    // Built by hand because `read` always passes takeItem as the writer.
    ConvertRequest request;
    request.record = record_.get();
    request.writeMsg = refuseThirdStandUp;
    request.maxDList = 5000;
    request.workDir = job.workDir();
    request.statusCallback = takeReason;
    // 42 items less the refused one. The 6 below stands third, at the place of the Stand-up series
    // in the file.
    EXPECT_EQ(ConvertFolder(state, toolkit::toolkitState().settings, request).itemsOut, 41);
    EXPECT_EQ(reported, (std::vector<int>{0, 0, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read("Calendar.mrk", 99).itemsOut, 1);
    EXPECT_EQ(starts("Stand-up"), (std::vector<std::string>{"2021-06-08 09:30:00"}));
    // The series reports 0 now that its last missing occurrence was taken; the other entries are
    // duplicates.
    EXPECT_EQ(reported, (std::vector<int>{1, 1, 0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(WorldClientReaderTest, CalendarEntriesAndTheirSeries) {
    const ConvertOutcome out = read("Calendar.mrk", 99);
    EXPECT_EQ(out.itemsOut, 42);
    // Counts the entries of the file, not the 42 items they expand to.
    EXPECT_EQ(record::get(record_->Fields.FolderItemCount), 9);
    const HandedItem &planning = items.at(0);
    EXPECT_EQ(planning.fields.at("Title"), "Planning");
    EXPECT_EQ(planning.fields.at("Location"), "Room Ö");
    EXPECT_EQ(planning.fields.at("ApptType"), "3");
    EXPECT_EQ(planning.fields.at("Categories"), "Work;Blue;Green");
    // Attendees known only by address get the address as their name too.
    EXPECT_EQ(planning.recipients,
              (std::vector<std::string>{"bob@example.org <bob@example.org>", "cleo@example.org <cleo@example.org>"}));
    // The attachment comes first and the notes follow as the part named Comments.
    EXPECT_EQ(planning.parts,
              (std::vector<std::string>{"plan & one.txt=the plan\n", "Comments=Agenda:\nfirst line\nsecond line"}));
    EXPECT_EQ(items.at(1).fields.at("EndDate"), "2021-08-03 00:00:00");
    EXPECT_EQ(items.at(1).fields.at("Categories"), "Calendar");
    // Fridays and Mondays included, weekends left out: 4, 7, 8, 9, 10, 11, 14 and 15 June make 8.
    EXPECT_EQ(starts("Stand-up").size(), 8u);
    EXPECT_EQ(starts("Stand-up").at(1), "2021-06-07 09:30:00");
}

// 2021-06-05 12:00 UTC.
std::uint64_t fixedNow() {
    SYSTEMTIME st{};
    st.wYear = 2021, st.wMonth = 6, st.wDay = 5, st.wHour = 12;
    FILETIME now{};
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &now));
    return platform::toTicks(now);
}

TEST_F(WorldClientReaderTest, TheHorizonOnAFixedClock) {
    platform::ManualClock clock(fixedNow());
    platform::setClock(&clock);
    // Three days from 5 June 12:00 end on 8 June 12:00. Stand-up at 09:30 that day is still in,
    // Gym at 18:00 is out. Occurrences before the clock's time stay, such as the one of 4 June.
    state.settings.d41 = 3;
    (void)read("Calendar.mrk", 99);
    EXPECT_EQ(starts("Stand-up"),
              (std::vector<std::string>{"2021-06-04 09:30:00", "2021-06-07 09:30:00", "2021-06-08 09:30:00"}));
    EXPECT_EQ(starts("Gym"), (std::vector<std::string>{"2021-06-03 18:00:00"}));
    EXPECT_TRUE(starts("Changed").empty());
}

TEST_F(WorldClientReaderTest, UpcomingOnlyOnAFixedClock) {
    platform::ManualClock clock(fixedNow());
    platform::setClock(&clock);
    upcomingOnly = true;
    (void)read("Calendar.mrk", 99);
    // Of the 8 occurrences only that of 4 June lies before the clock's time, which leaves 7, the
    // first on Monday 7 June.
    EXPECT_EQ(starts("Stand-up").size(), 7u);
    EXPECT_EQ(starts("Stand-up").at(0), "2021-06-07 09:30:00");
    EXPECT_EQ(starts("Gym").at(0), "2021-06-08 18:00:00");
    EXPECT_EQ(starts("Rent"), (std::vector<std::string>{"2021-06-30 08:00:00"}));
    // No occurrence of this series is left after the clock's time, so the series hands on nothing.
    EXPECT_TRUE(starts("Every other day").empty());
    // Single entries are not series: upcoming-only leaves them be.
    EXPECT_EQ(starts("Planning").size(), 1u);
}

TEST_F(WorldClientReaderTest, KeptRules) {
    state.settings.d127 = true;
    // With the rule kept, a series is one item: 9 entries give 9 items instead of 42.
    EXPECT_EQ(read("Calendar.mrk", 99).itemsOut, 9);
    ASSERT_EQ(items.size(), 9u);
    // Gives an empty string for a field that was not handed on, so a missing field fails its
    // comparison instead of throwing.
    const auto rule = [&](std::size_t n, const char *name) {
        const auto found = items.at(n).fields.find(name);
        return found == items.at(n).fields.end() ? std::string() : found->second;
    };
    EXPECT_EQ(rule(2, "RecurType"), "6");
    // 62 is 2 + 4 + 8 + 16 + 32, five bits for the five weekdays of Stand-up.
    EXPECT_EQ(rule(2, "DaysOfWeek"), "62");
    EXPECT_EQ(rule(2, "EndType"), "1");
    // The last day of the series, matching the eighth Stand-up occurrence, 15 June, when the same
    // entry is expanded.
    EXPECT_EQ(rule(2, "UntilDate"), "2021-06-15 00:00:00");
    EXPECT_EQ(rule(3, "RecurType"), "4");
    EXPECT_EQ(rule(3, "Index"), "5");
    EXPECT_EQ(rule(3, "DaysOfWeek"), "32");
    EXPECT_EQ(rule(4, "RecurType"), "5");
    EXPECT_EQ(rule(4, "DaysOfWeek"), "20");
    EXPECT_EQ(rule(5, "RecurType"), "3");
    EXPECT_EQ(rule(5, "Day"), "31");
    EXPECT_EQ(rule(6, "RecurType"), "1");
    EXPECT_EQ(rule(6, "Month"), "2");
    EXPECT_EQ(rule(6, "Day"), "29");
    EXPECT_EQ(rule(8, "Interval"), "2");
    // The changed instance travels inside the series item as a breakout, not as an item of its
    // own.
    EXPECT_EQ(items.at(8).breakouts, 1);
}

TEST_F(WorldClientReaderTest, DamagedFiles) {
    // An unreadable file: no item.
    int itemsOut = -1;
    // Calls the readers directly, without logon or ConvertFolder, so the test fills in the request
    // and path itself.
    WorldClientRequest request{state};
    request.record = record_.get();
    request.writeMsg = takeItem;
    request.workDir = job.workDir();
    request.statusCallback = takeReason;
    request.path = files.file("none.mrk");
    EXPECT_EQ(ReadWorldClientCalendar(request, itemsOut), 1);
    EXPECT_EQ(ReadWorldClientTasks(request, itemsOut), 1);
    EXPECT_EQ(ReadWorldClientContacts(request, itemsOut), 1);
    // The variable began at -1, so the 0 was written by a reader: a failed read also sets the
    // count.
    EXPECT_EQ(itemsOut, 0);
    EXPECT_TRUE(items.empty());

    // Truncated elements, unknown lines, an attachment outside its folder.
    test::writeFile(files.file("secret.txt"), "secret");
    test::writeFile(
        files.file("Broken.mrk"),
        "<Calendar>\r\n<Event ID=\"1\" BusyStatus=\r\n<Subject>Cut\r\n<Start>2021-06-04 0\r\n"
        "<Start>2021-06-04 09:00</Start>\r\n<End>2021-06-04 10:00</End>\r\nrubbish <<>>\r\n"
        "<Attachment>\r\n<Filename>a.txt</Filename>\r\n<LocalFile>../secret.txt</LocalFile>\r\n"
        "</Attachment>\r\n<Attachment>\r\n<LocalFile>gone.att</LocalFile>\r\n</Attachment>\r\n"
        "<Recurrence Type=\"2\" WeekMask=\r\n</Event>\r\n<Event ID=\"2\">\r\n<Comment><![CDATA[never ends\r\n");
    request.path = files.file("Broken.mrk");
    // Damage inside a readable file is not an error: the result is 0 here, against 1 for a file
    // that cannot be opened.
    EXPECT_EQ(ReadWorldClientCalendar(request, itemsOut), 0);
    EXPECT_EQ(itemsOut, 0); // a weekly series without weekdays has no occurrence
    // The same damage without the recurrence, so the first event is a single entry and is handed
    // on, even though it has no end.
    test::writeFile(files.file("Broken.mrk"),
                    "<Event ID=\"1\" BusyStatus=\r\n<Subject>Cut\r\n<Start>2021-06-04 09:00</Start>\r\n"
                    "<Attachment>\r\n<Filename>a.txt</Filename>\r\n<LocalFile>../secret.txt</LocalFile>\r\n"
                    "</Attachment>\r\n<Attachment>\r\n<LocalFile>gone.att</LocalFile>\r\n</Attachment>\r\n"
                    "</Event>\r\n<Event ID=\"2\">\r\n<Comment><![CDATA[never ends\r\n");
    EXPECT_EQ(ReadWorldClientCalendar(request, itemsOut), 0);
    EXPECT_EQ(itemsOut, 1);
    // `items` was not cleared between the direct calls, so one item in total also confirms that
    // the first version handed on none.
    ASSERT_EQ(items.size(), 1u);
    // The subject has no closing tag; its text ends with the line.
    EXPECT_EQ(items[0].fields.at("Title"), "Cut");
    // Neither attachment became a part; the notes part is there although the event has no comment.
    EXPECT_EQ(items[0].parts, (std::vector<std::string>{"Comments=\r\n"}));
    EXPECT_TRUE(job.logHas("QP Warning: attachment a.txt of " + files.file("Broken.mrk") +
                           " left out: its file ../secret.txt is not inside the _attachments folder"));
    // This attachment has no Filename, so the warning names it by its LocalFile.
    EXPECT_TRUE(job.logHas("QP Warning: attachment gone.att of " + files.file("Broken.mrk") +
                           " left out: " + files.file("_attachments/gone.att") + " cannot be read"));
}

} // namespace
} // namespace qp::imap

// The WorldClient file target in process: address books and calendars
// written from records, parsed by Python's xml.etree and read back by the
// WorldClient readers; later folders of a job adding to the file, texts
// that XML or CDATA would take apart, the recurrence table, an output that
// cannot be written and a job stopped before its folder ended. The job
// runs in UTC on a fixed clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/reader.h"
#include "connectors/imap/worldclient_logon.h"
#include "connectors/imap/worldclient_writer.h"
#include "connectors/imap/writer_append.h"
#include "connectors/imap/writer_folder.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_record.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

// Seconds stay zero and no zone is applied, so the fields given here are the ones the tests expect
// in the written text while TZ is UTC0. A date that cannot be converted is recorded as a test
// failure, but the function still returns, with a zero FILETIME.
FILETIME at(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME ft{};
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &ft));
    return ft;
}

// One item as the reader handed it on, copied into strings so that it stays valid after the
// callback returns.
struct ReadItem {
    std::map<std::string, std::string> fields;
    std::vector<std::string> recipients; // "name <address>"
};
// The reader callbacks are plain functions without a context argument, so they reach the running
// fixture's list through this pointer. The fixture sets it on construction and clears it on
// destruction; takeItem may run only in between.
std::vector<ReadItem> *readItems = nullptr;

// Passed to ConvertFolder in place of a real writer. Empty fields are left out of the map, so a
// test that asks for one with at() fails with an exception instead of comparing an empty string.
int takeItem(MessageRecord *record, char *, char *, int) {
    ReadItem item;
    for (const testconnector::FieldInfo &field : testconnector::recordFields())
        if (!testconnector::fieldIsEmpty(record->Fields, field))
            item.fields[std::string(field.name)] = testconnector::fieldText(record->Fields, field);
    for (int i = 0; i < record->Fields.RecipientCount; ++i)
        item.recipients.push_back(std::string(record->Recipients[i]->Name) + " <" + record->Recipients[i]->Address +
                                  ">");
    // The item is appended in the order the reader delivers it, which lets the tests address items
    // by index. The result 0 is the same value WriteMsg gives for an item it has written.
    readItems->push_back(item);
    return 0;
}
// Stands in for the status callback: it leaves its output arguments untouched and returns 0.
int takeReason(MessageRecord *, char *, int, int *, int *, int *) { return 0; }

// Runs the writer in process on one job. The tests build records, write them as folders through
// `writing`, then check the result twice: as lines from an independent XML parser, and as records
// from the WorldClient reader. The fixture owns each record it hands out.
class WorldClientWriterTest : public ::testing::Test {
protected:
    WorldClientWriterTest() {
        platform::setClock(&clock);
        readItems = &items;
        writing.settings.gWorkDir = job.workDir();
        // The default target is an address book. Calendar tests set another path before their
        // first InitWrite.
        writing.logon.gOutputPath = files.file("AddrBook.mrk");
        writing.logon.gFileSource = writing.logon.gFileLogon = true;
    }
    ~WorldClientWriterTest() override {
        // The global clock pointer refers to a member of this fixture, so it is reset before that
        // member is destroyed.
        platform::setClock(nullptr);
        readItems = nullptr;
        // What a record holds is released first, then the record itself. The members are still
        // alive in the destructor body, so the job's work directory can still be named here.
        for (MessageRecord *record : records) {
            (void)com_Deallocate_All(record, job.workDir().c_str());
            std::free(record);
        }
    }

    // The record comes zeroed from calloc, so fields a test does not set are zero or empty, and it
    // must be released with free. The vector stores pointers, so a returned reference stays valid
    // when further records are added.
    MessageRecord &newRecord(int objectType) {
        auto *record = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
        records.push_back(record);
        record->Fields.ObjectType = objectType;
        return *record;
    }
    MessageRecord &person(const std::string &first, const std::string &last, const std::string &notes = "") {
        MessageRecord &record = newRecord(ObjectContact);
        record::setText(record.Fields.FirstName, first);
        record::setText(record.Fields.LastName, last);
        if (!notes.empty())
            setNotes(record, notes);
        return record;
    }
    // com_WriteNotes takes a writable buffer, so the text is copied and followed by three zero
    // bytes. A failed ASSERT here leaves this helper but does not stop the calling test.
    void setNotes(MessageRecord &record, const std::string &notes) {
        std::vector<char> buffer(notes.begin(), notes.end());
        buffer.resize(notes.size() + 3, '\0');
        ASSERT_NE(com_WriteNotes(&record, buffer.data(), job.workDir().c_str()), 0);
    }
    // The new recipient goes in at index RecipientCount, and the count rises only after the slot
    // is filled: the first call fills Recipients[0] and leaves the count at 1. Raising it earlier
    // would address the slot after the one meant.
    void addRecipient(MessageRecord &record, const std::string &name, const std::string &address) {
        ASSERT_NE(com_AllocRecip(&record), 0);
        RecipientRecord &recipient = *record.Recipients[record.Fields.RecipientCount];
        record::setText(recipient.Name, name);
        record::setText(recipient.Address, address);
        ++record.Fields.RecipientCount;
    }
    // One folder of the job: InitWrite, each item, CloseWrite.
    void writeFolder(int folderType, const std::vector<MessageRecord *> &folder) {
        // A folder that does not open is abandoned at once, while a refused item is only recorded,
        // so that the folder is still closed. EndWorldClientWrite is not called here, which keeps
        // the work file for the next folder of the job.
        ASSERT_EQ(InitWrite(writing, nullptr, "Folder", folderType), 0);
        for (MessageRecord *record : folder)
            EXPECT_EQ(WriteMsg(writing, record, "", job.workDir()), 0);
        EXPECT_EQ(CloseWorldClientWrite(writing), 0);
    }
    // The file as xml.etree parsed it (worldclient_written.py).
    std::vector<std::string> parsed(const std::string &path) {
        // The script prints one line per element or attribute, beginning with the item's index
        // from 0: "0/fullName=..." is an element of the first item and "0@ID=1" an attribute of
        // it. The root element comes first, without an index.
        const test::CommandResult run = test::runCommand(
            {test::python3(), test::sourceDir() + "/connectors/imap/tests/worldclient_written.py", path});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        std::vector<std::string> lines;
        // Each line is cut at its newline, and anything after the last newline is dropped.
        std::size_t start = 0;
        for (std::size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(run.output.substr(start, end - start));
        return lines;
    }
    static std::vector<std::string> starting(const std::vector<std::string> &lines, const std::string &prefix) {
        std::vector<std::string> found;
        // rfind with position 0 tests the start of the line only, so the prefix "3/" does not
        // match "13/" or a "3/" inside a text.
        for (const std::string &line : lines)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
    // The file read back by the WorldClient reader of `adrType`.
    void readBack(const std::string &path, int adrType) {
        // Results of an earlier call are dropped, and the file is read through a state of its own,
        // so nothing the writer still holds in `writing` can influence what comes back. The tests
        // pass 13 for an address book and 99 for a calendar.
        items.clear();
        ImapState reading;
        ASSERT_EQ(logonWorldClientFile(reading, path, adrType, 0), 0);
        ConvertRequest request;
        request.record = &newRecord(0);
        request.writeMsg = takeItem;
        request.maxDList = 5000;
        request.workDir = job.workDir();
        request.statusCallback = takeReason;
        EXPECT_EQ(ConvertFolder(reading, toolkit::toolkitState().settings, request).result, 0);
    }

    // Declared first, so that TZ is set before the job is constructed and restored after the job
    // is gone; members are destroyed in reverse order.
    test::ScopedEnv utc{"TZ", "UTC0"};
    // FILETIME ticks are 100 ns, so 10000000 make a second. at() has no seconds, and the 7 added
    // here give the 05:06:07 expected in the "modified" element.
    platform::ManualClock clock{platform::toTicks(at(2026, 3, 4, 5, 6)) + 7 * 10000000ull};
    test::EngineJob job;
    test::TempDir files;
    // Carries the open output and the identifier counter from one folder to the next. Replacing it
    // amounts to a new logon, as newRun does.
    ImapState writing;
    std::vector<MessageRecord *> records;
    std::vector<ReadItem> items;
};

TEST_F(WorldClientWriterTest, AddressBookOfTwoFoldersParsesAndReadsBack) {
    // Two-byte UTF-8 characters, markup characters and quotes in one name. The notes and the
    // company add "]]>", which would end a CDATA section early if it were written as it stands.
    const std::string odd = "Gr\xC3\xB6\xC3\x9F <&> \"x\"";
    MessageRecord &full = person("J\xC3\xBCrgen", odd, "Met at the fair.\r\nLikes <K\xC3\xA4se> & ]]> tea.");
    record::setText(full.Fields.EmailAddress, "jg@example.org");
    record::setText(full.Fields.Company, "A & B ]]> C");
    record::setText(full.Fields.HomePage, "http://home.example.org/");
    record::setText(full.Fields.WebPage, "http://work.example.org/");
    record::setText(full.Fields.Pager, "555-1");
    // Without a first name the full name must be "Lee" alone, with no blank in front.
    MessageRecord &lastOnly = person("", "Lee");
    MessageRecord &list = newRecord(ObjectContact);
    // EntryType 1 makes the contact a distribution list, whose name comes from Title and whose
    // members are the recipients.
    list.Fields.EntryType = 1;
    record::setText(list.Fields.Title, "Team");
    addRecipient(list, "Ann Lee", "ann@example.org");
    addRecipient(list, "Bob Roe", "bob@example.org");

    writeFolder(1, {&full, &lastOnly});
    // The second folder goes to the same path. It must extend the book rather than replace it, and
    // must go on with the identifiers.
    writeFolder(1, {&list});

    const std::vector<std::string> lines = parsed(writing.logon.gOutputPath);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "addressBook version=9.5.4 encoding=utf-8");
    EXPECT_EQ(starting(lines, "3/"), std::vector<std::string>{}) << "one book, three items";
    const std::vector<std::string> first = starting(lines, "0/");
    // The order is part of the expectation, since the lines are compared index by index. The line
    // break in the notes appears as a backslash and an n, which keeps each text on one output
    // line.
    const std::vector<std::string> expectFirst = {
        "0/contact",
        "0/guid=" + std::string(32, '?'), // replaced below
        "0/modified=2026-03-04 05:06:07",
        "0/firstName=J\xC3\xBCrgen",
        "0/lastName=" + odd,
        "0/fullName=J\xC3\xBCrgen " + odd,
        "0/email=jg@example.org",
        "0/busCompany=A & B ]]> C",
        "0/homeWebAddress=http://home.example.org/",
        "0/busWebAddress=http://work.example.org/",
        "0/busPager=555-1",
        "0/comment=Met at the fair.\\nLikes <K\xC3\xA4se> & ]]> tea.",
    };
    // The sizes are asserted first because the loop indexes both vectors.
    ASSERT_EQ(first.size(), expectFirst.size()) << ::testing::PrintToString(first);
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The identifier holds a digest, so it is not compared with a fixed text; its length and
        // last character are checked below instead.
        if (i == 1)
            continue;
        EXPECT_EQ(first[i], expectFirst[i]);
    }
    // The digest in hex, then the identifier counter.
    EXPECT_EQ(first[1].size(), std::string("0/guid=").size() + 32 + 1);
    // Looking at the last character is enough while the counter has one digit. This file uses 0 to
    // 4: two contacts, the list and its two members. With ten or more identifiers these checks and
    // the length above would have to change.
    EXPECT_EQ(first[1].back(), '0');
    EXPECT_EQ(starting(lines, "1/fullName="), std::vector<std::string>{"1/fullName=Lee"});
    EXPECT_EQ(starting(lines, "1/guid=").at(0).back(), '1');
    // A list of two: three identifiers numbered on.
    const std::vector<std::string> guids = starting(lines, "2/contact/guid=");
    ASSERT_EQ(guids.size(), 2u);
    EXPECT_EQ(starting(lines, "2/guid=").at(0).back(), '2');
    EXPECT_EQ(guids[0].back(), '3');
    EXPECT_EQ(guids[1].back(), '4');
    EXPECT_EQ(starting(lines, "2/contact/email="),
              (std::vector<std::string>{"2/contact/email=ann@example.org", "2/contact/email=bob@example.org"}));

    // Reading back also shows that the private and the business web address have not changed
    // places on the way.
    readBack(writing.logon.gOutputPath, 13);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].fields.at("FirstName"), "J\xC3\xBCrgen");
    EXPECT_EQ(items[0].fields.at("LastName"), odd);
    EXPECT_EQ(items[0].fields.at("HomePage"), "http://home.example.org/");
    EXPECT_EQ(items[0].fields.at("WebPage"), "http://work.example.org/");
    EXPECT_EQ(items[1].fields.at("LastName"), "Lee");
    EXPECT_EQ(items[2].fields.at("Title"), "Team");
    EXPECT_EQ(items[2].recipients,
              (std::vector<std::string>{"Ann Lee <ann@example.org>", "Bob Roe <bob@example.org>"}));
}

// Each refusal must return WriteMsgItemFailed, not 0, so that an item without a target is not
// taken for a written one. The steps build on each other: nothing open, then only an address book,
// then neither after the Tasks folder.
TEST_F(WorldClientWriterTest, WithoutAnOpenOutputItemsAreNotCounted) {
    MessageRecord &contact = person("Ann", "Lee");
    EXPECT_EQ(WriteMsg(writing, &contact, "", job.workDir()), WriteMsgItemFailed);
    MessageRecord &event = newRecord(ObjectCalendar);
    EXPECT_EQ(WriteMsg(writing, &event, "", job.workDir()), WriteMsgItemFailed);
    // An address book open: a calendar entry still has nowhere to go.
    ASSERT_EQ(InitWrite(writing, nullptr, "Contacts", 1), 0);
    EXPECT_EQ(WriteMsg(writing, &event, "", job.workDir()), WriteMsgItemFailed);
    EXPECT_EQ(CloseWorldClientWrite(writing), 0);
    EXPECT_EQ(CloseWorldClientWrite(writing), 0) << "nothing open: nothing done";
    EXPECT_TRUE(job.logHas("QP Warning: no open WorldClient address book for the item"));
    // Tasks open nothing: a task is refused with the writer's line.
    EXPECT_EQ(InitWrite(writing, nullptr, "Tasks", 3), 0);
    MessageRecord &task = newRecord(ObjectTask);
    record::setText(task.Fields.Title, "Call Bob");
    EXPECT_EQ(WriteMsg(writing, &task, "", job.workDir()), WriteMsgItemFailed);
    EXPECT_TRUE(job.logHas("QP Warning: no target folder for the message"));
    // The address book was closed above and the Tasks folder did not open it again, so even a
    // contact is refused now.
    EXPECT_EQ(WriteMsg(writing, &contact, "", job.workDir()), WriteMsgItemFailed);
}

// A calendar whose finished file cannot be written (its temporary name is
// taken by a folder) is logged, and leaves the old file and the work file
// with the folder's entries for a rerun.
TEST_F(WorldClientWriterTest, ACalendarThatCannotBeFinishedLeavesBothFiles) {
    writing.logon.gOutputPath = files.file("Calendar.mrk");
    const std::string old = "<Calendar NextID=\"1\" encoding=\"utf-8\">\r\n</Calendar>\r\n";
    test::writeFile(writing.logon.gOutputPath, old);
    ASSERT_EQ(InitWrite(writing, nullptr, "Calendar", 2), 0);
    MessageRecord &event = newRecord(ObjectCalendar);
    record::setText(event.Fields.Title, "Planning");
    event.Fields.StartDate = at(2026, 6, 1, 9);
    event.Fields.EndDate = at(2026, 6, 1, 10);
    EXPECT_EQ(WriteMsg(writing, &event, "", job.workDir()), 0);
    // The folder takes the temporary name only after the item is written, so opening and writing
    // succeed and just the finishing step fails.
    std::filesystem::create_directory(writing.logon.gOutputPath + ".qptmp");
    // The close still returns 0 when the file cannot be finished, so the log line is what tells
    // the failure.
    EXPECT_EQ(CloseWorldClientWrite(writing), 0);
    EXPECT_NE(
        job.logLineStarting("QP Error: the WorldClient file " + writing.logon.gOutputPath + " cannot be finished"), "");
    EXPECT_EQ(test::readFile(writing.logon.gOutputPath), old);
    // The end of the job normally removes the work file. Here it must stay, because its entries
    // did not reach the calendar.
    EndWorldClientWrite(writing);
    EXPECT_NE(test::readFile(writing.logon.gOutputPath + kWorldClientCalendarWork).find("Planning"), std::string::npos);
}

TEST_F(WorldClientWriterTest, AnUnwritableOutputFailsTheFolder) {
    // The parent directory does not exist, so the folder fails when it is opened, before any item
    // is converted.
    writing.logon.gOutputPath = files.file("missing/AddrBook.mrk");
    EXPECT_EQ(InitWrite(writing, nullptr, "Contacts", 1), 1);
    EXPECT_NE(job.logLineStarting("QP Error: cannot write the WorldClient file " + files.file("missing/AddrBook.mrk")),
              "");
    MessageRecord &contact = person("Ann", "Lee");
    EXPECT_EQ(WriteMsg(writing, &contact, "", job.workDir()), WriteMsgItemFailed);
}

TEST_F(WorldClientWriterTest, AStoppedFolderLeavesTheOldFileWhole) {
    const std::string old = "<addressBook version=\"9.5.4\" encoding=\"utf-8\">\r\n</addressBook>\r\n";
    test::writeFile(writing.logon.gOutputPath, old);
    // Opening the folder must not touch the existing target; items collect in the work file until
    // the close.
    ASSERT_EQ(InitWrite(writing, nullptr, "Contacts", 1), 0);
    MessageRecord &contact = person("Ann", "Lee");
    EXPECT_EQ(WriteMsg(writing, &contact, "", job.workDir()), 0);
    // Stopped here: the old file as it was, the item in the work file.
    EXPECT_EQ(test::readFile(writing.logon.gOutputPath), old);
    const std::string work = writing.logon.gOutputPath + kWorldClientAddressWork;
    EXPECT_NE(test::readFile(work).find("<![CDATA[Ann Lee]]>"), std::string::npos);
    EXPECT_EQ(CloseWorldClientWrite(writing), 0);
    EXPECT_NE(test::readFile(writing.logon.gOutputPath).find("Ann Lee"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(writing.logon.gOutputPath + ".qptmp"));
    // The work file outlives the folder, for the job's next one, and goes
    // at the end of a job whose files were finished; a folder not finished
    // leaves it for a rerun.
    EXPECT_TRUE(std::filesystem::exists(work));
    EndWorldClientWrite(writing);
    EXPECT_FALSE(std::filesystem::exists(work));
    // A second folder that is never closed: EndWorldClientWrite comes straight after the item, so
    // the work file must survive with it, unlike at the end above.
    ASSERT_EQ(InitWrite(writing, nullptr, "More", 1), 0);
    EXPECT_EQ(WriteMsg(writing, &person("Bo", "Ek"), "", job.workDir()), 0);
    EndWorldClientWrite(writing);
    EXPECT_NE(test::readFile(work).find("<![CDATA[Bo Ek]]>"), std::string::npos);
}

// One row per RecurType: the Type, the SubType and the attributes that
// apply, each only when above 0, in their fixed order. Beyond the daily
// form's own count, a count is written for every series that ends after
// one; Monday to Friday is the daily SubType 1; a series without an end
// date has no <End>.
TEST(WorldClientRecurrence, TableRows) {
    // Columns that do not apply are filled on purpose, to show that they are left out: the first
    // row has a day mask, day, month and index, yet only Interval and Occurrences appear. The
    // weekly row with 10 occurrences ends at a date, so its count is dropped. Mask 62 is
    // 2+4+8+16+32, Monday to Friday, and turns a daily series into SubType 1 without writing the
    // mask. The yearly weekday form is expected as Type -1 with no other attribute.
    struct Row {
        int recurType, interval, occurrences, daysOfWeek, day, month, index, endType;
        bool until;
        const char *tag;
    } rows[] = {
        {RecurDaily, 2, 10, 4, 3, 5, 1, RecurEndAtDate, true,
         "<Recurrence Type=\"1\" Interval=\"2\" Occurrences=\"10\">"},
        {RecurWeekly, 1, 10, 42, 3, 5, 1, RecurEndAtDate, true,
         "<Recurrence Type=\"2\" SubType=\"1\" Interval=\"1\" DayOfWeekMask=\"42\">"},
        {RecurMonthlyOnDate, 3, 0, 4, 15, 5, 1, RecurEndAtDate, true,
         "<Recurrence Type=\"3\" SubType=\"2\" Interval=\"3\" DayOfMonth=\"15\">"},
        {RecurMonthlyOnWeekday, 1, 0, 2, 0, 5, 5, RecurEndAtDate, true,
         "<Recurrence Type=\"3\" SubType=\"3\" Interval=\"1\" DayOfWeekMask=\"2\" Instance=\"5\">"},
        {RecurYearlyOnDate, 1, 0, 2, 29, 2, 1, RecurEndAtDate, true,
         "<Recurrence Type=\"4\" SubType=\"2\" Interval=\"1\" DayOfMonth=\"29\" MonthOfYear=\"2\">"},
        {RecurYearlyOnWeekday, 1, 4, 2, 29, 2, 1, RecurEndAfterCount, true, "<Recurrence Type=\"-1\">"},
        {RecurDaily, 0, 0, 0, 0, 0, 0, RecurEndAtDate, true, "<Recurrence Type=\"1\">"},
        {RecurDaily, 1, 0, 62, 0, 0, 0, RecurEndAtDate, true, "<Recurrence Type=\"1\" SubType=\"1\" Interval=\"1\">"},
        {RecurEveryWeekday, 1, 8, 0, 0, 0, 0, RecurEndAfterCount, true,
         "<Recurrence Type=\"1\" SubType=\"1\" Interval=\"1\" Occurrences=\"8\">"},
        {RecurWeekly, 2, 6, 4, 0, 0, 0, RecurEndAfterCount, false,
         "<Recurrence Type=\"2\" SubType=\"1\" Interval=\"2\" Occurrences=\"6\" DayOfWeekMask=\"4\">"},
        {RecurMonthlyOnDate, 1, 6, 0, 31, 0, 0, RecurEndAfterCount, false,
         "<Recurrence Type=\"3\" SubType=\"2\" Interval=\"1\" Occurrences=\"6\" DayOfMonth=\"31\">"},
        {RecurYearlyOnDate, 1, 3, 0, 29, 2, 0, RecurEndAfterCount, false,
         "<Recurrence Type=\"4\" SubType=\"2\" Interval=\"1\" Occurrences=\"3\" DayOfMonth=\"29\" "
         "MonthOfYear=\"2\">"},
        {RecurMonthlyOnWeekday, 1, 0, 32, 0, 0, 5, RecurNoEnd, false,
         "<Recurrence Type=\"3\" SubType=\"3\" Interval=\"1\" DayOfWeekMask=\"32\" Instance=\"5\">"},
    };
    test::ScopedEnv utc{"TZ", "UTC0"};
    for (const Row &row : rows) {
        // Lives on the stack and holds only plain field values, so there is nothing to release.
        MessageRecord record{};
        ItemFields &f = record.Fields;
        f.RecurType = row.recurType;
        f.Interval = row.interval;
        f.Occurrences = row.occurrences;
        f.DaysOfWeek = row.daysOfWeek;
        f.Day = row.day;
        f.Month = row.month;
        f.Index = row.index;
        f.EndType = row.endType;
        f.StartDate = at(2026, 1, 5, 9, 30);
        // For the other rows UntilDate stays zero, and the element must then have no <End>.
        if (row.until)
            f.UntilDate = at(2026, 12, 31, 23, 59);
        // <Start> comes from StartDate in every row, and the tag is printed on a mismatch to tell
        // which row failed.
        EXPECT_EQ(WriteRecurrenceElement(record), std::string(row.tag) + "\r\n<Start>2026-01-05 09:30</Start>\r\n" +
                                                      (row.until ? "<End>2026-12-31 23:59</End>\r\n" : "") +
                                                      "</Recurrence>\r\n")
            << row.tag;
    }
}

TEST_F(WorldClientWriterTest, CalendarOfTwoFoldersNumbersOn) {
    writing.logon.gOutputPath = files.file("Calendar.mrk");
    // The return type is spelled out because a deduced one would drop the reference, and later
    // changes would go to a copy instead of the record the fixture owns.
    auto event = [&](const std::string &title, FILETIME start) -> MessageRecord & {
        MessageRecord &record = newRecord(ObjectCalendar);
        record::setText(record.Fields.Title, title);
        record.Fields.StartDate = start;
        // One hour later, in ticks of 100 ns.
        record.Fields.EndDate = platform::fromTicks(platform::toTicks(start) + 3600ull * 10000000ull);
        record.Fields.BusyStatus = 2;
        record.Fields.Priority = 1;
        return record;
    };
    MessageRecord &meeting = event("Plan <&> B\xC3\xBCro", at(2026, 4, 1, 9, 0));
    record::setText(meeting.Fields.OrganizerAddress, "boss@example.org");
    record::setText(meeting.Fields.Location, "Room ]]> 1");
    meeting.Fields.Private = 1;
    addRecipient(meeting, "Ann Lee", "ann@example.org");
    addRecipient(meeting, "Bob Roe", "bob@example.org");
    setNotes(meeting, "Bring <notes> & ]]> more.");
    MessageRecord &series = event("Every other day", at(2026, 4, 2, 8, 0));
    series.Fields.RecurType = RecurDaily;
    series.Fields.Interval = 2;
    series.Fields.Occurrences = 10;
    series.Fields.UntilDate = at(2026, 4, 20, 8, 0);
    MessageRecord &holiday = event("Holiday", at(2026, 5, 1));
    // ApptType 2 is what must come out as AllDay=1 below.
    holiday.Fields.ApptType = 2;
    holiday.Fields.BusyStatus = 0;

    writeFolder(2, {&meeting, &series});
    writeFolder(2, {&holiday});

    const std::vector<std::string> lines = parsed(writing.logon.gOutputPath);
    ASSERT_FALSE(lines.empty());
    // The three events have the IDs 1 to 3, so NextID, the first unused number, is 4.
    EXPECT_EQ(lines[0], "Calendar NextID=4 encoding=utf-8");
    EXPECT_EQ(starting(lines, "3/"), std::vector<std::string>{}) << "both folders' events, once";
    // BusyStatus 2 in the record is expected as 1 in the file, so the value is translated and not
    // copied.
    EXPECT_EQ(starting(lines, "0@"), (std::vector<std::string>{"0@ID=1", "0@Sequence=1", "0@Priority=1", "0@Private=1",
                                                               "0@BusyStatus=1", "0@AllDay=0"}));
    const std::vector<std::string> first = starting(lines, "0/");
    const std::vector<std::string> expectFirst = {
        "0/Start=2026-04-01 09:00",
        "0/End=2026-04-01 10:00",
        "0/Subject=Plan <&> B\xC3\xBCro",
        "0/Creator=boss@example.org",
        "0/Planner=boss@example.org",
        "0/Attendee@Type=0",
        "0/Attendee@Invite=1",
        "0/Attendee@Sent=1",
        "0/Attendee@Status=0",
        "0/Attendee/Email=ann@example.org",
        "0/Attendee@Type=0",
        "0/Attendee@Invite=1",
        "0/Attendee@Sent=1",
        "0/Attendee@Status=0",
        "0/Attendee/Email=bob@example.org",
        "0/Comment=Bring <notes> & ]]> more.",
        "0/Location=Room ]]> 1",
    };
    // The two extra lines come before the listed ones: the first is not compared, the second is
    // the calendar identifier, checked by length because it holds a digest.
    ASSERT_EQ(first.size(), 2 + expectFirst.size()) << ::testing::PrintToString(first);
    EXPECT_EQ(first[1].substr(0, 10), "0/iCalUid=");
    // "0/iCalUid=" has 10 characters, followed by 32 for the digest and one for the counter.
    EXPECT_EQ(first[1].size(), 10u + 32 + 1);
    EXPECT_EQ(std::vector<std::string>(first.begin() + 2, first.end()), expectFirst);
    EXPECT_EQ(starting(lines, "1/Recurrence"),
              (std::vector<std::string>{"1/Recurrence@Type=1", "1/Recurrence@Interval=2", "1/Recurrence@Occurrences=10",
                                        "1/Recurrence/Start=2026-04-02 08:00", "1/Recurrence/End=2026-04-20 08:00"}));
    // The second folder's event numbers on; an all-day event is free.
    EXPECT_EQ(starting(lines, "2@"), (std::vector<std::string>{"2@ID=3", "2@Sequence=1", "2@Priority=1", "2@Private=0",
                                                               "2@BusyStatus=0", "2@AllDay=1"}));
    // The identifier counter starts at 0 and the event ID at 1, so the third event has ID 3 and an
    // identifier ending in 2.
    EXPECT_EQ(starting(lines, "2/iCalUid=").at(0).back(), '2');

    readBack(writing.logon.gOutputPath, 99);
    // More than three items are accepted, so the holiday is looked up as the last item and not by
    // index.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].fields.at("Title"), "Plan <&> B\xC3\xBCro");
    EXPECT_EQ(items[0].fields.at("Location"), "Room ]]> 1");
    // The organizer was given as an address only, and the reader returns it as the name.
    EXPECT_EQ(items[0].fields.at("OrganizerName"), "boss@example.org");
    EXPECT_EQ(items[1].fields.at("Title"), "Every other day");
    EXPECT_EQ(items.back().fields.at("Title"), "Holiday");
}

// Reruns onto the file an earlier run wrote: under /DEDUP (the items the
// earlier run recorded are not handed on again) the file keeps them and
// adds the new ones; a run stopped in its second folder leaves its items
// in the work file, which the rerun keeps too, each once; without /DEDUP
// the file is replaced.
class WorldClientRerunTest : public WorldClientWriterTest {
protected:
    // The setting is global to the process, so it is switched off again; otherwise later tests
    // would run under /DEDUP.
    ~WorldClientRerunTest() override { toolkit::toolkitState().settings.DigestMessageId = false; }
    // A new logon of the same job on the same output path.
    void newRun(bool dedup) {
        // The path is saved first because the next line replaces the whole state, including
        // counters and open outputs. Whatever the new run knows of the earlier one must come from
        // the files on disk.
        const std::string output = writing.logon.gOutputPath;
        writing = ImapState{};
        writing.settings.gWorkDir = job.workDir();
        writing.logon.gOutputPath = output;
        toolkit::toolkitState().settings.DigestMessageId = dedup;
    }
    // The number becomes the last name, so contacts("Old", 3) gives the full names "Old 1" to "Old
    // 3".
    std::vector<MessageRecord *> contacts(const std::string &prefix, int count) {
        std::vector<MessageRecord *> made;
        for (int i = 1; i <= count; ++i)
            made.push_back(&person(prefix, std::to_string(i)));
        return made;
    }
    // The number is appended to the prefix directly, so the prefix needs its own trailing blank.
    // It is also the day in June, which limits the count to 30.
    std::vector<MessageRecord *> events(const std::string &prefix, int count) {
        std::vector<MessageRecord *> made;
        for (int i = 1; i <= count; ++i) {
            MessageRecord &record = newRecord(ObjectCalendar);
            record::setText(record.Fields.Title, prefix + std::to_string(i));
            record.Fields.StartDate = at(2026, 6, i, 9);
            record.Fields.EndDate = at(2026, 6, i, 10);
            made.push_back(&record);
        }
        return made;
    }
    // The names (contacts) or subjects (events) of the file, in order.
    std::vector<std::string> written(const std::string &element) {
        std::vector<std::string> found;
        for (const std::string &line : parsed(writing.logon.gOutputPath)) {
            // The match must be at the first slash of the line, which leaves out nested elements
            // such as "2/contact/email=" and texts that contain the same words. In "0/fullName=Old
            // 1" the slash is at 1, and 1 + 8 + 2 = 11 is where "Old 1" begins.
            const std::size_t at = line.find("/" + element + "=");
            if (at != std::string::npos && line.find('/') == at)
                found.push_back(line.substr(at + element.size() + 2));
        }
        return found;
    }
};

TEST_F(WorldClientRerunTest, DedupKeepsEarlierContacts) {
    // The earlier items must be told apart without mistaking text inside a CDATA section for the
    // end or start of an item; the second contact's notes try exactly that.
    std::vector<MessageRecord *> old = contacts("Old", 3);
    // A note whose lines look like tags stays inside its item.
    setNotes(*old[1], "first\r\n</contact>\r\n<contact>\r\n<guid>x</guid>\r\nlast ]]> line");
    writeFolder(1, old);
    newRun(true);
    writeFolder(1, contacts("New", 2));
    EXPECT_EQ(written("fullName"), (std::vector<std::string>{"Old 1", "Old 2", "Old 3", "New 1", "New 2"}));
    EXPECT_TRUE(job.logHas("QP Info: 3 earlier item(s) kept in " + writing.logon.gOutputPath));
    // Without /DEDUP the five contacts written so far must all disappear.
    newRun(false);
    writeFolder(1, contacts("Only", 2));
    EXPECT_EQ(written("fullName"), (std::vector<std::string>{"Only 1", "Only 2"}));
}

TEST_F(WorldClientRerunTest, DedupKeepsEarlierEventsNumberedOn) {
    writing.logon.gOutputPath = files.file("Calendar.mrk");
    writeFolder(2, events("Old ", 3));
    newRun(true);
    writeFolder(2, events("New ", 2));
    EXPECT_EQ(written("Subject"), (std::vector<std::string>{"Old 1", "Old 2", "Old 3", "New 1", "New 2"}));
    const std::vector<std::string> lines = parsed(writing.logon.gOutputPath);
    // The kept events have the IDs 1 to 3 and the new ones 4 and 5, which makes NextID 6. The line
    // index counts from 0, so "4@ID=" belongs to the fifth event.
    EXPECT_EQ(lines.at(0), "Calendar NextID=6 encoding=utf-8");
    EXPECT_EQ(starting(lines, "4@ID="), std::vector<std::string>{"4@ID=5"});
}

TEST_F(WorldClientRerunTest, AStoppedRunsItemsComeBackOnce) {
    writeFolder(1, contacts("First", 2));
    // This folder is opened and filled but neither closed nor ended, as in a job that is stopped,
    // so its two contacts exist only in the work file.
    ASSERT_EQ(InitWrite(writing, nullptr, "Second", 1), 0);
    for (MessageRecord *record : contacts("Second", 2))
        ASSERT_EQ(WriteMsg(writing, record, "", job.workDir()), 0);
    // Stopped before the folder ended: the file holds the first folder.
    EXPECT_EQ(written("fullName"), (std::vector<std::string>{"First 1", "First 2"}));
    newRun(true);
    writeFolder(1, contacts("Third", 1));
    // The order is that of writing: the finished folder, the stopped one, then the rerun's own
    // contact.
    EXPECT_EQ(written("fullName"), (std::vector<std::string>{"First 1", "First 2", "Second 1", "Second 2", "Third 1"}));
}

} // namespace
} // namespace qp::imap

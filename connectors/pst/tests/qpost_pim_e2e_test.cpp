// The PST connector's contact, distribution-list, calendar and task loops
// inside a started engine job, on generated stores: the field tables with
// their named properties, list members, the engine's checks, the writer's
// results and damaged items that fail alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "connectors/pst/convert_folder.h"
#include "connectors/pst/logon.h"
#include "connectors/pst/tests/convert_folder_harness.h"
#include "connectors/pst/tests/pim_item.h"
#include "connectors/pst/tests/qpost_job.h"
#include "platform/clock.h"
#include "qp/com_record.h"

namespace qp::pst::test {
namespace {

// The named-property sets, as the store description spells them.
const std::string kAddress = "{00062004-0000-0000-C000-000000000046}";
const std::string kAppointment = "{00062002-0000-0000-C000-000000000046}";
const std::string kCommon = "{00062008-0000-0000-C000-000000000046}";
const std::string kTask = "{00062003-0000-0000-C000-000000000046}";

// `value` goes into the JSON as it stands, so a caller must bring its own quotes for a string and
// none for a number. `valueKey` tells the store generator how to read it: "text", "inline" or
// "hex".
std::string named(const std::string &set, int number, int type, const std::string &valueKey, const std::string &value) {
    return "{\"guid\": \"" + set + "\", \"number\": " + std::to_string(number) + ", \"type\": " + std::to_string(type) +
           ", \"" + valueKey + "\": " + value + "}";
}
// The text is quoted but not escaped. A line break must therefore arrive as a JSON escape: the C++
// literal "1 Quay Street\\r\\nUnit 5" puts the characters \r\n into the JSON, and a raw quote or
// control character would break the whole store description.
std::string namedText(const std::string &set, int number, const std::string &text) {
    return named(set, number, 31, "text", "\"" + text + "\"");
}
std::string namedLong(const std::string &set, int number, int value) {
    return named(set, number, 3, "inline", std::to_string(value));
}
std::string namedBool(const std::string &set, int number, int value) {
    return named(set, number, 11, "inline", std::to_string(value));
}
// The tick count becomes eight bytes, lowest byte first, written as sixteen hex digits.
std::string namedTime(const std::string &set, int number, std::uint64_t ticks) {
    return named(set, number, 64, "hex", "\"" + littleEndianHex(ticks, 8) + "\"");
}

// A store with one folder of `folderClass` holding `items` (JSON).
std::string pimStore(const std::string &name, const std::string &folderClass, const std::string &items) {
    // `items` is pasted between the brackets of the messages array, so it is one JSON object or
    // several joined by commas. The name and the class are pasted unescaped too.
    return R"({"folders": [{"name": "Top of Personal Folders", "folders": [{"name": ")" + name + R"(", "class": ")" +
           folderClass + R"(", "messages": [)" + items + "]}]}]}";
}

// Ticks of the fixed clock (5 March 2024 14:07:03 UTC) and around it.
constexpr std::uint64_t kNow = 133541212230000000ULL;
// One hour is 36000000000 ticks of 100 ns, so this is 13:07:03 on the same day, already past for
// the fixed clock.
constexpr std::uint64_t kHourBefore = 133541176230000000ULL;
// This is 6 March 2024 10:00 UTC, 71577 seconds after the fixed clock, and the next constant is
// one hour later at 11:00. Tests that need an upcoming entry rely on both lying after `kNow`.
constexpr std::uint64_t kTomorrow = 133541928000000000ULL;
constexpr std::uint64_t kTomorrowEnd = 133541964000000000ULL;
constexpr std::uint64_t kBirthday = 119715840000000000ULL; // 14 May 1980 00:00 UTC

// Runs one conversion under a fixed clock and keeps what the two callbacks were given. A test
// constructs it, calls `logOn`, may then adjust `state` or `heard`, calls `convert` and reads
// `heard`. It registers itself through process-wide pointers, so of two readers alive at once the
// later one receives the callbacks, and the end of either one clears the registration.
class PimReader : public ConvertFolderHarness {
public:
    explicit PimReader(const std::string &parameters = "") : ConvertFolderHarness(parameters) {
        // The callbacks passed in `convert` are plain functions without an object of their own, so
        // they find the current reader's record through this pointer.
        heardItems = &heard;
        platform::setClock(&clock);
    }
    ~PimReader() {
        // Both pointers are cleared while `heard` and `clock` still exist, because members are
        // destroyed only after the destructor's body has run. Left set, they would point into a
        // dead reader for the next test.
        heardItems = nullptr;
        platform::setClock(nullptr);
    }

    void logOn(const std::string &store) {
        // GoogleTest's ASSERT macros return without a value on failure, which is why this helper
        // is void and reports nothing to its caller.
        ASSERT_EQ(logOnStore(generateStore(dir, "s.pst", store)), LogonOk);
        // `pimStore` describes one folder under the top one, and the folder table must hold
        // exactly that one, so that `convert` can do without a folder index.
        ASSERT_EQ(state.folderTable.size(), 1u);
    }

    ConvertFolderResult convert() { return convertFolder(keepPimItem, keepPimReason); }

    // Starts at `kNow` and no test moves it, so the comparisons with the current time come out the
    // same on every run.
    platform::ManualClock clock{kNow};
    HeardPimItems heard;
};

// -- contacts and lists

TEST(QpostContacts, FieldTableWithNamedPropertiesAndStreets) {
    // Two contacts go through the loop: one with every field of the table below filled, one with
    // edge cases of class, street and birthday.
    PimReader reader("/LSUB");
    reader.logOn(pimStore("Contacts", "IPF.Contact",
                          R"(
      {"class": "IPM.Contact", "subject": "Fay Fisher", "body": "Met at the fair.",
       "html": "<html><body>Met at the fair.</body></html>", "props": [
        {"id": 12289, "type": 31, "text": "Fay Fisher"}, {"id": 14854, "type": 31, "text": "Fay"},
        {"id": 14865, "type": 31, "text": "Fisher"}, {"id": 14916, "type": 31, "text": "Q."},
        {"id": 14917, "type": 31, "text": "Dr."}, {"id": 14853, "type": 31, "text": "Jr."},
        {"id": 14870, "type": 31, "text": "Fisher & S\u00f6hne"}, {"id": 14871, "type": 31, "text": "Angler"},
        {"id": 14872, "type": 31, "text": "Boats"}, {"id": 14856, "type": 31, "text": "+1 555 0100"},
        {"id": 14876, "type": 31, "text": "+1 555 0199"}, {"id": 14937, "type": 31, "text": "Harbour Town"},
        {"id": 14941, "type": 31, "text": "Flat 2\r\nHigh Road"},
        {"id": 14914, "type": 64, "hex": ")" +
                              littleEndianHex(kBirthday, 8) + R"("}],
       "named": [)" + namedText(kAddress, 0x8083, "fay@example.com") +
                              "," + namedText(kAddress, 0x8093, "fay@home.example") + "," +
                              namedText(kAddress, 0x80A3, "fay@boats.example") + "," +
                              namedText(kAddress, 0x8045, "1 Quay Street\\r\\nUnit 5") + "," +
                              namedText(kAddress, 0x8046, "Port City") + "," + namedText(kAddress, 0x8047, "Maine") +
                              "," + namedText(kAddress, 0x8048, "04101") + "," + namedText(kAddress, 0x8049, "USA") +
                              R"(]},
      {"class": "IPM.DistList.Extra", "subject": "Longer class", "props": [
        {"id": 14854, "type": 31, "text": "Gil"}, {"id": 14941, "type": 31, "text": "One line\r"}]})"));
    const ConvertFolderResult result = reader.convert();
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.itemsOut, 2);
    ASSERT_EQ(reader.heard.items.size(), 2u);
    const PimItem &fay = reader.heard.items[0];
    // One stored street with a line break fills two fields: "1 Quay Street\r\nUnit 5" must come
    // out as BusinessStreet "1 Quay Street" and BusinessStreet2 "Unit 5". The birthday is midnight
    // UTC and must keep its day, 05/14/1980. AddressBookName is the folder's name, not a property
    // of the contact.
    const std::map<std::string, std::string> expected = {
        {"FirstName", "Fay"},
        {"LastName", "Fisher"},
        {"MiddleName", "Q."},
        {"NamePrefix", "Dr."},
        {"Suffix", "Jr."},
        {"DisplayName", "Fay Fisher"},
        {"Company", "Fisher & S\u00f6hne"},
        {"Title", "Angler"},
        {"Department", "Boats"},
        {"BusinessPhone", "+1 555 0100"},
        {"MobilePhone", "+1 555 0199"},
        {"EmailAddress", "fay@example.com"},
        {"EmailAddress2", "fay@home.example"},
        {"EmailAddress3", "fay@boats.example"},
        {"BusinessStreet", "1 Quay Street"},
        {"BusinessStreet2", "Unit 5"},
        {"BusinessCity", "Port City"},
        {"BusinessState", "Maine"},
        {"BusinessPostalCode", "04101"},
        {"BusinessCountry", "USA"},
        {"HomeStreet", "Flat 2"},
        {"HomeStreet2", "High Road"},
        {"HomeCity", "Harbour Town"},
        {"Birthday", "05/14/1980"},
        {"AddressBookName", "Contacts"},
    };
    // `at` throws for a field the item does not hold, so a field that was not delivered fails the
    // test instead of being compared as empty text.
    for (const auto &[field, value] : expected)
        EXPECT_EQ(fay.text.at(field), value) << field;
    EXPECT_EQ(fay.objectType, ObjectContact);
    EXPECT_EQ(fay.entryType, 0);
    EXPECT_EQ(fay.codePage, 65001);
    // Each part is recorded as its type number, a colon, its name, an equals sign and its content,
    // so this comparison also fixes the order: the plain text comes before the HTML.
    EXPECT_EQ(fay.parts, (std::vector<std::string>{"1:Message Text.txt=Met at the fair.",
                                                   "9:HTML Part=<html><body>Met at the fair.</body></html>"}));
    // A class that only begins with the list's is a contact; a street
    // ending in its carriage return has an empty second line; no
    // birthday, no text.
    const PimItem &gil = reader.heard.items[1];
    EXPECT_EQ(gil.entryType, 0);
    EXPECT_EQ(gil.text.at("FirstName"), "Gil");
    EXPECT_EQ(gil.text.at("HomeStreet"), "One line");
    EXPECT_EQ(gil.text.at("HomeStreet2"), "");
    EXPECT_EQ(gil.text.at("Birthday"), "");
    // Reason 0 stands for a written item, and there is one reason per row, in row order.
    EXPECT_EQ(reader.heard.reasons, (std::vector<int>{0, 0}));
    EXPECT_EQ(reader.heard.itemNumbers, (std::vector<int>{0, 1}));
    EXPECT_EQ(reader.logCountStarting("Processing 2 entries in contact folder Contacts"), 1);
    EXPECT_EQ(reader.logCountStarting("OST/PST Contact Name=Fay Fisher, email=fay@example.com"), 1);
    // No temporary file of the bodies may be left once the folder is done.
    EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
}

// One list and what must come of it. `entries` are stored in this order, and `members` holds the
// readable ones in the same order, so an entry that is skipped has no place in `members` but adds
// one to `warnings`.
struct MemberCase {
    const char *name;
    std::vector<std::string> entries; // hex of each one-off entry
    std::vector<std::string> members; // "name <address>"
    int warnings;
};
// GoogleTest prints a parameter with this operator. Without it a failing case would be shown as a
// dump of the struct's bytes.
std::ostream &operator<<(std::ostream &out, const MemberCase &c) { return out << c.name; }

class ListMembers : public ::testing::TestWithParam<MemberCase> {};

TEST_P(ListMembers, AreTheReadableOneOffEntries) {
    const MemberCase &c = GetParam();
    PimReader reader;
    // The members sit in a single multi-valued binary property, type 0x1102, which
    // `multiBinaryHex` builds from the separate entries. An error in reading one value could
    // therefore upset the ones after it, which the case with skipped entries looks at.
    reader.logOn(pimStore("Contacts", "IPF.Contact",
                          R"({"class": "IPM.DistList", "subject": "Team", "named": [)" +
                              named(kAddress, 0x8054, 0x1102, "hex", "\"" + multiBinaryHex(c.entries) + "\"") + "]}"));
    (void)reader.convert();
    ASSERT_EQ(reader.heard.items.size(), 1u);
    const PimItem &list = reader.heard.items[0];
    EXPECT_EQ(list.entryType, 1);
    EXPECT_EQ(list.text.at("Title"), "Team");
    EXPECT_EQ(list.recipients, c.members);
    // Every member is delivered as a To recipient, so the expected types are as many `RecipTo`
    // values as there are members.
    EXPECT_EQ(list.recipientTypes, std::vector<int>(c.members.size(), RecipTo));
    EXPECT_EQ(reader.logCountStarting("QP Warning: distribution list Team: member "), c.warnings);
}

// 600 characters take 1200 bytes in UTF-16, so the name alone carries its entry past 1024 bytes.
// The expected member shows two separate limits: the name is cut to 256 characters, while the
// address stored behind it is still found, which needs the entry to be read to its end.
const std::string kLongName(600, 'n');

// The last argument of `oneOffHex` chooses between a Unicode entry and an eight-bit one. In the
// last case the first entry is 8 bytes long and the third is cut to 70 hex digits, or 35 bytes,
// which ends it before its strings do. Both are skipped with a warning, and Ann between them must
// still be read.
INSTANTIATE_TEST_SUITE_P(
    Qpost, ListMembers,
    ::testing::Values(MemberCase{"UnicodeEntries",
                                 {oneOffHex("Ann Archer", "SMTP", "ann@example.com", true),
                                  oneOffHex("Bo \u00c5berg", "SMTP", "bo@example.com", true)},
                                 {"Ann Archer <ann@example.com>", "Bo \u00c5berg <bo@example.com>"},
                                 0},
                      MemberCase{"EightBitEntryIsWindows1252",
                                 {oneOffHex("Ren\u00e9e", "SMTP", "renee@example.com", false)},
                                 {"Ren\u00e9e <renee@example.com>"},
                                 0},
                      MemberCase{"EntryOver1024BytesIsReadWhole",
                                 {oneOffHex(kLongName, "SMTP", "long@example.com", true)},
                                 {std::string(256, 'n') + " <long@example.com>"},
                                 0},
                      MemberCase{"ShortAndRunawayEntriesAreSkipped",
                                 {"00000000812b1fa4", oneOffHex("Ann", "SMTP", "ann@example.com", true),
                                  oneOffHex("Cut", "SMTP", "cut@example.com", true).substr(0, 70)},
                                 {"Ann <ann@example.com>"},
                                 2}),
    [](const ::testing::TestParamInfo<MemberCase> &info) { return std::string(info.param.name); });

// A mail folder whose contents table cannot be read: its contacts and
// lists are still told from its mail by each message's own class, at logon
// (the contacts listing) and in both loops.
TEST(QpostContacts, ContactsOfAMailFolderWithoutItsTableAreToldByTheirClass) {
    PimReader reader;
    // No message class is given for the first message, while the other two name theirs. With the
    // contents table damaged, those classes are all that tells the three apart.
    ASSERT_EQ(reader.logOnStore(generateStore(reader.dir, "s.pst", R"({"folders": [{"name": "Top of Personal Folders",
      "folders": [{"name": "Inbox", "class": "IPF.Note", "contents_table": {"btype": 188}, "messages": [
        {"subject": "Mail", "body": "m"},
        {"class": "IPM.Contact", "subject": "Bob", "props": [{"id": 12289, "type": 31, "text": "Bob"}]},
        {"class": "IPM.DistList", "subject": "Team", "props": [{"id": 12289, "type": 31, "text": "Team"}]}]}]}]})")),
              LogonOk);
    std::vector<std::string> listed;
    for (const FolderEntry &entry : reader.state.folderTable)
        listed.push_back(entry.Path + ":" + std::to_string(entry.FolderClass) + ":" + std::to_string(entry.ItemCount));
    // The one folder is listed twice, as path, folder class and item count: as class 0 with all
    // three messages, and as class 1 with the two that belong to contacts. The positions in this
    // list are the indexes passed to `convertFolder` below.
    EXPECT_EQ(listed, (std::vector<std::string>{"Inbox:0:3", "Inbox:1:2"}));

    (void)reader.convertFolder(keepPimItem, keepPimReason, 0);
    // The mail loop meets all three messages. It writes the mail and reports reason 3 for the
    // contact and the list, so they are accounted for without being converted here.
    EXPECT_EQ(reader.heard.reasons, (std::vector<int>{0, 3, 3}));
    EXPECT_EQ(reader.heard.items.size(), 1u);

    // Assigning a fresh record keeps the object's address, so the registered pointer stays good
    // while the results of the first loop are dropped. Without it the second loop would add to the
    // old lists.
    reader.heard = HeardPimItems{};
    (void)reader.convertFolder(keepPimItem, keepPimReason, 1);
    // The contacts loop reports two rows, not three: the mail is left out of its listing and gets
    // no reason at all.
    EXPECT_EQ(reader.heard.reasons, (std::vector<int>{0, 0}));
    ASSERT_EQ(reader.heard.items.size(), 2u);
    EXPECT_EQ(reader.heard.items[0].text.at("DisplayName"), "Bob");
    EXPECT_EQ(reader.heard.items[1].text.at("Title"), "Team"); // a list keeps its name as the title
    EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
}

// -- calendar

// A weekly series on Tuesdays, eight times, 10:00 to 11:00 local from
// 1 March 2011 (the structure Outlook keeps in PidLidAppointmentRecur).
const char *const kWeeklyOnTuesdays =
    "043004300b200100000000000000010000000000000004000000222000000800000000000000000000000000000080c1de0c80fcdf0c"
    "0630000009300000580200009402000000000000000000000000";

// Four entries take different paths: a meeting with everything set, an all-day entry with most
// properties absent, a readable weekly series, and a series whose recurrence is too short to read.
TEST(QpostCalendar, FieldTableMeetingsAndRecurrence) {
    PimReader reader("/LSUB");
    reader.logOn(
        pimStore("Calendar", "IPF.Appointment",
                 R"({"class": "IPM.Appointment", "subject": "Planning", "sender": "Ann Archer", "body": "Room 4",
            "recipients": [{"name": "Bob", "address": "bob@example.com", "type": 1},
                           {"name": "Cy", "address": "cy@example.com", "type": 2}],
            "named": [)" +
                     namedTime(kAppointment, 0x820D, kTomorrow) + "," + namedTime(kAppointment, 0x820E, kTomorrowEnd) +
                     "," + namedText(kAppointment, 0x8208, "Room 4") + "," + namedLong(kAppointment, 0x8205, 3) + "," +
                     namedBool(kAppointment, 0x8215, 1) + "," + namedBool(kCommon, 0x8503, 1) + "," +
                     namedLong(kCommon, 0x8501, 15) + "," + namedBool(kCommon, 0x8506, 1) + R"(]},
           {"class": "IPM.Appointment", "subject": "Day off", "named": [)" +
                     namedTime(kAppointment, 0x820D, kTomorrow) + "," + namedBool(kAppointment, 0x8215, 1) + R"(]},
           {"class": "IPM.Appointment", "subject": "Weekly", "named": [)" +
                     namedTime(kAppointment, 0x820D, kTomorrow) + "," + namedBool(kAppointment, 0x8223, 1) + "," +
                     named(kAppointment, 0x8216, 258, "hex", std::string("\"") + kWeeklyOnTuesdays + "\"") +
                     "]},"
                     R"({"class": "IPM.Appointment", "subject": "Unread series", "named": [)" +
                     namedTime(kAppointment, 0x820D, kTomorrow) + "," + namedBool(kAppointment, 0x8223, 1) + "," +
                     named(kAppointment, 0x8216, 258, "hex", "\"0430043009\"") + "]}"));
    // All four must be written with result 0. An unreadable recurrence costs the entry its series,
    // not its conversion.
    const ConvertFolderResult result = reader.convert();
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.itemsOut, 4);
    ASSERT_EQ(reader.heard.items.size(), 4u);
    const PimItem &meeting = reader.heard.items[0];
    EXPECT_EQ(meeting.objectType, ObjectCalendar);
    EXPECT_EQ(meeting.text.at("Title"), "Planning");
    EXPECT_EQ(meeting.text.at("Location"), "Room 4");
    EXPECT_EQ(meeting.text.at("OrganizerName"), "Ann Archer");
    EXPECT_EQ(meeting.startDate, kTomorrow);
    EXPECT_EQ(meeting.endDate, kTomorrowEnd);
    // The all-day flag alone gives 2, as for "Day off" below. "Planning" has the same flag but
    // also two recipients, and these decide: it becomes 3.
    EXPECT_EQ(meeting.apptType, 3); // all-day, but with recipients
    EXPECT_EQ(meeting.busyStatus, 3);
    EXPECT_EQ(meeting.reminderSet, 1);
    EXPECT_EQ(meeting.reminderPeriod, 15);
    EXPECT_EQ(meeting.isPrivate, 1);
    EXPECT_EQ(meeting.recurType, 0);
    // To and Cc recipients stand in one list, in their stored order.
    EXPECT_EQ(meeting.recipients, (std::vector<std::string>{"Bob <bob@example.com>", "Cy <cy@example.com>"}));
    EXPECT_EQ(meeting.parts, std::vector<std::string>{"1:Message Text.txt=Room 4"});
    const PimItem &dayOff = reader.heard.items[1];
    EXPECT_EQ(dayOff.apptType, 2);
    EXPECT_EQ(dayOff.busyStatus, 2); // missing
    EXPECT_EQ(dayOff.reminderSet, 0);
    // An entry without an end time is delivered with 0, not with an end worked out from its start.
    EXPECT_EQ(dayOff.endDate, 0u);
    EXPECT_EQ(reader.heard.items[2].recurType, RecurWeekly);
    // The days are a bit mask with Sunday as 1, Monday as 2 and Tuesday as 4, so 4 means Tuesday
    // alone.
    EXPECT_EQ(reader.heard.items[2].daysOfWeek, 4);
    EXPECT_EQ(reader.heard.items[2].interval, 1);
    EXPECT_EQ(reader.heard.items[2].endType, RecurEndAfterCount);
    // The five bytes stored for this series are no complete recurrence, so the entry is delivered
    // like a single one, with type 0. The warning checked next is the trace that a series was
    // there.
    EXPECT_EQ(reader.heard.items[3].recurType, 0);
    EXPECT_EQ(reader.logCountStarting("QP Warning: the recurrence of calendar entry Unread series cannot be read"), 1);
    EXPECT_EQ(reader.logCountStarting("Calendar entries found: 4"), 1);
    // The expected text stops at "date=", so the check does not depend on how the date is written.
    EXPECT_EQ(reader.logCountStarting("OST/PST Calendar event=Planning, location=Room 4, date="), 1);
}

TEST(QpostCalendar, UpcomingOnlySkipsWhatStartedBeforeTheLoop) {
    PimReader reader;
    reader.logOn(pimStore("Calendar", "IPF.Appointment",
                          R"({"subject": "Earlier today", "named": [)" + namedTime(kAppointment, 0x820D, kHourBefore) +
                              R"(]},
                             {"subject": "Tomorrow", "named": [)" +
                              namedTime(kAppointment, 0x820D, kTomorrow) + "]}"));
    // Set after the logon and before the loop. The fixed clock then divides the entries: 13:07:03
    // lies before 14:07:03 and gives reason 2, while 10:00 on the next day is written.
    reader.state.UpcomingOnly = true;
    (void)reader.convert();
    EXPECT_EQ(reader.heard.reasons, (std::vector<int>{2, 0}));
    ASSERT_EQ(reader.heard.items.size(), 1u);
    EXPECT_EQ(reader.heard.items[0].text.at("Title"), "Tomorrow");
}

// -- tasks

struct TaskCase {
    const char *name;
    std::string named; // the task's named properties
    std::string props; // its other properties
    int entryType;
    int taskStatus;
    int percent;
    int priority;
};
std::ostream &operator<<(std::ostream &out, const TaskCase &c) { return out << c.name; }

class TaskFields : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskFields, FollowTheTaskTable) {
    const TaskCase &c = GetParam();
    PimReader reader;
    reader.logOn(pimStore("Tasks", "IPF.Task",
                          R"({"class": "IPM.Task", "subject": "Report", "named": [)" + c.named + R"(], "props": [)" +
                              c.props + "]}"));
    (void)reader.convert();
    ASSERT_EQ(reader.heard.items.size(), 1u);
    const PimItem &task = reader.heard.items[0];
    EXPECT_EQ(task.objectType, ObjectTask);
    // Tasks carry the fixed type 5, whatever their status.
    EXPECT_EQ(task.apptType, 5);
    EXPECT_EQ(task.text.at("Title"), "Report");
    EXPECT_EQ(task.entryType, c.entryType);
    EXPECT_EQ(task.taskStatus, c.taskStatus);
    EXPECT_EQ(task.percentComplete, c.percent);
    EXPECT_EQ(task.priority, c.priority);
}

// The stored status comes out one higher: 1 becomes 2, 2 becomes 3, and a missing one counts as 0
// and gives 1. `entryType` is 2 for the completed task and 1 for the others. The fraction is a
// double, 0.5 here, and is delivered as 50 even though the status says complete. Importance is
// passed on unchanged, and a missing one gives 0, the same as low.
INSTANTIATE_TEST_SUITE_P(Qpost, TaskFields,
                         ::testing::Values(TaskCase{"NothingSet", "", "", 1, 1, 0, 0},
                                           TaskCase{"CompleteAtHalf",
                                                    namedLong(kTask, 0x8101, 2) + "," +
                                                        named(kTask, 0x8102, 5, "hex", "\"000000000000e03f\""),
                                                    R"({"id": 23, "type": 3, "inline": 2})", 2, 3, 50, 2},
                                           TaskCase{"InProgressLowImportance", namedLong(kTask, 0x8101, 1),
                                                    R"({"id": 23, "type": 3, "inline": 0})", 1, 2, 0, 0},
                                           TaskCase{"NormalImportance", "", R"({"id": 23, "type": 3, "inline": 1})", 1,
                                                    1, 0, 1}),
                         [](const ::testing::TestParamInfo<TaskCase> &info) { return std::string(info.param.name); });

TEST(QpostTasks, DatesOrganizerAndDateRange) {
    // The range ends on 1 March 2024, while the dates stored in this task are 5 and 6 March. The
    // task is therefore out of range by any of them, and the test does not tell which one is
    // compared.
    PimReader reader("/TASKDATE^1/1/2024-3/1/2024");
    reader.logOn(
        pimStore("Tasks", "IPF.Task",
                 R"({"subject": "Later", "props": [{"id": 66, "type": 31, "text": "Ann Archer"}], "named": [)" +
                     namedTime(kCommon, 0x8516, kTomorrow) + "," + namedTime(kCommon, 0x8517, kTomorrowEnd) + "," +
                     namedTime(kTask, 0x810F, kHourBefore) + "," + namedTime(kCommon, 0x8560, kHourBefore) + "]}"));
    (void)reader.convert();
    // A task outside the range is still reported, with reason 2, but is not handed to the writer.
    EXPECT_EQ(reader.heard.reasons, std::vector<int>{2});
    EXPECT_TRUE(reader.heard.items.empty());

    // The same task without a range, to show that the range alone held it back. This reader takes
    // over the callback registration from the first, whose results have been checked by now.
    PimReader open;
    open.logOn(pimStore("Tasks", "IPF.Task",
                        R"({"subject": "Later", "props": [{"id": 66, "type": 31, "text": "Ann Archer"}], "named": [)" +
                            namedTime(kCommon, 0x8516, kTomorrow) + "," + namedTime(kCommon, 0x8517, kTomorrowEnd) +
                            "," + namedTime(kTask, 0x810F, kHourBefore) + "," +
                            namedTime(kCommon, 0x8560, kHourBefore) + "]}"));
    (void)open.convert();
    ASSERT_EQ(open.heard.items.size(), 1u);
    const PimItem &task = open.heard.items[0];
    EXPECT_EQ(task.text.at("OrganizerName"), "Ann Archer");
    EXPECT_EQ(task.startDate, kTomorrow);
    EXPECT_EQ(task.endDate, kTomorrowEnd);
    EXPECT_EQ(task.completedDate, kHourBefore);
    EXPECT_EQ(task.reminderTime, kHourBefore);
    EXPECT_EQ(open.logCountStarting("Task entries found: 1"), 1);
}

// -- the loops' shape

struct LoopCase {
    const char *name;
    std::string folder;
    std::string folderClass;
};
std::ostream &operator<<(std::ostream &out, const LoopCase &c) { return out << c.name; }

// Three items of the folder's kind: "One", a damaged "Two", "Three".
std::string threeItems(const std::string &kind) {
    // Calendar items alone are given a start time; the other kinds get an empty list of named
    // properties.
    const std::string start = kind == "Calendar" ? namedTime(kAppointment, 0x820D, kTomorrow) : "";
    // The subject is stored as display name and first name as well, so that a contact can be
    // recognised by the same word as a task or a calendar entry.
    auto item = [&](const std::string &subject, const std::string &extra) {
        return R"({"subject": ")" + subject + R"(", "body": "b", "props": [{"id": 12289, "type": 31, "text": ")" +
               subject + R"("}, {"id": 14854, "type": 31, "text": ")" + subject + R"("}], "named": [)" + start + "]" +
               extra + "}";
    };
    return item("One", "") + "," + item("Two", R"(, "block_damage": {"trailer": {"sig": 1}})") + "," +
           item("Three", "") + "," + item("Four", "") + "," + item("Five", "");
}

class PimLoopShape : public ::testing::TestWithParam<LoopCase> {};

// A damaged item fails alone; the writer's 1234 and 1235 give reason 6 and
// the loop goes on; only written items reach the duplicate store, so a
// rerun under /DEDUP offers exactly the failed ones again.
TEST_P(PimLoopShape, DamagedAndRefusedItemsFailAloneAndGoAgain) {
    const LoopCase &c = GetParam();
    // The directory outlives both readers, because the second run must find the duplicate store
    // that the first one left.
    qp::test::TempDir files;
    const std::string parameters = "/DEDUP^" + files.file("dedup.dat");
    const std::string store = pimStore(c.folder, c.folderClass, threeItems(c.folder));
    // Contacts deliver their name as DisplayName, the other kinds as Title. The harness needs to
    // know which, to look an item up in `writerResults`.
    const std::string subjectField = c.folderClass == "IPF.Contact" ? "DisplayName" : "Title";
    {
        // The inner block ends this reader before the second is built. If it ended later, its
        // destructor would clear the pointers the second one had just registered.
        PimReader first(parameters);
        first.logOn(store);
        first.heard.writerResults = {{"Three", WriteMsgItemFailed}, {"Four", WriteMsgStopFolder}};
        first.heard.subjectField = subjectField;
        const ConvertFolderResult result = first.convert();
        EXPECT_EQ(result.result, 0);
        // The count covers what was handed to the writer, accepted or not: One, Three, Four and
        // Five. Two fails before that point.
        EXPECT_EQ(result.itemsOut, 4);
        EXPECT_EQ(first.heard.reasons, (std::vector<int>{0, 6, 6, 6, 0}));
        // Five rows but four item numbers: the damaged item uses none up, so Three gets number 1.
        EXPECT_EQ(first.heard.itemNumbers, (std::vector<int>{0, 1, 2, 3}));
        // The exception line belongs to the damaged item. The two refusals by the writer also give
        // reason 6, but no such line.
        EXPECT_EQ(first.logCountStarting("Exception processing message"), 1);
        EXPECT_EQ(first.workFiles(), std::vector<std::string>{});
    }
    PimReader second(parameters);
    second.logOn(store);
    second.heard.subjectField = subjectField;
    (void)second.convert();
    // One and Five are known duplicates now and give reason 1, Two is still damaged, and Three and
    // Four are accepted because this reader sets no writer results.
    EXPECT_EQ(second.heard.reasons, (std::vector<int>{1, 6, 0, 0, 1}));
    std::vector<std::string> offered;
    for (const PimItem &item : second.heard.items)
        offered.push_back(item.text.at(subjectField));
    EXPECT_EQ(offered, (std::vector<std::string>{"Three", "Four"}));
}

INSTANTIATE_TEST_SUITE_P(Qpost, PimLoopShape,
                         ::testing::Values(LoopCase{"Contacts", "Contacts", "IPF.Contact"},
                                           LoopCase{"Calendar", "Calendar", "IPF.Appointment"},
                                           LoopCase{"Tasks", "Tasks", "IPF.Task"}),
                         [](const ::testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

// An item of the folder's kind with a file and a forwarded note attached.
std::string itemWithAttachments(const std::string &kind) {
    // Any kind other than Contacts and Tasks is treated as a calendar entry.
    const std::string itemClass = kind == "Contacts" ? "IPM.Contact" : kind == "Tasks" ? "IPM.Task" : "IPM.Appointment";
    const std::string start = kind == "Calendar" ? namedTime(kAppointment, 0x820D, kTomorrow) : "";
    return R"({"class": ")" + itemClass +
           R"(", "subject": "Holder", "props": [{"id": 12289, "type": 31, "text": "Holder"}],
        "named": [)" +
           start + R"(], "attachments": [{"name": "notes.txt", "text": "hello"},
        {"name": "Forwarded", "message": {"class": "IPM.Note", "subject": "Inner note", "body": "Inside"}}]})";
}

class PimAttachments : public ::testing::TestWithParam<LoopCase> {};

// An embedded message is a nested record, as in a mail item, never the
// 8 bytes of the reference its data value holds.
TEST_P(PimAttachments, EmbeddedMessagesAreNestedRecords) {
    const LoopCase &c = GetParam();
    PimReader reader;
    reader.logOn(pimStore(c.folder, c.folderClass, itemWithAttachments(c.folder)));
    const ConvertFolderResult result = reader.convert();
    // The embedded message does not count as an item of its own.
    EXPECT_EQ(result.itemsOut, 1);
    ASSERT_EQ(reader.heard.items.size(), 1u);
    // The file is a part of type 0 with its name and content. The message is a part of type 14
    // with an empty name, recorded by its inner subject, "Inner note", and not by the attachment's
    // name, "Forwarded".
    EXPECT_EQ(reader.heard.items[0].parts, (std::vector<std::string>{"0:notes.txt=hello", "14:=Inner note"}));
    EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Qpost, PimAttachments,
                         ::testing::Values(LoopCase{"Contacts", "Contacts", "IPF.Contact"},
                                           LoopCase{"Calendar", "Calendar", "IPF.Appointment"},
                                           LoopCase{"Tasks", "Tasks", "IPF.Task"}),
                         [](const ::testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

TEST(QpostPimLoops, ItemLimitAndStopRequestEndTheLoop) {
    // Two ways to end a folder of three tasks early. With -1 no stop is requested and the item
    // limit of 1 ends the loop; with 2 the limit keeps its usual value and the stop request ends
    // it after the second item.
    for (const int stopAfter : {-1, 2}) {
        PimReader reader;
        reader.logOn(pimStore("Tasks", "IPF.Task", R"({"subject": "A"}, {"subject": "B"}, {"subject": "C"})"));
        reader.heard.stopAfter = stopAfter;
        // The last `ItemLimit` is the constant of that name, not the member being assigned.
        reader.state.ItemLimit = stopAfter < 0 ? 1 : ItemLimit;
        const ConvertFolderResult result = reader.convert();
        const int expected = stopAfter < 0 ? 1 : 2;
        EXPECT_EQ(result.itemsOut, expected);
        // The parentheses matter: this is `expected` zeros, where braces would make a list of two
        // numbers. Tasks not reached get no reason.
        EXPECT_EQ(reader.heard.reasons, std::vector<int>(expected, 0));
        EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace qp::pst::test

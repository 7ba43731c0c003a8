// The Graph contact and task writers' JSON without a server: goldens of a
// contact and a distribution list (parsed and compared as JSON), the
// birthday rules, the task status table, and texts JSON must escape.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <deque>
#include <memory>
#include <string>

#include "connectors/ews/graph_contact_writer.h"
#include "connectors/ews/graph_json_members.h"
#include "connectors/ews/graph_task_writer.h"
#include "connectors/kit/json_reading.h"
#include "platform/filetime.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Seconds and milliseconds stay zero, so the expected texts below end in ":00". A failed
// conversion fails the test, yet the function still returns the zeroed FILETIME.
FILETIME utc(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME when{};
    when.wYear = static_cast<std::uint16_t>(year), when.wMonth = static_cast<std::uint16_t>(month),
    when.wDay = static_cast<std::uint16_t>(day);
    when.wHour = static_cast<std::uint16_t>(hour), when.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME out{};
    EXPECT_TRUE(platform::systemTimeToFileTime(when, &out));
    return out;
}

// A contact or task record with its body and members; part files in a
// folder of its own.
class PimRecord {
public:
    // The message number set here must stay equal to the 1 that body() passes to partFileName, or
    // the writers would look for the part under another file name. Importance 1 is the value for
    // which the task writer sends no "importance", so a test that leaves it alone gets no such
    // member.
    explicit PimRecord(int objectType) : record_(std::make_unique<MessageRecord>()) {
        state.logon.gWorkDir = dir_.path() + "/";
        state.logon.gGraphUser = "ann@contoso.example";
        record_->Fields.MessageNumber = 1;
        record_->Fields.ObjectType = objectType;
        record_->Fields.Importance = 1;
    }
    // The record's slots hold plain pointers to objects the two deques own. Members are destroyed
    // in reverse order, so the deques go before record_; clearing the slots first leaves the
    // record no pointer to an object already freed.
    ~PimRecord() {
        for (PartRecord *&p : record_->Parts)
            p = nullptr;
        for (RecipientRecord *&r : record_->Recipients)
            r = nullptr;
    }
    PimRecord(const PimRecord &) = delete;
    PimRecord &operator=(const PimRecord &) = delete;

    // The text itself goes into a file in the work folder, not into the PartRecord, which gets
    // only its kind and name. The writer finds it by message number and part index, so the file
    // name and the slot must use the same index.
    void body(const std::string &text) {
        parts_.push_back(std::make_unique<PartRecord>());
        parts_.back()->Kind = PartText;
        (void)record::setText(parts_.back()->Name, "Comments");
        // The old count is the new part's index: the first call stores slot 0 and leaves PartCount
        // at 1.
        const int index = record_->Fields.PartCount++;
        record_->Parts[index] = parts_.back().get();
        test::writeFile(record::partFileName(state.logon.gWorkDir, 1, index), text);
    }
    // Each recipient is allocated on its own, so the pointer stored in the record stays valid
    // however many members are added later.
    void member(const std::string &name, const std::string &address) {
        recipients_.push_back(std::make_unique<RecipientRecord>());
        RecipientRecord &r = *recipients_.back();
        r.Type = RecipTo;
        (void)record::setText(r.Name, name);
        (void)record::setText(r.Address, address);
        record_->Recipients[record_->Fields.RecipientCount++] = &r;
    }
    ItemFields &fields() { return record_->Fields; }

    // Writes the record as it stands at the call, so fields, body and members have to be set
    // before. The emptiness check does not stop the test; text that is no JSON comes back as a
    // null pointer, which member(), text() and sameJson() all accept.
    connector::JsonPointer contact() {
        const std::string json = BuildGraphContact(state, *record_, state.logon.gWorkDir);
        EXPECT_FALSE(json.empty());
        return connector::parseJson(json);
    }
    connector::JsonPointer task() {
        const std::string json = BuildGraphTask(state, *record_, state.logon.gWorkDir);
        EXPECT_FALSE(json.empty());
        return connector::parseJson(json);
    }

    // Both writers take this state together with the record; the constructor gives it the work
    // folder and the Graph user.
    EwsState state;

private:
    // Declared ahead of the record and its parts, so the folder outlives them when the members are
    // destroyed.
    test::TempDir dir_;
    std::unique_ptr<MessageRecord> record_;
    std::deque<std::unique_ptr<PartRecord>> parts_;
    std::deque<std::unique_ptr<RecipientRecord>> recipients_;
};

// True when `actual` is the JSON `expected` (members in any order).
::testing::AssertionResult sameJson(const cJSON *actual, const std::string &expected) {
    // The expected text is parsed first, so a slip in a golden is reported as such and not as a
    // difference in the writer's output.
    connector::JsonPointer want = connector::parseJson(expected);
    if (!want)
        return ::testing::AssertionFailure() << "the expected text is no JSON: " << expected;
    // The last argument makes member names case-sensitive. Objects match whatever the order of
    // their members, but arrays must agree element by element in order, and a member too many on
    // either side is a mismatch.
    if (actual && cJSON_Compare(actual, want.get(), true))
        return ::testing::AssertionSuccess();
    // The printed text is allocated by cJSON, so it is copied into a string and then released with
    // cJSON_free. A null `actual` prints as "(null)".
    char *printed = actual ? cJSON_PrintUnformatted(actual) : nullptr;
    std::string text = printed ? printed : "(null)";
    cJSON_free(printed);
    return ::testing::AssertionFailure() << "got " << text << "\nwant " << expected;
}

// Null both for a missing member and for a null object, so a failed parse shows up as a failed
// expectation and not as a crash.
const cJSON *member(const cJSON *object, const char *name) { return cJSON_GetObjectItemCaseSensitive(object, name); }
// A missing member, one that is no string and an empty string all give "". A test that has to tell
// absence from emptiness must ask member() as well.
std::string text(const cJSON *object, const char *name) {
    const char *value = cJSON_GetStringValue(member(object, name));
    return value ? value : "";
}

// A bare member without braces, to be pasted at the end of a golden object: the text before it
// must end in a comma, and the caller adds the closing brace.
constexpr const char *kMark =
    R"("singleValueExtendedProperties": [{"id": "String 0x3004", "value": "Quorvane migrated item"}])";

// Several inputs are here to be dropped or merged. "no address" has no '@' and is left out;
// "@contoso.example" is kept but has nothing before the '@' to use as a name. OtherPhone joins
// HomePhone in "homePhones", the two street lines are joined by a line feed, and BusinessCity
// without a street gives no "businessAddress".
TEST(BuildGraphContact, APersonWithEveryMemberItCarries) {
    PimRecord person(1);
    ItemFields &f = person.fields();
    (void)record::setText(f.FirstName, "Ann");
    (void)record::setText(f.LastName, "Lee");
    (void)record::setText(f.MiddleName, "Q");
    (void)record::setText(f.Birthday, "7/4/56");
    (void)record::setText(f.Title, "Engineer");
    (void)record::setText(f.Company, "Contoso");
    (void)record::setText(f.Department, "R&D");
    (void)record::setText(f.ManagerName, "Bob");
    (void)record::setText(f.AssistantName, "Cy");
    (void)record::setText(f.WebPage, "https://contoso.example/ann");
    (void)record::setText(f.Spouse, "Dee");
    (void)record::setText(f.MobilePhone, "+1 555 0100");
    (void)record::setText(f.BusinessPhone2, "+1 555 0102");
    (void)record::setText(f.HomePhone, "+1 555 0103");
    (void)record::setText(f.OtherPhone, "+1 555 0104");
    (void)record::setText(f.EmailAddress, "ann@contoso.example");
    (void)record::setText(f.EmailAddress2, "no address");
    (void)record::setText(f.EmailAddress3, "@contoso.example");
    (void)record::setText(f.HomeStreet, "1 Main St");
    (void)record::setText(f.HomeStreet2, "Apt 2");
    (void)record::setText(f.HomeCity, "Springfield");
    (void)record::setText(f.HomeState, "IL");
    (void)record::setText(f.HomePostalCode, "62701");
    (void)record::setText(f.HomeCountry, "USA");
    (void)record::setText(f.BusinessCity, "Chicago");
    person.body("Met at the fair.\r\n");
    connector::JsonPointer contact = person.contact();
    // In the raw string, \r\n and \n are JSON escapes that the parser turns into the real
    // characters, so the notes are compared with the CR LF the body was written with.
    EXPECT_TRUE(sameJson(contact.get(), std::string(R"({"givenName": "Ann", "surname": "Lee", "middleName": "Q",
        "birthday": "1956-07-04T00:00:00Z", "jobTitle": "Engineer", "companyName": "Contoso", "department": "R&D",
        "manager": "Bob", "assistantName": "Cy", "businessHomePage": "https://contoso.example/ann",
        "spouseName": "Dee", "mobilePhone": "+1 555 0100", "businessPhones": ["+1 555 0102"],
        "homePhones": ["+1 555 0103", "+1 555 0104"], "personalNotes": "Met at the fair.\r\n",
        "emailAddresses": [{"address": "ann@contoso.example", "name": "ann"}, {"address": "@contoso.example"}],
        "homeAddress": {"street": "1 Main St\nApt 2", "city": "Springfield", "state": "IL",
                        "countryOrRegion": "USA", "postalCode": "62701"},
        )") + kMark + "}"));
}

// Two-digit years change century between 20 and 21: "7/4/20" is 2020, while "7/4/21" is 1921.
// Four-digit years are taken as they are, and 29 February passes only in a leap year, as 2000
// against 2001 shows.
TEST(BuildGraphContact, BirthdaysAsTheirDateOrNotAtAll) {
    // An empty `member` means that the contact must have no "birthday" at all.
    const struct {
        const char *text, *member;
    } cases[] = {
        {"7/4/56", "1956-07-04T00:00:00Z"},
        {"7/4/05", "2005-07-04T00:00:00Z"},
        {"7/4/20", "2020-07-04T00:00:00Z"},
        {"7/4/21", "1921-07-04T00:00:00Z"},
        {"12/31/1999", "1999-12-31T00:00:00Z"},
        {"2/29/2000", "2000-02-29T00:00:00Z"},
        {"7/4", ""},       // no year: not sent
        {"7/4/", ""},      // no year either
        {"July 4", ""},    // no '/': no birthday
        {"0/4/56", ""},    // no month
        {"13/4/56", ""},   // no such month
        {"2/29/2001", ""}, // no such day
        {"", ""},
    };
    for (const auto &c : cases) {
        PimRecord person(1);
        (void)record::setText(person.fields().LastName, "Lee");
        (void)record::setText(person.fields().Birthday, c.text);
        connector::JsonPointer contact = person.contact();
        EXPECT_EQ(text(contact.get(), "birthday"), c.member) << c.text;
        // text() gives "" for a missing member and for an empty one, so this second check makes
        // sure that a rejected birthday is left out and not sent as an empty string.
        EXPECT_EQ(member(contact.get(), "birthday") != nullptr, *c.member != '\0') << c.text;
    }
}

// The street decides whether an address is sent: a home city alone gives no "homeAddress", and a
// business street alone is enough for "businessAddress". Neither mail text has an '@', yet
// "emailAddresses" is still sent, as an empty array, while the phone lists and the notes are
// absent.
TEST(BuildGraphContact, AddressesPhonesAndNotesOnlyWhereTheyHaveText) {
    PimRecord person(1);
    ItemFields &f = person.fields();
    (void)record::setText(f.LastName, "Lee");
    (void)record::setText(f.HomeCity, "Springfield");
    (void)record::setText(f.EmailAddress, "ann");
    (void)record::setText(f.EmailAddress2, "Ann Lee");
    (void)record::setText(f.BusinessStreet, "2 Side St");
    connector::JsonPointer contact = person.contact();
    EXPECT_TRUE(sameJson(contact.get(), std::string(R"({"surname": "Lee", "emailAddresses": [],
        "businessAddress": {"street": "2 Side St"}, )") +
                                            kMark + "}"));
}

TEST(BuildGraphContact, NotesAreCutAt4096Characters) {
    PimRecord person(1);
    (void)record::setText(person.fields().LastName, "Lee");
    std::string notes;
    // Characters of one and two bytes alternate, so a cut counted in bytes would end elsewhere
    // than one counted in characters.
    for (int i = 0; i < 5000; ++i)
        notes += i % 2 ? "\xC3\xA9" : "a"; // é and a: 7,500 bytes
    person.body(notes);
    connector::JsonPointer contact = person.contact();
    const std::string kept = text(contact.get(), "personalNotes");
    // 4096 characters are 2048 pairs of "a" and "é" at 3 bytes each, so 6144 of the 7500 bytes
    // remain.
    EXPECT_EQ(kept, notes.substr(0, 2048 * 3));
}

// EntryType 1 turns the contact into a distribution list, whose members are written into the notes
// as lines of "name <address>".
TEST(BuildGraphContact, AListOf500MembersKeepsTheLinesUpToTheOnePast4000Characters) {
    PimRecord list(1);
    list.fields().EntryType = 1;
    (void)record::setText(list.fields().Title, "Everyone");
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        const std::string name = "Member " + std::to_string(i);
        const std::string address = "m" + std::to_string(i) + "@contoso.example";
        list.member(name, address);
        // The length is tested before a line is added, so the line that passes 4000 is kept whole.
        // Lines are 30, 32 or 34 characters long for numbers of one, two or three digits: members
        // 0 to 99 make 3180, 24 more make 3996, and member 124 brings the text to 4030, where it
        // stops.
        if (expected.size() <= 4000)
            expected += name + " <" + address + ">\n";
    }
    // Makes sure the members really passed the limit; otherwise the comparison below would say
    // nothing about the cut.
    ASSERT_GT(expected.size(), 4000U);
    connector::JsonPointer contact = list.contact();
    EXPECT_EQ(text(contact.get(), "personalNotes"), expected);
    // Of the 500 members only the first becomes a mail address of the contact; the others appear
    // in the notes alone.
    EXPECT_TRUE(
        sameJson(member(contact.get(), "emailAddresses"), R"([{"address": "m0@contoso.example", "name": "m0"}])"));
    EXPECT_EQ(text(contact.get(), "givenName"), "D-LIST");
    EXPECT_EQ(text(contact.get(), "surname"), "Everyone");
    EXPECT_EQ(text(contact.get(), "companyName"), "See full list in notes");
    EXPECT_NE(member(contact.get(), "singleValueExtendedProperties"), nullptr);
}

TEST(BuildGraphContact, TextsJsonMustEscapeArriveAsTheyAre) {
    PimRecord person(1);
    // A quote, a backslash, a tab, two control characters and UTF-8 sequences of two and three
    // bytes. The spaces after \x01 and \x07 also end those escapes, since a hex digit there would
    // be read as part of them.
    const std::string odd = "O\"Brien \\ tab\there \x01 bell\x07 Zo\xC3\xAB \xE6\x97\xA5";
    (void)record::setText(person.fields().LastName, odd);
    (void)record::setText(person.fields().FirstName, "bad \xFF byte");
    person.body(odd + "\r\nline two");
    connector::JsonPointer contact = person.contact();
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(text(contact.get(), "surname"), odd);
    // The byte FF can't occur in UTF-8. It arrives as the replacement character U+FFFD, whose
    // bytes are EF BF BD, and the text around it is kept.
    EXPECT_EQ(text(contact.get(), "givenName"), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(text(contact.get(), "personalNotes"), odd + "\r\nline two");
}

// The status depends on both fields. Entry type 1 lifts task status 1 from "notStarted" to
// "inProgress", and entry type 2 makes statuses 1 and 2 "completed". Statuses 4 and 5 keep their
// own result with the other entry types tried here.
TEST(BuildGraphTask, StatusTable) {
    const struct {
        int taskStatus, entryType;
        const char *status;
    } cases[] = {
        {0, 0, "notStarted"},      {1, 0, "notStarted"}, {2, 0, "inProgress"}, {1, 1, "inProgress"},
        {3, 0, "completed"},       {1, 2, "completed"},  {2, 2, "completed"},  {4, 0, "waitingOnOthers"},
        {4, 2, "waitingOnOthers"}, {5, 0, "deferred"},   {5, 1, "deferred"},
    };
    for (const auto &c : cases) {
        PimRecord task(3);
        task.fields().TaskStatus = c.taskStatus;
        task.fields().EntryType = c.entryType;
        connector::JsonPointer json = task.task();
        EXPECT_EQ(text(json.get(), "status"), c.status) << c.taskStatus << "/" << c.entryType;
    }
}

// The whole object is compared, so the golden also shows what is not sent: Private is set, but no
// "sensitivity" may appear. The dates carry no "Z", because the zone stands in a member of its
// own.
TEST(BuildGraphTask, DatesReminderImportanceTitleAndTheBodyNote) {
    PimRecord task(3);
    ItemFields &f = task.fields();
    (void)record::setText(f.Title, "File the \"report\"");
    f.StartDate = utc(2024, 3, 1, 9);
    f.CompletedDate = utc(2024, 3, 4, 17, 30);
    f.EndDate = utc(2024, 3, 5);
    f.ReminderSet = 1;
    f.ReminderTime = utc(2024, 3, 4, 8, 15);
    f.Importance = 2;
    f.Private = 1;
    f.TaskStatus = 3;
    task.body("Numbers first.");
    connector::JsonPointer json = task.task();
    EXPECT_TRUE(sameJson(json.get(), R"({
        "startDateTime": {"dateTime": "2024-03-01T09:00:00", "timeZone": "UTC"},
        "completedDateTime": {"dateTime": "2024-03-04T17:30:00", "timeZone": "UTC"},
        "dueDateTime": {"dateTime": "2024-03-05T00:00:00", "timeZone": "UTC"},
        "isReminderOn": true, "reminderDateTime": {"dateTime": "2024-03-04T08:15:00", "timeZone": "UTC"},
        "status": "completed", "importance": "high",
        "body": {"contentType": "text", "content": "Numbers first.\r\n\r\nQuorvane migrated item\r\n"},
        "title": "File the \"report\""})"));
}

// The note always starts with the blank line, even with nothing above it. Only importances 0 and 2
// have a word here; 1 and 3 leave the member out.
TEST(BuildGraphTask, ATaskWithoutBodyStillCarriesTheNoteAfterABlankLine) {
    const struct {
        int importance;
        const char *member; // "" for none
    } cases[] = {{0, "low"}, {1, ""}, {2, "high"}, {3, ""}};
    for (const auto &c : cases) {
        PimRecord task(3);
        task.fields().Importance = c.importance;
        task.fields().ReminderSet = 1; // a reminder without its date: the flag alone
        connector::JsonPointer json = task.task();
        EXPECT_TRUE(sameJson(member(json.get(), "body"),
                             R"({"contentType": "text", "content": "\r\n\r\nQuorvane migrated item\r\n"})"));
        EXPECT_EQ(text(json.get(), "importance"), c.member);
        EXPECT_EQ(member(json.get(), "title"), nullptr);
        EXPECT_TRUE(cJSON_IsTrue(member(json.get(), "isReminderOn")));
        EXPECT_EQ(member(json.get(), "reminderDateTime"), nullptr);
        EXPECT_EQ(member(json.get(), "sensitivity"), nullptr);
        // A task is marked by the note in its body, not by the extended property that contacts
        // carry.
        EXPECT_EQ(member(json.get(), "singleValueExtendedProperties"), nullptr);
    }
}

TEST(GraphJsonMembers, AnAddressWithoutAtIsLeftOut) {
    connector::JsonPointer array(cJSON_CreateArray());
    // True means that nothing failed, not that an element was added: "plain" is skipped and the
    // call still succeeds.
    EXPECT_TRUE(AddJsonEmailAddress(array.get(), "plain"));
    EXPECT_TRUE(AddJsonEmailAddress(array.get(), "a@b.example"));
    EXPECT_TRUE(AddJsonEmailAddress(array.get(), "@b.example"));
    EXPECT_TRUE(sameJson(array.get(), R"([{"address": "a@b.example", "name": "a"}, {"address": "@b.example"}])"));
    connector::JsonPointer object(cJSON_CreateObject());
    // The same holds for an empty string and for a zero FILETIME: both calls succeed and the
    // object stays without members.
    EXPECT_TRUE(AddJsonString(object.get(), "", "empty"));
    EXPECT_TRUE(AddJsonDateTime(object.get(), "never", FILETIME{}));
    EXPECT_TRUE(sameJson(object.get(), "{}"));
}

} // namespace
} // namespace qp::ews

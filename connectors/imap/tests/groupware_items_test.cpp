// Groupware items in IMAP messages, on records made part by part: the
// calendar-recipient hook, Scalix's contact header map, and the calendar
// and task readers with their edge cases (the last of two ".ics" parts,
// exception dates, GroupWise auto-date keys, changed instances from nested
// messages, the target system 6, all-day dates in zones east and west of
// UTC in summer and winter).
#include "connectors/imap/groupware_items.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/imap/calendar_recipient.h"
#include "platform/timezone.h"
#include "qp/com_record.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

// The record comes from calloc, so it has to go back through free and not delete. This releases
// the record's own block alone; its parts are released by com_Deallocate_All, which must run
// first.
struct FreeRecord {
    void operator()(MessageRecord *r) const { std::free(r); }
};
using RecordPtr = std::unique_ptr<MessageRecord, FreeRecord>;

RecordPtr newRecord() {
    RecordPtr record(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    com_ResetObject(record.get());
    return record;
}

// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
std::string utc(const FILETIME &time) {
    return testconnector::dateText((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

class GroupwareTest : public ::testing::Test {
protected:
    // The reset has to come first, or it would wipe the hook and the zone values set below it.
    // Connector and toolkit get the same bias pair, taken from the zone in force at this moment,
    // so a test that needs another zone must set it before this constructor runs.
    GroupwareTest() {
        toolkit::resetToolkitState();
        toolkit::toolkitState().AddCalendarRecipient = AddCalendarRecipient;
        const platform::ZoneRules zone = platform::localZone();
        state.settings.gTzBias = zone.bias;
        state.settings.gTzDaylightBias = zone.daylightBias;
        toolkit::toolkitState().settings.LocalBias = zone.bias;
        toolkit::toolkitState().settings.LocalDaylightBias = zone.daylightBias;
    }
    // The parts are released here in the body, while the record and the work directory both still
    // exist. Members go in reverse order, so `work` would be gone before the record's deleter ran.
    ~GroupwareTest() override {
        com_Deallocate_All(record.get(), work.path().c_str());
        toolkit::resetToolkitState();
    }

    // Adds a part of `kind` named `name` holding `text` to `into`.
    void addPart(MessageRecord &into, const std::string &name, int kind, const std::string &text) {
        const int index = into.Fields.PartCount;
        ASSERT_EQ(com_AllocPart(&into), 1);
        record::setText(into.Parts[index]->Name, name);
        into.Parts[index]->Kind = kind;
        into.Fields.PartCount = index + 1;
        test::writeFile(record::partFileName(work.path(), into.Fields.MessageNumber, index), text);
    }
    // The context is built anew for each call but refers to the fixture's state, so what the
    // reader remembers in it, such as the GroupWise keys, lasts from one call to the next.
    int readCalendar(bool &modification) {
        GroupwareContext context{state, toolkit::toolkitState(), work.path(), notes};
        return ReadIcsCalendarItem(context, *record, modification);
    }
    // For tests that don't look at the modification flag.
    int readCalendar() {
        bool modification = false;
        return readCalendar(modification);
    }
    std::string partText(int index) {
        return test::readFile(record::partFileName(work.path(), record->Fields.MessageNumber, index));
    }

    test::EngineJob job;
    ImapState state;
    std::vector<char> notes;
    RecordPtr record = newRecord();
    const test::TempDir work;
};

// The body's last line must end in CRLF, or END:VEVENT would be glued to it. All events share the
// UID u1, so a changed instance carries the same UID as its series.
std::string event(const std::string &body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u1\r\n" + body + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A series of ten Tuesdays from 5 March to 7 May 2024, at 08:00 UTC. The exception dates used
// below, 12 March, 19 March and 2 April, all fall on it.
const std::string kWeekly = "DTSTART:20240305T080000Z\r\nDTEND:20240305T090000Z\r\nSUMMARY:Weekly\r\n"
                            "RRULE:FREQ=WEEKLY;COUNT=10\r\n";

// ---- AddCalendarRecipient ----

struct RecipientCase {
    const char *label;
    std::string name, address;
    int organizer;
    std::string wantName, wantAddress;
    // A wantIsOrganizer of -1 means that the hook must leave the field as the test set it.
    int wantType, wantIsOrganizer;
};

class CalendarRecipientTest : public GroupwareTest, public ::testing::WithParamInterface<RecipientCase> {};

TEST_P(CalendarRecipientTest, AddsOneRecipient) {
    const RecipientCase &c = GetParam();
    // Starting from -1 lets the test tell an untouched field from one that was set to 0.
    record->Fields.IsOrganizer = -1;
    // The hook takes plain char pointers and the case is const, so it gets writable copies, each
    // ended with a zero by hand.
    std::vector<char> name(c.name.begin(), c.name.end()), address(c.address.begin(), c.address.end());
    name.push_back('\0');
    address.push_back('\0');
    // Every row passes RecipCc, so a result of RecipOrganizer shows that the organizer argument
    // overrides the type.
    EXPECT_EQ(AddCalendarRecipient(record.get(), name.data(), address.data(), c.organizer, 2, RecipCc), 0);
    ASSERT_EQ(record::get(record->Fields.RecipientCount), 1);
    const RecipientRecord &added = *record->Recipients[0];
    EXPECT_EQ(std::string(added.Name), c.wantName);
    EXPECT_EQ(std::string(added.Address), c.wantAddress);
    EXPECT_EQ(added.Type, c.wantType);
    EXPECT_EQ(added.Status, 2);
    EXPECT_EQ(record::get(record->Fields.IsOrganizer), c.wantIsOrganizer);
    // A name cut to fit its field must not end in the middle of a character.
    EXPECT_TRUE(isWellFormedUtf8(added.Name));
}

// The two bytes of "é" are the 120th and 121st of the name. A cut after 120 bytes would keep half
// of it, so the cut moves back and leaves the 119 letters before it.
const std::string kLongName = std::string(119, 'a') + "\xC3\xA9" + "bc"; // "é" across byte 120

// A bracketed address is taken out of the name when no address is given; otherwise the name keeps
// its brackets. The uuid mark is removed from the name, so "Boss!uuid!4711!x" becomes "Bossx". In
// these rows the field becomes 1 for an organizer whose mark has nothing after it, and 0 for an
// attendee or when text follows. An address of 300 bytes is cut to 255.
INSTANTIATE_TEST_SUITE_P(
    Names, CalendarRecipientTest,
    ::testing::Values(
        RecipientCase{"BracketedAddress", "Ann Lee <ann@example.org>", "", 0, "Ann Lee", "ann@example.org", RecipCc,
                      -1},
        RecipientCase{"BracketAtStart", "<ann@example.org>", "", 0, "", "ann@example.org", RecipCc, -1},
        RecipientCase{"AddressGiven", "Ann Lee <a@example.org>", "ann@example.org", 0, "Ann Lee <a@example.org>",
                      "ann@example.org", RecipCc, -1},
        RecipientCase{"PlainName", "Ann Lee", "ann@example.org", 0, "Ann Lee", "ann@example.org", RecipCc, -1},
        RecipientCase{"OwnerUuid", "Boss!uuid!4711!", "boss@example.org", 1, "Boss", "boss@example.org", RecipOrganizer,
                      1},
        RecipientCase{"OwnerUuidInBrackets", "Boss <!uuid!4711!>", "", 1, "Boss", "", RecipOrganizer, 1},
        RecipientCase{"OtherUuid", "Boss!uuid!4711!x", "boss@example.org", 1, "Bossx", "boss@example.org",
                      RecipOrganizer, 0},
        RecipientCase{"UuidOfAttendee", "Ann!uuid!9!", "ann@example.org", 0, "Ann", "ann@example.org", RecipCc, 0},
        RecipientCase{"LongName", kLongName, "a@example.org", 0, std::string(119, 'a'), "a@example.org", RecipCc, -1},
        RecipientCase{"LongAddress", "Ann", std::string(300, 'x'), 0, "Ann", std::string(255, 'x'), RecipCc, -1}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(GroupwareTest, RecipientCapStopsAddingAttendees) {
    toolkit::toolkitState().settings.RecipientLimit = 2;
    for (int i = 0; i < 4; ++i) {
        char name[] = "Ann";
        char address[] = "ann@example.org";
        // The third and fourth calls add nobody but still return 0, so reaching the limit isn't
        // reported as an error.
        EXPECT_EQ(AddCalendarRecipient(record.get(), name, address, 0, 0, RecipTo), 0);
    }
    EXPECT_EQ(record::get(record->Fields.RecipientCount), 2);
}

// ---- Scalix contact headers ----

TEST_F(GroupwareTest, ScalixHeaderMapFillsEveryField) {
    ASSERT_EQ(scalixContactHeaderMap().size(), 26u);
    // The headers are numbered in the order of the map, "value 0" to "value 25". Company and
    // Department then come a second time, and the later line must win: one is an encoded word
    // under a lower-case name, the other holds a raw Latin-1 byte that has to arrive as UTF-8.
    std::string headers = "Subject: Team list\r\nFrom: ann@example.org\r\n";
    int row = 0;
    for (const ScalixHeaderField &field : scalixContactHeaderMap())
        headers += std::string(field.header) + ": value " + std::to_string(row++) + "\r\n";
    // Names compare without regard to case; values are decoded.
    headers += "x-scalix-company: =?utf-8?B?TcO8bGxlciBHbWJI?=\r\nX-Scalix-Department: Caf\xE9\r\n";
    const std::string path = work.file("headers.txt");
    test::writeFile(path, headers);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    // Starts as true, so the check below proves that the reader itself clears the flag for an
    // ordinary contact.
    bool list = true;
    ReadScalixContactHeaders(*record, file.get(), list);
    EXPECT_FALSE(list);
    // Counting starts again and moves on for Company and Department too, so that the other fields
    // stay in step with their numbers.
    row = 0;
    for (const ScalixHeaderField &field : scalixContactHeaderMap()) {
        const testconnector::FieldInfo *info = testconnector::findField(field.field);
        // An ASSERT and not an EXPECT, because the pointer is dereferenced right after it.
        ASSERT_NE(info, nullptr) << field.field;
        const std::string want = field.field == "Company"      ? "M\xC3\xBCller GmbH"
                                 : field.field == "Department" ? "Caf\xC3\xA9"
                                                               : "value " + std::to_string(row);
        EXPECT_EQ(testconnector::fieldText(record->Fields, *info), want) << field.header;
        ++row;
    }
}

TEST_F(GroupwareTest, ScalixDistributionListTakesTheSubjectAndEndsTheReading) {
    const std::string path = work.file("list.txt");
    // The class line ends the reading, so the company after it must not arrive. The title comes
    // from the subject, which stands before the class line; in its encoding "=FC" is "ü" and "_"
    // is a blank.
    test::writeFile(path, "Subject: =?iso-8859-1?Q?Gr=FCne_Liste?=\r\nX-Scalix-Class: IPM.DistList\r\n"
                          "X-Scalix-Company: after the end\r\n");
    FileHandle file(std::fopen(path.c_str(), "rb"));
    bool list = false;
    ReadScalixContactHeaders(*record, file.get(), list);
    EXPECT_TRUE(list);
    EXPECT_EQ(std::string(record->Fields.Title), "Gr\xC3\xBCne Liste");
    EXPECT_EQ(std::string(record->Fields.Company), "");
}

// ---- Calendar entries ----

TEST_F(GroupwareTest, TheLastIcsPartIsTheEntryAndNoCalendarPartIsWritten) {
    addPart(*record, "Internet Headers.txt", PartHeaders, "Subject: x\r\n");
    addPart(*record, "Message Text", PartText, "body\r\n");
    addPart(*record, "first.ics", PartAttachment, event("DTSTART:20240305T080000Z\r\nSUMMARY:First\r\n"));
    addPart(*record, "RAWRFC.dat", PartAttachment, "raw");
    // The extension is matched without regard to case; otherwise first.ics would be taken as the
    // last calendar part.
    addPart(*record, "second.ICS", PartAttachment, event("DTSTART:20240306T080000Z\r\nSUMMARY:Second\r\n"));
    ASSERT_EQ(readCalendar(), 1);
    EXPECT_EQ(std::string(record->Fields.Title), "Second");
    EXPECT_EQ(utc(record->Fields.StartDate), "2024-03-06 08:00:00");
    EXPECT_EQ(record::get(record->Fields.ObjectType), ObjectCalendar);
    // Removed parts keep their slots with the kind changed, so the indexes of the others don't
    // move. The first calendar part is removed as well, although it wasn't the one read, and so
    // are the headers and RAWRFC.dat; the message text stays.
    const int kinds[] = {PartRemoved, PartText, PartRemoved, PartRemoved, PartRemoved};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(record->Parts[i]->Kind, kinds[i]) << i;
}

TEST_F(GroupwareTest, NoReadableCalendarPartGivesZero) {
    addPart(*record, "Message Text", PartText, "body\r\n");
    EXPECT_EQ(readCalendar(), 0);
    addPart(*record, "invite.ics", PartAttachment, "");
    // addPart has just written this file, so the part stays in the record while its data is gone.
    // The arguments are message number 0, which the record has from the start, and index 1, after
    // the message text.
    std::remove(record::partFileName(work.path(), 0, 1).c_str());
    EXPECT_EQ(readCalendar(), 0);
}

TEST_F(GroupwareTest, AnEntryWithoutItsEndGivesZero) {
    // Written out by hand because event() would add the missing END lines. The warning names the
    // part's file, so the message can be found from the log.
    addPart(*record, "invite.ics", PartAttachment,
            "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240305T080000Z\r\nSUMMARY:Cut\r\n");
    EXPECT_EQ(readCalendar(), 0);
    EXPECT_TRUE(job.logHas("QP Warning: the calendar part " + record::partFileName(work.path(), 0, 0) +
                           " ends inside its entry"));
}

TEST_F(GroupwareTest, ExceptionDatesBecomeDeletedBreakouts) {
    addPart(*record, "invite.ics", PartAttachment,
            event(kWeekly + "EXDATE:20240312T080000Z,20240319T080000Z\r\nEXDATE:20240402T080000Z\r\n"));
    ASSERT_EQ(readCalendar(), 1);
    ASSERT_EQ(record::get(record->Fields.BreakoutCount), 3);
    const char *const dates[] = {"2024-03-12 08:00:00", "2024-03-19 08:00:00", "2024-04-02 08:00:00"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(record->Breakouts[i]->Deleted, 1);
        EXPECT_EQ(utc(record->Breakouts[i]->OriginalDate), dates[i]);
    }
}

TEST_F(GroupwareTest, AnExceptionDateOfAChangedInstanceAddsNone) {
    // The breakout is made before the entry is read and stands for an instance that was already
    // changed, hence Deleted 0. As with parts, the count is raised after the slot is filled.
    ASSERT_EQ(com_AllocBreakout(record.get()), 1);
    record->Breakouts[0]->Deleted = 0;
    record->Breakouts[0]->OriginalDate = record::fileTime(*testconnector::parseDate("2024-03-12 08:00:00"));
    record->Fields.BreakoutCount = 1;
    addPart(*record, "invite.ics", PartAttachment, event(kWeekly + "EXDATE:20240312T080000Z,20240319T080000Z\r\n"));
    ASSERT_EQ(readCalendar(), 1);
    // The exception for 12 March meets the existing breakout and adds nothing, so just 19 March is
    // appended, at index 1.
    ASSERT_EQ(record::get(record->Fields.BreakoutCount), 2);
    EXPECT_EQ(record->Breakouts[0]->Deleted, 0);
    EXPECT_EQ(utc(record->Breakouts[1]->OriginalDate), "2024-03-19 08:00:00");
}

TEST_F(GroupwareTest, AtMost512ExceptionDates) {
    std::string lines;
    // Months of 28 days make 336 valid and distinct dates a year: 335 is 28 December 2025, 336 is
    // 1 January 2026 and 519 is 15 July 2026. Of these 520 dates the last 8 are over the limit.
    for (int day = 0; day < 520; ++day) {
        char text[48];
        std::snprintf(text, sizeof text, "EXDATE:%04d%02d%02dT080000Z\r\n", 2025 + day / 336, 1 + day / 28 % 12,
                      1 + day % 28);
        lines += text;
    }
    addPart(*record, "invite.ics", PartAttachment, event("DTSTART:20240305T080000Z\r\nRRULE:FREQ=DAILY\r\n" + lines));
    ASSERT_EQ(readCalendar(), 1);
    EXPECT_EQ(record::get(record->Fields.BreakoutCount), kMaxExdateBreakouts);
}

TEST_F(GroupwareTest, ARepeatedGroupWiseAutoDateKeySkipsTheSecondItem) {
    const std::string keyed = event("X-GWAUTODATE-KEY:4711\r\nDTSTART:20240305T080000Z\r\n");
    addPart(*record, "a.ics", PartAttachment, keyed);
    EXPECT_EQ(readCalendar(), 1);
    // Empties the record but leaves the ImapState alone, and it is there that the key 4711 was
    // remembered.
    com_Deallocate_All(record.get(), work.path().c_str());
    addPart(*record, "a.ics", PartAttachment, keyed);
    // A repeated key gives -1, so the caller can tell an item to skip from a message without a
    // readable entry, which gives 0.
    EXPECT_EQ(readCalendar(), -1);
    // A key 0 is no key.
    for (int i = 0; i < 2; ++i) {
        com_Deallocate_All(record.get(), work.path().c_str());
        addPart(*record, "a.ics", PartAttachment, event("x-gwautodate-key:0\r\nDTSTART:20240305T080000Z\r\n"));
        EXPECT_EQ(readCalendar(), 1);
    }
}

// True means that the key wasn't seen before and the item is to be read. Once the list is full, a
// key already in it is still recognised, but a new one isn't stored, so 20000 counts as new both
// times and the size stays the same.
TEST_F(GroupwareTest, AutoDateKeysBeyondTheLimitAreNotRemembered) {
    for (long key = 1; key <= static_cast<long>(kMaxAutoDateKeys); ++key)
        ASSERT_TRUE(RememberAutoDateKey(state.reader, key));
    EXPECT_FALSE(RememberAutoDateKey(state.reader, 5));
    EXPECT_TRUE(RememberAutoDateKey(state.reader, 20000));
    EXPECT_TRUE(RememberAutoDateKey(state.reader, 20000));
    EXPECT_EQ(state.reader.autoDateKeys.size(), kMaxAutoDateKeys);
}

TEST_F(GroupwareTest, AChangedInstanceSetsTheModificationFlag) {
    // The RECURRENCE-ID marks the entry as a changed instance of a series. It is still read in
    // full, so the result is 1 and the flag carries the difference.
    addPart(*record, "a.ics", PartAttachment,
            event("RECURRENCE-ID:20240312T080000Z\r\nDTSTART:20240312T100000Z\r\nSUMMARY:Moved\r\n"));
    bool modification = false;
    ASSERT_EQ(readCalendar(modification), 1);
    EXPECT_TRUE(modification);
}

TEST_F(GroupwareTest, TheDescriptionBecomesTheNotes) {
    addPart(*record, "a.ics", PartAttachment,
            event("DTSTART:20240305T080000Z\r\nDESCRIPTION:Agenda\\nItem one\r\nSUMMARY:Meet\r\n"));
    ASSERT_EQ(readCalendar(), 1);
    ASSERT_EQ(record::get(record->Fields.PartCount), 2);
    EXPECT_EQ(std::string(record->Parts[1]->Name), "Comments");
    EXPECT_EQ(partText(1), "Agenda\nItem one");
}

TEST_F(GroupwareTest, NestedMessagesChangeTheirInstances) {
    addPart(*record, "a.ics", PartAttachment, event(kWeekly + "EXDATE:20240312T080000Z,20240319T080000Z\r\n"));
    // Built by hand because an embedded part holds a nested record instead of a file. The part
    // must exist before com_AllocSubMsg can hang a message on it.
    const int embedded = record->Fields.PartCount;
    ASSERT_EQ(com_AllocPart(record.get()), 1);
    record->Parts[embedded]->Kind = PartEmbedded;
    record->Fields.PartCount = embedded + 1;
    ASSERT_EQ(com_AllocSubMsg(record.get(), embedded), 1);
    MessageRecord &nested = *record->Parts[embedded]->SubMessage;
    addPart(nested, "changed.ics", PartAttachment,
            event("RECURRENCE-ID:20240319T080000Z\r\nDTSTART:20240319T130000Z\r\nDTEND:20240319T140000Z\r\n"
                  "SUMMARY:Moved\r\n"));
    ASSERT_EQ(readCalendar(), 1);
    // The nested change and the exception date of 19 March are the same instance, so there are two
    // breakouts and not three. The second is no longer a deletion and carries the new times and
    // subject, while 12 March stays deleted.
    ASSERT_EQ(record::get(record->Fields.BreakoutCount), 2);
    EXPECT_EQ(record->Breakouts[0]->Deleted, 1);
    EXPECT_EQ(record->Breakouts[1]->Deleted, 0);
    EXPECT_EQ(utc(record->Breakouts[1]->Start), "2024-03-19 13:00:00");
    EXPECT_EQ(utc(record->Breakouts[1]->End), "2024-03-19 14:00:00");
    EXPECT_EQ(std::string(record->Breakouts[1]->Subject), "Moved");
}

struct TargetCase {
    const char *label;
    int targetSystem;
    const char *rule;
    bool keepsZone;
};

class TargetSystemTest : public GroupwareTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetSystemTest, ARecurringEntryTowardSystem6HasNoZoneName) {
    // The zone name is dropped when both conditions hold: the target is 6 and the entry recurs.
    // The other rows change one condition each and must keep the name.
    const TargetCase &c = GetParam();
    state.settings.gTargetSystem = c.targetSystem;
    addPart(*record, "a.ics", PartAttachment,
            event(std::string("DTSTART;TZID=Europe/Berlin:20240305T090000\r\n") + c.rule));
    ASSERT_EQ(readCalendar(), 1);
    EXPECT_EQ(std::string(record->Fields.TimeZoneName).empty(), !c.keepsZone) << record->Fields.TimeZoneName;
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetSystemTest,
                         ::testing::Values(TargetCase{"RecurringToSystem6", 6, "RRULE:FREQ=DAILY;COUNT=3\r\n", false},
                                           TargetCase{"SingleToSystem6", 6, "", true},
                                           TargetCase{"RecurringToSystem48", 48, "RRULE:FREQ=DAILY;COUNT=3\r\n", true}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- All-day entries on the machine's clock ----

struct AllDayCase {
    const char *label;
    const char *zone;
    const char *start; // DTSTART (and its parameters)
    const char *end;
    // Additional lines for the entry, each with its own CRLF, or empty.
    const char *extra;
    const char *wantStart, *wantEnd; // local midnights in UTC
};

// The zone is set before the job starts, which reads it.
struct ZoneOfTheCase {
    ZoneOfTheCase();
    // Holds TZ at the case's zone for as long as the test object lives.
    test::ScopedEnv zone;
};

// Bases are constructed in the order written here, so ZoneOfTheCase must stay first. After
// GroupwareTest it would set TZ too late, since that constructor has by then read the zone.
class AllDayTest : public ZoneOfTheCase, public GroupwareTest, public ::testing::WithParamInterface<AllDayCase> {};

// Defined after AllDayTest because it needs that class's GetParam. The call works this early in
// the construction because GetParam is static.
ZoneOfTheCase::ZoneOfTheCase() : zone("TZ", AllDayTest::GetParam().zone) {}

TEST_P(AllDayTest, KeepsItsDates) {
    const AllDayCase &c = GetParam();
    addPart(*record, "a.ics", PartAttachment,
            event(std::string("DTSTART") + c.start + "\r\nDTEND" + c.end + "\r\n" + c.extra + "SUMMARY:Day\r\n"));
    ASSERT_EQ(readCalendar(), 1);
    EXPECT_EQ(utc(record->Fields.StartDate), c.wantStart);
    EXPECT_EQ(utc(record->Fields.EndDate), c.wantEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, AllDayTest,
    ::testing::Values(AllDayCase{"BerlinSummer", "Europe/Berlin", ";VALUE=DATE:20240701", ";VALUE=DATE:20240702", "",
                                 "2024-06-30 22:00:00", "2024-07-01 22:00:00"},
                      AllDayCase{"BerlinWinter", "Europe/Berlin", ";VALUE=DATE:20240115", ";VALUE=DATE:20240116", "",
                                 "2024-01-14 23:00:00", "2024-01-15 23:00:00"},
                      AllDayCase{"NewYorkSummer", "America/New_York", ";VALUE=DATE:20240701", ";VALUE=DATE:20240702",
                                 "", "2024-07-01 04:00:00", "2024-07-02 04:00:00"},
                      AllDayCase{"NewYorkWinter", "America/New_York", ";VALUE=DATE:20240115", ";VALUE=DATE:20240116",
                                 "", "2024-01-15 05:00:00", "2024-01-16 05:00:00"},
                      // A local midnight with its zone, marked all-day: its UTC day is the
                      // day before, its local day the entry's.
                      AllDayCase{"BerlinMidnightWithZone", "Europe/Berlin", ";TZID=Europe/Berlin:20240701T000000",
                                 ";TZID=Europe/Berlin:20240702T000000", "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE\r\n",
                                 "2024-06-30 22:00:00", "2024-07-01 22:00:00"}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Tasks ----

TEST_F(GroupwareTest, ATaskIsReadFromItsFirstIcsPart) {
    addPart(*record, "Internet Headers.txt", PartHeaders, "Subject: x\r\n");
    addPart(*record, "Message Text", PartText, "Task notes\r\n");
    addPart(*record, "task.ics", PartAttachment,
            "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:First task\r\nDUE:20240310T170000Z\r\nEND:VTODO\r\n"
            "END:VCALENDAR\r\n");
    // Tasks go the other way from calendar entries: the first ".ics" part is read, and this later
    // one stays an ordinary attachment.
    addPart(*record, "other.ics", PartAttachment,
            "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:Second task\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    GroupwareContext context{state, toolkit::toolkitState(), work.path(), notes};
    ASSERT_EQ(ReadIcsTaskItem(context, *record), 1);
    EXPECT_EQ(record::get(record->Fields.ObjectType), ObjectTask);
    EXPECT_EQ(std::string(record->Fields.Title), "First task");
    // The message text isn't copied but renamed in place, so it becomes the task's notes under its
    // old index.
    EXPECT_EQ(std::string(record->Parts[1]->Name), "Comments");
    EXPECT_EQ(record->Parts[0]->Kind, PartRemoved);
    EXPECT_EQ(record->Parts[2]->Kind, PartRemoved);
    EXPECT_EQ(record->Parts[3]->Kind, PartAttachment);

    // The same record and context serve again; a message without a calendar part gives 0.
    com_Deallocate_All(record.get(), work.path().c_str());
    addPart(*record, "Message Text", PartText, "no task\r\n");
    EXPECT_EQ(ReadIcsTaskItem(context, *record), 0);
}

} // namespace
} // namespace qp::imap

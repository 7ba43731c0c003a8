// The WorkMail calendar writer against the EWS fake in its WorkMail mode,
// on a pinned machine zone (Europe/Paris) and the test clock: the
// requests' fields as a table of cases (all-day dates, occurrence limits,
// day lists, reminders, zone elements by server version), meetings with
// and without /D207, the changed and deleted occurrences of a series (one
// DeleteItem, one UpdateItem) read back through the WorkMail calendar
// reader, and bad input (a breakout matching no occurrence, 512
// breakouts, a refused create, an answer without item id). Every request
// passes the fake's schema check.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/amz/calendar_item_reader.h"
#include "connectors/amz/calendar_rendering.h"
#include "connectors/amz/calendar_writer.h"
#include "connectors/amz/item_listing.h"
#include "connectors/amz/mail_writer.h"
#include "connectors/amz/recurrence_request.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/target_folders.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"
#include "connectors/ews/item_bundle.h"
#include "platform/timezone.h"

namespace qp::amz::test {
namespace {

// Base64 text decoded by Python's base64 module.
std::string decodedBase64(const std::string &text) {
    const qp::test::CommandResult decoded = qp::test::runCommand(
        {qp::test::python3(), "-c", "import base64, sys; sys.stdout.buffer.write(base64.b64decode(sys.stdin.read()))"},
        text);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
    return decoded.output;
}

FILETIME utc(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME out{};
    (void)platform::systemTimeToFileTime(st, &out);
    return out;
}

std::size_t occurrencesOf(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The machine zone, pinned before the engine's job starts (the job takes
// the zone of TZ when it starts).
struct ParisMachine {
    ParisMachine() : tz_("TZ", "Europe/Paris") {
        auto rules = platform::zoneRulesForIanaZone("Europe/Paris");
        if (rules) {
            rules_ = *rules;
            zone_ = std::make_unique<platform::FixedTimeZoneSource>(*rules_);
            platform::setTimeZoneSource(zone_.get());
        }
    }
    ~ParisMachine() { platform::setTimeZoneSource(nullptr); }
    qp::test::ScopedEnv tz_;
    std::optional<platform::ZoneRules> rules_;
    std::unique_ptr<platform::FixedTimeZoneSource> zone_;
};

class WorkMailCalendarWriter : private ParisMachine, public WorkMailWriterTest {
protected:
    void SetUp() override {
        WorkMailWriterTest::SetUp();
        clock_.setTicks(platform::toTicks(utc(2025, 1, 1, 8)));
    }
    bool start(const std::string &config = "{}") {
        if (!rules_)
            return false;
        if (!startServer(config))
            return false;
        state_.logon.gOrigEWSUser = kWriterUser;
        state_.logon.gBias = rules_->bias;
        state_.settings.gDstOffset = rules_->daylightBias;
        state_.logon.gTimeZoneName = "Romance Standard Time";
        state_.session.gServerVersion = 15;
        // Into Inbox^Projects: the fake keeps a calendar item in any folder.
        EXPECT_EQ(InitWrite(state_, event("any"), "Inbox^Projects", 0), 0) << logText();
        return true;
    }
    MessageRecord *event(const std::string &title, FILETIME start = utc(2025, 1, 13, 9),
                         FILETIME end = utc(2025, 1, 13, 10)) {
        MessageRecord *record = mail("", "Agenda.\r\n");
        ItemFields &f = record->Fields;
        f.ObjectType = 2;
        record::setText(f.Title, title);
        record::setText(f.Location, "Room 1");
        f.StartDate = start;
        f.EndDate = end;
        f.BusyStatus = 2;
        return record;
    }
    void weekly(MessageRecord *record, int mask, int interval, int count) {
        ItemFields &f = record->Fields;
        f.RecurType = RecurWeekly;
        f.DaysOfWeek = mask;
        f.Interval = interval;
        f.EndType = RecurEndAfterCount;
        f.Occurrences = count;
    }
    void attendee(MessageRecord *record, const std::string &name, const std::string &address, int type, int status) {
        ASSERT_EQ(com_AllocRecip(record), 1);
        RecipientRecord &r = *record->Recipients[record->Fields.RecipientCount];
        record::setText(r.Name, name);
        record::setText(r.Address, address);
        r.Type = type;
        r.Status = status;
        record->Fields.RecipientCount = record->Fields.RecipientCount + 1;
    }
    void breakout(MessageRecord *record, int deleted, FILETIME original, FILETIME start = {}, FILETIME end = {}) {
        ASSERT_EQ(com_AllocBreakout(record), 1);
        BreakoutRecord &b = *record->Breakouts[record->Fields.BreakoutCount];
        b.Deleted = deleted;
        b.OriginalDate = original;
        b.Start = start;
        b.End = end;
        record->Fields.BreakoutCount = record->Fields.BreakoutCount + 1;
    }
    std::string lastCreate() const {
        const auto creates = requestsOf("CreateItem");
        return creates.empty() ? "" : creates.back().body;
    }
    // The calendar's entries read back through the WorkMail reader.
    std::vector<std::unique_ptr<MessageRecord>> readBack() {
        std::vector<std::unique_ptr<MessageRecord>> read;
        int listed = 0;
        const std::string list = work_.file("list.txt");
        if (!ListFolderItems(state_, state_.writer.gTargetFolderId, list, work_.file("page.xml"), {}, listed))
            return read;
        std::FILE *file = std::fopen(list.c_str(), "rb");
        std::string id, changeKey;
        while (file && ReadListedItem(file, id, changeKey)) {
            const std::string body = "<ItemShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n<t:BodyType>Text"
                                     "</t:BodyType>\n</ItemShape>\n<ItemIds>\n<t:ItemId Id=\"" +
                                     ews::xmlText(id) + "\"/>\n</ItemIds>\n";
            const std::string answer = work_.file("item.xml");
            if (SoapRequest(state_, "GetItem", "", body, answer, "", "") != 1)
                continue;
            read.push_back(std::make_unique<MessageRecord>());
            EXPECT_EQ(ReadCalendarItem(state_, answer, *read.back(), work_.path()).result, 1);
        }
        if (file)
            std::fclose(file);
        return read;
    }
    void release(std::vector<std::unique_ptr<MessageRecord>> &records) {
        for (auto &record : records)
            com_Deallocate_All(record.get(), work_.path().c_str());
    }
};

// The request contents, a table of cases.
TEST_F(WorkMailCalendarWriter, RequestsCarryTheCasesFields) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    struct Case {
        const char *name;
        std::function<void(MessageRecord *)> make;
        int version;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"all-day on UTC+1 in winter",
         [&](MessageRecord *r) {
             r->Fields.AllDay = 1;
             r->Fields.StartDate = r->Fields.EndDate = utc(2025, 1, 14, 23);
         },
         15,
         {"PropertyId=\"33301\" PropertyType=\"Boolean\"", "<t:Start>2025-01-14T23:00:00Z</t:Start>",
          "<t:End>2025-01-15T23:00:00Z</t:End>"},
         {}},
        {"all-day in summer (daylight offset)",
         [&](MessageRecord *r) {
             r->Fields.ApptType = 2;
             r->Fields.StartDate = utc(2025, 7, 9, 22);
             r->Fields.EndDate = utc(2025, 7, 10, 22);
         },
         15,
         {"<t:Start>2025-07-09T22:00:00Z</t:Start>", "<t:End>2025-07-10T22:00:00Z</t:End>"},
         {}},
        {"daily series of 50,000",
         [&](MessageRecord *r) {
             r->Fields.RecurType = RecurDaily;
             r->Fields.Interval = 1;
             r->Fields.Occurrences = 50000;
         },
         14,
         {"<t:DailyRecurrence>", "<t:NumberOfOccurrences>36500</t:NumberOfOccurrences>",
          "<t:StartDate>2025-01-13</t:StartDate>"},
         {"MeetingTimeZone", "StartTimeZone"}},
        {"Monday and Friday every second week",
         [&](MessageRecord *r) { weekly(r, 2 | 32, 2, 10); },
         15,
         {"<t:Interval>2</t:Interval>", "<t:DaysOfWeek>Monday Friday</t:DaysOfWeek>",
          "<t:StartTimeZone Id=\"Romance Standard Time\"></t:StartTimeZone>",
          "<t:EndTimeZone Id=\"Romance Standard Time\"></t:EndTimeZone>"},
         {"MeetingTimeZone"}},
        {"every weekday on version 14",
         [&](MessageRecord *r) {
             r->Fields.RecurType = RecurEveryWeekday;
             r->Fields.EndType = RecurEndAtDate;
             r->Fields.UntilDate = utc(2025, 3, 28, 9);
         },
         14,
         {"<t:Interval>1</t:Interval>", "<t:DaysOfWeek>Weekday</t:DaysOfWeek>", "<t:EndDate>2025-03-28</t:EndDate>",
          "<t:MeetingTimeZone TimeZoneName=\"Romance Standard Time\"/>"},
         {"StartTimeZone"}},
        {"monthly on the last Thursday, no end, an entry's own zone",
         [&](MessageRecord *r) {
             r->Fields.RecurType = RecurMonthlyOnWeekday;
             r->Fields.Interval = 1;
             r->Fields.DaysOfWeek = 16;
             r->Fields.Index = 5;
             r->Fields.EndType = 2;
             record::setText(r->Fields.TimeZoneName, "America/Chicago");
         },
         15,
         {"<t:DayOfWeekIndex>Last</t:DayOfWeekIndex>", "<t:NoEndRecurrence>",
          "<t:StartTimeZone Id=\"Central Standard Time\">"},
         {}},
        {"reminder on a past event",
         [&](MessageRecord *r) {
             r->Fields.ReminderPeriod = 15;
             r->Fields.StartDate = utc(2024, 12, 1, 9);
             r->Fields.EndDate = utc(2024, 12, 1, 10);
         },
         15,
         {"<t:ReminderIsSet>false</t:ReminderIsSet>"},
         {"ReminderMinutesBeforeStart"}},
        {"reminder on a coming event, private, high, tentative",
         [&](MessageRecord *r) {
             r->Fields.ReminderPeriod = 15;
             r->Fields.Private = 1;
             r->Fields.Priority = 2;
             r->Fields.BusyStatus = 1;
             record::setText(r->Fields.Categories, "Red; Blue");
         },
         15,
         {"<t:ReminderMinutesBeforeStart>15</t:ReminderMinutesBeforeStart>", "<t:Sensitivity>Private</t:Sensitivity>",
          "<t:Importance>High</t:Importance>", "<t:LegacyFreeBusyStatus>Tentative</t:LegacyFreeBusyStatus>",
          "<t:String>Blue</t:String>", "<t:Value>Quorvane migrated item</t:Value>",
          "<t:Subject>A &amp; B&apos;s &lt;plan&gt;</t:Subject>"},
         {"ReminderIsSet"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state_.session.gServerVersion = c.version;
        MessageRecord *record = event("A & B's <plan>");
        c.make(record);
        EXPECT_EQ(WriteMsg(state_, *record, work_.path()), 1) << logText();
        const std::string body = lastCreate();
        for (const std::string &text : c.present)
            EXPECT_NE(body.find(text), std::string::npos) << text << "\n" << body;
        for (const std::string &text : c.absent)
            EXPECT_EQ(body.find(text), std::string::npos) << text << "\n" << body;
        EXPECT_NE(body.find("SendMeetingInvitations=\"SendToNone\""), std::string::npos);
    }
    expectNoSchemaRefusal();
}

// Without /D207: the logon user's meeting goes with its attendees (the
// user and "Unknown" left out) and is marked as a meeting; someone else's
// goes without them unless /D211.
TEST_F(WorkMailCalendarWriter, MeetingsWithoutD207AreMarkedAndCarryAttendeesOfTheOrganizer) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    const char *organizers[] = {"ANN@example.org", "carl@example.org", "carl@example.org"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(organizers[i]);
        state_.settings.d211 = i == 2;
        MessageRecord *record = event("Review");
        record::setText(record->Fields.OrganizerAddress, organizers[i]);
        attendee(record, "Ann", kWriterUser, 3, 1);
        attendee(record, "Bob & Co", "bob@example.org", 3, 2);
        attendee(record, "Unknown", "nobody@example.org", 3, 0);
        attendee(record, "Dora", "dora@example.org", 11, 3);
        EXPECT_EQ(WriteMsg(state_, *record, work_.path()), 1) << logText();
        const std::string body = lastCreate().substr(lastCreate().find("<t:CalendarItem>"));
        const bool withAttendees = i != 1;
        EXPECT_EQ(body.find("<t:Name>Bob &amp; Co</t:Name>\n<t:EmailAddress>bob@example.org</t:EmailAddress>\n"
                            "<t:RoutingType>SMTP</t:RoutingType>\n</t:Mailbox>\n<t:ResponseType>Unknown"
                            "</t:ResponseType>") != std::string::npos,
                  withAttendees);
        EXPECT_EQ(body.find("<t:OptionalAttendees>\n<t:Attendee>\n<t:Mailbox>\n<t:Name>Dora</t:Name>\n"
                            "<t:EmailAddress>dora@example.org</t:EmailAddress>\n</t:Mailbox>\n</t:Attendee>") !=
                      std::string::npos,
                  withAttendees);
        EXPECT_EQ(body.find(kWriterUser), std::string::npos);
        EXPECT_EQ(body.find("nobody@example.org"), std::string::npos);
        EXPECT_EQ(requestsOf("UpdateItem").size(), static_cast<std::size_t>(i + 1));
        EXPECT_NE(requestsOf("UpdateItem").back().body.find("PropertyId = \"33303\""), std::string::npos);
    }
    EXPECT_TRUE(linesStarting("QP Warning:").empty()) << logText();
    expectNoSchemaRefusal();
}

// With /D207: someone else's meeting is skipped (result 1); the user's is
// sent to all with the responses at the end of its body, not marked.
TEST_F(WorkMailCalendarWriter, D207SkipsOthersMeetingsAndSendsTheOrganizersWithResponses) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    state_.settings.d207 = true;
    MessageRecord *other = event("Their & meeting");
    record::setText(other->Fields.OrganizerName, "Carl");
    record::setText(other->Fields.OrganizerAddress, "carl@example.org");
    attendee(other, "Bob", "bob@example.org", 3, 1);
    EXPECT_EQ(WriteMsg(state_, *other, work_.path()), 1);
    EXPECT_EQ(linesStarting("Event (Their &amp; meeting) skipped because user is not the organizer (Carl "
                            "<carl@example.org>)")
                  .size(),
              1u)
        << logText();
    EXPECT_TRUE(requestsOf("CreateItem").empty());

    records_.push_back(std::make_unique<MessageRecord>()); // no body: a "Message Text" part is added
    MessageRecord *own = records_.back().get();
    *own = MessageRecord{};
    own->Fields.ObjectType = 2;
    own->Fields.MessageNumber = static_cast<int>(records_.size());
    record::setText(own->Fields.Title, "Own meeting");
    own->Fields.StartDate = utc(2025, 2, 3, 9);
    own->Fields.EndDate = utc(2025, 2, 3, 10);
    record::setText(own->Fields.OrganizerAddress, kWriterUser);
    attendee(own, "Bob", "bob@example.org", 3, 1);
    attendee(own, "Cy", "cy@example.org", 3, 2);
    attendee(own, "Di", "di@example.org", 11, 3);
    attendee(own, "Ed", "ed@example.org", 3, 0);
    EXPECT_EQ(WriteMsg(state_, *own, work_.path()), 1) << logText();
    const std::string body = lastCreate();
    EXPECT_NE(body.find("SendMeetingInvitations=\"SendOnlyToAll\""), std::string::npos);
    const std::size_t heading = body.find("------ Attendee Responses ------");
    std::size_t at = heading;
    for (const char *line : {"bob@example.org (Accepted)", "cy@example.org (Declined)", "di@example.org (Tentative)",
                             "ed@example.org (No response)", "]]>"}) {
        const std::size_t next = body.find(line, at == std::string::npos ? 0 : at);
        EXPECT_NE(next, std::string::npos) << line << "\n" << body;
        at = next;
    }
    EXPECT_NE(heading, std::string::npos) << body;
    EXPECT_EQ(std::string(record::text(own->Parts[0]->Name)), "Message Text");
    EXPECT_TRUE(requestsOf("UpdateItem").empty());
    expectNoSchemaRefusal();
}

// A weekly series whose second occurrence was deleted and third moved:
// one DeleteItem with one id, one UpdateItem with one change; read back,
// the series has both breakouts.
TEST_F(WorkMailCalendarWriter, ChangedOccurrencesGoInOneDeleteAndOneUpdate) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    for (const int endType : {0, 1, 2}) {
        SCOPED_TRACE(endType);
        const std::size_t getsBefore = requestsOf("GetItem").size();
        MessageRecord *record = event("Weekly " + std::to_string(endType));
        weekly(record, 2, 1, endType == RecurEndAfterCount ? 10 : 0);
        record->Fields.EndType = endType;
        record->Fields.UntilDate = utc(2025, 3, 17, 9);
        breakout(record, 1, utc(2025, 1, 20, 9));
        breakout(record, 0, utc(2025, 1, 27, 9), utc(2025, 1, 28, 14), utc(2025, 1, 28, 15));
        EXPECT_EQ(WriteMsg(state_, *record, work_.path()), 1) << logText();
        const auto deletes = requestsOf("DeleteItem");
        const auto updates = requestsOf("UpdateItem");
        ASSERT_FALSE(deletes.empty());
        ASSERT_FALSE(updates.empty());
        EXPECT_EQ(occurrencesOf(deletes.back().body, "<t:ItemId "), 1u);
        EXPECT_NE(deletes.back().body.find("DeleteType=\"HardDelete\" SendMeetingCancellations=\"SendToNone\""),
                  std::string::npos);
        EXPECT_EQ(occurrencesOf(updates.back().body, "<t:ItemChange>"), 1u);
        EXPECT_NE(updates.back().body.find("<t:Start>2025-01-28T14:00:00Z</t:Start>"), std::string::npos);
        // Numbered: one GetItem of 10; until a date: the engine's count (10); no end: batches of 5.
        const auto gets = requestsOf("GetItem");
        EXPECT_EQ(gets.size() - getsBefore, 1u);
        EXPECT_EQ(occurrencesOf(gets.back().body, "<t:OccurrenceItemId "), endType == 2 ? 5u : 10u);
    }
    EXPECT_EQ(requestsOf("DeleteItem").size(), 3u);
    EXPECT_EQ(requestsOf("UpdateItem").size(), 3u);
    EXPECT_TRUE(linesStarting("QP Warning:").empty()) << logText();
    auto read = readBack();
    ASSERT_EQ(read.size(), 3u);
    for (auto &entry : read) {
        ASSERT_EQ(static_cast<int>(entry->Fields.BreakoutCount), 2) << record::text(entry->Fields.Title);
        int deleted = 0;
        for (int i = 0; i < 2; ++i)
            deleted += entry->Breakouts[i]->Deleted;
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(static_cast<int>(entry->Fields.RecurType), static_cast<int>(RecurWeekly));
    }
    release(read);
    expectNoSchemaRefusal();
}

// Bad input: a breakout matching no occurrence and one past the series
// are named; two breakouts on one occurrence change it once; 512
// breakouts go in one DeleteItem.
TEST_F(WorkMailCalendarWriter, BreakoutsNotAppliedAreNamedAndNoOccurrenceChangesTwice) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    MessageRecord *record = event("Stand-up");
    weekly(record, 2, 1, 4);
    breakout(record, 0, utc(2025, 1, 20, 9), utc(2025, 1, 20, 11), utc(2025, 1, 20, 12));
    breakout(record, 1, utc(2025, 1, 20, 9));
    breakout(record, 1, utc(2025, 1, 21, 9)); // no occurrence then
    EXPECT_EQ(WriteMsg(state_, *record, work_.path()), 1) << logText();
    EXPECT_TRUE(requestsOf("DeleteItem").empty());
    ASSERT_EQ(requestsOf("UpdateItem").size(), 1u);
    EXPECT_EQ(linesStarting("QP Warning: series (Stand-up): 2 exception(s) not applied").size(), 1u) << logText();
    EXPECT_NE(logText().find("original starts 2025-01-20T09:00:00Z, 2025-01-21T09:00:00Z"), std::string::npos)
        << logText();

    MessageRecord *daily = event("Daily");
    daily->Fields.RecurType = RecurDaily;
    daily->Fields.Interval = 1;
    daily->Fields.Occurrences = 600;
    record::setText(daily->Fields.TimeZoneName, "UTC"); // every occurrence at 09:00 UTC
    for (int i = 0; i < RecordBreakoutSlots; ++i)
        breakout(daily, 1,
                 platform::fromTicks(platform::toTicks(utc(2025, 1, 13, 9)) +
                                     static_cast<std::uint64_t>(i) * platform::kTicksPerDay));
    EXPECT_EQ(WriteMsg(state_, *daily, work_.path()), 1) << logText();
    // One year ahead of the clock: the occurrences of 2025-01-13 to
    // 2025-12-31 are deleted in one request, the later breakouts named.
    ASSERT_EQ(requestsOf("DeleteItem").size(), 1u);
    EXPECT_EQ(occurrencesOf(requestsOf("DeleteItem").back().body, "<t:ItemId "), 353u);
    const auto left = linesStarting("QP Warning: series (Daily): 159 exception(s) not applied");
    ASSERT_EQ(left.size(), 1u) << logText();
    EXPECT_NE(left[0].find("original starts 2026-01-01T09:00:00Z, "), std::string::npos) << left[0];
    EXPECT_NE(left[0].find("2026-01-10T09:00:00Z and 149 more"), std::string::npos) << left[0];
    expectNoSchemaRefusal();
}

// A create answered 500 every time, and one whose answer names no item,
// in field mode and as iCalendar content: 1234 with a warning naming the
// event; nothing after the create.
TEST_F(WorkMailCalendarWriter, RefusedCreatesGive1234) {
    QP_REQUIRE_FIXTURES();
    struct Case {
        const char *name, *config, *warning;
        std::size_t creates;
    };
    const Case cases[] = {
        {"500 on every try",
         "{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 9, \"status\": 500, \"fault\": \"no\"}]}",
         "QP Warning: unable to create calendar event (Refused), http result=500", 4},
        {"error response in a 200", "{\"answers\": [{\"operation\": \"CreateItem\", \"codes\": [\"ErrorItemSave\"]}]}",
         "QP Warning: unable to add calendar item (Refused), response code ErrorItemSave", 1},
    };
    for (const Case &c : cases)
        for (const bool asIcalendar : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (asIcalendar ? " as iCalendar content" : ""));
            clearFolderTable(state_.folders);
            ASSERT_TRUE(start(c.config)) << "no zone data or no fake";
            state_.settings.d298 = asIcalendar;
            MessageRecord *record = event("Refused", utc(2025, 1, 13, 9), utc(2025, 1, 13, 10));
            if (asIcalendar)
                attendee(record, "Bob", "bob@example.org", 3, 1);
            weekly(record, 2, 1, 4);
            breakout(record, 1, utc(2025, 1, 20, 9));
            const std::size_t warned = linesStarting(c.warning).size();
            const std::size_t retried = linesStarting("QP Info: retrying event (Refused)").size();
            EXPECT_EQ(WriteMsg(state_, *record, work_.path()), kWriteMsgFailed);
            EXPECT_EQ(requestsOf("CreateItem").size(), c.creates);
            EXPECT_TRUE(requestsOf("GetItem").empty());
            EXPECT_TRUE(requestsOf("UpdateItem").empty());
            EXPECT_EQ(linesStarting(c.warning).size(), warned + 1) << logText();
            EXPECT_EQ(linesStarting("QP Info: retrying event (Refused)").size(), retried + c.creates - 1);
            if (asIcalendar) {
                EXPECT_NE(requestsOf("CreateItem").back().body.find("<t:MimeContent"), std::string::npos);
                EXPECT_FALSE(std::filesystem::exists(work_.path() + "icsfile.tmp"));
            }
            expectNoSchemaRefusal();
        }
}

// /CALDEBUG copies each request, answer and rendering; /D298 sends a
// meeting as iCalendar content with its attendees (the attendee setting
// off again afterwards), a record without recipients as fields.
TEST_F(WorkMailCalendarWriter, D298SendsMeetingsAsIcalendarContent) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    state_.settings.calDebug = true;
    state_.settings.d298 = true;
    state_.settings.gDebugName = "ann";
    MessageRecord *record = event("Copied");
    record::setText(record->Fields.OrganizerAddress, kWriterUser);
    attendee(record, "Bob", "bob@example.org", 3, 1);
    weekly(record, 2, 1, 4);
    EXPECT_EQ(WriteMsg(state_, *record, work_.path()), 1) << logText();
    EXPECT_FALSE(state_.settings.d211);
    const std::string body = lastCreate();
    const std::size_t from = body.find("<t:MimeContent CharacterSet=\"UTF-8\">");
    ASSERT_NE(from, std::string::npos) << body;
    EXPECT_EQ(body.find("<t:Subject>"), std::string::npos);
    const std::size_t start = from + std::string("<t:MimeContent CharacterSet=\"UTF-8\">").size();
    const std::string encoded = body.substr(start, body.find("</t:MimeContent>") - start);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    const std::string ics = qp::test::readFile(logs_.path() + "debug/ann/cal-in0.ics");
    EXPECT_EQ(decodedBase64(encoded), ics);
    for (const char *line : {"BEGIN:VCALENDAR", "ATTENDEE", "bob@example.org", "RRULE:", "END:VCALENDAR"})
        EXPECT_NE(ics.find(line), std::string::npos) << line << "\n" << ics;
    EXPECT_FALSE(std::filesystem::exists(work_.path() + "icsfile.tmp"));
    EXPECT_NE(qp::test::readFile(logs_.path() + "debug/ann/cal-in0.xml").find("<t:MimeContent"), std::string::npos);
    EXPECT_NE(qp::test::readFile(logs_.path() + "debug/ann/cal-out0.xml").find("NoError"), std::string::npos);

    // A rendering file that cannot be made: the meeting fails, named.
    std::filesystem::create_directories(work_.path() + "icsfile.tmp/in-the-way");
    MessageRecord *blocked = event("Blocked");
    attendee(blocked, "Bob", "bob@example.org", 3, 1);
    EXPECT_EQ(WriteMsg(state_, *blocked, work_.path()), kWriteMsgFailed);
    EXPECT_EQ(linesStarting("QP Warning: cannot make " + work_.path() + "icsfile.tmp for event (Blocked)").size(), 1u)
        << logText();
    EXPECT_FALSE(state_.settings.d211);
    std::filesystem::remove_all(work_.path() + "icsfile.tmp");

    MessageRecord *single = event("Alone");
    EXPECT_EQ(WriteMsg(state_, *single, work_.path()), 1) << logText();
    EXPECT_NE(lastCreate().find("<t:Subject>Alone</t:Subject>"), std::string::npos);
    expectNoSchemaRefusal();
}

// What python3-icalendar, python3-dateutil and python3-vobject read from
// a rendering file (workmail_ics_read.py); "" when the script failed.
std::string readByOthers(const std::string &path) {
    const qp::test::CommandResult read = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/amz/tests/workmail_ics_read.py", path});
    EXPECT_EQ(read.exitCode, 0) << read.output << read.errors;
    return read.exitCode == 0 ? read.output : "";
}

// Meetings under /D298, each read from the stored content's copy by
// python3-icalendar, -dateutil and -vobject: the content the request
// carries is the /CALDEBUG rendering; the cases and bad input (a title
// holding CR LF, an empty location, a zone no table knows, a changed
// instance whose body file is missing) each give a calendar all three
// read, and the entry stored by the fake reads back through the
// WorkMail reader.
TEST_F(WorkMailCalendarWriter, IcalendarRenderingsAreReadByOtherPrograms) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    state_.settings.calDebug = true;
    state_.settings.d298 = true;
    state_.settings.gDebugName = "ann";
    struct Case {
        const char *name;
        std::function<void(MessageRecord *)> shape;
        std::vector<std::string> read; // lines or parts of lines the readers print
        int breakouts;                 // read back through the WorkMail reader
    };
    const Case cases[] = {
        {"series with one deleted and two changed instances",
         [&](MessageRecord *r) {
             weekly(r, 2, 1, 5);
             breakout(r, 1, utc(2025, 1, 20, 9));
             breakout(r, 0, utc(2025, 1, 27, 9), utc(2025, 1, 28, 14), utc(2025, 1, 28, 15));
             breakout(r, 0, utc(2025, 2, 3, 9), utc(2025, 2, 3, 11), utc(2025, 2, 3, 12));
         },
         {"calendars 1", "prodid=-//Quorvane Porter", "exdates=2025-01-20T09:00:00Z rrule=FREQ=WEEKLY",
          "attendees=bob@example.org", "recurrence-id=2025-01-27T09:00:00Z sequence=2 start=20250128T140000Z",
          "recurrence-id=2025-02-03T09:00:00Z sequence=3 start=20250203T110000Z",
          "occurrences 1 2025-01-13T09:00:00Z,2025-01-27T09:00:00Z,2025-02-03T09:00:00Z,2025-02-10T09:00:00Z\n"},
         3},
        {"a known Windows zone",
         [](MessageRecord *r) { record::setText(r->Fields.TimeZoneName, "Romance Standard Time"); },
         {"timezones=Romance Standard Time", "start=20250113T100000 start-type=datetime tzid=Romance Standard Time "
                                             "start-utc=2025-01-13T09:00:00Z"},
         0},
        {"all day on the machine's local date",
         [](MessageRecord *r) {
             r->Fields.AllDay = 1;
             r->Fields.StartDate = utc(2025, 1, 12, 23);
             r->Fields.EndDate = utc(2025, 1, 13, 23);
         },
         {"start=20250113 start-type=date tzid=-"},
         0},
        {"private", [](MessageRecord *r) { r->Fields.Private = 1; }, {"class=PRIVATE"}, 0},
        {"title holding CR LF, empty location",
         [](MessageRecord *r) {
             record::setText(r->Fields.Title, "Budget\r\nSUMMARY:injected");
             record::setText(r->Fields.Location, "");
         },
         {"summary=Budget location= class=-"},
         0},
        {"a zone no table knows",
         [](MessageRecord *r) { record::setText(r->Fields.TimeZoneName, "Nowhere Standard Time"); },
         {"timezones=\n", "start=20250113T090000Z start-type=datetime tzid=- start-utc=2025-01-13T09:00:00Z"},
         0},
        {"changed instance whose body file is missing",
         [&](MessageRecord *r) {
             weekly(r, 2, 1, 3);
             breakout(r, 0, utc(2025, 1, 20, 9), utc(2025, 1, 20, 10), utc(2025, 1, 20, 11));
             record::setText(r->Breakouts[0]->BodyFile, work_.path() + "gone.txt");
         },
         {"recurrence-id=2025-01-20T09:00:00Z sequence=1 start=20250120T100000Z"},
         1},
    };
    int copy = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server_->requests().size();
        MessageRecord *record = event(c.name);
        record::setText(record->Fields.OrganizerAddress, kWriterUser);
        attendee(record, "Bob", "bob@example.org", 3, 1);
        c.shape(record);
        EXPECT_EQ(WriteMsg(state_, *record, work_.path()), 1) << logText();
        const std::string ics = logs_.path() + "debug/ann/cal-in" + std::to_string(copy) + ".ics";
        copy += 1;
        const std::string body = lastCreate();
        const std::string open = "<t:MimeContent CharacterSet=\"UTF-8\">";
        const std::size_t from = body.find(open) + open.size();
        ASSERT_NE(body.find(open), std::string::npos) << body;
        EXPECT_EQ(decodedBase64(body.substr(from, body.find("</t:MimeContent>") - from)), qp::test::readFile(ics));
        const std::string read = readByOthers(ics);
        EXPECT_NE(read.find("vobject agrees"), std::string::npos) << read;
        EXPECT_NE(read.find("calendars 1\n"), std::string::npos) << read;
        for (const std::string &line : c.read)
            EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read << qp::test::readFile(ics);
        // The content carries the instances: no occurrence is asked for or changed.
        const auto requests = server_->requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            const bool create = requests[i].operation == "CreateItem";
            const bool meetingMark =
                requests[i].operation == "UpdateItem" && requests[i].body.find("calendar:Start") == std::string::npos;
            EXPECT_TRUE(create || meetingMark) << requests[i].operation << "\n" << requests[i].body;
        }
    }
    EXPECT_TRUE(linesStarting("QP Warning:").empty()) << logText();
    auto back = readBack();
    ASSERT_EQ(back.size(), std::size(cases));
    for (auto &entry : back) {
        const std::string title(record::text(entry->Fields.Title));
        SCOPED_TRACE(title);
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case &one) { return title.rfind(std::string(one.name), 0) == 0; });
        if (title == "Budget")
            EXPECT_EQ(static_cast<int>(entry->Fields.BreakoutCount), 0);
        else if (c != std::end(cases))
            EXPECT_EQ(static_cast<int>(entry->Fields.BreakoutCount), c->breakouts);
        else
            ADD_FAILURE() << "unexpected entry";
        EXPECT_EQ(static_cast<int>(entry->Fields.RecipientCount) >= 1, true);
    }
    release(back);
    expectNoSchemaRefusal();
}

// Two renderings into one file are two whole calendar objects; with the
// attendee setting off the meeting has no ATTENDEE lines, with it on it
// has them.
TEST_F(WorkMailCalendarWriter, RenderingsFollowTheAttendeeSettingAndStandAlone) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << "no zone data or no fake";
    std::string text;
    MessageRecord *first = event("First");
    attendee(first, "Bob", "bob@example.org", 3, 1);
    state_.settings.d211 = false;
    RenderCalendarEntry(state_, *first, work_.path(), text);
    const std::size_t firstEnd = text.size();
    MessageRecord *second = event("Second", utc(2025, 1, 14, 9), utc(2025, 1, 14, 10));
    attendee(second, "Carol", "carol@example.org", 3, 1);
    state_.settings.d211 = true;
    RenderCalendarEntry(state_, *second, work_.path(), text);
    EXPECT_EQ(text.substr(0, firstEnd).find("ATTENDEE"), std::string::npos) << text;
    EXPECT_NE(text.substr(firstEnd).find("ATTENDEE"), std::string::npos) << text;
    EXPECT_EQ(text.substr(firstEnd - std::string("END:VCALENDAR\n\n").size(), 16), "END:VCALENDAR\n\nB");
    EXPECT_EQ(text.find("METHOD:"), std::string::npos);
    EXPECT_EQ(text.find("ATTACH"), std::string::npos);
    qp::test::writeFile(work_.file("two.ics"), text);
    const std::string read = readByOthers(work_.file("two.ics"));
    for (const char *line :
         {"calendars 2\n", "calendar 1 version=2.0 prodid=-//Quorvane Porter", "calendar 2 version=2.0",
          "event 1 summary=First location=Room 1 class=- recurrence-id=-",
          "attendees= exdates=", "event 2 summary=Second", "attendees=carol@example.org", "vobject agrees"})
        EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read;
}

} // namespace
} // namespace qp::amz::test

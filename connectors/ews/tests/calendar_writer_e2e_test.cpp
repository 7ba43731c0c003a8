// WriteCals against the fake EWS server: the request of each edge case
// (who organises, who is invited, all-day dates, series limits, escaping
// and limits), every request accepted by Exchange's schema; the passes
// and retries on the test clock; /D347 and /D207; an answer lost after
// the entry was stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/tests/calendar_target_fixture.h"

namespace qp::ews::test {
namespace {

// The tests build an entry with entry(), adjust its fields, call write() and then compare three
// things: the CreateItem bodies the server received, the log lines, and the number of entries
// actually stored. Refusals, dropped connections and busy answers are scripted through the JSON
// passed to start(). Requests pile up for as long as one server runs, so tests either count from a
// known point or reset server_ and start again.
class CalendarWriterTest : public CalendarTargetTest {
public:
    // Every entry starts as a one-hour appointment on 5 March 2030, 14:00 to 15:00 UTC, which is
    // in the future for the test clock. The test of the killed run repeats these exact times in
    // its note, so changing them here breaks that match.
    MessageRecord &entry(const std::string &title) {
        MessageRecord &r = newEntry(title);
        ItemFields &f = r.Fields;
        (void)record::setText(f.Location, "Room 4");
        f.StartDate = utc(2030, 3, 5, 14);
        f.EndDate = utc(2030, 3, 5, 15);
        f.BusyStatus = 2;
        f.Priority = 1;
        return r;
    }
    // The CreateItem requests since the start, each checked by the schema.
    std::vector<std::string> creates() const { return sent("CreateItem"); }
    // Asks the server itself instead of trusting the writer's return value, which is how
    // duplicates and lost entries show up. The lookup is a FindItem and so doesn't disturb the
    // counts taken from creates().
    int stored(const std::string &subject) {
        EXPECT_EQ(SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"",
                              "<ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>"
                              "<t:FieldURI FieldURI=\"item:Subject\"/></t:AdditionalProperties></ItemShape>"
                              "<ParentFolderIds><t:FolderId Id=\"" +
                                  state_.target.gTargetFolderId + "\"/></ParentFolderIds>",
                              file("found.xml"), "", ""),
                  1);
        int n = 0;
        const std::string found = qp::test::readFile(file("found.xml"));
        std::size_t start = 0;
        // A subject counts only when it fills a whole line of the saved response, so a longer
        // title containing it is not a match. Text after the last newline is not looked at.
        for (std::size_t end; (end = found.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = found.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            n += line == subject ? 1 : 0;
        }
        return n;
    }
};

TEST_F(CalendarWriterTest, EdgeCases) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    // `prepare` and `after` are plain function pointers, so the lambdas can't capture and get the
    // fixture and record as arguments. `after` sees the record as WriteCals left it, which matters
    // because the writer stores corrected values back into it.
    struct Case {
        const char *name;
        void (*prepare)(CalendarWriterTest &t, MessageRecord &r);
        std::vector<std::string> present, absent;
        std::vector<std::string> logLines;
        void (*after)(const MessageRecord &r);
    };
    auto noAfter = [](const MessageRecord &) {};
    const Case cases[] = {
        {"organized meeting with two attendees and a room",
         [](CalendarWriterTest &t, MessageRecord &r) {
             (void)record::setText(r.Fields.OrganizerAddress, kCalendarUser);
             // When the user is the organizer, the CreateItem lists only the room, as a required
             // attendee who has not responded. Bob and Carl are counted in the log line but are
             // not in this request; the expected block opens and closes RequiredAttendees around
             // the room alone.
             t.recipient("Bob", "bob@contoso.example", RecipTo);
             t.recipient("Carl", "carl@contoso.example", RecipTo);
             t.recipient("Room 4", "room4@contoso.example", RecipResource);
         },
         {"SendMeetingInvitations=\"SendOnlyToAll\"",
          "<t:RequiredAttendees>\n<t:Attendee>\n<t:Mailbox>\n<t:Name>Room 4</t:Name>\n"
          "<t:EmailAddress>room4@contoso.example</t:EmailAddress>\n</t:Mailbox>\n"
          "<t:ResponseType>NoResponseReceived</t:ResponseType>\n</t:Attendee>\n</t:RequiredAttendees>",
          "PropertyId=\"33303\" PropertyType=\"Integer\"/>\n<t:Value>1</t:Value>"},
         {"<t:EmailAddress>bob@contoso.example", "OptionalAttendees"},
         {"QP Info: ann@contoso.example is meeting organizer, resources=1, attendees=2"},
         noAfter},
        {"meeting of another organizer",
         [](CalendarWriterTest &t, MessageRecord &r) {
             (void)record::setText(r.Fields.OrganizerName, "Dave & Co");
             (void)record::setText(r.Fields.OrganizerAddress, "dave@fabrikam.example");
             (void)record::setText(r.Fields.UID, "uid-77-timestamp-12345");
             // In a meeting organized by someone else the attendees go into the request with their
             // answers, and nobody is invited. Status 1 becomes Accept and status 3 becomes
             // Tentative; the Cc recipient lands in OptionalAttendees. The UID is also cut in the
             // record, from "uid-77-timestamp-12345" to "uid-77".
             t.recipient("Bob", "bob@contoso.example", RecipTo, 1);
             t.recipient("Carl", "carl@contoso.example", RecipCc, 3);
         },
         {"SendMeetingInvitations=\"SendToNone\"",
          "<t:RequiredAttendees>\n<t:Attendee>\n<t:Mailbox>\n<t:Name>Bob</t:Name>\n"
          "<t:EmailAddress>bob@contoso.example</t:EmailAddress>\n</t:Mailbox>\n"
          "<t:ResponseType>Accept</t:ResponseType>\n</t:Attendee>\n</t:RequiredAttendees>\n<t:OptionalAttendees>",
          "<t:ResponseType>Tentative</t:ResponseType>",
          "PropertySetId=\"6ED8DA90-450B-101B-98DA-00AA003F1305\" PropertyId=\"3\" PropertyType=\"Binary\"",
          "PropertyId=\"35\"", "PropertyTag=\"0x0041\" PropertyType=\"Binary\"",
          "PropertyTag=\"0x0042\" PropertyType=\"String\"/>\n<t:Value>Dave &amp; Co</t:Value>",
          "PropertyTag=\"0x0C1E\" PropertyType=\"String\"/>\n<t:Value>SMTP</t:Value>",
          "PropertyId=\"33321\" PropertyType=\"Boolean\"/>\n<t:Value>true</t:Value>",
          "PropertyId=\"33303\" PropertyType=\"Integer\"/>\n<t:Value>3</t:Value>"},
         {"is meeting organizer"},
         {},
         [](const MessageRecord &r) { EXPECT_EQ(record::text(r.Fields.UID), "uid-77"); }},
        {"Unknown names are left out",
         [](CalendarWriterTest &t, MessageRecord &r) {
             (void)record::setText(r.Fields.OrganizerAddress, "dave@fabrikam.example");
             // The name is compared without regard to case. With both recipients dropped, the
             // attendee lists and the properties that the previous case expects disappear too,
             // although the organizer is still another person.
             t.recipient("Unknown", "u1@contoso.example", RecipTo);
             t.recipient("UNKNOWN", "u2@contoso.example", RecipCc);
         },
         {"SendMeetingInvitations=\"SendToNone\""},
         {"RequiredAttendees", "OptionalAttendees", "<t:EmailAddress>u1@contoso", "PropertyId=\"33303\"",
          "PropertyId=\"3\""},
         {},
         noAfter},
        {"all-day entry from an EWS mailbox",
         [](CalendarWriterTest &t, MessageRecord &r) {
             t.state_.logon.gSourceSystem = 40;
             r.Fields.AllDay = 1;
             (void)record::setText(r.Fields.TimeZoneName, "Eastern Standard Time");
             // Midnight to midnight in New York, which is four hours behind UTC in July. For this
             // source the UTC times are sent unchanged, and the entry's own zone in the time zone
             // context makes them whole days.
             r.Fields.StartDate = utc(2030, 7, 4, 4);
             r.Fields.EndDate = utc(2030, 7, 5, 4);
         },
         {"<t:Start>2030-07-04T04:00:00Z</t:Start>\n<t:End>2030-07-05T04:00:00Z</t:End>",
          "<t:TimeZoneContext>\n<t:TimeZoneDefinition Id=\"Eastern Standard Time\" />",
          "PropertyId=\"33301\" PropertyType=\"Boolean\"/>\n<t:Value>true</t:Value>"},
         {},
         {},
         noAfter},
        {"all-day entry from another source",
         [](CalendarWriterTest &t, MessageRecord &r) {
             t.state_.logon.gSourceSystem = 2;
             // AllDay is not set here; ApptType 2 is what marks the entry as lasting all day.
             r.Fields.ApptType = 2;
             // Noon UTC is reduced to its date: 4 July 12:00 is sent as 2030-07-04T00:00:00
             // without a Z, so it is midnight in the context's zone. The entry names no zone, so
             // the logon's gStandardZoneId is used.
             r.Fields.StartDate = utc(2030, 7, 4, 12);
             r.Fields.EndDate = utc(2030, 7, 5, 12);
         },
         {"<t:Start>2030-07-04T00:00:00</t:Start>\n<t:End>2030-07-05T00:00:00</t:End>",
          "<t:TimeZoneDefinition Id=\"Pacific Standard Time\" />"},
         {},
         {},
         noAfter},
        {"daily series of 50000",
         [](CalendarWriterTest &, MessageRecord &r) {
             r.Fields.RecurType = RecurDaily;
             r.Fields.EndType = RecurEndAfterCount;
             // The count is capped at 36500 and the missing interval becomes 1. Both values are
             // also written back to the record, which the last lambda checks.
             r.Fields.Occurrences = 50000;
             (void)record::setText(r.Fields.TimeZoneName, "W. Europe Standard Time");
         },
         {"<t:DailyRecurrence>\n<t:Interval>1</t:Interval>\n</t:DailyRecurrence>",
          "<t:NumberOfOccurrences>36500</t:NumberOfOccurrences>",
          "</t:Recurrence>\n<t:StartTimeZone Id=\"W. Europe Standard Time\"></t:StartTimeZone>\n"
          "<t:EndTimeZone Id=\"W. Europe Standard Time\"></t:EndTimeZone>\n</t:CalendarItem>"},
         {},
         {},
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.Occurrences), 36500);
             EXPECT_EQ(record::get(r.Fields.Interval), 1);
         }},
        {"every weekday",
         [](CalendarWriterTest &, MessageRecord &r) {
             r.Fields.RecurType = RecurEveryWeekday;
             r.Fields.DaysOfWeek = 0;
             // The interval of 3 must not reach the server: an every-weekday series is sent as
             // weekly with interval 1 and the day "Weekday", whatever Interval and DaysOfWeek
             // hold.
             r.Fields.Interval = 3;
             r.Fields.EndType = RecurNoEnd;
         },
         {"<t:WeeklyRecurrence>\n<t:Interval>1</t:Interval>\n<t:DaysOfWeek>Weekday</t:DaysOfWeek>\n"
          "</t:WeeklyRecurrence>\n<t:NoEndRecurrence>"},
         {},
         {},
         noAfter},
        {"last Monday monthly",
         [](CalendarWriterTest &, MessageRecord &r) {
             r.Fields.RecurType = RecurMonthlyOnWeekday;
             r.Fields.DaysOfWeek = 2;
             // Index -1 is sent as Last and stored back as 5. DaysOfWeek 2 stands for Monday, and
             // the until date, 31 March 2031, is itself the last Monday of its month.
             r.Fields.Index = -1;
             r.Fields.EndType = RecurEndAtDate;
             r.Fields.UntilDate = utc(2031, 3, 31, 12);
         },
         {"<t:RelativeMonthlyRecurrence>\n<t:Interval>1</t:Interval>\n<t:DaysOfWeek>Monday</t:DaysOfWeek>\n"
          "<t:DayOfWeekIndex>Last</t:DayOfWeekIndex>\n</t:RelativeMonthlyRecurrence>",
          "<t:EndDate>2031-03-31</t:EndDate>"},
         {},
         {},
         [](const MessageRecord &r) { EXPECT_EQ(record::get(r.Fields.Index), 5); }},
        {"daily until late in the evening west of UTC",
         [](CalendarWriterTest &, MessageRecord &r) {
             // EndDate carries a day without a time, so the until time has to be turned into the
             // entry's zone first. Taking the UTC date would give 26 March and one occurrence too
             // many.
             r.Fields.RecurType = RecurDaily;
             r.Fields.EndType = RecurEndAtDate;
             (void)record::setText(r.Fields.TimeZoneName, "Eastern Standard Time");
             r.Fields.UntilDate = utc(2030, 3, 26, 3, 59); // 25 March, 23:59 in New York
         },
         {"<t:EndDate>2030-03-25</t:EndDate>", "<t:StartTimeZone Id=\"Eastern Standard Time\">"},
         {},
         {},
         noAfter},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two all-day cases change this in the shared state, so it is put back before each
        // case; otherwise the later cases would run as another source.
        state_.logon.gSourceSystem = 0;
        MessageRecord &r = entry(c.name);
        c.prepare(*this, r);
        // One server handles the whole table, so the case's own request is found by comparing the
        // count before and after the write.
        const std::size_t before = creates().size();
        EXPECT_EQ(write(), 1);
        const std::vector<std::string> bodies = creates();
        // Exactly one new request also proves that no hidden retry took place. The check is fatal
        // because bodies.back() below relies on it.
        ASSERT_EQ(bodies.size(), before + 1);
        const std::string &body = bodies.back();
        for (const std::string &text : c.present)
            EXPECT_TRUE(has(body, text)) << text << "\n" << body;
        for (const std::string &text : c.absent)
            EXPECT_FALSE(has(body, text)) << text;
        for (const std::string &line : c.logLines)
            EXPECT_TRUE(logHas(line)) << line;
        // The record is still the one made for this case, since nothing has called newEntry() in
        // between.
        c.after(r);
        EXPECT_EQ(stored(c.name), 1) << qp::test::readFile(file("found.xml"));
        EXPECT_FALSE(state_.logon.gTimeZoneContext) << "the zone context holds for the entry's requests only";
    }
}

TEST_F(CalendarWriterTest, TextsAreEscapedAndLimitsApplied) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    std::string title = "Q&A <draft> \"one\" it's";
    // Pads the title to 600 characters, 100 more than the subject keeps.
    title += std::string(600 - title.size(), 'x');
    MessageRecord &r = entry(title);
    (void)record::setText(r.Fields.Location, "Caf\xC3\xA9 & <Bar> 'n' \"Grill\"");
    (void)record::setText(r.Fields.Categories, "Red; Q&A,  Blue");
    (void)record::setText(r.Fields.OrganizerName, "O'Neil & Sons");
    (void)record::setText(r.Fields.OrganizerAddress, "oneil@fabrikam.example");
    // The organizer set above is someone else, so all the attendees belong in the CreateItem
    // itself. The number is large enough to show that none are dropped.
    for (int i = 0; i < 5000; ++i)
        recipient("Person " + std::to_string(i) + " & <co>", "p" + std::to_string(i) + "@contoso.example", RecipTo);
    // The sequence ]]> would end a CDATA section early. The write must still succeed and the
    // request must still pass the schema.
    part(PartText, "Comments", "Agenda: a & b < c ]]> done\n");
    EXPECT_EQ(write(), 1);
    const std::vector<std::string> bodies = creates();
    ASSERT_EQ(bodies.size(), 1u);
    const std::string subject = between(bodies[0], "<t:Subject>", "</t:Subject>");
    EXPECT_EQ(subject.rfind("Q&amp;A &lt;draft&gt; &quot;one&quot; it&apos;s", 0), 0u) << subject;
    // The title is cut before it is escaped. Its first 22 characters grow to 47 (4 more for the
    // ampersand, 3 for each angle bracket, 5 for each quote and for the apostrophe), and 478 of
    // the x's follow, 525 in all. Cutting after escaping could split an entity.
    EXPECT_EQ(subject.size(), 47u + 478u) << "the title's first 500 characters (22 of them escaped)";
    EXPECT_TRUE(
        has(bodies[0], "<t:Location>Caf\xC3\xA9 &amp; &lt;Bar&gt; &apos;n&apos; &quot;Grill&quot;</t:Location>"));
    // Categories are split at both semicolons and commas, and the spaces around each name are
    // dropped, so the double space before Blue leaves no trace.
    EXPECT_TRUE(has(bodies[0], "<t:String>Q&amp;A</t:String>\n<t:String>Blue</t:String>"));
    EXPECT_EQ(count(bodies[0], "<t:Attendee>"), 5000);
    EXPECT_TRUE(has(bodies[0], "<t:Name>Person 4999 &amp; &lt;co&gt;</t:Name>"));
    EXPECT_TRUE(has(bodies[0], "<t:Value>O&apos;Neil &amp; Sons</t:Value>"));
}

// The refusal comes as a response code inside an answer with HTTP status 200, so the status alone
// can't tell the writer that the entry failed.
TEST_F(CalendarWriterTest, ARefusedEntryIsNamed) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start(R"([{"operation": "CreateItem", "codes": ["ErrorCalendarInvalidDayForWeeklyRecurrence"]}])"))
        << server_->why();
    entry("Refused one");
    EXPECT_EQ(write(), 1234);
    EXPECT_TRUE(logHas("QP Warning: unable to create event, response=ErrorCalendarInvalidDayForWeeklyRecurrence, "
                       "http error 200"));
    EXPECT_TRUE(logHas("QP Warning: calendar entry \"Refused one\" is not written"));
    // A refused entry still counts, unlike one skipped under D207, which leaves the count at 0.
    EXPECT_EQ(state_.calendarWriter.gCalendarCount, 1);
}

TEST_F(CalendarWriterTest, SchemaRefusalsDropTheHtmlThenFilterTheText) {
    QP_REQUIRE_FIXTURES();
    // Three refusals cover every form the writer tries, so the entry finally fails and all three
    // bodies can be compared.
    ASSERT_TRUE(start(R"([{"operation": "CreateItem", "times": 3, "status": 500,
        "fault": "The request failed schema validation: bad", "faultcode": "a:ErrorSchemaValidation"}])"))
        << server_->why();
    entry("Refused thrice");
    // Both parts are needed: the HTML is sent first, and the text is what the second attempt falls
    // back to.
    part(PartHtml, "HTML Part", "<p>Hello</p>");
    // The three bytes in the middle are U+FEFF in UTF-8. They must survive the second attempt and
    // be gone from the third, which shows that the filter is applied only as a last resort.
    part(PartText, "Comments", "Hello\xEF\xBB\xBF there");
    EXPECT_EQ(write(), 1234);
    const std::vector<std::string> bodies = creates();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_TRUE(has(bodies[0], "<t:Body BodyType=\"HTML\">"));
    EXPECT_TRUE(has(bodies[1], "<t:Body BodyType=\"Text\">"));
    EXPECT_TRUE(has(bodies[1], "Hello\xEF\xBB\xBF there"));
    EXPECT_TRUE(has(bodies[2], "<t:Body BodyType=\"Text\">\n<![CDATA[Hello there"));
    EXPECT_TRUE(logHas("QP Info: schema validation error, retrying calendar entry without HTML"));
    EXPECT_TRUE(logHas("QP Info: schema validation error, retrying calendar entry with character filter"));
    EXPECT_TRUE(logHas("QP Warning: unable to create calendar event, HTTP Response 500 (a:ErrorSchemaValidation)"));
}

TEST_F(CalendarWriterTest, SeriesWithoutOccurrencesEndsADayLater) {
    QP_REQUIRE_FIXTURES();
    // With one refusal the retry succeeds; with two the writer gives up. Both rounds must send
    // exactly two requests, so the end date is moved only once.
    for (int refusals : {1, 2}) {
        SCOPED_TRACE(refusals);
        ASSERT_TRUE(start(R"([{"operation": "CreateItem", "times": )" + std::to_string(refusals) +
                          R"(, "codes": ["ErrorRecurrenceHasNoOccurrence"]}])"))
            << server_->why();
        MessageRecord &r = entry("Short series");
        r.Fields.RecurType = RecurWeekly;
        r.Fields.DaysOfWeek = 4;
        r.Fields.EndType = RecurEndAtDate;
        r.Fields.UntilDate = utc(2030, 3, 26, 12);
        EXPECT_EQ(write(), refusals == 1 ? 1 : 1234);
        const std::vector<std::string> bodies = creates();
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_TRUE(has(bodies[0], "<t:EndDate>2030-03-26</t:EndDate>"));
        // The retry ends the series one day later, 27 March instead of 26 March, and leaves the
        // writer to report failure if that is refused too.
        EXPECT_TRUE(has(bodies[1], "<t:EndDate>2030-03-27</t:EndDate>"));
        EXPECT_TRUE(logHas("QP Info: received error ErrorRecurrenceHasNoOccurrence, retrying with different end time"));
        // This must be false in the first round and true in the second. Neither the loop nor
        // start() clears the log, so the round with one refusal has to come first.
        EXPECT_EQ(logHas("QP Warning: unable to create event, response=ErrorRecurrenceHasNoOccurrence, http error 200"),
                  refusals == 2);
        // Drops the server together with its recorded requests, so creates() starts from nothing
        // in the next round.
        server_.reset();
    }
}

TEST_F(CalendarWriterTest, ServerErrorsAreRetriedWithGrowingWaits) {
    QP_REQUIRE_FIXTURES();
    // Nine scripted refusals are more than the four posts the writer makes, so it runs out of
    // retries before the server recovers.
    ASSERT_TRUE(start(R"([{"operation": "CreateItem", "times": 9, "status": 503,
        "fault": "busy", "faultcode": "a:ErrorServerBusy"}])"))
        << server_->why();
    // This is the unit of the waits: retry number n waits n times this many seconds.
    state_.settings.SleepSeconds = 2;
    entry("Busy server");
    const std::uint64_t before = clock_.monotonicMilliseconds();
    EXPECT_EQ(write(), 1234);
    EXPECT_EQ(creates().size(), 4u) << "the first post and MaxPostRetries (3) more";
    EXPECT_EQ(logCount("QP Info: HTTP response 503 (a:ErrorServerBusy), retrying event"), 3u);
    // The waits are 2, 4 and 6 seconds, 12000 milliseconds in all. They are measured on clock_,
    // and nothing may be added after the last failed post.
    EXPECT_EQ(clock_.monotonicMilliseconds() - before, (1 + 2 + 3) * 2000u);
    EXPECT_TRUE(logHas("QP Warning: unable to create calendar event, HTTP Response 503 (a:ErrorServerBusy)"));
}

// The answer has HTTP status 500, as in the schema refusals, yet the writer must stop after one
// request. Which retry applies is therefore decided by the fault code and not by the status.
TEST_F(CalendarWriterTest, AnUnknownZoneIsNotRetried) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    MessageRecord &r = entry("Zone nobody knows");
    r.Fields.RecurType = RecurDaily;
    r.Fields.EndType = RecurNoEnd;
    (void)record::setText(r.Fields.TimeZoneName, "Nowhere Standard Time");
    EXPECT_EQ(write(), 1234);
    EXPECT_EQ(creates().size(), 1u);
    EXPECT_TRUE(logHas("QP Warning: unable to create calendar event, HTTP Response 500 (a:ErrorTimeZone)"));
}

TEST_F(CalendarWriterTest, PastMeetingsUnderD347) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.d347 = true;
    // The clock stands in 2022; both meetings lie before it.
    MessageRecord &single = entry("Past single");
    // The single meeting is stored with its old date, and only its invitations are suppressed.
    single.Fields.EntryType = 1;
    single.Fields.StartDate = utc(2020, 1, 6, 9);
    single.Fields.EndDate = utc(2020, 1, 6, 10);
    recipient("Bob", "bob@contoso.example", RecipTo);
    EXPECT_EQ(write(), 1);
    EXPECT_TRUE(has(creates().back(), "SendMeetingInvitations=\"SendToNone\""));
    EXPECT_TRUE(logHas("Not sending invitations for this event since it is in the past"));

    // The earlier record is released here, so `single` must not be used below, and Bob has to be
    // added again.
    MessageRecord &series = entry("Past series");
    series.Fields.EntryType = 1;
    // A series without an end still has future meetings, so invitations do go out, but its start
    // is first moved from 2020 to the coming Monday.
    series.Fields.StartDate = utc(2020, 1, 6, 9, 30); // a Monday
    series.Fields.EndDate = utc(2020, 1, 6, 10, 30);
    series.Fields.RecurType = RecurWeekly;
    series.Fields.DaysOfWeek = 2;
    series.Fields.EndType = RecurNoEnd;
    recipient("Bob", "bob@contoso.example", RecipTo);
    EXPECT_EQ(write(), 1);
    EXPECT_TRUE(has(creates().back(), "SendMeetingInvitations=\"SendOnlyToAll\""));
    EXPECT_TRUE(logHas("Setting start date to today for this recurring entry that is getting invitations"));
    const std::uint64_t start = record::ticks(series.Fields.StartDate);
    const std::uint64_t now = clock_.nowTicks();
    // The new start may lie up to one day behind the clock, because a meeting earlier today still
    // counts as today; the next check keeps it less than a week ahead.
    EXPECT_GE(start + platform::kTicksPerDay, now);
    EXPECT_LT(start, now + 7 * platform::kTicksPerDay);
    // Ticks count from midnight on 1601-01-01, so the remainder of a day is the time of day. It
    // must still be 09:30, which is 570 minutes.
    EXPECT_EQ(start % platform::kTicksPerDay, (9 * 60 + 30) * platform::kTicksPerMinute);
    EXPECT_EQ((start / platform::kTicksPerDay) % 7, 0u) << "a Monday, as 1601-01-01 was";
    // The end moves together with the start, so the meeting keeps its length of one hour.
    EXPECT_EQ(record::ticks(series.Fields.EndDate) - start, 60 * platform::kTicksPerMinute);
}

TEST_F(CalendarWriterTest, MeetingsOfOthersAreSkippedUnderD207) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.d207 = true;
    state_.settings.d211 = false;
    MessageRecord &r = entry("Not mine");
    (void)record::setText(r.Fields.OrganizerName, "Dave");
    (void)record::setText(r.Fields.OrganizerAddress, "dave@fabrikam.example");
    recipient("Bob", "bob@contoso.example", RecipTo);
    // Skipping is a success to the caller, although no request is sent and the entry isn't
    // counted.
    EXPECT_EQ(write(), 1);
    EXPECT_TRUE(creates().empty());
    EXPECT_TRUE(logHas("Event (Not mine) skipped because user is not the organizer (Dave <dave@fabrikam.example>)"));
    EXPECT_EQ(state_.calendarWriter.gCalendarCount, 0);
}

TEST_F(CalendarWriterTest, ALostAnswerIsLookedUpNotSentAgain) {
    QP_REQUIRE_FIXTURES();
    // One round has an organizer and an attendee, the other has neither, so the lookup has to
    // recognise the stored entry with and without them.
    for (const bool withIdentity : {true, false}) {
        SCOPED_TRACE(withIdentity);
        // The server stores the entry and then cuts the connection without sending any of its
        // answer, so the writer can't know the outcome from the reply.
        ASSERT_TRUE(start(R"([{"operation": "CreateItem", "drop_after": 0}])")) << server_->why();
        MessageRecord &r = entry("Lost answer");
        if (withIdentity) {
            (void)record::setText(r.Fields.OrganizerName, "Dave");
            (void)record::setText(r.Fields.OrganizerAddress, "dave@fabrikam.example");
            recipient("Bob", "bob@contoso.example", RecipTo);
        }
        EXPECT_EQ(write(), 1);
        // One request and one stored entry together show that the writer looked the entry up; a
        // second post would have created a duplicate.
        EXPECT_EQ(creates().size(), 1u);
        EXPECT_EQ(stored("Lost answer"), 1);
        EXPECT_TRUE(logHas("QP Info: calendar entry \"Lost answer\" is in the target folder although its answer was "
                           "lost"));
        // The note on disk marks an entry whose outcome is open. It must be gone once the lookup
        // has settled the matter, or a later run would look the entry up again.
        EXPECT_FALSE(std::filesystem::exists(calendarNotePath(state_)));
        server_.reset();
    }
}

TEST_F(CalendarWriterTest, AnAnswerLostBeforeTheStoreIsSentAgain) {
    QP_REQUIRE_FIXTURES();
    // Here the request is dropped before anything is stored, so the lookup finds nothing and the
    // entry has to be posted again. To the writer this looks much like the lost answer above; only
    // the lookup tells the two apart.
    ASSERT_TRUE(start(R"([{"operation": "CreateItem", "drop": true}])")) << server_->why();
    entry("Dropped request");
    EXPECT_EQ(write(), 1);
    EXPECT_EQ(creates().size(), 2u);
    // Two requests but only one stored entry: the first left nothing behind.
    EXPECT_EQ(stored("Dropped request"), 1);
}

TEST_F(CalendarWriterTest, TheNotedEntryOfAKilledRunIsLookedUpFirst) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    entry("Killed in flight");
    // The first write puts the entry in the folder, standing in for the run that was killed after
    // the server had stored it.
    EXPECT_EQ(write(), 1);
    ASSERT_EQ(stored("Killed in flight"), 1);
    // A run killed before reading the answer left its note: the rerun's
    // entry finds itself stored.
    entry("Killed in flight");
    // The note has a folder line and an item line with tabs between the fields. The folder id, the
    // start and end times and the title must agree with the target and with what entry() sets, or
    // the note would describe some other entry.
    qp::test::writeFile(calendarNotePath(state_), "folder\t" + state_.target.gTargetFolderId +
                                                      "\t\nitem\t0\t0\t\t2030-03-05T14:00:00Z 2030-03-05T15:00:00Z"
                                                      "\tKilled in flight\n");
    EXPECT_EQ(write(), 1);
    // Still the single request of the first write: the second one succeeded by lookup alone.
    EXPECT_EQ(creates().size(), 1u);
    EXPECT_EQ(stored("Killed in flight"), 1);
    EXPECT_TRUE(logHas("QP Info: calendar entry \"Killed in flight\" was stored by an earlier run; it is not sent "
                       "again"));
}

} // namespace
} // namespace qp::ews::test

// What the calendar writer does to a meeting after creating it, against the
// fake EWS server (every request checked by Exchange's schema, the test
// clock in June 2022): the occurrences of a series found 30 at a time and
// deleted or changed, the search's horizon and its ends on bad answers
// (what it could not reach named in one warning); the attendees of a
// meeting with rooms added back without invitations; and the answer to a
// meeting request from the attendee responses in its text body.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/invite_response.h"
#include "connectors/ews/tests/calendar_target_fixture.h"

namespace qp::ews::test {
namespace {

// A GetItem answer as Exchange sends it, around `messages`.
std::string getItemAnswer(const std::string &messages) {
    // The prefixes m and t are declared here, so the fragments passed in can use them without
    // declaring them. An empty argument still gives a well-formed envelope, but one without a
    // response message.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:GetItemResponse "
           "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
           "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>" +
           messages + "</m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>";
}

// Adds the pieces a series needs to the calendar fixture: a recurring entry, its breakouts
// (occurrences deleted or changed) and ways to read back what the server stored. A test starts the
// server, fills record_ through series() and breakout(), and then calls write().
class MeetingModificationsTest : public CalendarTargetTest {
public:
    // `answers` is a JSON list of scripted answers. With the default "[]" nothing is scripted and
    // the fake answers from its own store.
    bool start(const std::string &answers = "[]") { return CalendarTargetTest::start(answers, "20220301"); }
    // Fills a new entry and leaves it in record_. It starts without an end, so a test that wants a
    // counted series sets EndType and Occurrences on the returned record afterwards. With
    // RecurNone the same helper makes a single meeting.
    MessageRecord &series(const std::string &title, FILETIME startDate, int hours, int recurType) {
        ItemFields &f = newEntry(title).Fields;
        f.StartDate = startDate;
        // FILETIME counts in units of 100 nanoseconds, so 24 hours add 24 * 3600 * 10000000 =
        // 864000000000 ticks.
        f.EndDate = record::fileTime(record::ticks(startDate) +
                                     static_cast<std::uint64_t>(hours) * 3600 * platform::kTicksPerSecond);
        f.RecurType = recurType;
        f.EndType = RecurNoEnd;
        (void)record::setText(f.TimeZoneName, "Tokyo Standard Time");
        return *record_;
    }
    // Adds one breakout to record_, so series() has to come first. `original` is the time the
    // occurrence had in the series. A changed occurrence also needs Start and End, which the
    // caller sets through the returned reference.
    BreakoutRecord &breakout(int deleted, FILETIME original) {
        EXPECT_EQ(com_AllocBreakout(record_.get()), 1);
        // The allocated slot is the one at the old count, so the pointer is taken before the count
        // is raised.
        BreakoutRecord *b = record_->Breakouts[record_->Fields.BreakoutCount];
        record_->Fields.BreakoutCount = record_->Fields.BreakoutCount + 1;
        // The tests use 1 for a deleted occurrence and 0 for a changed one; 7 stands for a value
        // that is neither.
        b->Deleted = deleted;
        b->OriginalDate = original;
        return *b;
    }
    void textPart(const std::string &content) { part(PartText, "Comments", content); }
    // The id of the entry the last CreateItem made.
    std::string createdId() {
        // This asks the server itself, so the request is logged there too, as a FindItem, and does
        // not disturb counts of GetItem.
        EXPECT_EQ(SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"",
                              "<ItemShape><t:BaseShape>IdOnly</t:BaseShape></ItemShape><ParentFolderIds>"
                              "<t:FolderId Id=\"" +
                                  state_.target.gTargetFolderId + "\"/></ParentFolderIds>",
                              file("found.xml"), "", ""),
                  1);
        const std::string found = qp::test::readFile(file("found.xml"));
        // Takes the last item listed, which relies on the fake listing a folder in the order of
        // creation. An empty folder gives "".
        const std::size_t last = found.rfind("<t:ItemId Id=\"");
        return last == std::string::npos ? "" : between(found.substr(last), "Id=\"", "\"");
    }
    // The created series as a reader sees it (every property), on one line.
    std::string readBack() {
        const std::string id = createdId();
        // This is a GetItem like those of the occurrence search, so a test has to count the
        // searches before it reads back or compare with a count taken afterwards.
        EXPECT_EQ(SoapRequest(state_, "GetItem", "",
                              "<ItemShape><t:BaseShape>AllProperties</t:BaseShape></ItemShape><ItemIds>"
                              "<t:ItemId Id=\"" +
                                  id + "\"/></ItemIds>",
                              file("read.xml"), "", ""),
                  1);
        std::string joined; // the stored answer has each tag and text on a line of its own
        // With the line breaks gone, neighbouring elements can be expected as one string.
        for (char c : qp::test::readFile(file("read.xml")))
            if (c != '\r' && c != '\n')
                joined += c;
        return joined;
    }
    // The latest warning that names breakouts left out.
    std::string warning() const {
        // The log keeps growing, so the last match is the one of the latest write; "" means that
        // nothing was left out.
        std::string found;
        for (const std::string &line : log())
            if (line.find("their changes or deletions are not written") != std::string::npos)
                found = line;
        return found;
    }
};

TEST_F(MeetingModificationsTest, TheFortiethOccurrenceIsFoundInTheSecondBatch) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    series("Daily without end", utc(2022, 7, 1, 14), 1, RecurDaily);
    // 1 July is the first occurrence and 31 July the 31st, so 9 August is number 31 + 9 = 40, in
    // the second batch of 30.
    breakout(1, utc(2022, 8, 9, 14)); // the 40th
    BreakoutRecord &moved = breakout(0, utc(2022, 7, 5, 14));
    moved.Start = utc(2022, 7, 5, 16);
    moved.End = utc(2022, 7, 5, 17, 30);
    (void)record::setText(moved.Subject, "Moved & <late>");
    breakout(7, utc(2022, 7, 6, 14)); // neither deleted nor changed: left alone
    EXPECT_EQ(write(), 1);
    const std::vector<std::string> searches = sent("GetItem");
    // The series has no end, so nothing but the last match can stop the search here. The breakout
    // with 7 must not be waited for, or more batches would follow.
    ASSERT_EQ(searches.size(), 2u) << "the search ends once every breakout found its occurrence";
    EXPECT_EQ(count(searches[0], "<t:OccurrenceItemId RecurringMasterId="), 30);
    EXPECT_TRUE(has(searches[0], "InstanceIndex=\"1\" />") && has(searches[0], "InstanceIndex=\"30\" />"));
    // The index counts from 1 and goes on across batches: 1 to 30, then 31 to 60.
    EXPECT_TRUE(has(searches[1], "InstanceIndex=\"31\" />") && has(searches[1], "InstanceIndex=\"60\" />"));
    EXPECT_TRUE(has(searches[0], "<t:BaseShape>IdOnly</t:BaseShape>\n<t:AdditionalProperties>\n"
                                 "<t:FieldURI FieldURI=\"calendar:Start\" />"));
    const std::vector<std::string> deletes = sent("DeleteItem");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_TRUE(has(deletes[0], "DeleteType=\"HardDelete\" SendMeetingCancellations=\"SendToNone\""));
    // The one id is the 40th occurrence: a breakout marked 7 must not end up among the deletions.
    EXPECT_EQ(count(deletes[0], "<t:ItemId Id="), 1);
    const std::vector<std::string> updates = sent("UpdateItem");
    ASSERT_EQ(updates.size(), 1u);
    // The change is saved without telling anyone, as the deletion above sends no cancellations; a
    // migrated series must not send mail to its attendees.
    EXPECT_TRUE(has(updates[0], "ConflictResolution=\"AlwaysOverwrite\" MessageDisposition=\"SaveOnly\" "
                                "SendMeetingInvitationsOrCancellations=\"SendToNone\""));
    EXPECT_TRUE(has(updates[0], "<t:Start>2022-07-05T16:00:00Z</t:Start>"));
    EXPECT_TRUE(has(updates[0], "<t:End>2022-07-05T17:30:00Z</t:End>"));
    EXPECT_TRUE(has(updates[0], "<t:Subject>Moved &amp; &lt;late&gt;</t:Subject>"));
    EXPECT_EQ(warning(), "");
    // The series as read again: one deleted, one changed occurrence.
    const std::string read = readBack();
    EXPECT_EQ(between(read, "<t:DeletedOccurrence>", "</t:DeletedOccurrence>"),
              "<t:Start>2022-08-09T14:00:00Z</t:Start>");
    EXPECT_TRUE(has(between(read, "<t:ModifiedOccurrences>", "</t:ModifiedOccurrences>"),
                    "<t:Start>2022-07-05T16:00:00Z</t:Start><t:End>2022-07-05T17:30:00Z</t:End>"
                    "<t:OriginalStart>2022-07-05T14:00:00Z</t:OriginalStart>"))
        << read;
    // The request files for deletions and changes are working files, gone once the write is done.
    EXPECT_FALSE(std::filesystem::exists(file("deletes.xml")));
    EXPECT_FALSE(std::filesystem::exists(file("mods.xml")));
}

TEST_F(MeetingModificationsTest, AllDayOccurrencesMatchWithinTwoHours) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    state_.logon.gSourceSystem = 40; // all-day dates go as UTC date-times
    // -420 minutes are seven hours behind UTC, so local midnight is 07:00 UTC, which is why the
    // series starts at that hour.
    state_.logon.gMailboxGmtOffset = -420;
    MessageRecord &r = series("All-day series", utc(2022, 7, 1, 7), 24, RecurDaily);
    r.Fields.AllDay = 1;
    r.Fields.EndType = RecurEndAfterCount;
    r.Fields.Occurrences = 10;
    (void)record::setText(r.Fields.TimeZoneName, "Pacific Standard Time");
    // The third occurrence is 3 July 07:00 UTC. 05:30 is 90 minutes off, inside the two hours
    // allowed for all-day entries.
    BreakoutRecord &moved = breakout(0, utc(2022, 7, 3, 5, 30)); // 90 minutes before the third
    // The new times are given as local midnights, unlike the UTC start of the series.
    moved.Start = utc(2022, 7, 4, 0);
    moved.End = utc(2022, 7, 5, 0);
    EXPECT_EQ(write(), 1);
    std::vector<std::string> updates = sent("UpdateItem");
    ASSERT_EQ(updates.size(), 1u);
    // The time goes out without a "Z" and is read in the time zone sent along with it, so midnight
    // means midnight in that zone.
    EXPECT_TRUE(has(updates[0], "<t:Start>2022-07-04T00:00:00</t:Start>")) << updates[0];
    EXPECT_TRUE(has(updates[0], "<t:End>2022-07-05T00:00:00</t:End>"));
    EXPECT_TRUE(has(updates[0], "<t:TimeZoneDefinition Id=\"Pacific Standard Time\""));
    // The write changes the breakout in the record: 00:00 local plus seven hours gives 07:00 UTC.
    // Code that uses the record after the write sees the moved times.
    EXPECT_EQ(record::ticks(moved.Start), record::ticks(utc(2022, 7, 4, 7))) << "moved back by the mailbox offset";
    EXPECT_EQ(record::ticks(moved.End), record::ticks(utc(2022, 7, 5, 7)));
    // The original start is the occurrence's own 07:00, not the 05:30 of the breakout, so the
    // change was written to the matched occurrence.
    EXPECT_TRUE(has(readBack(), "<t:Start>2022-07-04T07:00:00Z</t:Start><t:End>2022-07-05T07:00:00Z</t:End>"
                                "<t:OriginalStart>2022-07-03T07:00:00Z</t:OriginalStart>"));

    // The same 90 minutes on a timed series match nothing; ten occurrences
    // end the search in its first answer.
    state_.logon.gSourceSystem = 0;
    // Replaces the record in use; the breakout added next belongs to this series and not to the
    // all-day one.
    MessageRecord &timed = series("Timed series", utc(2022, 7, 1, 7), 1, RecurDaily);
    timed.Fields.EndType = RecurEndAfterCount;
    timed.Fields.Occurrences = 10;
    breakout(1, utc(2022, 7, 3, 5, 30));
    // The server's log runs through the whole test and already holds the first search and the
    // read-back, so the new search is measured against this count.
    const std::size_t before = sent("GetItem").size();
    EXPECT_EQ(write(), 1);
    // The first batch asks for indexes 1 to 30, but the series has ten. The server's out-of-range
    // error for the rest shows that the series is over, so no second batch is sent.
    EXPECT_EQ(sent("GetItem").size(), before + 1);
    EXPECT_EQ(sent("DeleteItem").size(), 0u);
    // The unmatched breakout does not fail the write, which still returns 1. The warning names the
    // series, the reason and the original time, so that the entry can be mended by hand.
    EXPECT_TRUE(has(warning(), "1 occurrences of \"Timed series\""));
    EXPECT_TRUE(has(warning(), "the series has no occurrence at that time "
                               "(ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange)"))
        << warning();
    EXPECT_TRUE(has(warning(), "originally 2022-07-03 05:30:00 (deleted)"));
}

TEST_F(MeetingModificationsTest, TheSearchStopsAtItsHorizon) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    MessageRecord &r = series("Weekly for years", utc(2022, 7, 4, 9), 1, RecurWeekly); // a Monday
    r.Fields.DaysOfWeek = 2;
    // The returned reference serves for Start; End is set through slot 0, where the first breakout
    // of a new record lies.
    breakout(0, utc(2022, 7, 11, 9)).Start = utc(2022, 7, 11, 10);
    record_->Breakouts[0]->End = utc(2022, 7, 11, 11);
    // The series has no end, so this occurrence does exist; without a horizon the search would go
    // on until it reached it.
    breakout(1, utc(2029, 7, 2, 9)); // seven years ahead
    EXPECT_EQ(write(), 1);
    // Three years from the clock (2022-06-18) end on 2025-06-17: the
    // 156th occurrence (2025-06-23) is the first beyond, in the sixth
    // batch.
    EXPECT_EQ(sent("GetItem").size(), 6u);
    EXPECT_EQ(sent("UpdateItem").size(), 1u) << "what was found is applied";
    // The three years are 3 * 365 = 1095 days. The leap day of 2024 falls among them, so the end
    // is 17 June and not 18 June.
    EXPECT_TRUE(has(warning(), "occurrences are looked for until 2025-06-17 04:26:40 only")) << warning();
    EXPECT_TRUE(has(warning(), "originally 2029-07-02 09:00:00 (deleted)"));
}

TEST_F(MeetingModificationsTest, BadAnswersEndTheSearchCleanly) {
    QP_REQUIRE_FIXTURES();
    // One way for the second batch to go wrong. `answer` is the content of the scripted envelope,
    // except that "fault" stands for an HTTP 500 with a SOAP fault; `why` is the part of the
    // warning that must give the reason.
    struct Case {
        const char *name;
        std::string answer; // the second GetItem's
        const char *why;
    };
    // Wraps an item in a response marked as a success, so that what is wrong lies in the item
    // alone and not in the response code.
    const std::string ok = "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                           "</m:ResponseCode><m:Items><t:CalendarItem>";
    const std::string okEnd = "</t:CalendarItem></m:Items></m:GetItemResponseMessage>";
    const Case cases[] = {
        {"an occurrence without start", ok + "<t:ItemId Id=\"QQ==\" ChangeKey=\"Qg==\"/>" + okEnd,
         "the server's answer to the search of its occurrences is not readable"},
        {"an ItemId without ChangeKey", ok + "<t:ItemId Id=\"QQ==\"/><t:Start>2022-08-09T14:00:00Z</t:Start>" + okEnd,
         "the server's answer to the search of its occurrences is not readable"},
        {"an empty answer", "", "the server's answer to the search of its occurrences is not readable"},
        {"a failed search", "fault", "the search of its occurrences failed (HTTP 500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script;
        // The file has to exist before the server is started with a script that names it.
        if (c.answer != "fault")
            qp::test::writeFile(seed_.file("answer.xml"), getItemAnswer(c.answer));
        // The first entry carries no answer, only "times": 1, so the first GetItem gets the fake's
        // normal answer. The second entry then spoils the second batch.
        if (c.answer == "fault")
            script = R"([{"operation": "GetItem", "times": 1}, {"operation": "GetItem", "status": 500,
                "fault": "busy", "faultcode": "a:ErrorInternalServerError"}])";
        else
            script = R"([{"operation": "GetItem", "times": 1}, {"operation": "GetItem", "body_file": ")" +
                     seed_.file("answer.xml") + "\"}]";
        ASSERT_TRUE(start(script)) << server_->why();
        series("Daily with two deleted", utc(2022, 7, 1, 14), 1, RecurDaily);
        // 2 July is the second occurrence and is matched in the first, good batch. 9 August is the
        // 40th and would be found in the second, which goes wrong.
        breakout(1, utc(2022, 7, 2, 14));
        breakout(1, utc(2022, 8, 9, 14));
        EXPECT_EQ(write(), 1);
        // A bad answer ends the search at once: the batch is not asked for again and no later
        // batch is tried.
        EXPECT_EQ(sent("GetItem").size(), 2u);
        const std::vector<std::string> deletes = sent("DeleteItem");
        // Matches are kept until the search is over and then applied, whatever ended it, so the
        // deletion from the first batch is still sent.
        ASSERT_EQ(deletes.size(), 1u) << "what was matched is applied";
        EXPECT_EQ(count(deletes[0], "<t:ItemId Id="), 1);
        EXPECT_TRUE(has(warning(), c.why)) << warning();
        EXPECT_TRUE(has(warning(), "originally 2022-08-09 14:00:00 (deleted)")) << warning();
        // The warning lists what was left out. A date that was deleted must not appear there, or
        // someone would mend it a second time.
        EXPECT_FALSE(has(warning(), "2022-07-02"));
        // Each row needs its own script, so the server is stopped here before start() runs again.
        server_.reset();
    }
}

TEST_F(MeetingModificationsTest, AttendeesAreAddedBackWithoutInvitations) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    // 2030 lies after the test clock of June 2022, so this is a meeting still to come.
    MessageRecord &r = series("Booked meeting", utc(2030, 3, 5, 14), 1, RecurNone);
    (void)record::setText(r.Fields.OrganizerAddress, kCalendarUser);
    recipient("Room 4", "room4@contoso.example", RecipResource);
    // The last argument is the recorded response: 1 comes out as Accept in the update below.
    recipient("Bob", "bob@contoso.example", RecipTo, 1);
    recipient("Unknown", "unknown@contoso.example", RecipTo);
    recipient("Carl", "carl@contoso.example", RecipCc, 3);
    EXPECT_EQ(write(), 1);
    const std::vector<std::string> creates = sent("CreateItem");
    ASSERT_EQ(creates.size(), 1u);
    // Invitations do go out with the create, which is why the room is the one attendee in it: the
    // room has to be asked, while the people must not get mail.
    EXPECT_TRUE(has(creates[0], "SendMeetingInvitations=\"SendOnlyToAll\""));
    EXPECT_EQ(count(creates[0], "<t:Attendee>"), 1) << "the room alone";
    const std::vector<std::string> updates = sent("UpdateItem");
    ASSERT_EQ(updates.size(), 1u);
    // The people are added in a second step that sends nothing. Adding them in the create would
    // invite them again.
    EXPECT_TRUE(has(updates[0], "SendMeetingInvitationsOrCancellations=\"SendToNone\""));
    EXPECT_TRUE(has(updates[0], "<t:FieldURI FieldURI = \"calendar:RequiredAttendees\" />"));
    // An attendee given without a response is added back like the others.
    EXPECT_TRUE(has(updates[0], "<t:Name>Unknown</t:Name>"));
    EXPECT_TRUE(has(updates[0], "<t:EmailAddress>bob@contoso.example</t:EmailAddress>\n</t:Mailbox>\n"
                                "<t:ResponseType>Accept</t:ResponseType>"));
    EXPECT_TRUE(has(updates[0], "<t:FieldURI FieldURI = \"calendar:OptionalAttendees\" />"));
    // The update leaves the room out, yet the room is still in the list read back below, so the
    // update adds to the attendees and does not replace them.
    EXPECT_FALSE(has(updates[0], "room4"));
    const std::string read = readBack();
    const std::string required = between(read, "<t:RequiredAttendees>", "</t:RequiredAttendees>");
    for (const char *address : {"room4@contoso.example", "bob@contoso.example", "unknown@contoso.example"})
        EXPECT_TRUE(has(required, address)) << address << "\n" << read;
    EXPECT_TRUE(has(between(read, "<t:OptionalAttendees>", "</t:OptionalAttendees>"), "carl@contoso.example"));
    EXPECT_FALSE(logHas("QP Warning: cannot re-add attendees"));
}

TEST_F(MeetingModificationsTest, InviteResponsesFromTheAttendeeList) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    // Gives the answers a stored item to refer to; its id stands for the meeting request in every
    // row.
    series("Existing entry", utc(2030, 3, 5, 14), 1, RecurNone);
    ASSERT_EQ(write(), 1);
    const std::string requestId = createdId();
    // The list counts only after this heading; a row below leaves the heading out and gets no
    // answer.
    const std::string heading = "Agenda\n\n------ Attendee Responses ------\n";
    // A row gives the text body, the expected result of the call and the element it must send. A
    // null element means that nothing may be sent.
    struct Case {
        const char *name;
        std::string body; // "-" for no text part
        int result;
        const char *element;
    };
    // The address is compared without regard to case (ANN matches), but the word in brackets has
    // to match exactly, so "accepted" is not taken. The address must be the whole start of the
    // line: a quoted name before it, or ".org" after it, makes it another entry. The first row
    // also shows that Bob's line is passed over, and the second that a line may end in CR LF.
    const Case cases[] = {
        {"tentative", heading + "bob@contoso.example (Accepted)\nANN@contoso.example (Tentative)\n", 1,
         "TentativelyAcceptItem"},
        {"accepted", heading + "ann@contoso.example (Accepted)\r\n", 1, "AcceptItem"},
        {"declined", heading + "ann@contoso.example (Declined)\n", 1, "DeclineItem"},
        {"no response", heading + "ann@contoso.example (No response)\n", 0, nullptr},
        {"display name in quotes", heading + "\"Ann\" <ann@contoso.example> (Accepted)\n", 0, nullptr},
        {"another address that begins alike", heading + "ann@contoso.example.org (Accepted)\n", 0, nullptr},
        {"user's line before the list", "ann@contoso.example (Accepted)\n", 0, nullptr},
        {"unknown word", heading + "ann@contoso.example (Maybe)\n", 0, nullptr},
        {"lower-case word", heading + "ann@contoso.example (accepted)\n", 0, nullptr},
        {"no text body", "-", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        series("Meeting request", utc(2030, 3, 5, 14), 1, RecurNone);
        if (c.body != "-")
            textPart(c.body);
        // The existing entry and the answers of earlier rows are already in the server's log, so
        // the new requests are measured against this count.
        const std::size_t before = sent("CreateItem").size();
        // The answer is sent directly, without write(), so a CreateItem after `before` can come
        // from nothing but this call.
        EXPECT_EQ(SendInviteResponse(state_, record_.get(), requestId, job_.workDir()), c.result);
        const std::vector<std::string> creates = sent("CreateItem");
        // Rows without an answer are finished here; the checks below look at a request and its
        // files, which these rows do not produce.
        if (!c.element) {
            EXPECT_EQ(creates.size(), before);
            continue;
        }
        ASSERT_EQ(creates.size(), before + 1);
        // SendOnly sends the answer without saving a copy in the mailbox.
        EXPECT_TRUE(has(creates.back(), "MessageDisposition=\"SendOnly\""));
        // The answer holds nothing but the reference, so the server takes the meeting's details
        // from the item named by requestId.
        EXPECT_TRUE(has(creates.back(), std::string("<t:") + c.element + ">\n<t:ReferenceItemId Id=\"" + requestId +
                                            "\" />\n</t:" + c.element + ">"))
            << creates.back();
        // Both the request file and the response file of the call are working files and must be
        // gone afterwards.
        EXPECT_FALSE(std::filesystem::exists(file("invres.xml")));
        EXPECT_FALSE(std::filesystem::exists(file("resres.xml")));
    }
    // Checked once after all rows: a body without a usable answer gives 0 quietly and must not be
    // logged as a failed send.
    EXPECT_FALSE(logHas("QP Warning: unable to send invite response"));
}

} // namespace
} // namespace qp::ews::test

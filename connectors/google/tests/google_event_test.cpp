// The calendar reader's work-file records: values that look like the
// file's own separator and end lines, or hold ";" and line breaks, come
// back whole, and the record after them stays aligned; and an events.list
// item's members as the reader keeps them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/file_handle.h"
#include "connectors/google/google_event.h"
#include "connectors/kit/json_reading.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// Sends calendar events through a work file and back, splits escaped lines into fields, and turns
// an events.list item into an event. The round trip writes awkwardEvent's values, which imitate
// the file's own marker lines, then a nearly empty event and the end line; the file is closed,
// opened again and read in the same order, with expectSame judging each result. The other two
// tests need no file: one feeds single lines to the field splitter, the other parses one JSON item
// and reads it with the /D330 flag off and then on.
CalendarEvent awkwardEvent() {
    CalendarEvent event;
    event.summary = "##### not the end";
    // Two whole lines of this text look like an end line and a separator line. The last line holds
    // a backslash followed by the letter n, which must not come back as a line break, while the
    // real CR LF pairs must.
    event.description = "first\r\n#####\r\n^^^^^^^\r\nlast \\n literally";
    event.start = "2024-03-01T09:00:00Z";
    event.end = "2024-03-01T10:00:00Z";
    event.location = "Room; 2";
    event.iCalUid = "uid@example.org";
    // A long value, so that a length limit on writing or reading a line would show as a
    // difference.
    event.id = std::string(600, 'i');
    event.rule = "RRULE:FREQ=WEEKLY;BYDAY=MO,WE";
    // Two lines in one value, joined by a line feed as readEventItem joins several EXDATE entries.
    event.exdate = "EXDATE;TZID=America/New_York:20240108T093000\nEXDATE:20240110T143000Z";
    event.creator = "ann@example.org";
    event.zone = "(UTC-05:00) Eastern Time (US & Canada)";
    event.meeting = "https://meet.example.org/abc";
    event.meetingNumber = true;
    // The semicolon in the first name would split the attendee's fields if it were not escaped,
    // and the second address begins like a separator line.
    event.attendees = {{"jane@example.org", "Doe; Jane", "accepted", false, false},
                       {"^^^^@example.org", "\\ back", "declined", true, true}};
    // The empty last field must come back as an empty field, not shorten the attachment.
    event.attachments = {{"https://x.example.org/a;b", "a;b.txt", ""}};
    event.reminderMinutes = 120;
    event.reminderMethod = "email";
    return event;
}

// A differing value is reported and the comparison goes on, but a differing list size ends this
// function, since the loops index both lists by the size of the first. The calling test continues
// either way.
void expectSame(const CalendarEvent &a, const CalendarEvent &b) {
    EXPECT_EQ(a.summary, b.summary);
    EXPECT_EQ(a.description, b.description);
    for (auto member :
         {&CalendarEvent::start, &CalendarEvent::end, &CalendarEvent::location, &CalendarEvent::iCalUid,
          &CalendarEvent::id, &CalendarEvent::rule, &CalendarEvent::exdate, &CalendarEvent::creator,
          &CalendarEvent::visibility, &CalendarEvent::transparency, &CalendarEvent::zone, &CalendarEvent::meeting})
        EXPECT_EQ(a.*member, b.*member);
    EXPECT_EQ(a.meetingNumber, b.meetingNumber);
    ASSERT_EQ(a.attendees.size(), b.attendees.size());
    for (std::size_t i = 0; i < a.attendees.size(); ++i) {
        EXPECT_EQ(a.attendees[i].address, b.attendees[i].address);
        EXPECT_EQ(a.attendees[i].name, b.attendees[i].name);
        EXPECT_EQ(a.attendees[i].response, b.attendees[i].response);
        EXPECT_EQ(a.attendees[i].required, b.attendees[i].required);
        EXPECT_EQ(a.attendees[i].organizer, b.attendees[i].organizer);
    }
    ASSERT_EQ(a.attachments.size(), b.attachments.size());
    for (std::size_t i = 0; i < a.attachments.size(); ++i)
        EXPECT_EQ(a.attachments[i].fileUrl + "|" + a.attachments[i].title + "|" + a.attachments[i].fileId,
                  b.attachments[i].fileUrl + "|" + b.attachments[i].title + "|" + b.attachments[i].fileId);
    EXPECT_EQ(a.reminderMinutes, b.reminderMinutes);
    EXPECT_EQ(a.reminderMethod, b.reminderMethod);
}

TEST(GoogleEventFile, AwkwardValuesComeBackWholeAndTheNextRecordStaysAligned) {
    test::TempDir dir;
    const std::string path = dir.file("gcals.tmp");
    // What is not set here keeps its default, so this record also shows how empty values and empty
    // lists are stored.
    CalendarEvent plain;
    plain.summary = "Plain";
    plain.start = "2024-03-02";
    plain.end = "2024-03-03";
    {
        FileHandle file = openFile(path, "wb");
        ASSERT_TRUE(file);
        writeEventRecord(file.get(), awkwardEvent());
        writeEventRecord(file.get(), plain);
        writeEventFileEnd(file.get());
        // Closing comes before the second open, so that the reader sees the complete file and a
        // failed write stops the test here.
        ASSERT_TRUE(closeWritten(file));
    }
    FileHandle file = openFile(path, "rb");
    ASSERT_TRUE(file);
    // One object takes both records. Attendees, attachments or a reminder left over from the first
    // would make the second differ from the plain event.
    CalendarEvent read;
    ASSERT_TRUE(readEventRecord(file.get(), read));
    expectSame(read, awkwardEvent());
    ASSERT_TRUE(readEventRecord(file.get(), read));
    expectSame(read, plain);
    // The end line gives false, which is how a reading loop knows to stop.
    EXPECT_FALSE(readEventRecord(file.get(), read));
    // No value line of the file reads as a separator or end line.
    const std::string text = test::readFile(path);
    std::size_t separators = 0;
    for (std::size_t at = 0; at < text.size();) {
        // With no further line feed, find gives npos and the minimum makes the end of the text the
        // line's end; the next start then lies past the text and the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        separators += line.rfind("^^^^", 0) == 0;
        // Only a last line without a line feed after it may begin with the end mark.
        EXPECT_TRUE(line.rfind("#####", 0) != 0 || end == text.size()) << line;
        at = end + 1;
    }
    // Counted over both records; an unescaped value such as the address beginning with ^^^^ would
    // raise the number.
    EXPECT_EQ(separators, 6u);
}

// In the second case the line is a\;b;c, whose first semicolon belongs to the value. In the third,
// a\\;b, the two backslashes make one and the semicolon after them splits. An empty line is one
// empty field, and a lone backslash at the end stays.
TEST(GoogleEventFile, EscapedFieldsSplitOnlyAtPlainSemicolons) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a;b;c", {"a", "b", "c"}},
        {"a\\;b;c", {"a;b", "c"}},
        {"a\\\\;b", {"a\\", "b"}},
        {"\\#\\^x;\\n", {"#^x", "\n"}},
        {"", {""}},
        {"tail\\", {"tail\\"}},
    };
    for (const auto &[line, fields] : cases)
        EXPECT_EQ(escapedFields(line), fields) << line;
}

TEST(GoogleEventFile, AnItemsMembersAsTheReaderKeepsThem) {
    test::EngineJob job;
    const connector::JsonPointer item = connector::parseJson(R"({
        "id": "ev1", "iCalUID": "ev1@google.com", "summary": "Review",
        "description": "See <b>notes</b>\u001a",
        "location": "Hall\r\nB",
        "start": {"dateTime": "2024-03-01T09:00:00-05:00", "timeZone": "America/New_York"},
        "end": {"dateTime": "2024-03-01T10:00:00-05:00"},
        "recurrence": ["RRULE:FREQ=DAILY;COUNT=3", "EXDATE:20240302T140000Z", "EXDATE:20240303T140000Z"],
        "conferenceData": {"entryPoints": [{"entryPointType": "phone", "uri": "tel:+1"},
                                           {"entryPointType": "video", "uri": "https://meet.example.org/x"}]},
        "extendedProperties": {"shared": {"zmMeetingNum": "123"}, "private": {"quorvaneMigrated": "yes"}},
        "attendees": [{"email": "g@group.calendar.google.com"}, {"email": "b@example.org", "optional": false},
                      {"email": "c@example.org", "optional": true, "organizer": true}],
        "reminders": {"useDefault": false, "overrides": [{"method": "email", "hours": 2}, {"minutes": 5}]}})");
    ASSERT_TRUE(item);
    const CalendarEvent event = readEventItem(item.get(), {false, 15});
    // The control character has become a space, and the video link follows the closing tag on a
    // line of its own.
    EXPECT_EQ(event.description, "<html>See <b>notes</b> </html>\r\nhttps://meet.example.org/x");
    // CR and LF each become one space, hence two between the words.
    EXPECT_EQ(event.location, "Hall  B");
    EXPECT_EQ(event.rule, "RRULE:FREQ=DAILY;COUNT=3");
    EXPECT_EQ(event.exdate, "EXDATE:20240302T140000Z\nEXDATE:20240303T140000Z");
    EXPECT_EQ(event.zone, "(UTC-05:00) Eastern Time (US & Canada)");
    // The phone entry comes first in the list but is passed over for the video one.
    EXPECT_EQ(event.meeting, "https://meet.example.org/x");
    EXPECT_FALSE(event.meetingNumber) << "only with /D330";
    ASSERT_EQ(event.attendees.size(), 2u);
    EXPECT_TRUE(event.attendees[0].required);
    EXPECT_FALSE(event.attendees[1].required);
    EXPECT_TRUE(event.attendees[1].organizer);
    // The first override counts: 2 hours are 120 minutes. The second, of 5 minutes, is ignored.
    EXPECT_EQ(event.reminderMinutes, 120);
    EXPECT_EQ(event.reminderMethod, "email");
    EXPECT_EQ(privateProperty(item.get(), "quorvaneMigrated"), "yes");

    const CalendarEvent online = readEventItem(item.get(), {true, 15});
    EXPECT_EQ(online.description, "<html>See <b>notes</b> </html>") << "/D330 leaves the description alone";
    EXPECT_TRUE(online.meetingNumber);
}

} // namespace
} // namespace qp::google

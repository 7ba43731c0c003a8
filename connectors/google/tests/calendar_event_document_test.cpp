// The event document's small rules: /D345, the role texts of the attendee
// list, the bounded change block, line breaks and instance ids.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/google/calendar_event_document.h"
#include "connectors/google/calendar_writer.h"
#include "platform/filetime.h"

namespace qp::google {
namespace {

// Pins down the text rules that the event document and the calendar writer follow, by comparing
// exact strings and return values. The plain tests call one function each with literal input. The
// two change block tests share a fixture that fills a record with numbered attendees, so their
// expected lines can be written out in full. No service or file is involved.
TEST(CalendarEventDocument, AttendeeAllowedByAddressOrDomain) {
    struct Case {
        const char *allowed, *address;
        int expected;
    };
    // An empty list allows everyone. Entries are separated by semicolon or comma, case is ignored,
    // and an entry without "@" stands for a whole domain, which an address without "@" cannot
    // match.
    const std::vector<Case> cases = {
        {"", "anyone@example.org", 1},
        {"carl@example.com;dora@example.net", "CARL@example.com", 1},
        {"carl@example.com", "dora@example.net", 0},
        {"example.net,example.org", "dora@Example.NET", 1},
        {"example.net", "carl@example.com", 0},
        {"example.net", "no-at-sign", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AttendeeAllowed(c.allowed, c.address), c.expected) << c.allowed << " " << c.address;
}

TEST(CalendarEventDocument, AttendeeRoleTexts) {
    EXPECT_EQ(AttendeeRoleText(31, 1), "Organizer, Confirmed");
    EXPECT_EQ(AttendeeRoleText(11, 2), "Optional, Declined");
    EXPECT_EQ(AttendeeRoleText(3, 3), "Required, Tentative");
    EXPECT_EQ(AttendeeRoleText(8, 0), "Resource, No Response");
    // Codes without a text of their own give "N/A"; a response of 0, above, gives "No Response".
    EXPECT_EQ(AttendeeRoleText(12, 7), "N/A, N/A");
}

TEST(CalendarEventDocument, StripLineBreaksKeepsEverythingElse) {
    // Line feeds and carriage returns vanish without a space in their place, even a lone one,
    // while the tab stays.
    std::string text = "<p>a\r\nb</p>\n\t<p>c\r</p>";
    StripLineBreaks(text);
    EXPECT_EQ(text, "<p>ab</p>\t<p>c</p>");
}

class RecordWithRecipients : public ::testing::Test {
protected:
    // Fills the slots from 0, so a second call would replace the first attendees. The record holds
    // plain pointers; recipients_ owns the objects.
    void add(int count) {
        for (int i = 0; i < count; ++i) {
            auto recipient = std::make_unique<RecipientRecord>();
            const std::string address = "attendee" + std::to_string(i) + "@example.org";
            (void)record::setText(recipient->Name, "Attendee Number " + std::to_string(i));
            (void)record::setText(recipient->Address, address);
            recipient->Type = 3;
            record_->Recipients[i] = recipient.get();
            recipients_.push_back(std::move(recipient));
        }
        record_->Fields.RecipientCount = count;
    }
    std::unique_ptr<MessageRecord> record_ = std::make_unique<MessageRecord>();
    std::vector<std::unique_ptr<RecipientRecord>> recipients_;
};

TEST_F(RecordWithRecipients, ChangeBlockWithoutBreakoutsAddsNothing) {
    add(2);
    std::string notes = "body";
    PrependEventChanges(notes, *record_, 0);
    EXPECT_EQ(notes, "body");
    // The call before left the text untouched, so this one starts from the same "body".
    PrependEventChanges(notes, *record_, 1);
    EXPECT_EQ(notes, "\n-------------------------\nOriginal Attendees:\n\n"
                     "Attendee Number 0 <attendee0@example.org> (Required, No Response)\n"
                     "Attendee Number 1 <attendee1@example.org> (Required, No Response)\n\n\nbody");
}

TEST_F(RecordWithRecipients, AttendeeBlockStopsPastFiftyThousandCharacters) {
    // A line with a four-digit number takes 72 characters, so the last thousand attendees alone
    // would need 72,000.
    add(2000);
    std::string notes;
    PrependEventChanges(notes, *record_, 1);
    const std::string warning = "\nWARNING: too many breakouts or attendees - skipping remainder\n";
    ASSERT_NE(notes.find(warning), std::string::npos);
    // The 200 extra characters leave room for the line that crosses the limit and the 63
    // characters of the warning.
    EXPECT_LT(notes.size(), kChangeBlockLimit + 200);
    EXPECT_EQ(notes.substr(notes.size() - warning.size() - 2), warning + "\n\n");
}

TEST(CalendarWriter, InstanceIdsAreTheOriginalStartInUtc) {
    // Zeroed first, so the seconds appear as "00" in the id; with the last argument true the time
    // is left out entirely.
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 9;
    t.wDay = 17;
    t.wHour = 8;
    t.wMinute = 5;
    FILETIME original{};
    ASSERT_TRUE(platform::systemTimeToFileTime(t, &original));
    EXPECT_EQ(instanceId("abc", original, false), "abc_20240917T080500Z");
    EXPECT_EQ(instanceId("abc", original, true), "abc_20240917");
}

} // namespace
} // namespace qp::google

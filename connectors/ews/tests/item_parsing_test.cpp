// The item parsers on answers as the transport stores them, in every
// chunking the transport may receive them in: element and dictionary
// values, extended properties, item ids of listings, attendees, the
// organizer and categories, MIME content and its failures, and an item's
// property text that ends at the item's own end tag. The date, weekday
// and month texts and the Base64 groups as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/ews/attendee_lists.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_recipient.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/item_properties.h"
#include "connectors/ews/tests/stored_answers.h"
#include "connectors/ews/xml_dates.h"
#include "tests/support/engine_job.h"
#include "tests/support/utc_times.h"

namespace qp::ews::test {
namespace {

using qp::test::utc;
using qp::test::utcText;

// ---- element values ----

struct ValueCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char *name;
    std::string item; // the item's XML inside a GetItem answer
    // Empty together with a key means the value of the dictionary entry itself, not of an element
    // inside it.
    const char *element;
    // The Key attribute of the Entry to look in; empty for a plain element outside a dictionary.
    const char *key;
    // The longest value to return; a longer one is cut and still counts as found.
    std::size_t limit;
    int result;
    const char *value;
};
// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const ValueCase &c, std::ostream *out) { *out << c.name; }

class ElementValueTest : public ::testing::TestWithParam<ValueCase> {
protected:
    qp::test::EngineJob job_;
};

TEST_P(ElementValueTest, ReadsTheValueInEveryChunking) {
    const ValueCase &c = GetParam();
    forEveryChunking(envelope("GetItem", itemMessage(c.item)),
                     [&](const std::string &, const std::string &stored, const std::string &chunking) {
                         // The value starts with old text because the cases with result 0 expect
                         // an empty string: the reader must clear its output when it finds
                         // nothing.
                         std::string value = "left over";
                         EXPECT_EQ(ReadElementValue(stored, c.element, value, c.limit, c.key), c.result) << chunking;
                         EXPECT_EQ(value, c.value) << chunking;
                     });
}

// EmailAddresses has entries holding their value directly, PhysicalAddresses has entries holding
// elements. City occurs under both Business and Home, so the key has to pick the right one.
const std::string kContact = "<t:Contact><t:ItemId Id=\"AAA=\" ChangeKey=\"CK\"/><t:EmailAddresses>"
                             "<t:Entry Key=\"EmailAddress1\">ann@contoso.example</t:Entry>"
                             "<t:Entry Key=\"EmailAddress2\">bob@contoso.example</t:Entry></t:EmailAddresses>"
                             "<t:PhysicalAddresses><t:Entry Key=\"Business\"><t:Street>1 Main St</t:Street>"
                             "<t:City>Springfield</t:City></t:Entry><t:Entry Key=\"Home\"><t:State/>"
                             "<t:City>Shelbyville</t:City></t:Entry></t:PhysicalAddresses></t:Contact>";

// The two kinds of empty element differ: Subject with a start and an end tag is found with result
// 1 and an empty value, while the self-closing State under Home gives 0. In the blanks case the
// bytes E2 80 8B are a zero width space in UTF-8; it goes together with the two spaces before and
// the space and tab after, leaving "hello". With limit 3, "abcdef" becomes "abc" and the result
// stays 1.
INSTANTIATE_TEST_SUITE_P(
    Values, ElementValueTest,
    ::testing::Values(ValueCase{"EntityResolved", "<t:Message><t:Subject>a &amp; b</t:Subject></t:Message>", "Subject",
                                "", 250, 1, "a & b"},
                      ValueCase{"EmptyElement", "<t:Message><t:Subject></t:Subject><t:Body>x</t:Body></t:Message>",
                                "Subject", "", 250, 1, ""},
                      ValueCase{"Missing", "<t:Message><t:Body>x</t:Body></t:Message>", "Subject", "", 250, 0, ""},
                      ValueCase{"ZeroWidthSpaceAndBlanksDropped",
                                "<t:Message><t:Subject>\xE2\x80\x8B  hello \t</t:Subject></t:Message>", "Subject", "",
                                250, 1, "hello"},
                      ValueCase{"CutAtLimit", "<t:Message><t:Subject>abcdef</t:Subject></t:Message>", "Subject", "", 3,
                                1, "abc"},
                      ValueCase{"EntryLineWithoutName", kContact, "", "EmailAddress1", 250, 1, "ann@contoso.example"},
                      ValueCase{"SecondEntry", kContact, "", "EmailAddress2", 250, 1, "bob@contoso.example"},
                      ValueCase{"EntryElement", kContact, "City", "Business", 250, 1, "Springfield"},
                      ValueCase{"EntryElementMissing", kContact, "PostalCode", "Business", 250, 0, ""},
                      ValueCase{"EntryEmptyElementEndsSearch", kContact, "State", "Home", 250, 0, ""},
                      ValueCase{"EntryMissing", kContact, "", "EmailAddress3", 250, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- extended properties ----

struct PropertyCase {
    const char *name;
    // A property tag in hex without 0x, a PropertyId, or a PropertyName; the reader takes all
    // three through this one argument.
    const char *id;
    int result;
    const char *value;
};
void PrintTo(const PropertyCase &c, std::ostream *out) { *out << c.name; }

class ExtendedPropertyTest : public ::testing::TestWithParam<PropertyCase> {
protected:
    qp::test::EngineJob job_;
};

// The properties are identified in three ways: two by PropertyTag, one by PropertyId within a
// property set, and one by PropertyName. The order matters to the lookup of "3", since the tag
// 0x3004 comes before the property whose id is 3.
const std::string kProperties =
    "<t:Message><t:ItemId Id=\"AAA=\" ChangeKey=\"CK\"/>"
    "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>"
    "<t:Value>Migrated by Quorvane</t:Value></t:ExtendedProperty>"
    "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0xc1a\" PropertyType=\"String\"/>"
    "<t:Value>Ann &lt;Sales&gt;</t:Value></t:ExtendedProperty>"
    "<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"Meeting\" PropertyId=\"3\" "
    "PropertyType=\"Binary\"/><t:Value>BAAAAIIA4AB0xbcQGoLgCAAAAAA=</t:Value></t:ExtendedProperty>"
    "<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" "
    "PropertyName=\"SkypeTeamsMeetingUrl\" PropertyType=\"String\"/><t:Value>https://teams.example/m/1</t:Value>"
    "</t:ExtendedProperty></t:Message>";

TEST_P(ExtendedPropertyTest, FindsThePropertyInEveryChunking) {
    const PropertyCase &c = GetParam();
    // The same answer is read once for each way of splitting it, and the chunking's text names the
    // failing split in the message.
    forEveryChunking(envelope("GetItem", itemMessage(kProperties)),
                     [&](const std::string &, const std::string &stored, const std::string &chunking) {
                         std::string value;
                         EXPECT_EQ(ReadExtendedProperty(stored, c.id, value), c.result) << chunking;
                         EXPECT_EQ(value, c.value) << chunking;
                     });
}

// The id must match as a whole: "3" has to pass over tag 0x3004 and return the Binary value of
// PropertyId 3. The prefix belongs to the answer and not to the argument, so "3004" finds the tag
// while "0x3004" finds nothing. Entities in the value are resolved, as &lt;Sales&gt; becomes
// <Sales>.
INSTANTIATE_TEST_SUITE_P(
    Properties, ExtendedPropertyTest,
    ::testing::Values(PropertyCase{"TagWrittenWithPrefix", "3004", 1, "Migrated by Quorvane"},
                      PropertyCase{"LowerCaseTag", "c1a", 1, "Ann <Sales>"},
                      PropertyCase{"PropertyId", "3", 1, "BAAAAIIA4AB0xbcQGoLgCAAAAAA="},
                      PropertyCase{"PropertyName", "SkypeTeamsMeetingUrl", 1, "https://teams.example/m/1"},
                      PropertyCase{"Missing", "4023", 0, ""}, PropertyCase{"PrefixIsNotTheId", "0x3004", 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RemoveXmlElementTest, RemovesTheFirstElementOnly) {
    // The name is given without the t: prefix and in another case, and the end tag differs in case
    // from its start tag. The element goes with its attributes, while t:B, whose name is only the
    // beginning of Body, stays.
    std::string xml = "<t:A>1</t:A><t:Body BodyType=\"HTML\">x</T:BODY><t:B/><t:Body>y</t:Body>";
    RemoveXmlElement(xml, "body");
    EXPECT_EQ(xml, "<t:A>1</t:A><t:B/><t:Body>y</t:Body>");
    // Without an end tag there is no telling where the element stops, so the text must be left as
    // it was.
    std::string open = "<t:A>1</t:A><t:Body>never closed";
    RemoveXmlElement(open, "Body");
    EXPECT_EQ(open, "<t:A>1</t:A><t:Body>never closed");
}

// ---- dates, weekdays, months ----

struct DateCase {
    const char *name;
    const char *text;
    // Asks for the last minute of the day instead of noon when the text has no time; only then
    // does the offset count.
    bool endOfDay;
    int result;
    // Left empty in the cases with result 0, where it is not compared.
    FILETIME expected;
};
void PrintTo(const DateCase &c, std::ostream *out) { *out << c.name; }
class ParseXmlDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseXmlDateTest, Parses) {
    const DateCase &c = GetParam();
    // Starts with a value that is not a real result, so a parse that reports success without
    // writing the time fails the comparison.
    FILETIME out{7, 7};
    EXPECT_EQ(ParseXmlDate(c.text, out, c.endOfDay), c.result);
    if (c.result) {
        // Compared as text such as 20240301T0930Z, so a failure shows readable times instead of
        // two halves of a FILETIME.
        EXPECT_EQ(utcText(out), utcText(c.expected));
    }
}

// At the end of the day the offset is applied: 23:59 at -05:00 is 04:59 UTC on the next day, and
// 23:59 at +02:00 is 21:59 UTC on the same day. Without endOfDay a bare date is noon UTC whatever
// its offset. A text with a time is taken as UTC too: 08:30 at -07:00 stays 08:30 and does not
// become 15:30. Wrong separators, a missing minute and a month or hour out of range give 0.
INSTANTIATE_TEST_SUITE_P(
    Dates, ParseXmlDateTest,
    ::testing::Values(DateCase{"DateIsNoon", "2024-03-10", false, 1, utc(2024, 3, 10, 12, 0)},
                      DateCase{"EndOfDayWithOffset", "2024-03-10-05:00", true, 1, utc(2024, 3, 11, 4, 59)},
                      DateCase{"EndOfDayEastOfUtc", "2024-03-10+02:00", true, 1, utc(2024, 3, 10, 21, 59)},
                      DateCase{"OffsetWithoutEndOfDayIgnored", "2024-03-10-05:00", false, 1, utc(2024, 3, 10, 12, 0)},
                      DateCase{"TimeTakenAsUtc", "2024-03-10T08:30:00Z", false, 1, utc(2024, 3, 10, 8, 30)},
                      DateCase{"TimeOffsetIgnored", "2024-03-10T08:30:00-07:00", false, 1, utc(2024, 3, 10, 8, 30)},
                      DateCase{"Slashes", "2024/03/10", false, 0, {}},
                      DateCase{"TimeWithoutMinutes", "2024-03-10T08", false, 0, {}},
                      DateCase{"MonthOutOfRange", "2024-13-10", false, 0, {}},
                      DateCase{"HourOutOfRange", "2024-03-10T25:00:00Z", false, 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CalendarTextsTest, WeekdaysAndMonths) {
    // The mask has one bit for each day, from Sunday as 1 to Saturday as 64. Monday to Friday is
    // 2+4+8+16+32 = 62 and has its own word; 65 is 1+64 and 10 is 2+8, both written as day names
    // in week order.
    EXPECT_EQ(DaysOfWeekText(62), "Weekday");
    EXPECT_EQ(DaysOfWeekText(65), "Sunday Saturday");
    EXPECT_EQ(DaysOfWeekText(0), "");
    EXPECT_EQ(DaysOfWeekText(10), "Monday Wednesday");
    // Reading is the reverse, in any letter case. "Day" and "WeekendDay" are accepted but set no
    // bits, so a caller can't tell them apart by the mask. "Weekday Friday" stays 62 because
    // Friday's 32 is already in it.
    struct {
        const char *text;
        int mask;
    } days[] = {{"Monday Wednesday", 10}, {"Day", 0}, {"WeekendDay", 0}, {"weekday", 62}, {"Weekday Friday", 62},
                {"sunday SATURDAY", 65}};
    for (const auto &c : days) {
        // Starts at -1 so that an expected mask of 0 must really have been written.
        int mask = -1;
        EXPECT_EQ(ParseDaysOfWeek(c.text, mask), 1);
        EXPECT_EQ(mask, c.mask) << c.text;
    }
    // Starts at a month that no call expects, so the first result must come from the parser. The
    // full name and the three-letter form both work, in any case.
    int month = 7;
    EXPECT_EQ(ParseMonthName("march", month), 1);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(ParseMonthName("Mar", month), 1);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(ParseMonthName("DECEMBER", month), 1);
    EXPECT_EQ(month, 12);
}

// ---- Base64 ----

TEST(Base64Test, GroupsAndShortTexts) {
    // The result is the number of bytes the group holds: two pads leave 1, one pad 2, none 3. In
    // "+/+/" the digits 62 and 63 alternate, which gives the bytes FB FF BF and covers the last
    // two characters of the alphabet.
    struct {
        const char *group;
        int result;
        std::string bytes;
    } groups[] = {{"TQ==", 1, "M"}, {"TWE=", 2, "Ma"}, {"TWFu", 3, "Man"}, {"+/+/", 3, "\xFB\xFF\xBF"}};
    for (const auto &c : groups) {
        unsigned char out[3] = {};
        EXPECT_EQ(Base64DecodeQuad(c.group, out), c.result) << c.group;
        // The length comes from the expected result, so bytes past it in the buffer are not
        // compared.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), c.result), c.bytes) << c.group;
    }
    // Decoding ends at the padding: four full groups and "IQ==" give 4*3+1 = 13 bytes, and the
    // "xy" behind them is dropped. The string itself is shortened to the decoded text.
    std::string text = "SGVsbG8sIHdvcmxkIQ==xy";
    EXPECT_EQ(Base64DecodeInPlace(text), 13u);
    EXPECT_EQ(text, "Hello, world!");
    // 200,000 characters would decode to 150,000 bytes; the call must stop at its limit and return
    // that count.
    std::string large(200'000, 'A');
    EXPECT_EQ(Base64DecodeInPlace(large), kInPlaceDecodeLimit);
    // Padding is accepted at the end of the text only, and a blank makes the text invalid.
    EXPECT_TRUE(isBase64Text("TWFu+/9="));
    EXPECT_FALSE(isBase64Text("TW=Fu"));
    EXPECT_FALSE(isBase64Text("TW Fu"));
}

// ---- listings ----

struct IdCase {
    const char *name;
    std::string answer;
    // True leaves out ids of changes other than Create in a SyncFolderItems answer.
    bool createOnly;
    std::vector<std::string> ids; // "Id;ChangeKey", or "!" and the line start of an unreadable id
};
void PrintTo(const IdCase &c, std::ostream *out) { *out << c.name; }
class ReadNextItemIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(ReadNextItemIdTest, ReadsTheIdsInEveryChunking) {
    const IdCase &c = GetParam();
    // Each chunking has its own stored file and is read from the start through a new handle.
    forEveryChunking(c.answer, [&](const std::string &path, const std::string &, const std::string &chunking) {
        FileHandle file = openFile(path, "rb");
        // Inside the lambda ASSERT leaves just this chunking; the remaining ones still run.
        ASSERT_TRUE(file);
        std::vector<std::string> ids;
        // Both strings live across the loop on purpose: an id without a ChangeKey keeps the one
        // from the item before, as the case WithoutChangeKeyTheLastStays expects.
        std::string id, changeKey;
        // 0 ends the listing, 1 is an id that was read, and any other result is an unreadable one,
        // for which id holds the start of its line. Reading goes on after an unreadable id, so one
        // bad item doesn't hide those behind it. Twenty characters are enough to recognise the
        // line.
        for (int result; (result = ReadNextItemId(file.get(), id, changeKey, c.createOnly)) != 0;)
            ids.push_back(result == 1 ? id + ";" + changeKey : "!" + id.substr(0, 20));
        EXPECT_EQ(ids, c.ids) << chunking;
    });
}

// The paging offset and the total are fixed at 3 whatever the items are, so the expected ids
// follow from the ItemId elements alone.
std::string findItemAnswer(const std::string &items, bool last) {
    return envelope("FindItem",
                    "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                    "<m:RootFolder IndexedPagingOffset=\"3\" TotalItemsInView=\"3\" IncludesLastItemInRange=\"" +
                        std::string(last ? "true" : "false") + "\"><t:Items>" + items +
                        "</t:Items></m:RootFolder></m:FindItemResponseMessage>");
}

// The changes are pasted in after the SyncState, each wrapped in its own Create, Update, Delete or
// ReadFlagChange element by the caller.
std::string syncAnswer(const std::string &changes) {
    return envelope("SyncFolderItems",
                    "<m:SyncFolderItemsResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                    "</m:ResponseCode><m:SyncState>H4sIAAA=</m:SyncState><m:IncludesLastItemInRange>true"
                    "</m:IncludesLastItemInRange><m:Changes>" +
                        changes + "</m:Changes></m:SyncFolderItemsResponseMessage>");
}

// An id without quotes and one of 1100 characters are both reported as unreadable instead of being
// cut or skipped; in IdWithoutQuotes the next item, AAMk2=, is still read. With createOnly the
// answer holds READ1, NEW1, UPD1, DEL1 and NEW2, and just the two inside Create come back: the ids
// between the Creates are skipped as well as the one before the first. Without createOnly the ids
// of read flag changes are returned like the others.
INSTANTIATE_TEST_SUITE_P(
    Listings, ReadNextItemIdTest,
    ::testing::Values(
        IdCase{"FindItemPage",
               findItemAnswer("<t:Message><t:ItemId Id=\"AAMk1=\" ChangeKey=\"CQ1\"/></t:Message>"
                              "<t:Message><t:ItemId Id=\"AAMk2=\" ChangeKey=\"CQ2\"/></t:Message>"
                              "<t:MeetingRequest><t:ItemId Id=\"AAMk3=\" ChangeKey=\"CQ3\"/></t:MeetingRequest>",
                              true),
               false,
               {"AAMk1=;CQ1", "AAMk2=;CQ2", "AAMk3=;CQ3"}},
        IdCase{"WithoutChangeKeyTheLastStays",
               findItemAnswer("<t:Message><t:ItemId Id=\"AAMk1=\" ChangeKey=\"CQ1\"/></t:Message>"
                              "<t:Message><t:ItemId Id=\"AAMk2=\"/></t:Message>",
                              true),
               false,
               {"AAMk1=;CQ1", "AAMk2=;CQ1"}},
        IdCase{"IdWithoutQuotes",
               findItemAnswer("<t:Message><t:ItemId Id=AAMk1= ChangeKey=CQ1/></t:Message>"
                              "<t:Message><t:ItemId Id=\"AAMk2=\" ChangeKey=\"CQ2\"/></t:Message>",
                              true),
               false,
               {"!<t:ItemId Id=AAMk1= ", "AAMk2=;CQ2"}},
        IdCase{"IdOverTheLimit",
               findItemAnswer(
                   "<t:Message><t:ItemId Id=\"" + std::string(1100, 'A') + "\" ChangeKey=\"CQ1\"/></t:Message>", true),
               false,
               {"!<t:ItemId Id=\"AAAAAA"}},
        IdCase{"CreateOnlySkipsIdsBeforeTheFirstCreate",
               syncAnswer("<t:ReadFlagChange><t:ItemId Id=\"READ1\" ChangeKey=\"R1\"/><t:IsRead>true</t:IsRead>"
                          "</t:ReadFlagChange><t:Create><t:Message><t:ItemId Id=\"NEW1\" ChangeKey=\"N1\"/>"
                          "</t:Message></t:Create><t:Update><t:Message><t:ItemId Id=\"UPD1\" ChangeKey=\"U1\"/>"
                          "</t:Message></t:Update><t:Delete><t:ItemId Id=\"DEL1\"/></t:Delete><t:Create>"
                          "<t:Message><t:ItemId Id=\"NEW2\" ChangeKey=\"N2\"/></t:Message></t:Create>"),
               true,
               {"NEW1;N1", "NEW2;N2"}},
        IdCase{"WithoutCreateOnlyEveryId",
               syncAnswer("<t:ReadFlagChange><t:ItemId Id=\"READ1\" ChangeKey=\"R1\"/></t:ReadFlagChange><t:Create>"
                          "<t:Message><t:ItemId Id=\"NEW1\" ChangeKey=\"N1\"/></t:Message></t:Create>"),
               false,
               {"READ1;R1", "NEW1;N1"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- attendees, organizer, categories ----

class PeopleTest : public ::testing::Test {
protected:
    qp::test::EngineJob job_;
    TestRecord record_;
    // The attendee reader takes the mailbox user from the logon settings here, so a test sets
    // gEWSUser before reading.
    EwsState state_;

    struct Row {
        std::string name, address;
        // Type is one of the Recip values. Status is 1 for accepted, 2 for declined, 3 for
        // tentative and 0 for no answer.
        int type, status;
        // Lets a whole vector of rows be compared with one EXPECT_EQ.
        bool operator==(const Row &) const = default;
    };
    // Turns the record's recipients into plain values in the order they were added, so the tests
    // check order and count along with the content.
    std::vector<Row> rows() {
        std::vector<Row> out;
        for (int i = 0; i < record_->Fields.RecipientCount; ++i)
            out.push_back({record_->Recipients[i]->Name, record_->Recipients[i]->Address, record_->Recipients[i]->Type,
                           record_->Recipients[i]->Status});
        return out;
    }
    // Row is nested in the fixture and protected, so its printer is a friend; argument lookup
    // still finds it because Row is a member of this class.
    friend void PrintTo(const Row &row, std::ostream *out) {
        *out << row.name << " <" << row.address << "> type " << row.type << " status " << row.status;
    }
};

// The arguments go into the XML as they are, so a name with an ampersand must be passed already
// escaped.
std::string attendee(const std::string &name, const std::string &address, const std::string &response) {
    return "<t:Attendee><t:Mailbox><t:Name>" + name + "</t:Name><t:EmailAddress>" + address +
           "</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType></t:Mailbox><t:ResponseType>" + response +
           "</t:ResponseType></t:Attendee>";
}

// The attendees carry the special cases: a semicolon in Bob's name, the organizer's address in
// capitals, a name in quotes for the mailbox user, and responses that are no answer. The required,
// optional and resource lists are all present, so a reader that runs past the end of its list
// would pick up rows of the next.
const std::string kMeeting =
    "<t:CalendarItem><t:ItemId Id=\"CAL1\" ChangeKey=\"CK\"/><t:Subject>Plan</t:Subject>"
    "<t:Organizer><t:Mailbox><t:Name>Olga Organizer</t:Name><t:EmailAddress>olga@contoso.example</t:EmailAddress>"
    "</t:Mailbox></t:Organizer><t:RequiredAttendees>" +
    attendee("Ann", "ann@contoso.example", "Accept") +
    attendee("Bob; Jr", "bob@contoso.example", "NoResponseReceived") +
    attendee("Olga O.", "OLGA@contoso.example", "Organizer") + attendee("\"Me\"", "me@contoso.example", "Unknown") +
    "</t:RequiredAttendees><t:OptionalAttendees>" + attendee("Cy", "cy@contoso.example", "Tentative") +
    attendee("Di", "di@contoso.example", "Decline") + "</t:OptionalAttendees><t:Resources>" +
    attendee("Room 1", "room1@contoso.example", "Accept") +
    "</t:Resources><t:Categories><t:String>Red &amp; Blue</t:String><t:String>Plans</t:String></t:Categories>"
    "</t:CalendarItem>";

TEST_F(PeopleTest, AttendeeListsInEveryChunking) {
    state_.logon.gEWSUser = "Me@Contoso.example";
    forEveryChunking(envelope("GetItem", itemMessage(kMeeting)), [&](const std::string &, const std::string &stored,
                                                                     const std::string &chunking) {
        // Rows are added to the record by each read, so it starts empty for every chunking.
        // MyResponse has to be set after the reset, and before the attendees are read, because the
        // user's own row takes it.
        record_.reset();
        record_->Fields.MyResponse = 3;
        // Fills the organizer's fields but adds no recipient: the seven rows expected below all
        // come from the attendee lists.
        EXPECT_EQ(ReadOrganizer(stored, *record_), 1) << chunking;
        EXPECT_STREQ(record_->Fields.OrganizerName, "Olga Organizer");
        EXPECT_STREQ(record_->Fields.OrganizerAddress, "olga@contoso.example");
        // The order of the lists is the order of the rows, as each call appends to the same
        // record.
        for (AttendeeList list : {AttendeeList::Required, AttendeeList::Optional, AttendeeList::Resources})
            EXPECT_EQ(ReadAttendees(state_, list, stored, *record_), 1) << chunking;
        // The list decides the type: required gives To, optional Cc and resources a resource,
        // except for Olga, who becomes the organizer. Names are tidied too: "Bob; Jr" is cut at
        // the semicolon and the quotes around Me are dropped.
        const std::vector<Row> expected = {
            {"Ann", "ann@contoso.example", RecipTo, 1},
            // a response that is no answer is 0, whatever the attendee before said
            {"Bob", "bob@contoso.example", RecipTo, 0},
            {"Olga O.", "OLGA@contoso.example", RecipOrganizer, 1},
            // the mailbox user's own row takes the record's response
            {"Me", "me@contoso.example", RecipTo, 3},
            {"Cy", "cy@contoso.example", RecipCc, 3},
            {"Di", "di@contoso.example", RecipCc, 2},
            {"Room 1", "room1@contoso.example", RecipResource, 1},
        };
        EXPECT_EQ(rows(), expected) << chunking;
        // The categories are joined with a semicolon and no blank, and their entities are
        // resolved.
        EXPECT_EQ(ReadCategories(stored, *record_), 1);
        EXPECT_STREQ(record_->Fields.Categories, "Red & Blue;Plans");
    });
}

TEST_F(PeopleTest, AbsentListsAndTheOrganizerFlag) {
    // Written by hand in the stored form, where tags and text each stand on a line of their own.
    const std::string stored = "<t:Message>\r\n<t:Subject>\r\nx\r\n</t:Subject>\r\n</t:Message>\r\n";
    EXPECT_EQ(ReadOrganizer(stored, *record_), 0);
    EXPECT_EQ(ReadAttendees(state_, AttendeeList::Resources, stored, *record_), 0);
    EXPECT_EQ(ReadCategories(stored, *record_), 0);
    // Absent lists must return 0 and leave no half-filled row behind.
    EXPECT_EQ(record::get(record_->Fields.RecipientCount), 0);
    state_.logon.gEWSUser = "me@contoso.example";
    // The type carries the extra bit 0x100, which must not reach the stored row: its type is plain
    // RecipOrganizer. The address equals the logon user's apart from case, and the record is
    // marked as the user's own meeting.
    save_ews_recipient(state_, 0x100 | RecipOrganizer, *record_, "Me", "ME@contoso.example", 1);
    EXPECT_EQ(record::get(record_->Fields.IsOrganizer), 1);
    EXPECT_EQ(record::get(record_->Recipients[0]->Type), RecipOrganizer);
}

TEST_F(PeopleTest, AttendeeLinesFromAnOpenAnswer) {
    qp::test::TempDir folder;
    const std::string path = folder.file("answer.xml");
    // This reader works on an open file and not on a stored text, so the answer is written once,
    // under a single chunking.
    storeAnswer(envelope("GetItem", itemMessage("<t:CalendarItem><t:RequiredAttendees>" +
                                                attendee("\"Ann &amp; Co\"", "ann@contoso.example", "Accept") +
                                                attendee("Bob", "bob@contoso.example", "Accept") +
                                                "</t:RequiredAttendees></t:CalendarItem>")),
                {5}, path);
    FileHandle file = openFile(path, "rb");
    std::string name, address;
    // One call reads one attendee, skipping everything in front of it. The quotes are removed and
    // the entity is resolved.
    ReadAttendeeLines(file.get(), name, address);
    EXPECT_EQ(name, "Ann & Co");
    EXPECT_EQ(address, "ann@contoso.example");
    // Emptied so that the second result comes from the second call alone.
    name.clear();
    address.clear();
    // Goes on from where the first call left the file, which is how a caller steps through a list.
    ReadAttendeeLines(file.get(), name, address);
    EXPECT_EQ(name, "Bob");
}

// ---- MIME content and the item's properties ----

std::string mimeItem(const std::string &element, const std::string &id, const std::string &mime,
                     const std::string &properties = "") {
    // The MIME content stands before the ItemId, so a reader going forward meets the content first
    // and the id after it. The change key is made from the id: ID1 gets CKID1.
    return "<t:" + element + "><t:MimeContent CharacterSet=\"UTF-8\">" + mime + "</t:MimeContent><t:ItemId Id=\"" + id +
           "\" ChangeKey=\"CK" + id + "\"/>" + properties + "</t:" + element + ">";
}

std::string isRead(bool read) { return std::string("<t:IsRead>") + (read ? "true" : "false") + "</t:IsRead>"; }
// The tag is given with its 0x prefix, as the answer writes it, unlike the ids passed to
// ReadExtendedProperty.
std::string extended(const std::string &tag, const std::string &type, const std::string &value) {
    return "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"" + tag + "\" PropertyType=\"" + type +
           "\"/><t:Value>" + value + "</t:Value></t:ExtendedProperty>";
}

// What one item of a batch gave.
struct ItemSeen {
    // The defaults describe an item that gave nothing, which is what the expected rows of failed
    // items spell out.
    int extracted = 0;
    std::string mime;
    // Copied from the extraction's report; they tell the reasons for a missing content apart, and
    // all stay false for an item that simply has none.
    bool meeting = false, unavailable = false, malformed = false, truncated = false;
    std::string element;
    bool idFound = false;
    // Holds "Id;ChangeKey". It is empty when the properties were not read, and a lone semicolon
    // when they were read but no id was found.
    std::string id;
    bool operator==(const ItemSeen &) const = default;
};
// Prints each field, so a mismatch in a batch shows which item and which flag differ.
void PrintTo(const ItemSeen &s, std::ostream *out) {
    *out << "{" << s.extracted << " \"" << s.mime << "\" meeting " << s.meeting << " unavailable " << s.unavailable
         << " malformed " << s.malformed << " truncated " << s.truncated << " <" << s.element << "> id " << s.idFound
         << " " << s.id << "}";
}

struct BatchCase {
    const char *name;
    std::string answer;
    // Its size also sets how many items the test reads, so an item left out here is not looked at.
    std::vector<ItemSeen> items;
};
void PrintTo(const BatchCase &c, std::ostream *out) { *out << c.name; }
class GetItemBatchTest : public ::testing::TestWithParam<BatchCase> {};

// The loop's reading of a batch: per item, its MIME content, then its ids
// and property text.
TEST_P(GetItemBatchTest, EachItemInEveryChunking) {
    const BatchCase &c = GetParam();
    qp::test::TempDir folder;
    forEveryChunking(c.answer, [&](const std::string &path, const std::string &, const std::string &chunking) {
        // One handle serves the whole batch: each extraction starts where the reading of the item
        // before it stopped.
        FileHandle file = openFile(path, "rb");
        std::vector<ItemSeen> seen;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            ItemSeen item;
            // A new report for each item, so no flag or element name carries over from the one
            // before.
            Base64ElementReport report;
            item.extracted = ExtractBase64Element(file.get(), folder.file("message.eml"), "MimeContent", report);
            // All items write to the same message.eml, so it is read before the next extraction;
            // after a failure it may still hold an earlier item's content.
            if (item.extracted)
                item.mime = qp::test::readFile(folder.file("message.eml"));
            item.meeting = report.meeting;
            item.unavailable = report.unavailable;
            item.malformed = report.malformed;
            item.truncated = report.truncated;
            item.element = report.itemElement;
            // The properties follow the MIME content in the file, so they are read only after it
            // was extracted. After a failed extraction the loop goes straight on to the next item.
            if (item.extracted) {
                ItemText text;
                item.idFound = readItemText(file.get(), report.itemElement, text);
                item.id = text.id + ";" + text.changeKey;
            }
            seen.push_back(item);
        }
        EXPECT_EQ(seen, c.items) << chunking;
    });
}

// Man comes from TWFu and Ma from TWE=. Of the two error messages, ErrorMailboxStoreUnavailable
// sets the unavailable flag while ErrorItemNotFound just leaves the item empty. The asterisk in
// "TW*u" makes the content malformed. TruncatedAnswer keeps the first 420 characters and adds
// Base64 without an end tag; the number depends on the length of the envelope, so a change there
// moves the cut. In IdWithoutQuotes the content is extracted all the same, but the id is not
// found.
INSTANTIATE_TEST_SUITE_P(
    Batches, GetItemBatchTest,
    ::testing::Values(
        BatchCase{"TwoMessages",
                  envelope("GetItem", itemMessage(mimeItem("Message", "ID1", "U3ViamVjdDogYQ0KDQpi")) +
                                          itemMessage(mimeItem("Message", "ID2", "U3ViamVjdDogYw0KDQpk"))),
                  {{1, "Subject: a\r\n\r\nb", false, false, false, false, "Message", true, "ID1;CKID1"},
                   {1, "Subject: c\r\n\r\nd", false, false, false, false, "Message", true, "ID2;CKID2"}}},
        BatchCase{"MeetingRequest",
                  envelope("GetItem", itemMessage(mimeItem("MeetingRequest", "M1", "TWFu"))),
                  {{1, "Man", true, false, false, false, "MeetingRequest", true, "M1;CKM1"}}},
        // An item without MIME content (a non-message) leaves the next
        // item's to the next item; an error message likewise.
        BatchCase{"NonMessageInTheMiddle",
                  envelope("GetItem", itemMessage(mimeItem("Message", "ID1", "TWFu")) +
                                          itemMessage("<t:Contact><t:ItemId Id=\"C1\" ChangeKey=\"K\"/></t:Contact>") +
                                          errorMessage("ErrorItemNotFound") +
                                          itemMessage(mimeItem("Message", "ID4", "TWE="))),
                  {{1, "Man", false, false, false, false, "Message", true, "ID1;CKID1"},
                   {0, "", false, false, false, false, "Contact", false, ""},
                   {0, "", false, false, false, false, "", false, ""},
                   {1, "Ma", false, false, false, false, "Message", true, "ID4;CKID4"}}},
        BatchCase{"MailboxUnavailable",
                  envelope("GetItem", errorMessage("ErrorMailboxStoreUnavailable")),
                  {{0, "", false, true, false, false, "", false, ""}}},
        BatchCase{"InvalidBase64",
                  envelope("GetItem", itemMessage(mimeItem("Message", "ID1", "TW*u"))),
                  {{0, "", false, false, true, false, "Message", false, ""}}},
        BatchCase{"TruncatedAnswer",
                  envelope("GetItem", itemMessage(mimeItem("Message", "ID1", "TWFu"))).substr(0, 420) + "TWFuTWFu",
                  {{0, "", false, false, false, true, "Message", false, ""}}},
        BatchCase{"IdWithoutQuotes",
                  envelope("GetItem", itemMessage("<t:Message><t:MimeContent>TWFu</t:MimeContent>"
                                                  "<t:ItemId Id=ID1 ChangeKey=CK1/></t:Message>")),
                  {{1, "Man", false, false, false, false, "Message", false, ";"}}}),
    [](const auto &info) { return std::string(info.param.name); });

class MailPropertiesTest : public ::testing::Test {
protected:
    qp::test::EngineJob job_;
    TestRecord record_;
};

// Under a batch the second item follows the first at once: each item's
// properties are its own, those it lacks stay empty.
TEST_F(MailPropertiesTest, EachItemKeepsItsOwnProperties) {
    // The first item has every property the test checks. Three dates compete and the received one,
    // 09:30, must win over sent and created. The 0x71 value's 44 characters end in two pads and
    // decode to 31 bytes, of which the first 22 are kept. The address has +20 and +2E in it, which
    // decode to a blank and a dot.
    const std::string first =
        isRead(true) + "<t:Categories><t:String>Red</t:String></t:Categories>" +
        "<t:DateTimeSent>2024-03-01T08:00:00Z</t:DateTimeSent><t:DateTimeCreated>2024-03-01T08:05:00Z"
        "</t:DateTimeCreated><t:DateTimeReceived>2024-03-01T09:30:00Z</t:DateTimeReceived>" +
        extended("0x1090", "Integer", "2") + extended("0x1080", "Integer", "261") +
        extended("0x3004", "String", "Migrated by Quorvane") + extended("0xc1a", "String", "Ann Sender") +
        extended("0xc1f", "String", "/O=CONTOSO/OU=FIRST+20ADMIN+2EGROUP/CN=ANN") +
        extended("0x71", "Binary", "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAAACDDAAALrsZw==");
    // Lacks most of the first item's properties, so a value left from there would show. With no
    // received date the sent one is used, with no sender property the last modifier's name is, and
    // a missing IsRead counts as unread.
    const std::string second = "<t:DateTimeSent>2024-02-01T10:00:00Z</t:DateTimeSent>"
                               "<t:LastModifiedName>Bob Editor</t:LastModifiedName>" +
                               extended("0x1080", "Integer", "262");
    const std::string answer = envelope("GetItem", itemMessage(mimeItem("Message", "ID1", "TWFu", first)) +
                                                       itemMessage(mimeItem("Message", "ID2", "TWFu", second)));
    qp::test::TempDir folder;
    forEveryChunking(answer, [&](const std::string &path, const std::string &, const std::string &chunking) {
        FileHandle file = openFile(path, "rb");
        // Collected item by item and compared after the loop, because the record is reset in
        // between and holds just one item at a time.
        std::vector<MailProperties> found;
        std::vector<std::string> senders, addresses, indexes, categories;
        std::vector<int> flags, replied, forwarded;
        for (int i = 0; i < 2; ++i) {
            // Without the reset, the first item's categories or flags would remain in the record
            // where the second item has none.
            record_.reset();
            Base64ElementReport report;
            // ASSERT leaves the lambda on failure, before found[1] is indexed below.
            ASSERT_EQ(ExtractBase64Element(file.get(), folder.file("message.eml"), "MimeContent", report), 1);
            ItemText text;
            ASSERT_TRUE(readItemText(file.get(), report.itemElement, text));
            // The results are split: unread, date and comment are returned, while sender,
            // categories, conversation index and the flags are written to the record.
            found.push_back(applyMailProperties(text.properties, *record_));
            senders.push_back(record_->Fields.SenderName);
            // The record keeps the address in its encoded form; the decoding is a separate step on
            // reading.
            addresses.push_back(decodedSenderAddress(record_->Fields.SenderAddress));
            indexes.push_back(record_->Fields.ConversationIndex);
            categories.push_back(record_->Fields.Categories);
            flags.push_back(record::get(record_->Fields.FlagStatus));
            replied.push_back(record::get(record_->Fields.Replied));
            forwarded.push_back(record::get(record_->Fields.Forwarded));
        }
        EXPECT_EQ(found[0].unread, 0) << chunking;
        EXPECT_EQ(found[1].unread, 1) << chunking;
        EXPECT_EQ(utcText(found[0].itemDate), "20240301T0930Z");
        EXPECT_EQ(utcText(found[1].itemDate), "20240201T1000Z");
        EXPECT_EQ(found[0].comment, "Migrated by Quorvane");
        EXPECT_EQ(found[1].comment, "");
        EXPECT_EQ(senders, (std::vector<std::string>{"Ann Sender", "Bob Editor"}));
        EXPECT_EQ(addresses, (std::vector<std::string>{"/O=CONTOSO/OU=FIRST ADMIN.GROUP/CN=ANN", ""}));
        // 27 bytes of conversation index, 22 kept.
        EXPECT_EQ(indexes, (std::vector<std::string>{"AdqKHxE1zQq5H9cQTQuqIZNHXtdPAA==", ""}));
        EXPECT_EQ(categories, (std::vector<std::string>{"Red", ""}));
        // A 0x1090 value of 2 gives the flag status 1, and an item without that property gets 0.
        EXPECT_EQ(flags, (std::vector<int>{1, 0}));
        // Both come from the number in 0x1080: 261 marks the first item as replied, 262 the second
        // as forwarded, and neither sets the other's field.
        EXPECT_EQ(replied, (std::vector<int>{1, 0}));
        EXPECT_EQ(forwarded, (std::vector<int>{0, 1}));
    });
}

} // namespace
} // namespace qp::ews::test

// The item text utilities on answers as the transport stores them: each
// answer is laid out by the response writer's layout in two blocks cut at
// every byte boundary, and every cut must give the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "connectors/amz/item_text.h"
#include "connectors/kit/xml_line_layout.h"
#include "platform/filetime.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::amz {
namespace {

// `xml` laid out as the transport stores it, arriving in two blocks cut at `cut`.
std::string storedAnswer(std::string_view xml, std::size_t cut) {
    // One layout object takes both blocks, so what it keeps between calls has to join a tag, a
    // reference or a multi-byte character split by the cut. A cut at 0 or at the full length makes
    // one of the blocks empty.
    connector::XmlLineLayout layout;
    std::string out;
    layout.layOut(xml.substr(0, cut), out);
    layout.layOut(xml.substr(cut), out);
    return out;
}

// The Street and City members stand in two entries, and Street is empty in the second, so a search
// that strays out of its entry finds a wrong value. A hex escape takes in every hex digit that
// follows, so text placed right after one must not start with a digit or a letter from a to f.
constexpr std::string_view kContact =
    "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
    "<t:Contact><t:ItemId Id=\"AAMk1\" ChangeKey=\"CQAA\"/><t:Subject>\xE2\x80\x8BQuarterly plan</t:Subject>"
    "<t:Body BodyType=\"Text\">Tom &amp; Jerry\xC2\xA0show</t:Body>"
    "<t:Categories><t:String>Red</t:String><t:String>Blue &amp; Green</t:String></t:Categories>"
    "<t:EmailAddresses><t:Entry Key=\"EmailAddress1\">ann@example.org</t:Entry></t:EmailAddresses>"
    "<t:PhysicalAddresses><t:Entry Key=\"Business\"><t:Street>1 Main St</t:Street><t:City>Leeds</t:City>"
    "</t:Entry><t:Entry Key=\"Home\"><t:Street/><t:City>York</t:City></t:Entry></t:PhysicalAddresses>"
    "</t:Contact></m:Items></m:GetItemResponseMessage>";

// An element alone names a plain element, a key alone asks for the text of that Entry, and both
// together ask for a member inside the Entry.
struct ValueCase {
    const char *name;
    const char *element;
    const char *key;
    int found;
    const char *value;
};

TEST(ItemTextTest, ValuesOfAnItemTextAtEveryBlockCut) {
    // The element is given as it stands in the tag, attributes included, as for Body. Street under
    // Home must give nothing, neither the Business street nor the "York" that follows it.
    const ValueCase cases[] = {
        {"zero-width space dropped", "Subject", "", 1, "Quarterly plan"},
        {"character reference resolved, no-break space a blank", "Body BodyType=\"Text\"", "", 1, "Tom & Jerry show"},
        {"simple entry", "", "EmailAddress1", 1, "ann@example.org"},
        {"entry member", "Street", "Business", 1, "1 Main St"},
        {"member after another", "City", "Business", 1, "Leeds"},
        {"empty member is not found", "Street", "Home", 0, ""},
        {"member absent from its entry", "State", "Business", 0, ""},
        {"absent element", "Surname", "", 0, ""},
        {"absent entry", "", "EmailAddress2", 0, ""},
        {"element names count case", "subject", "", 0, ""},
    };
    // Runs up to and including the length, so the undivided answer is tried too.
    for (std::size_t cut = 0; cut <= kContact.size(); ++cut) {
        const std::string text = storedAnswer(kContact, cut);
        for (const ValueCase &c : cases) {
            // The old content shows that a search that finds nothing empties the value and does
            // not leave it as it was.
            std::string value = "stale";
            ASSERT_EQ(GetXmlValue(text, c.element, value, 255, c.key), c.found) << c.name << ", cut " << cut;
            ASSERT_EQ(value, c.value) << c.name << ", cut " << cut;
        }
        // A fresh record for each cut, so categories from the previous round cannot make this one
        // pass. The two entries are joined with a semicolon.
        MessageRecord record{};
        ASSERT_EQ(ReadCategories(text, record), 1) << cut;
        ASSERT_STREQ(record.Fields.Categories, "Red;Blue & Green") << cut;
    }
    std::string value;
    EXPECT_EQ(GetXmlValue(storedAnswer(kContact, 0), "Body BodyType=\"Text\"", value, 3), 1);
    EXPECT_EQ(value, "Tom") << "a value is cut at the caller's maximum";
    // Cut at the maximum, never inside a character: "Zoë" (the ë is two
    // bytes) cut after three bytes, and "€" (three bytes) after two.
    EXPECT_EQ(GetXmlValue("<t:Name>\nZo\xC3\xAB\n</t:Name>\n", "Name", value, 3), 1);
    EXPECT_EQ(value, "Zo");
    // The first character alone is longer than the maximum, so the value is empty, yet the element
    // still counts as found.
    EXPECT_EQ(GetXmlValue("<t:Name>\n\xE2\x82\xAC\n</t:Name>\n", "Name", value, 2), 1);
    EXPECT_EQ(value, "");
    // Four bytes hold "Z", "o" and both bytes of the last character, so nothing is cut.
    EXPECT_EQ(GetXmlValue("<t:Name>\nZo\xC3\xAB\n</t:Name>\n", "Name", value, 4), 1);
    EXPECT_EQ(value, "Zo\xC3\xAB");
    MessageRecord record{};
    record::setText(record.Fields.Categories, "kept");
    // Without a Categories element the record keeps what it had, unlike GetXmlValue, which clears
    // its value.
    EXPECT_EQ(ReadCategories("<t:Subject>\r\nx\r\n</t:Subject>\r\n", record), 0);
    EXPECT_STREQ(record.Fields.Categories, "kept");
}

TEST(ItemTextTest, NextLineWalksTheTextAndThenReportsItsEnd) {
    // Line ends are taken off, the two-byte no-break space becomes one blank, and the last line is
    // returned although it has no line end.
    const std::string text = "<t:A>\r\nx\xC2\xA0y\r\nlast";
    std::size_t position = 0;
    std::string line;
    ASSERT_EQ(NextLine(text, position, line), 0);
    EXPECT_EQ(line, "<t:A>");
    ASSERT_EQ(NextLine(text, position, line), 0);
    EXPECT_EQ(line, "x y");
    ASSERT_EQ(NextLine(text, position, line), 0);
    EXPECT_EQ(line, "last");
    // 1 means the end of the text. Asking again gives 1 again, so a loop may call once more
    // without running past the end.
    EXPECT_EQ(NextLine(text, position, line), 1);
    EXPECT_EQ(NextLine(text, position, line), 1);
}

struct DateCase {
    const char *text;
    int converted;
    int hour, minute, second;
};

TEST(ItemTextTest, DateTimesAreTakenAsUtcAsWritten) {
    // A zone offset does not shift the time: 09:30 with "+02:00" stays 09:30. Seconds may be left
    // out and count as 0, but a date with no time at all, a month of 13 or an empty text is
    // refused.
    const DateCase cases[] = {
        {"2024-05-01T09:30:00Z", 1, 9, 30, 0},
        {"2024-05-01T09:30:00+02:00", 1, 9, 30, 0},
        {"2024-05-01T09:30", 1, 9, 30, 0},
        // A date followed directly by a zone offset takes the offset as the time of day.
        {"2024-05-01-04:00", 1, 4, 0, 0},
        {"2024-05-01", 0, 0, 0, 0},
        {"2024-05", 0, 0, 0, 0},
        {"2024-13-01T09:30:00Z", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const DateCase &c : cases) {
        // The 7s mark the output, which a refused text must leave untouched.
        FILETIME unchanged{7, 7}, out = unchanged;
        ASSERT_EQ(ParseXmlDateTime(c.text, out), c.converted) << c.text;
        if (!c.converted) {
            EXPECT_EQ(out.dwLowDateTime, 7u) << c.text;
            continue;
        }
        SYSTEMTIME time{};
        // Converting back to calendar fields lets the test compare year, month and hour instead of
        // a tick count.
        ASSERT_TRUE(platform::fileTimeToSystemTime(out, &time));
        EXPECT_EQ(time.wYear, 2024) << c.text;
        EXPECT_EQ(time.wMonth, 5) << c.text;
        EXPECT_EQ(time.wDay, 1) << c.text;
        EXPECT_EQ(time.wHour, c.hour) << c.text;
        EXPECT_EQ(time.wMinute, c.minute) << c.text;
        EXPECT_EQ(time.wSecond, c.second) << c.text;
    }
}

// The second id has no ChangeKey, to show what the reader leaves in that variable.
constexpr std::string_view kItemList =
    "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
    "<m:RootFolder><t:Items><t:Message><t:ItemId Id=\"id-1\" ChangeKey=\"ck-1\"/></t:Message>"
    "<t:Message><t:ItemId Id=\"id-2\"/></t:Message><t:Message><t:ItemId Id=\"id-3\" ChangeKey=\"ck-3\"/>"
    "</t:Message></t:Items></m:RootFolder></m:FindItemResponseMessage>";

TEST(ItemTextTest, ItemIdsOfAListInTurnAtEveryBlockCut) {
    qp::test::TempDir dir;
    for (std::size_t cut = 0; cut <= kItemList.size(); ++cut) {
        qp::test::writeFile(dir.file("list.xml"), storedAnswer(kItemList, cut));
        std::FILE *file = std::fopen(dir.file("list.xml").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<std::string> seen;
        // Declared outside the loop because ReadItemId leaves the change key alone when a line has
        // none: the second item is seen as "id-2/ck-1".
        std::string id, changeKey;
        // Each call reads on from the file's current position, so repeated calls walk the list
        // until the result is no longer 1.
        while (ReadItemId(file, id, changeKey) == 1)
            seen.push_back(id + "/" + changeKey);
        std::fclose(file);
        // A line without a ChangeKey keeps the one before.
        ASSERT_EQ(seen, (std::vector<std::string>{"id-1/ck-1", "id-2/ck-1", "id-3/ck-3"})) << "cut " << cut;
    }
}

// IsRead comes after the Base64 text, so reading must go on past the decoded element to find it.
constexpr std::string_view kMimeAnswer =
    "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
    "<t:Message><t:MimeContent CharacterSet=\"UTF-8\">U3ViamVjdDogaGkNCg0KYm9keQ0K</t:MimeContent>"
    "<t:ItemId Id=\"m1\"/><t:IsRead>true</t:IsRead></t:Message></m:Items></m:GetItemResponseMessage>";

TEST(ItemTextTest, Base64ElementsAreDecodedIntoAFileAtEveryBlockCut) {
    qp::test::TempDir dir;
    for (std::size_t cut = 0; cut <= kMimeAnswer.size(); ++cut) {
        qp::test::writeFile(dir.file("item.xml"), storedAnswer(kMimeAnswer, cut));
        // -1 tells a flag that was not set apart from one read as false.
        int isRead = -1;
        ASSERT_EQ(SaveBase64Element(dir.file("item.xml"), dir.file("item.eml"), "MimeContent", &isRead), 1) << cut;
        ASSERT_EQ(qp::test::readFile(dir.file("item.eml")), "Subject: hi\r\n\r\nbody\r\n") << cut;
        ASSERT_EQ(isRead, 1) << cut;
        // The closing tag of MimeContent ends in "Content>", which must not be taken for the
        // element asked for. The null pointer is for a caller that does not want the read flag.
        ASSERT_EQ(SaveBase64Element(dir.file("item.xml"), dir.file("none.bin"), "Content>", nullptr), 0) << cut;
        ASSERT_EQ(qp::test::readFile(dir.file("none.bin")), "") << "an answer without the element leaves an empty file";
    }
    // An answer file that does not exist gives 0, the same result as an answer without the
    // element.
    EXPECT_EQ(SaveBase64Element(dir.file("missing.xml"), dir.file("out.bin"), "MimeContent", nullptr), 0);
}

} // namespace
} // namespace qp::amz

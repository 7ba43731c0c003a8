// The property rows of a WorkMail mail item, one case per rule: read
// state, last verb, importance, the Notes class, the three dates, the
// flag, and categories trimmed and escaped.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connectors/amz/mail_writer.h"
#include "platform/filetime.h"
#include "qp/migrated_marker.h"

namespace qp::amz {
namespace {

// The "tag=value" pairs of the item XML, in order, and its categories.
std::vector<std::string> rows(const std::string &xml) {
    // The parse is by plain text search, so it relies on the exact spelling PropertyTag=" and
    // <t:Value>.
    std::vector<std::string> found;
    // The next search starts one character past the last hit, so each tag is found once and in
    // document order.
    for (std::size_t at = xml.find("PropertyTag=\""); at != std::string::npos;
         at = xml.find("PropertyTag=\"", at + 1)) {
        // PropertyTag=" is 13 characters long, so at + 13 is the first character of the tag and
        // the next quote ends it.
        const std::string tag = xml.substr(at + 13, xml.find('"', at + 13) - at - 13);
        // The value is the first one after the tag, so each property must carry its own <t:Value>,
        // which is 9 characters long.
        const std::size_t value = xml.find("<t:Value>", at) + 9;
        found.push_back(tag + "=" + xml.substr(value, xml.find("</t:Value>", value) - value));
    }
    return found;
}

struct RowCase {
    const char *name;
    std::function<void(MessageRecord &)> set;
    int notesTarget;
    std::vector<std::string> rows; // the rows besides the comment and the three dates
};

TEST(MailPropertiesTest, RowsFollowTheRecord) {
    const std::string date = "2024-03-01T09:30:05Z";
    const RowCase cases[] = {
        {"unread, normal", [](MessageRecord &r) { r.Fields.MsgUnRead = 1; }, 0, {"0x0E07=0"}},
        {"read", [](MessageRecord &r) { r.Fields.MsgUnRead = 0; }, 0, {"0x0E07=1"}},
        {"forwarded", [](MessageRecord &r) { r.Fields.Forwarded = 1; }, 0, {"0x0E07=0", "0x1080=262"}},
        {"replied and forwarded",
         [](MessageRecord &r) {
             // Only one verb is expected in 0x1080: with both fields set, 261 for the reply wins
             // over 262 for the forward.
             r.Fields.Replied = 1;
             r.Fields.Forwarded = 1;
         },
         0,
         {"0x0E07=0", "0x1080=261"}},
        {"low priority", [](MessageRecord &r) { r.Fields.Priority = 0; }, 0, {"0x0E07=0", "0x0017=0"}},
        {"high priority", [](MessageRecord &r) { r.Fields.Priority = 2; }, 0, {"0x0E07=0", "0x0017=2"}},
        {"a Notes target", [](MessageRecord &) {}, 1, {"0x0E07=0", "0x001A=IPM.StickyNote"}},
        {"flag 3 written as 2",
         [](MessageRecord &r) { r.Fields.FlagStatus = 3; },
         0,
         {"0x0E07=0", "0x1090=2", "0x1095=6"}},
        {"flag 1", [](MessageRecord &r) { r.Fields.FlagStatus = 1; }, 0, {"0x0E07=0", "0x1090=1", "0x1095=6"}},
    };
    for (const RowCase &c : cases) {
        MessageRecord record{};
        // A zeroed record would count as read and as low priority, adding 0x0E07=1 and 0x0017=0 to
        // the rows, so both fields get neutral values before the case makes its change.
        record.Fields.MsgUnRead = 1;
        record.Fields.Priority = 1;
        c.set(record);
        // The third value is the day of the week: 5 is Friday, which 1 March 2024 was.
        SYSTEMTIME when{2024, 3, 5, 1, 9, 30, 5, 0};
        FILETIME fileTime{};
        ASSERT_TRUE(platform::systemTimeToFileTime(when, &fileTime));
        std::vector<std::string> expected = c.rows;
        // Each case lists the read state first, and the comment row belongs directly behind it.
        expected.insert(expected.begin() + 1, std::string("0x3004=") + MigratedMarkerComment);
        // The dates come after the Notes class and before the flag.
        std::size_t datesAt = 2;
        // The search starts behind the read state and the comment. The Notes case has three rows
        // and no 0x1090, so it stops at 3, after 0x001A; the flag cases stop at 2.
        while (datesAt < expected.size() && expected[datesAt].rfind("0x1090", 0) != 0)
            ++datesAt;
        // Every insertion goes to the same index and pushes the earlier ones back, so the expected
        // order is the reverse of this list: 0x3007, 0x0E06, 0x0039.
        for (const char *tag : {"0x0039=", "0x0E06=", "0x3007="})
            expected.insert(expected.begin() + static_cast<long>(datesAt), tag + date);
        const std::string xml = mailPropertiesXml(record, c.notesTarget, fileTime);
        EXPECT_EQ(rows(xml), expected) << c.name << "\n" << xml;
        EXPECT_EQ(xml.find("<t:Categories>"), std::string::npos) << c.name;
        // mailPropertiesXml changes the record it is given: the case that sets 3 must find at most
        // 2 here.
        EXPECT_LE(record::get(record.Fields.FlagStatus), 2) << "the record keeps the flag as written";
    }
}

TEST(MailPropertiesTest, CategoriesAreTrimmedAndEscaped) {
    MessageRecord record{};
    // Only the semicolon separates: the blank third piece yields no element, and the comma stays
    // inside "It's, done".
    record::setText(record.Fields.Categories, "Red;  Blue & <Green>; ;It's, done");
    const std::string xml = mailPropertiesXml(record, 0, FILETIME{});
    // The comparison covers all the text before the first extended property, so nothing may
    // precede the categories.
    EXPECT_EQ(xml.substr(0, xml.find("<t:ExtendedProperty>")),
              "<t:Categories>\n<t:String>Red</t:String>\n<t:String>Blue &amp; &lt;Green&gt;</t:String>\n"
              "<t:String>It&apos;s, done</t:String>\n</t:Categories>\n");
    EXPECT_EQ(xml.substr(xml.size() - 13), "</t:Message>\n");
}

} // namespace
} // namespace qp::amz

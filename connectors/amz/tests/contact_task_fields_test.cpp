// The WorkMail contact and task elements as the writers build them: the
// file-as text, the home page's scheme, the address and phone entries in
// the schema's order, the task status and its always-present percent.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/contact_writer.h"
#include "connectors/amz/task_writer.h"
#include "qp/message_record.h"

namespace qp::amz {
namespace {

// Checks the pure text builders contactFileAs, contactHomePage, contactFieldsXml and taskFieldsXml
// on values made in memory, with no server running, so a failure here lies in building the text
// and not in sending it. Where a record is needed, the test starts from a zeroed ItemFields, sets
// the few fields it is about and searches the returned XML. The searches include newlines and
// neighbouring tags, so they pin the order and layout of the elements as well as their texts.
struct FileAsCase {
    const char *display, *last, *first, *middle, *company, *email, *expected;
};

TEST(WorkMailContactFields, FileAsText) {
    // The rows fix which field wins. A display name beats the last and first names, and a company
    // beats both a middle name and an e-mail address. The middle name follows a first name
    // ("Smith, Anne B") but is dropped when there is a last name and no first ("Smith"); with
    // nothing else set it stands alone ("B").
    const FileAsCase cases[] = {
        {"", "Smith", "Anne", "B", "", "", "Smith, Anne B"},
        {"", "Smith", "", "B", "", "", "Smith"},
        {"Dr. A. Smith", "Smith", "Anne", "", "", "", "Dr. A. Smith"},
        {"", "", "", "", "", "anne@example.org", "anne@example.org"},
        {"", "", "", "B", "Acme", "anne@example.org", "Acme"},
        {"", "", "", "B", "", "", "B"},
        {"", "", "", "", "", "", "No Name"},
    };
    for (const FileAsCase &c : cases) {
        // Made anew for each row, so no text from an earlier row can decide a later result.
        ItemFields f{};
        record::setText(f.DisplayName, c.display);
        record::setText(f.LastName, c.last);
        record::setText(f.FirstName, c.first);
        record::setText(f.MiddleName, c.middle);
        record::setText(f.Company, c.company);
        record::setText(f.EmailAddress, c.email);
        EXPECT_EQ(contactFileAs(f), c.expected) << c.expected;
    }
}

TEST(WorkMailContactFields, HomePageGetsHttpsUnlessItHasAScheme) {
    EXPECT_EQ(contactHomePage("example.org"), "https://example.org");
    // The "http:" here is not at the start, so it does not count as a scheme and the prefix is
    // still added.
    EXPECT_EQ(contactHomePage("www.example.org/http:"), "https://www.example.org/http:");
    // Case does not matter in a scheme, and "Ftp:" shows that the colon is enough without slashes;
    // such texts come back unchanged.
    for (const char *kept : {"http://example.org", "HTTPS://example.org", "Ftp:files.example.org"})
        EXPECT_EQ(contactHomePage(kept), kept);
}

TEST(WorkMailContactFields, ACityAloneGivesEveryAddressElementAndPhonesKeepTheirOrder) {
    // The phones are set in the reverse of the expected order and numbered so that correct output
    // reads 2 to 9; entries written in the order of these calls would fail.
    ItemFields f{};
    record::setText(f.BusinessCity, "Paris");
    record::setText(f.Pager, "9");
    record::setText(f.OtherPhone, "8");
    record::setText(f.MobilePhone, "7");
    record::setText(f.HomePhone, "6");
    record::setText(f.BusinessPhone2, "5");
    record::setText(f.BusinessPhone, "4");
    record::setText(f.BusinessFax, "3");
    record::setText(f.AssistantPhone, "2");
    // These two fields have no entry in the output; the last check of the test looks for their
    // marker text.
    record::setText(f.HomePhone2, "not written");
    record::setText(f.HomeFax, "not written");
    const std::string xml = contactFieldsXml(f, true);
    // One filled field is enough to write the whole entry, with empty elements for the missing
    // parts.
    EXPECT_NE(xml.find("<t:PhysicalAddresses>\n<t:Entry Key=\"Business\">\n<t:Street></t:Street>\n"
                       "<t:City>Paris</t:City>\n<t:State></t:State>\n<t:CountryOrRegion></t:CountryOrRegion>\n"
                       "<t:PostalCode></t:PostalCode>\n</t:Entry>\n</t:PhysicalAddresses>\n"),
              std::string::npos)
        << xml;
    // The closing quote in the search text keeps it from matching the HomePhone entry.
    EXPECT_EQ(xml.find("Key=\"Home\""), std::string::npos);
    EXPECT_NE(xml.find("<t:PhoneNumbers>\n<t:Entry Key=\"AssistantPhone\">2</t:Entry>\n"
                       "<t:Entry Key=\"BusinessFax\">3</t:Entry>\n<t:Entry Key=\"BusinessPhone\">4</t:Entry>\n"
                       "<t:Entry Key=\"BusinessPhone2\">5</t:Entry>\n<t:Entry Key=\"HomePhone\">6</t:Entry>\n"
                       "<t:Entry Key=\"MobilePhone\">7</t:Entry>\n<t:Entry Key=\"OtherTelephone\">8</t:Entry>\n"
                       "<t:Entry Key=\"Pager\">9</t:Entry>\n</t:PhoneNumbers>\n"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("not written"), std::string::npos);
}

TEST(WorkMailContactFields, TwoStreetLinesAndEscapedTexts) {
    ItemFields f{};
    record::setText(f.HomeStreet, "1 Main St");
    record::setText(f.HomeStreet2, "Flat <2>");
    record::setText(f.LastName, "O'Neil & \"Sons\"");
    record::setText(f.WebPage, "example.org");
    const std::string xml = contactFieldsXml(f, true);
    // Both street fields share one Street element, joined by a newline, and each is escaped.
    EXPECT_NE(xml.find("<t:Street>1 Main St\nFlat &lt;2&gt;</t:Street>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<t:Surname>O&apos;Neil &amp; &quot;Sons&quot;</t:Surname>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<t:BusinessHomePage>https://example.org</t:BusinessHomePage>"), std::string::npos);
    // With false as the second argument the home page is left out although WebPage is still set.
    EXPECT_EQ(contactFieldsXml(f, false).find("BusinessHomePage"), std::string::npos);
}

TEST(WorkMailTaskFields, StatusAndPercent) {
    struct Case {
        int status;
        const char *expected; // the Status element, "" for none
    };
    // 0 and 6 lie on either side of the known statuses and must give no Status element at all.
    const Case cases[] = {{0, ""},
                          {1, "<t:Status>NotStarted</t:Status>"},
                          {4, "<t:Status>WaitingOnOthers</t:Status>"},
                          {5, "<t:Status>Deferred</t:Status>"},
                          {6, ""}};
    for (const Case &c : cases) {
        ItemFields f{};
        f.TaskStatus = c.status;
        const std::string xml = taskFieldsXml(f);
        EXPECT_NE(xml.find("<t:PercentComplete>0</t:PercentComplete>\n"), std::string::npos) << xml;
        // Status has to be the last element, directly before the closing Task tag.
        if (*c.expected)
            EXPECT_NE(xml.find(std::string(c.expected) + "</t:Task>"), std::string::npos) << xml;
        else
            EXPECT_EQ(xml.find("<t:Status>"), std::string::npos) << xml;
        // The dates are zero in this record, and a zero date must leave its element out. The bare
        // names are searched for, so any tag holding one of them would fail.
        for (const char *absent : {"ReminderDueBy", "CompleteDate", "DueDate", "StartDate"})
            EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
    }
}

} // namespace
} // namespace qp::amz

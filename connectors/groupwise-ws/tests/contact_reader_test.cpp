// ParseContact on stored answers, as a table of entries and what the
// record holds after them: names (an address alone as name), e-mails
// through the primary and CleanAddress, phones by the words of their
// element, office and home addresses with two street lines, birthdays in
// and out of range, categories; then groups with their members (5,001 of
// them: 5,000 kept), long comments, and answers that hold no entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/contact_reader.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// Wraps `inner` as the one item of a successful answer (status code 0). `type` becomes the item's
// xsi:type: "Contact" and "Group" are the two used here, and they lead to EntryType 0 and 1.
std::string entryAnswer(const std::string &type, const std::string &inner) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getItemResponse>"
           "<gwm:item xsi:type=\"gwt:" +
           type + "\">" + inner +
           "</gwm:item><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getItemResponse>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

class ContactParser : public ::testing::Test {
protected:
    // A category entry is written name first, then id, so a lookup of "CAT1" yields "Clients". The
    // record is zeroed before its first reset because it is used again and again by read().
    void SetUp() override {
        state_.session.workDir = job_.workDir();
        state_.categories.entries.push_back({"Clients", "CAT1"});
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
    }
    void TearDown() override { (void)com_Deallocate(record_.get(), job_.workDir().c_str()); }

    // Each read starts from an empty record. The old one is deallocated before the memset, since
    // zeroing first would lose the pointers to its parts and recipients.
    ContactResult read(const std::string &xml) {
        (void)com_Deallocate(record_.get(), job_.workDir().c_str());
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
        // The name is the same for each read, so a later answer replaces the earlier one.
        const std::string path = job_.workDir() + "abookdata.tmp";
        writeLaidOutAnswer(path, xml);
        return ParseContact(state_, *record_, path);
    }
    const ItemFields &fields() const { return record_->Fields; }
    std::string body() const {
        if (record::get(fields().PartCount) < 1)
            return "";
        return std::to_string(record_->Parts[0]->Kind) + " " + std::string(record::text(record_->Parts[0]->Name)) +
               ": " + qp::test::readFile(record::partFileName(job_.workDir(), record::get(fields().MessageNumber), 0));
    }

    qp::test::EngineJob job_;
    GwsState state_;
    std::unique_ptr<MessageRecord> record_ = std::make_unique<MessageRecord>();
};

TEST_F(ContactParser, FieldsOfAContact) {
    using Check = std::function<void(const ItemFields &)>;
    // `inner` is the XML placed inside the item, `check` looks at the record's fields after the
    // read, and `what` names the case in a failure message.
    struct Case {
        const char *what;
        std::string inner;
        Check check;
    };
    const std::vector<Case> cases = {
        {"names, company, title, web page",
         "<gwt:name>Cy Dee</gwt:name><gwt:fullName><gwt:displayName>Cy Dee</gwt:displayName>"
         "<gwt:firstName>Cy</gwt:firstName><gwt:lastName>Dee</gwt:lastName></gwt:fullName>"
         "<gwt:officeInfo><gwt:organization uid=\"O1\">Acme &amp; Co</gwt:organization>"
         "<gwt:department>Lab</gwt:department><gwt:title>Engineer</gwt:title>"
         "<gwt:website>https://acme.example.org</gwt:website></gwt:officeInfo>",
         [](const ItemFields &f) {
             EXPECT_EQ(record::text(f.DisplayName), "Cy Dee");
             EXPECT_EQ(record::text(f.FirstName), "Cy");
             EXPECT_EQ(record::text(f.LastName), "Dee");
             // The entity "&amp;" in the answer arrives as a plain "&", and the uid attribute on
             // the organization element does not get in the way of its text.
             EXPECT_EQ(record::text(f.Company), "Acme & Co");
             EXPECT_EQ(record::text(f.Department), "Lab");
             EXPECT_EQ(record::text(f.Title), "Engineer");
             EXPECT_EQ(record::text(f.WebPage), "https://acme.example.org");
             EXPECT_EQ(record::get(f.EntryType), 0);
             // The answer says nothing about a read state; the entry is still marked 1.
             EXPECT_EQ(record::get(f.MsgUnRead), 1);
         }},
        {"only an address as name", "<gwt:name>solo@example.org</gwt:name>",
         [](const ItemFields &f) {
             // A name that is itself an address fills both the e-mail field and the last name, so
             // the entry has something to be listed under. The first name stays empty.
             EXPECT_EQ(record::text(f.EmailAddress), "solo@example.org");
             EXPECT_EQ(record::text(f.LastName), "solo@example.org");
             EXPECT_EQ(record::text(f.FirstName), "");
         }},
        {"primary first, the others after it, a fourth dropped",
         "<gwt:name>Cy</gwt:name><gwt:emailList primary=\"cy@example.org\"><gwt:email>a@example.org</gwt:email>"
         "<gwt:email>cy@example.org</gwt:email><gwt:email>Cy Dee &lt;b@example.org&gt;</gwt:email>"
         "<gwt:email>c@example.org</gwt:email></gwt:emailList>",
         [](const ItemFields &f) {
             // The list's order is a, cy, b, c. The primary cy takes the first field and is not
             // repeated when it turns up in the list, so a comes second and b third. With three
             // fields filled, c has no place left.
             EXPECT_EQ(record::text(f.EmailAddress), "cy@example.org");
             EXPECT_EQ(record::text(f.EmailAddress2), "a@example.org");
             EXPECT_EQ(record::text(f.EmailAddress3), "b@example.org");
         }},
        {"phones by the words of their element",
         "<gwt:name>Cy</gwt:name><gwt:phoneList><gwt:phone type=\"Home Fax\">1</gwt:phone>"
         "<gwt:phone type=\"Office\">2</gwt:phone><gwt:phone type=\"Mobile\">3</gwt:phone>"
         "<gwt:phone type=\"Home\">4</gwt:phone><gwt:phone type=\"Pager\">5</gwt:phone>"
         "<gwt:phone type=\"Other\">6</gwt:phone></gwt:phoneList>",
         [](const ItemFields &f) {
             // "Home Fax" contains two known words. The fax word decides, so "1" lands here and
             // HomePhone is left for the plain "Home" entry with "4". The "Other" number 6 shows
             // up in none of the checked fields.
             EXPECT_EQ(record::text(f.BusinessFax), "1");
             EXPECT_EQ(record::text(f.BusinessPhone), "2");
             EXPECT_EQ(record::text(f.MobilePhone), "3");
             EXPECT_EQ(record::text(f.HomePhone), "4");
             EXPECT_EQ(record::text(f.Pager), "5");
         }},
        {"office and home addresses, an other one ignored",
         "<gwt:name>Cy</gwt:name><gwt:addressList><gwt:address type=\"Office\">"
         "<gwt:streetAddress>1 Main St&#xA;Suite 4&#xA;Back door</gwt:streetAddress><gwt:city>Springfield</gwt:city>"
         "<gwt:state>IL</gwt:state><gwt:postalCode>62701</gwt:postalCode><gwt:country>USA</gwt:country>"
         "</gwt:address><gwt:address type=\"Home\"><gwt:streetAddress>2 Elm Rd</gwt:streetAddress>"
         "<gwt:city>Shelbyville</gwt:city></gwt:address><gwt:address type=\"Other\">"
         "<gwt:city>Nowhere</gwt:city></gwt:address></gwt:addressList>",
         [](const ItemFields &f) {
             // The street text has three lines separated by "&#xA;". The first goes here and the
             // second to BusinessStreet2; "Back door" appears in neither.
             EXPECT_EQ(record::text(f.BusinessStreet), "1 Main St");
             EXPECT_EQ(record::text(f.BusinessStreet2), "Suite 4");
             EXPECT_EQ(record::text(f.BusinessCity), "Springfield");
             EXPECT_EQ(record::text(f.BusinessState), "IL");
             EXPECT_EQ(record::text(f.BusinessPostalCode), "62701");
             EXPECT_EQ(record::text(f.BusinessCountry), "USA");
             EXPECT_EQ(record::text(f.HomeStreet), "2 Elm Rd");
             // A street of one line leaves the second street field empty.
             EXPECT_EQ(record::text(f.HomeStreet2), "");
             // The "Other" address comes last in the list, so its city "Nowhere" would show here
             // or in BusinessCity if an unknown type fell back to one of the two known ones.
             EXPECT_EQ(record::text(f.HomeCity), "Shelbyville");
         }},
        {"a birthday before 1901",
         "<gwt:name>Cy</gwt:name><gwt:personalInfo><gwt:birthday>1899-05-01</gwt:birthday></gwt:personalInfo>",
         [](const ItemFields &f) { EXPECT_EQ(record::text(f.Birthday), ""); }},
        {"a birthday in range",
         "<gwt:name>Cy</gwt:name><gwt:personalInfo><gwt:birthday>1975-12-24</gwt:birthday></gwt:personalInfo>",
         [](const ItemFields &f) { EXPECT_EQ(record::text(f.Birthday), "12/24/1975"); }},
        {"a category by its id",
         "<gwt:name>Cy</gwt:name><gwt:categories><gwt:category>CAT1@x</gwt:category></gwt:categories>",
         [](const ItemFields &f) { EXPECT_EQ(record::text(f.Categories), "Clients;"); }},
    };
    // read() clears the record between cases, so a field filled by one case cannot satisfy the
    // check of the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(read(entryAnswer("Contact", c.inner)).isEntry);
        c.check(fields());
    }
}

TEST_F(ContactParser, TheCommentIsTheBody) {
    EXPECT_TRUE(
        read(entryAnswer("Contact", "<gwt:name>Cy</gwt:name><gwt:comment>Line one\nLine two</gwt:comment>")).isEntry);
    // A plain comment becomes a part of kind 1 named "Comments". The line feed between the two
    // lines is stored as CR LF, and the last line gets one as well.
    EXPECT_EQ(body(), "1 Comments: Line one\r\nLine two\r\n");
    EXPECT_TRUE(
        read(entryAnswer("Contact", "<gwt:name>Cy</gwt:name><gwt:comment>&lt;html&gt;hi</gwt:comment>")).isEntry);
    // Once its entities are decoded, the comment starts with "<html>". That makes it a part of
    // kind 9 with another name; the line ending is added here too.
    EXPECT_EQ(body(), "9 HTML Part: <html>hi\r\n");
}

// A comment of 100,000 bytes in lines: the body stops within the notes
// buffer.
TEST_F(ContactParser, ALongCommentStaysWithinTheNotes) {
    // 1,000 lines of 99 letters and a line feed make the 100,000 bytes. The letter changes from
    // line to line, going round after 26.
    std::string comment;
    for (int i = 0; i < 1000; ++i)
        comment += std::string(99, 'a' + i % 26) + "\n";
    EXPECT_TRUE(
        read(entryAnswer("Contact", "<gwt:name>Cy</gwt:name><gwt:comment>" + comment + "</gwt:comment>")).isEntry);
    const std::string text = body();
    // The two bounds work together: the lower one shows that a long comment is cut late rather
    // than dropped, the upper one that the text stops near the buffer's size. The 20 extra bytes
    // leave room for the kind and name that body() puts in front.
    EXPECT_GT(text.size(), 31743u);
    EXPECT_LT(text.size(), kContactNotesSize + 20);
}

TEST_F(ContactParser, AGroupIsAListOfItsMembers) {
    // The third member has an address but no name, to show that it is kept with an empty name.
    const ContactResult result = read(entryAnswer(
        "Group", "<gwt:name>Team</gwt:name><gwt:members>"
                 "<gwt:member><gwt:id>M1</gwt:id><gwt:name>Cy Dee</gwt:name><gwt:email>cy@example.org</gwt:email>"
                 "</gwt:member><gwt:member><gwt:id>M2</gwt:id><gwt:name>Zed</gwt:name>"
                 "<gwt:email>zed@example.org</gwt:email></gwt:member>"
                 "<gwt:member><gwt:id>M3</gwt:id><gwt:email>x@example.org</gwt:email></gwt:member></gwt:members>"));
    EXPECT_TRUE(result.isEntry);
    EXPECT_EQ(result.membersDropped, 0);
    EXPECT_EQ(record::get(fields().EntryType), 1);
    // The group's own name goes to both the title and the display name.
    EXPECT_EQ(record::text(fields().Title), "Team");
    EXPECT_EQ(record::text(fields().DisplayName), "Team");
    // The members' names never become the list's.
    ASSERT_EQ(record::get(fields().RecipientCount), 3);
    // Each recipient is flattened to "type status name <address>", so one comparison covers order
    // and content. The nameless third member therefore shows two spaces before its "<".
    std::vector<std::string> members;
    for (int i = 0; i < 3; ++i)
        members.push_back(std::to_string(record_->Recipients[i]->Type) + " " +
                          std::to_string(record_->Recipients[i]->Status) + " " +
                          std::string(record::text(record_->Recipients[i]->Name)) + " <" +
                          std::string(record::text(record_->Recipients[i]->Address)) + ">");
    EXPECT_EQ(members, (std::vector<std::string>{"3 0 Cy Dee <cy@example.org>", "3 0 Zed <zed@example.org>",
                                                 "3 0  <x@example.org>"}));
    EXPECT_TRUE(job_.logHas("debug: membername=Cy Dee, email=cy@example.org"));
}

TEST_F(ContactParser, AListKeepsAtMost5000Members) {
    // Members are numbered from 0, so 5,001 of them run from m0 to m5000. The first 5,000 are
    // kept: index 4999 holds m4999, and m5000 is the one counted as dropped.
    std::string members;
    for (int i = 0; i < 5001; ++i)
        members +=
            "<gwt:member><gwt:id>M</gwt:id><gwt:email>m" + std::to_string(i) + "@example.org</gwt:email></gwt:member>";
    const ContactResult result =
        read(entryAnswer("Group", "<gwt:name>Everyone</gwt:name><gwt:members>" + members + "</gwt:members>"));
    EXPECT_TRUE(result.isEntry);
    EXPECT_EQ(result.membersDropped, 1);
    EXPECT_EQ(record::get(fields().RecipientCount), kMaxListMembers);
    EXPECT_EQ(record::text(record_->Recipients[4999]->Address), "m4999@example.org");
}

TEST_F(ContactParser, AnswersWithoutAnEntry) {
    // A contact without a name is no entry, even though it has a comment.
    EXPECT_FALSE(read(entryAnswer("Contact", "<gwt:comment>no name</gwt:comment>")).isEntry);
    // The comment of a refused contact must not leave a part behind.
    EXPECT_EQ(record::get(fields().PartCount), 0);
    // This answer has a status code other than 0 and no item at all.
    EXPECT_FALSE(read("<gwm:getItemResponse><gwm:status><gwt:code>59921</gwt:code></gwm:status>"
                      "</gwm:getItemResponse>")
                     .isEntry);
    // Calls the parser directly, because read() would create the file that has to be missing here.
    EXPECT_FALSE(ParseContact(state_, *record_, job_.workDir() + "missing.tmp").isEntry);
}

} // namespace
} // namespace qp::gws::test

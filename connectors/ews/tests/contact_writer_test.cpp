// The EWS contact writer's requests without a server: the FileAs text,
// the dates, the contact's elements in the schema's order (every request
// accepted by the fake's schema check, parsed rather than compared as
// text), the Members form of a list and its property form with each
// member's one-off entry identifier decoded by one_off_entry_ids.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "connectors/ews/contact_writer.h"
#include "connectors/ews/dist_list_writer.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/tests/stored_answers.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/support/engine_job.h"

namespace qp::ews::test {
namespace {

// The elements of the request in order, each as "name=text" (the text of
// a leaf; "name" alone for one with children), from a small scan of the
// writer's one-tag-a-line layout.
std::vector<std::string> elementsOf(const std::string &xml) {
    std::vector<std::string> out;
    // Closing tags start with "</", so this search meets only opening and self-closing tags of the
    // t: prefix; elements with the m: prefix are passed over.
    for (std::size_t at = xml.find("<t:"); at != std::string::npos; at = xml.find("<t:", at + 1)) {
        // The name ends at the first space, '>' or '/', so attributes are lost: an Entry with
        // Key="HomeFax" gives just "Entry". A test that cares about a Key has to search the XML
        // text itself.
        const std::size_t nameEnd = xml.find_first_of(" >/", at + 3);
        const std::string name = xml.substr(at + 3, nameEnd - at - 3);
        const std::size_t tagEnd = xml.find('>', at);
        // A self-closing tag comes out as its bare name, the same as an element with children, so
        // the result cannot tell the two apart.
        if (xml[tagEnd - 1] == '/') {
            out.push_back(name);
            continue;
        }
        const std::string close = "</t:" + name + ">";
        // An element is a leaf when the next '<' begins its own closing tag. An empty City
        // therefore gives "City=", with the '=' but no text. The text is copied as it stands in
        // the XML, so expected values must be written escaped, "&amp;" for "&".
        const std::size_t next = xml.find('<', tagEnd + 1);
        if (xml.compare(next, close.size(), close) == 0)
            out.push_back(name + "=" + xml.substr(tagEnd + 1, next - tagEnd - 1));
        else
            out.push_back(name);
    }
    return out;
}

// Cuts at the first '=', so a text with a '=' of its own does no harm: "Name=a=b" gives "Name". An
// entry without '=' stays whole, because find returns npos and substr then takes everything.
std::vector<std::string> namesOf(const std::vector<std::string> &elements) {
    std::vector<std::string> names;
    for (const std::string &e : elements)
        names.push_back(e.substr(0, e.find('=')));
    return names;
}

// Compares whole strings, so "Birthday" does not match "Birthday=1985-07-04T00:00:00Z". To ask
// whether an element is there whatever its text, pass the result of namesOf.
bool has(const std::vector<std::string> &elements, const std::string &element) {
    return std::find(elements.begin(), elements.end(), element) != elements.end();
}

// Each test fills record_ through f() and addRecipient, then asks for a request. A contact goes
// through contactRequest, which runs the schema check itself; the two list forms come back as
// strings, so their tests have to call schemaCheck on their own.
class ContactRequestTest : public ::testing::Test {
protected:
    ContactRequestTest() {
        com_ResetObject(record_.get());
        record_.setWorkDir(job_.workDir());
    }
    ItemFields &f() { return record_->Fields; }
    // The request's inner XML, the whole envelope checked by the schema.
    std::string contactRequest(std::vector<std::string> *leftOut = nullptr) {
        // Each call uses the same file. "wb" empties it first, so a test may ask for several
        // requests in a row, and it keeps "\n" as a single byte on every platform, which the exact
        // comparisons need.
        const std::string path = job_.workDir() + "cont-in.xml";
        std::FILE *out = std::fopen(path.c_str(), "wb");
        std::vector<std::string> lines;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns a string.
        EXPECT_TRUE(writeContactRequest(out, *record_, "FOLDER1", job_.workDir(), lines));
        // Must come before readFile: text still in the stream's buffer would be missing from what
        // is read back.
        std::fclose(out);
        if (leftOut)
            *leftOut = lines;
        const std::string inner = qp::test::readFile(path);
        schemaCheck(inner);
        return inner;
    }
    void schemaCheck(const std::string &inner) {
        // Without the fixtures folder the check is passed over silently and the test goes on with
        // its own comparisons. A pass on such a machine says nothing about the schema.
        if (qp::test::fixturesDir().empty())
            return;
        const std::string path = job_.workDir() + "checked.xml";
        EwsState state;
        // The writers produce only what stands inside the operation element, so the head and tail
        // of a CreateItem envelope go around it to give the checker a complete document.
        qp::test::writeFile(path, soapEnvelopeHead(state, "CreateItem", "MessageDisposition=\"SaveOnly\"") + inner +
                                      soapEnvelopeTail("CreateItem"));
        const qp::test::CommandResult checked =
            qp::test::runCommand({qp::test::python3(), qp::test::fakeEwsScript(), "--check", path});
        // Exit code 0 means accepted. On failure the message carries the script's output together
        // with the request it refused.
        EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors << inner;
    }
    // Appends one recipient: the slot at the old count is allocated and filled, then the count is
    // set to one more, so two calls fill slots 0 and 1 and leave a count of 2. A failed ASSERT
    // leaves only this helper; the calling test runs on.
    void addRecipient(const std::string &name, const std::string &address) {
        const int index = record_->Fields.RecipientCount;
        ASSERT_EQ(com_AllocRecip(record_.get()), 1);
        record::setText(record_->Recipients[index]->Name, name);
        record::setText(record_->Recipients[index]->Address, address);
        record_->Fields.RecipientCount = index + 1;
    }

    // Members are built in this order and destroyed in reverse, so the job that provides the work
    // folder outlives the record that uses it.
    qp::test::EngineJob job_;
    TestRecord record_;
};

TEST_F(ContactRequestTest, FileAsTable) {
    struct Case {
        const char *display, *last, *first, *middle, *company, *email, *expected;
    };
    // The rows fix the order of choice: display name, then "Last, First Middle", then company,
    // then e-mail address. The middle name counts only beside a first name, so Smith with just "Q"
    // stays "Smith". In the last row the address ends at the \xFF byte, which must not reach the
    // request.
    for (const Case &c :
         {Case{"", "", "", "", "", "only@example.org", "only@example.org"},
          Case{"", "Smith", "John", "Q", "Acme", "js@example.org", "Smith, John Q"},
          Case{"", "Smith", "John", "", "", "", "Smith, John"}, Case{"", "Smith", "", "Q", "", "", "Smith"},
          Case{"", "", "", "", "Acme Ltd", "a@example.org", "Acme Ltd"},
          Case{"Dr. John Smith", "Smith", "John", "", "Acme", "", "Dr. John Smith"},
          Case{"", "", "", "", "", "end@example.org\xFF", "end@example.org"}}) {
        com_ResetObject(record_.get());
        record::setText(f().DisplayName, c.display);
        record::setText(f().LastName, c.last);
        record::setText(f().FirstName, c.first);
        record::setText(f().MiddleName, c.middle);
        record::setText(f().Company, c.company);
        record::setText(f().EmailAddress, c.email);
        // Asked twice on purpose: first the function alone, then the element in the written
        // request. None of the expected texts holds a character that XML escapes, so the same
        // string serves both.
        EXPECT_EQ(contactFileAs(f()), c.expected) << c.last << c.email;
        EXPECT_TRUE(has(elementsOf(contactRequest()), std::string("FileAs=") + c.expected)) << c.expected;
    }
}

TEST_F(ContactRequestTest, DatesAndTheOnesLeftOut) {
    struct Case {
        const char *text, *written; // nullptr: not written
    };
    // A two-digit year up to 20 belongs to the 2000s and one from 21 to the 1900s: "1/1/20" gives
    // 2020, "1/1/21" gives 1921. A zero month or day, month 13, a missing year and a month in
    // words leave the date out, and the request must still be valid without it.
    for (const Case &c : {Case{"7/4/85", "1985-07-04T00:00:00Z"}, Case{"7/4/05", "2005-07-04T00:00:00Z"},
                          Case{"12/31/1999", "1999-12-31T00:00:00Z"}, Case{"1/1/20", "2020-01-01T00:00:00Z"},
                          Case{"1/1/21", "1921-01-01T00:00:00Z"}, Case{"7/4", nullptr}, Case{"0/4/1990", nullptr},
                          Case{"7/0/1990", nullptr}, Case{"13/1/1990", nullptr}, Case{"June 5", nullptr}}) {
        com_ResetObject(record_.get());
        record::setText(f().LastName, "Dated");
        record::setText(f().Birthday, c.text);
        record::setText(f().Anniversary, c.text);
        std::vector<std::string> leftOut;
        // Both fields hold the same text, so one request shows that birthday and anniversary
        // follow the same rules.
        const std::vector<std::string> elements = elementsOf(contactRequest(&leftOut));
        if (c.written) {
            EXPECT_TRUE(has(elements, std::string("Birthday=") + c.written)) << c.text;
            EXPECT_TRUE(has(elements, std::string("WeddingAnniversary=") + c.written)) << c.text;
            EXPECT_TRUE(leftOut.empty()) << c.text;
        } else {
            // Looks among the bare names, since has() on the full entries would miss
            // "Birthday=..." and pass even if a date had been written.
            EXPECT_FALSE(has(namesOf(elements), "Birthday")) << c.text;
            EXPECT_FALSE(has(namesOf(elements), "WeddingAnniversary")) << c.text;
            // ASSERT guards the two index accesses below. The birthday's line comes before the
            // anniversary's.
            ASSERT_EQ(leftOut.size(), 2u) << c.text;
            // rfind with position 0 can match only at the start, so this tests the prefix and
            // leaves the stated reason open, which differs between the rows.
            EXPECT_EQ(leftOut[0].rfind("its birthday \"", 0), 0u) << leftOut[0];
            EXPECT_EQ(leftOut[1].rfind("its anniversary \"", 0), 0u) << leftOut[1];
        }
    }
    // Without its year the text says so.
    com_ResetObject(record_.get());
    // The anniversary stays empty here, and an empty date is no failure: it adds no line, so
    // exactly one is expected.
    record::setText(f().Birthday, "7/4");
    std::vector<std::string> leftOut;
    contactRequest(&leftOut);
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0], "its birthday \"7/4\" has no year, not written");
}

TEST_F(ContactRequestTest, AHomeFaxAloneGivesOneEntry) {
    record::setText(f().HomeFax, "+1 555 0199");
    const std::vector<std::string> elements = elementsOf(contactRequest());
    const std::vector<std::string> names = namesOf(elements);
    // One filled number gives one PhoneNumbers with one Entry; the empty numbers get none. The
    // address groups have nothing to hold and are left out entirely, not written empty.
    EXPECT_EQ(std::count(names.begin(), names.end(), "PhoneNumbers"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Entry"), 1);
    EXPECT_TRUE(has(elements, "Entry=+1 555 0199"));
    EXPECT_FALSE(has(names, "EmailAddresses"));
    EXPECT_FALSE(has(names, "PhysicalAddresses"));
    // The Key is searched for in the XML itself because elementsOf drops attributes.
    EXPECT_NE(contactRequest().find("<t:Entry Key=\"HomeFax\">+1 555 0199</t:Entry>"), std::string::npos);
}

TEST_F(ContactRequestTest, StreetFormsOfTheThreeKinds) {
    record::setText(f().BusinessStreet, "1 Main St");
    record::setText(f().BusinessStreet2, "Suite 4");
    record::setText(f().BusinessCity, "Springfield");
    record::setText(f().HomeStreet, "2 Elm Rd");
    record::setText(f().HomeStreet2, "Flat 1");
    // The postal code is the only field set for the third address, which is enough for a whole
    // entry with its other parts empty.
    record::setText(f().OtherPostalCode, "12345");
    const std::string xml = contactRequest();
    // The kinds differ in their line breaks. Business starts right after the tag and ends each of
    // its two lines with "\n"; Home has one more "\n" in front; Other, without any street, still
    // holds two. The comparison is on raw text because elementsOf would not show which Key an
    // entry has.
    EXPECT_NE(xml.find("<t:Entry Key=\"Business\">\n<t:Street>1 Main St\nSuite 4\n</t:Street>\n<t:City>Springfield"
                       "</t:City>\n<t:State></t:State>\n<t:CountryOrRegion></t:CountryOrRegion>\n<t:PostalCode>"
                       "</t:PostalCode>\n</t:Entry>\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<t:Entry Key=\"Home\">\n<t:Street>\n2 Elm Rd\nFlat 1\n</t:Street>\n"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<t:Entry Key=\"Other\">\n<t:Street>\n\n</t:Street>\n<t:City></t:City>\n<t:State></t:State>\n"
                       "<t:CountryOrRegion></t:CountryOrRegion>\n<t:PostalCode>12345</t:PostalCode>\n"),
              std::string::npos)
        << xml;
    // Without a second line the Business street is the first line alone.
    record::setText(f().BusinessStreet2, "");
    // With one line only, the Business street has no "\n" at the end either.
    EXPECT_NE(contactRequest().find("<t:Street>1 Main St</t:Street>\n"), std::string::npos);
}

TEST_F(ContactRequestTest, EveryFieldInTheSchemasOrderWithTexts) {
    // The body text comes from a file, not from a field: part 0 is allocated, marked as text and
    // counted, and its content is written under the name that partFileName gives. The "&" in it
    // also has to come out escaped for the schema check to pass.
    const std::string path = record::partFileName(job_.workDir(), 0, 0);
    ASSERT_EQ(com_AllocPart(record_.get()), 1);
    record_->Parts[0]->Kind = PartText;
    f().PartCount = 1;
    qp::test::writeFile(path, "Met at the fair & more.");
    // Semicolons separate the categories, while a comma inside one becomes a space: " Blue,Green"
    // is expected as the single category "Blue Green", without its leading space.
    record::setText(f().Categories, "Red; Blue,Green;; ");
    record::setText(f().NamePrefix, "Dr.");
    record::setText(f().ReferredBy, "Ann \"the ref\" Lee");
    record::setText(f().FirstName, "Jos\xC3\xA9");
    record::setText(f().MiddleName, "Q");
    record::setText(f().Suffix, "Jr.");
    record::setText(f().Company, "A&B <Holdings>");
    record::setText(f().Profession, "Engineer");
    record::setText(f().EmailAddress, "jose@example.org\xFF");
    // The second address is left empty on purpose. The third must keep the key EmailAddress3 and
    // not move up to the free number.
    record::setText(f().EmailAddress3, "third@example.org");
    record::setText(f().HomePhone, "555 0101");
    record::setText(f().MobilePhone, "555 0102");
    record::setText(f().OtherPhone, "555 0103");
    record::setText(f().AssistantName, "Sam");
    record::setText(f().Birthday, "7/4/85");
    record::setText(f().WebPage, "https://example.org/?a=1&b=2");
    record::setText(f().Department, "R&D");
    record::setText(f().Title, "Lead");
    record::setText(f().ManagerName, "Mo");
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break the "a" would be read as part of \xAD.
    record::setText(f().LastName, "Garc\xC3\xAD"
                                  "a");
    record::setText(f().Anniversary, "6/1/2010");
    // Not written: nickname, spouse, the direct numbers, the second home
    // phone, the address book name.
    record::setText(f().NickName, "Pepe");
    record::setText(f().Spouse, "Eva");
    record::setText(f().HomePhone2, "555 0199");
    const std::string xml = contactRequest();
    const std::vector<std::string> elements = elementsOf(xml);
    std::vector<std::string> top;
    // Drops the names found inside groups and properties, which leaves FolderId, Contact and the
    // contact's direct children. A new kind of nested element has to be added to this filter or it
    // will show up in the list below.
    for (const std::string &name : namesOf(elements))
        if (name != "String" && name != "Entry" && name != "ExtendedFieldURI" && name != "Value" && name != "Street" &&
            name != "City" && name != "State" && name != "CountryOrRegion" && name != "PostalCode")
            top.push_back(name);
    // The whole list is compared, so a missing, extra or misplaced element fails. The fields above
    // are set in another order, which shows that the writer's order does not depend on it. Some
    // names change on the way: Suffix goes to Generation, Title to JobTitle, LastName to Surname.
    EXPECT_EQ(top, (std::vector<std::string>{"FolderId",
                                             "Contact",
                                             "Body",
                                             "Categories",
                                             "ExtendedProperty",
                                             "ExtendedProperty",
                                             "ExtendedProperty",
                                             "FileAs",
                                             "GivenName",
                                             "MiddleName",
                                             "CompanyName",
                                             "EmailAddresses",
                                             "PhoneNumbers",
                                             "AssistantName",
                                             "Birthday",
                                             "BusinessHomePage",
                                             "Department",
                                             "Generation",
                                             "JobTitle",
                                             "Manager",
                                             "Profession",
                                             "Surname",
                                             "WeddingAnniversary"}));
    EXPECT_TRUE(has(elements, "String=Red"));
    EXPECT_TRUE(has(elements, "String=Blue Green"));
    // The migrated marker, the name prefix and the referrer are the values of the three
    // ExtendedProperty elements in the list above.
    EXPECT_TRUE(has(elements, std::string("Value=") + MigratedMarkerComment));
    EXPECT_TRUE(has(elements, "Value=Dr."));
    EXPECT_TRUE(has(elements, "Value=Ann &quot;the ref&quot; Lee"));
    EXPECT_NE(xml.find("PropertyTag=\"0x3A47\""), std::string::npos);
    // No display name was set, so FileAs is put together from last, first and middle name,
    // although a company is there too.
    EXPECT_TRUE(has(elements, "FileAs=Garc\xC3\xAD"
                              "a, Jos\xC3\xA9 Q"));
    EXPECT_TRUE(has(elements, "CompanyName=A&amp;B &lt;Holdings&gt;"));
    EXPECT_TRUE(has(elements, "Entry=jose@example.org"));
    EXPECT_TRUE(has(elements, "Generation=Jr."));
    EXPECT_TRUE(has(elements, "Birthday=1985-07-04T00:00:00Z"));
    EXPECT_TRUE(has(elements, "WeddingAnniversary=2010-06-01T00:00:00Z"));
    // These search the whole request for the values, so a field left out of its own element but
    // written elsewhere would be caught as well.
    EXPECT_EQ(xml.find("Pepe"), std::string::npos);
    EXPECT_EQ(xml.find("Eva"), std::string::npos);
    EXPECT_EQ(xml.find("555 0199"), std::string::npos);
    EXPECT_NE(xml.find("<t:Entry Key=\"EmailAddress1\">jose@example.org</t:Entry>\n<t:Entry Key=\"EmailAddress3\">"),
              std::string::npos);
    EXPECT_NE(xml.find("Key=\"HomePhone\">555 0101</t:Entry>\n<t:Entry Key=\"MobilePhone\">555 0102</t:Entry>\n"
                       "<t:Entry Key=\"OtherTelephone\">555 0103"),
              std::string::npos);
}

TEST_F(ContactRequestTest, ListMembersForm) {
    record::setText(f().Title, "Team & <Friends>");
    f().EntryType = 1;
    addRecipient("Bob", "bob@example.org");
    addRecipient("Room", "ROOM-1");
    // A recipient with neither name nor address gives no Member, so four recipients make three.
    // The properties form in the next test keeps such a recipient.
    addRecipient("", "");
    addRecipient("", "cy@example.org");
    const std::string xml = distListMembersRequest(*record_, "FOLDER1");
    schemaCheck(xml);
    const std::vector<std::string> elements = elementsOf(xml);
    std::vector<std::string> names = namesOf(elements);
    // The own-item mark follows ItemClass and Subject, as the schema asks.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
              (std::vector<std::string>{"FolderId", "DistributionList", "ItemClass", "Subject", "ExtendedProperty",
                                        "ExtendedFieldURI", "Value"}));
    EXPECT_TRUE(has(elements, "Subject=Team &amp; &lt;Friends&gt;"));
    EXPECT_TRUE(has(elements, "DisplayName=Team &amp; &lt;Friends&gt;"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "Member"), 3);
    std::vector<std::string> routing;
    // "RoutingType=" is 12 characters long, hence substr(12) for the text after it.
    for (const std::string &e : elements)
        if (e.rfind("RoutingType=", 0) == 0)
            routing.push_back(e.substr(12));
    // The two addresses with an "@" get SMTP; ROOM-1 has none and gets UNKNOWN.
    EXPECT_EQ(routing, (std::vector<std::string>{"SMTP", "UNKNOWN", "SMTP"}));
    // An empty name stays empty in this form; the address does not take its place as it does in
    // the entry identifiers of the properties form.
    EXPECT_NE(xml.find("<t:Name></t:Name>\n<t:EmailAddress>cy@example.org</t:EmailAddress>"), std::string::npos);
}

TEST_F(ContactRequestTest, ListPropertiesFormWithDecodedEntryIds) {
    QP_REQUIRE_FIXTURES();
    record::setText(f().Title, "Old \xC3\xA9quipe");
    f().EntryType = 1;
    addRecipient("Bob", "bob@example.org");
    addRecipient("Zo\xC3\xAB \"Z\" <&>", "zoe@example.org");
    addRecipient("", "LOCAL-ROOM");
    addRecipient("", "");
    // Chosen to pass the limit: with the type UNKNOWN the 255-unit address would make 262 units,
    // so it has to be cut, while the 511-unit name has to stay whole.
    addRecipient(std::string(511, 'n'), std::string(255, 'a'));
    // The two versions differ in the element that holds the list, DistributionList for 14 and a
    // plain Item for 12. Everything the script decodes afterwards must be equal for both.
    for (int version : {14, 12}) {
        const std::string xml = distListPropertiesRequest(*record_, "FOLDER1", version);
        schemaCheck(xml);
        EXPECT_NE(xml.find(version == 14 ? "<t:DistributionList>\n" : "<t:Item>\n"), std::string::npos);
        EXPECT_EQ(xml.find(MigratedMarkerComment), std::string::npos);
        const std::string path = job_.workDir() + "props.xml";
        EwsState state;
        qp::test::writeFile(path, soapEnvelopeHead(state, "CreateItem", "") + xml + soapEnvelopeTail("CreateItem"));
        const qp::test::CommandResult decoded = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/ews/tests/one_off_entry_ids.py", path});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
        std::vector<std::vector<std::string>> lines;
        std::size_t at = 0;
        // Takes only lines that end in "\n". Each is then split at its tabs with empty fields
        // kept, so that the field numbers below hold for a member without name and address too.
        for (std::size_t end; (end = decoded.output.find('\n', at)) != std::string::npos; at = end + 1) {
            std::vector<std::string> fields;
            const std::string line = decoded.output.substr(at, end - at);
            for (std::size_t from = 0;;) {
                const std::size_t tab = line.find('\t', from);
                fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
                if (tab == std::string::npos)
                    break;
                from = tab + 1;
            }
            lines.push_back(fields);
        }
        // Five single properties come first, then two arrays with one line for each of the five
        // recipients, the empty one included: 15 lines. ASSERT guards the fixed indexes that
        // follow.
        ASSERT_EQ(lines.size(), 5u + 2 * 5u) << decoded.output;
        EXPECT_EQ(lines[0], (std::vector<std::string>{"string", "0x001A", "IPM.DistList"}));
        EXPECT_EQ(lines[1], (std::vector<std::string>{"string", "0x3001", "Old \xC3\xA9quipe"}));
        EXPECT_EQ(lines[2], (std::vector<std::string>{"boolean", "0x3016", "true"}));
        EXPECT_EQ(lines[3], (std::vector<std::string>{"string", "32773", "Old \xC3\xA9quipe"}));
        EXPECT_EQ(lines[4], (std::vector<std::string>{"string", "32851", "Old \xC3\xA9quipe"}));
        for (int array = 0; array < 2; ++array) {
            for (int member = 0; member < 5; ++member) {
                const std::vector<std::string> &e = lines[5 + array * 5 + member];
                ASSERT_EQ(e.size(), 10u);
                EXPECT_EQ(e[1], array == 0 ? "32852" : "32853");
                EXPECT_EQ(e[2], "00000000");
                EXPECT_EQ(e[3], "812B1FA4BEA310199D6E00DD010F5402");
                EXPECT_EQ(e[4], "00000180");
            }
            const auto &bob = lines[5 + array * 5];
            // Fields 5, 6 and 7 are the name, the address type and the address, joined so that one
            // comparison shows all three.
            EXPECT_EQ(bob[5] + "|" + bob[6] + "|" + bob[7], "Bob|SMTP|bob@example.org");
            const auto &zoe = lines[6 + array * 5];
            EXPECT_EQ(zoe[5] + "|" + zoe[6] + "|" + zoe[7], "Zo\xC3\xAB \"Z\" <&>|SMTP|zoe@example.org");
            const auto &room = lines[7 + array * 5];
            // The recipient has no name, so its address is used for both.
            EXPECT_EQ(room[5] + "|" + room[6] + "|" + room[7], "LOCAL-ROOM|UNKNOWN|LOCAL-ROOM");
            const auto &none = lines[8 + array * 5];
            EXPECT_EQ(none[5] + "|" + none[6] + "|" + none[7], "|UNKNOWN|");
            // The type with the address keeps to 256 units.
            const auto &longest = lines[9 + array * 5];
            EXPECT_EQ(longest[5], std::string(511, 'n'));
            EXPECT_EQ(longest[6], "UNKNOWN");
            // "UNKNOWN" takes 7 of the 256 units, which leaves 249 of the 255 for the address.
            EXPECT_EQ(longest[7], std::string(249, 'a'));
            EXPECT_EQ(longest[9], "256");
        }
    }
}

TEST(OneOffEntryId, NameLimitAndWholeCharacters) {
    // Value-initialised, so the recipient's name is empty and the address passed to the call
    // stands for it.
    RecipientRecord recipient{};
    // A 2,000-unit name is kept whole; a longer text (through the address
    // standing for an empty name) is cut to 2,000 units, never inside a
    // surrogate pair.
    std::string address(1999, 'a');
    address += "\xF0\x9F\x98\x80"; // two units at 1,999 and 2,000
    std::string out;
    // The text amounts to 1,999 + 2 = 2,001 units, one over the limit. Cutting at 2,000 would keep
    // half of the pair, so the whole character has to go.
    MakeOneOffEntryId(out, address, &recipient);
    EXPECT_FALSE(out.empty());
    // The Base64 must be one unbroken line; the decoding below knows no line breaks either.
    EXPECT_EQ(out.find('\n'), std::string::npos);
    // Decoded by hand: 24 bytes of header, then the name.
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    int bits = 0, value = 0;
    for (char c : out) {
        if (c == '=')
            break;
        value = (value << 6) | static_cast<int>(kAlphabet.find(c));
        bits += 6;
        // Each character brings six bits and a byte is taken as soon as eight are waiting: after
        // two characters there are 12, one byte goes out and 4 stay for the next.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    std::size_t nameUnits = 0;
    // Walks the name two bytes at a time up to its zero unit. Both bytes have to be tested, since
    // the unit of an "a" has one zero byte itself.
    for (std::size_t at = 24; at + 1 < bytes.size() && (bytes[at] != 0 || bytes[at + 1] != 0); at += 2)
        ++nameUnits;
    EXPECT_EQ(nameUnits, 1999u);
}

} // namespace
} // namespace qp::ews::test

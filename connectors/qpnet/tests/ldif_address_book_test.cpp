// The LDIF address-book reader: the book format's edge cases as one table,
// a group entry with XML members and member-of links, over-long and long
// unfolded lines, the writer's 1234 and 1235, Thunderbird's own LDIF files
// against their address-book data and against the SQLite reader, and the
// round trip through this connector's LDIF writer.
#include "connectors/qpnet/ldif_address_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qpnet/ldif_attributes.h"
#include "connectors/qpnet/ldif_writer.h"
#include "connectors/qpnet/sqlite_address_book.h"
#include "connectors/qpnet/tests/address_book_fixture.h"
#include "qp/com_body.h"
#include "qp/com_encoding.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

// Line ends of a body as "\n", so that CR LF, CR and LF bodies compare.
std::string withNewlines(std::string text) {
    // Both "\r\n" and a lone "\r" become one "\n", while "\n" is copied by the other branch.
    // "a\r\n\rb" gives "a\n\nb".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // The bound is tested before the next character is read, because a body may end in
            // "\r". Skipping the "\n" of a pair keeps one line end from counting as two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields compared: every field the reader fills, by name.
std::vector<std::pair<const char *, std::string>> fieldsOf(const ItemFields &f) {
    // The order here is the order of the parts in itemText, so the expected strings below must
    // follow it, with Title first and Anniversary last. A field missing from this list goes
    // unnoticed by the tests even when the reader fills it.
    return {
        {"Title", std::string(record::text(f.Title))},
        {"FirstName", std::string(record::text(f.FirstName))},
        {"LastName", std::string(record::text(f.LastName))},
        {"NickName", std::string(record::text(f.NickName))},
        {"NamePrefix", std::string(record::text(f.NamePrefix))},
        {"Suffix", std::string(record::text(f.Suffix))},
        {"EmailAddress", std::string(record::text(f.EmailAddress))},
        {"EmailAddress2", std::string(record::text(f.EmailAddress2))},
        {"EmailAddress3", std::string(record::text(f.EmailAddress3))},
        {"BusinessPhone", std::string(record::text(f.BusinessPhone))},
        {"HomePhone", std::string(record::text(f.HomePhone))},
        {"MobilePhone", std::string(record::text(f.MobilePhone))},
        {"Pager", std::string(record::text(f.Pager))},
        {"BusinessFax", std::string(record::text(f.BusinessFax))},
        {"OtherPhone", std::string(record::text(f.OtherPhone))},
        {"WebPage", std::string(record::text(f.WebPage))},
        {"Company", std::string(record::text(f.Company))},
        {"Department", std::string(record::text(f.Department))},
        {"BusinessStreet", std::string(record::text(f.BusinessStreet))},
        {"BusinessStreet2", std::string(record::text(f.BusinessStreet2))},
        {"BusinessCity", std::string(record::text(f.BusinessCity))},
        {"BusinessState", std::string(record::text(f.BusinessState))},
        {"BusinessPostalCode", std::string(record::text(f.BusinessPostalCode))},
        {"BusinessCountry", std::string(record::text(f.BusinessCountry))},
        {"HomeStreet", std::string(record::text(f.HomeStreet))},
        {"HomeStreet2", std::string(record::text(f.HomeStreet2))},
        {"HomeCity", std::string(record::text(f.HomeCity))},
        {"HomeState", std::string(record::text(f.HomeState))},
        {"HomePostalCode", std::string(record::text(f.HomePostalCode))},
        {"HomeCountry", std::string(record::text(f.HomeCountry))},
        {"Birthday", std::string(record::text(f.Birthday))},
        {"Anniversary", std::string(record::text(f.Anniversary))},
    };
}

// One item as "list" or "contact", then its non-empty fields as
// "Name=value", its text body as "body=..." and its members as
// "member=name <address>", separated by "|".
std::string itemText(MessageRecord &record, const std::string &workDir) {
    // EntryType 1 marks a distribution list, and other values are shown as a contact.
    std::string text = record.Fields.EntryType == 1 ? "list" : "contact";
    // Empty fields are left out, so an exact match with an expected text also shows that no other
    // listed field was filled.
    for (const auto &[name, value] : fieldsOf(record.Fields))
        if (!value.empty())
            text += "|" + std::string(name) + "=" + value;
    // The buffer starts zeroed, so when no notes are put into it the first byte stays '\0' and the
    // item gets no body part.
    std::vector<char> body(NotesBufferSize, '\0');
    com_ReadNotes(&record, body.data(), workDir.c_str());
    if (body[0] != '\0')
        text += "|body=" + withNewlines(body.data());
    // Members keep their order in the record. One whose type is not RecipTo gets "(not To)" before
    // its name, which makes the comparison with an expected text fail.
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        const RecipientRecord &r = *record.Recipients[i];
        text += std::string("|member=") + (r.Type == RecipTo ? "" : "(not To)") + std::string(record::text(r.Name)) +
                " <" + std::string(record::text(r.Address)) + ">";
    }
    return text;
}

// A writer that keeps what it is handed (and, with an LDIF writer state,
// writes it there too), answering from a list.
struct RecordingWriter {
    // The fixture fills this in SetUp, and recordingWrite compares it with the folder the reader
    // passes on.
    std::string workDir;
    std::vector<std::string> items;
    // Reasons come from the status callback, not from the write callback, so this can be longer
    // than items when entries are skipped.
    std::vector<int> reasons;
    std::map<std::size_t, int> answers; // by item index; 0 when not listed
    // While this is set, each item handed over is also written there, so it must stay open for the
    // whole read.
    NetState *ldifTarget = nullptr;
};
// The callbacks are plain functions with no argument for the test's own data, so they reach the
// recorder through this pointer. It has to point to a live writer before a read begins.
RecordingWriter *&writer = installedWriter<RecordingWriter>;

// Stands in for a real item writer. It turns the record into text during the call, so the tests
// compare strings and do not depend on what the record holds afterwards.
int recordingWrite(MessageRecord *record, char *, char *workDir, int itemNumber) {
    EXPECT_EQ(record::get(record->Fields.ObjectType), ObjectContact);
    EXPECT_EQ(std::string(workDir), writer->workDir);
    (void)itemNumber;
    // The lookup comes before the push, while the size of items is still the index of the current
    // item. After the push, an answer listed under 0 would be found for no item.
    const auto answer = writer->answers.find(writer->items.size());
    writer->items.push_back(itemText(*record, writer->workDir));
    if (writer->ldifTarget) {
        // The item goes to the LDIF writer from the same record the reader filled, so a round trip
        // covers the record itself and not its text form.
        EXPECT_EQ(writeLdifItem(*writer->ldifTarget, *record, writer->workDir), WriteMsgWritten);
    }
    // An item with no listed answer gets 0, which the reader reports as reason 0.
    return answer == writer->answers.end() ? 0 : answer->second;
}

// Notes the outcome of an entry and returns 0. Entries that never reach recordingWrite, such as
// deleted ones, show up only here.
int recordingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    writer->reasons.push_back(reason);
    return 0;
}

// Runs the reader with the two recording callbacks. Switches and the item limit live in state_, so
// a test sets them before it calls read or readText.
class LdifBook : public AddressBookFixture<RecordingWriter> {
protected:
    void SetUp() override {
        AddressBookFixture::SetUp();
        writer_.workDir = job_.workDir();
    }

    // Does not clear what earlier reads recorded. A test that reads twice calls restart in
    // between, or the items of both books end up in one list.
    LdifBookResult read(const std::string &path) {
        LdifBookRequest request;
        request.path = path;
        request.record = record_.get();
        request.writeMsg = &recordingWrite;
        request.workDir = job_.workDir();
        request.statusCallback = &recordingStatus;
        return ReadLdifAddressBook(state_, request);
    }
    // The text goes through a real file, so opening the file and splitting it into lines are
    // tested along with the parsing.
    LdifBookResult readText(const std::string &text) {
        const std::string path = dir_.file("book.ldif");
        test::writeFile(path, text);
        return read(path);
    }
    // Forgets items, reasons and answers together, so item indexes count from 0 again. The work
    // folder, ldifTarget and state_ stay as they are, and a test that changed those has to reset
    // them itself.
    void restart() {
        writer_.items.clear();
        writer_.reasons.clear();
        writer_.answers.clear();
    }
};

// ---------------------------------------------------------------------------
// The book format's cases.

struct BookCase {
    // Used as the test's name by the generator at the end of the table, so it must be unique and
    // made of letters and digits.
    const char *name;
    std::string text;
    std::vector<std::string> items; // itemText of each item written
    // One number for each entry reported, written or not. A deleted entry followed by a good one
    // gives {5, 0} beside a single item.
    std::vector<int> reasons;       // every reason reported
    NetSwitches switches = {};
};

// Takes a pointer to member, so a table row can name the one switch it needs, as in
// with(&NetSwitches::d163), and leave the others at their defaults.
NetSwitches with(bool NetSwitches::*flag) {
    NetSwitches switches;
    switches.*flag = true;
    return switches;
}

class LdifBookCases : public LdifBook, public ::testing::WithParamInterface<BookCase> {};

TEST_P(LdifBookCases, HandOverTheEntries) {
    // The switches must be in place before the read, since they decide how lines are taken apart
    // and which entries are written.
    state_.switches = GetParam().switches;
    const LdifBookResult result = readText(GetParam().text);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(writer_.items, GetParam().items);
    EXPECT_EQ(writer_.reasons, GetParam().reasons);
    // The count covers the entries reported, not only those written: the case with reasons {5, 0}
    // hands over one item and still counts 2.
    EXPECT_EQ(result.count, static_cast<int>(GetParam().reasons.size()));
}

const std::string kPerson = "objectclass: person\n";

// Items are compared whole and in order. Unfolding drops one leading space per line, so "one", "
// two" and " three" give "one twothree". The date 19710304 reads as 3/4/1971, the seven digits
// 2001121 give no anniversary, and a missing month reads as 0, as in 0/9/2000. An unbroken street
// of 300 characters is cut to 255. Reason 0 stands for a written entry, 5 for a deleted one and 6
// for one with neither name nor address, while entries of no person kind report nothing.
INSTANTIATE_TEST_SUITE_P(
    Qpnet, LdifBookCases,
    ::testing::Values(
        BookCase{"SecondMailFillsTheSecondAddress",
                 "dn: cn=Ann Lee\n" + kPerson + "givenname: Ann\nsn: Lee\nmail: a@x\nmail: b@x\n",
                 {"contact|FirstName=Ann|LastName=Lee|EmailAddress=a@x|EmailAddress2=b@x"},
                 {0}},
        BookCase{"FoldedDescriptionIsOneBody",
                 "dn: cn=Ann\n" + kPerson + "sn: Lee\ndescription: one\n  two\n three\n",
                 {"contact|LastName=Lee|body=one twothree"},
                 {0}},
        BookCase{"DateOfBirthWrittenTogether",
                 "dn: cn=Ann\n" + kPerson + "sn: Lee\ndateofbirth: 19710304\nanniversary: 2001121\n",
                 {"contact|LastName=Lee|Birthday=3/4/1971"},
                 {0}},
        BookCase{
            "BirthdayNumbers",
            "dn: cn=Ann\n" + kPerson +
                "sn: Lee\nbirthyear: 1900\nbirthmonth: 01\nbirthday: 2\nanniversaryyear: 2000\nanniversaryday: 9\n",
            {"contact|LastName=Lee|Birthday=1/2/1900|Anniversary=0/9/2000"},
            {0}},
        BookCase{
            "MembersBeforeTheClassLine",
            "dn: cn=Team\nmember: cn=Ann Lee,mail=ann@x\nmember: mail=bob@y\nobjectclass: top\n"
            "objectclass: groupOfNames\ncn: Team\n\n"
            "dn: cn=Carl\n" +
                kPerson + "mail: carl@z\n",
            {"list|Title=Team|member=Ann Lee <ann@x>|member=bob <bob@y>", "contact|LastName=Carl|EmailAddress=carl@z"},
            {0, 0}},
        BookCase{"OnlyAnAddress", kPerson + "mail: ann@x\n", {"contact|LastName=ann@x|EmailAddress=ann@x"}, {0}},
        BookCase{"Base64Name", "cn:: QW5uIEzDqWU=\n" + kPerson, {"contact|LastName=Ann Lée"}, {0}},
        BookCase{"NameValueLines",
                 "cn=Ann\nobjectclass=person\nmail=ann@x\n",
                 {"contact|LastName=Ann|EmailAddress=ann@x"},
                 {0},
                 with(&NetSwitches::d201)},
        BookCase{"DeletedEntryNotWritten",
                 "dn: cn=Ann\n" + kPerson + "deleted: true\n\ndn: cn=Bob\n" + kPerson,
                 {"contact|LastName=Bob"},
                 {5, 0}},
        BookCase{"DeletedEntryWrittenUnderUndelete",
                 "dn: cn=Ann\n" + kPerson + "deleted: true\n",
                 {"contact|LastName=Ann"},
                 {0},
                 with(&NetSwitches::undelete)},
        BookCase{"NoNameNoAddressSkippedAndReadingGoesOn",
                 kPerson + "telephonenumber: 1\n\n\n\ndn: cn=Bob\n" + kPerson,
                 {"contact|LastName=Bob"},
                 {6, 0}},
        BookCase{"EntriesOfNoPersonKindPassedOver",
                 "version: 1\n\ndn: dc=example\nobjectclass: dcObject\n\ndn: cn=Bob\n" + kPerson,
                 {"contact|LastName=Bob"},
                 {0}},
        BookCase{"EscapedDnAndMemberNames",
                 "dn: cn=Lee\\, Ann,mail=ann@x\n" + kPerson + "\n" +
                     "dn: cn=L\\3dx\nobjectclass: groupOfNames\nmember: cn=Lee\\, Ann\\\\,mail=ann@x\n"
                     "member: cn=a\\q,mail=b@x\n",
                 {"contact|LastName=Lee, Ann", "list|Title=L=x|member=Lee, Ann\\ <ann@x>|member=a\\q <b@x>"},
                 {0, 0}},
        BookCase{"MemberLineOfAPersonPassedOver",
                 "dn: cn=Ann\nmember: cn=x\n" + kPerson + "\ndn: cn=Bob\n" + kPerson,
                 {"contact|LastName=Ann", "contact|LastName=Bob"},
                 {0, 0}},
        BookCase{"StreetsSplitAndContinuationsSkipped",
                 "dn: cn=Ann\n" + kPerson + "street: 1 Main St\nSuite 5\nFloor 2\nl: Town\n" +
                     "homeStreet:: MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkK"
                     "QmFjayBIb3VzZSwgZmFyIGJleW9uZCB0aGUgc2l4dHktZm91cg==\n",
                 {"contact|LastName=Ann|BusinessStreet=1 Main St|BusinessCity=Town|"
                  "HomeStreet=12345678901234567890123456789012345678901234567890123456789|"
                  "HomeStreet2=Back House, far beyond the sixty-four"},
                 {0}},
        BookCase{"DollarLineBreaks",
                 "dn: cn=Ann\n" + kPerson + "postaladdress: " + std::string(40, 'a') + "$" + std::string(30, 'b') +
                     "\n",
                 {"contact|LastName=Ann|BusinessStreet=" + std::string(40, 'a') +
                  "|BusinessStreet2=" + std::string(30, 'b')},
                 {0},
                 with(&NetSwitches::d26)},
        BookCase{"LongStreetWithoutBreakKeptWhole",
                 "dn: cn=Ann\n" + kPerson + "street: " + std::string(300, 's') + "\n",
                 {"contact|LastName=Ann|BusinessStreet=" + std::string(255, 's')},
                 {0}},
        BookCase{"QuotedValues",
                 kPerson + "givenname: \"Ann\nsn: Lee\"x\nxmozillanickname: \"A\"\nmail: \"ann@x\"y\"\n"
                           "mozillaSecondEmail: Ann <ann2@x>\n",
                 {"contact|FirstName=Ann|LastName=Lee|NickName=\"A\"|EmailAddress=ann@x|EmailAddress2=Ann <ann2@x>"},
                 {0}},
        BookCase{"AngleAddressesUnderD163",
                 kPerson + "sn: Lee\nmail: Ann <ann@x>\nmozillaSecondEmail: <ann2@x\npiEmail3: \"B <b@x>\"\n",
                 {"contact|LastName=Lee|EmailAddress=ann@x|EmailAddress2=ann2@x|EmailAddress3=b@x"},
                 {0},
                 with(&NetSwitches::d163)},
        BookCase{"TitleIsTheJobTitle",
                 kPerson + "sn: Lee\nTITLE: Chief\nsuffix: Jr\nou: Sales\ncompany: Acme\n"
                           "piPhone6: 6\nhomeurl: http://a\nc: NZ\npiPhone5val: 5\n",
                 {"contact|Title=Chief|LastName=Lee|Suffix=Jr|BusinessFax=5|OtherPhone=6|"
                  "WebPage=http://a|Company=Acme|Department=Sales|BusinessCountry=NZ"},
                 {0}},
        BookCase{"JobTitleIsTheJobTitleToo",
                 kPerson + "sn: Lee\njobTitle: Chief\n",
                 {"contact|Title=Chief|LastName=Lee"},
                 {0}},
        BookCase{"WritersPlaceholderNameReadsAsNone",
                 "dn: cn=(Empty),mail=ann@x\ncn: (Empty)\nsn: \ngivenname: \n" + kPerson +
                     "mail: ann@x\nxmozillanickname: \n\n"
                     "dn: cn=(Empty),mail=\ncn: (Empty)\nsn: (Empty)\ngivenname: (Empty)\ntitle: Chief\n" +
                     kPerson +
                     "mail: (Empty)\nxmozillanickname: (Empty)\n\n"
                     "dn: cn=(Empty) Lee,mail=lee@x\ncn: (Empty) Lee\nsn: (Empty) Lee\n" +
                     kPerson +
                     "mail: lee@x\n\n"
                     "dn: cn=Team\nobjectclass: groupOfNames\nmember: cn=(Empty),mail=bob@y\n",
                 {"contact|LastName=ann@x|EmailAddress=ann@x", "contact|LastName=(Empty) Lee|EmailAddress=lee@x",
                  "list|Title=Team|member=bob <bob@y>"},
                 {0, 6, 0, 0}},
        BookCase{"MissingPrimaryAddressTakesTheLastOne",
                 kPerson + "cn: Ann\npiEmail2: b@x\n",
                 {"contact|LastName=Ann|EmailAddress=b@x|EmailAddress2=b@x"},
                 {0}},
        BookCase{"PrimaryAddressKeptWithoutLastName",
                 kPerson + "givenname: Ann\nmail: a@x\nmail: b@x\n",
                 {"contact|FirstName=Ann|EmailAddress=a@x|EmailAddress2=b@x"},
                 {0}},
        BookCase{"XmlDataGoesOnAfterAnEmptyLine",
                 "dn: cn=Ann\n" + kPerson + "pipEntryXMLData: <a>\n\nsn: Lee\n\ndn: piEntryID=2\n" + kPerson +
                     "pipEntryXMLData: <b>\n\ndn: piEntryID=3\n" + kPerson + "cn: Carl\n",
                 {"contact|LastName=Lee", "contact|LastName=Carl"},
                 {0, 6, 0}},
        BookCase{"LastEntryWithoutEmptyLineAndEmptyFile", "", {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LdifValues, AttributeLinesAndDnValues) {
    test::EngineJob job;
    struct Case {
        std::string line, parsed, value;
    };
    // The line is rewritten to the "name: value" form, whether it came with no space or with "=",
    // and a base64 line keeps its encoded text while the value is decoded. Spaces before the value
    // are dropped from the value but stay in the line, and a trailing space is kept in both. A
    // line without a separator stays unchanged and gives an empty value.
    for (const Case &c :
         {Case{"cn:Ann", "cn: Ann", "Ann"}, Case{"cn::QW5u", "cn:: QW5u", "Ann"}, Case{"cn=Ann", "cn: Ann", "Ann"},
          Case{"cn:   Ann ", "cn:   Ann ", "Ann "}, Case{"plain", "plain", ""}, Case{"cn:", "cn: ", ""}}) {
        // A copy is parsed because the call changes the line in place, and the failure messages
        // need the original.
        std::string line = c.line, value;
        ParseLdifAttribute(line, value);
        EXPECT_EQ(line, c.parsed) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
    // The name is matched without regard to case and may follow a comma and a space. The value
    // ends at the next unescaped comma.
    EXPECT_EQ(dnValue("uid=1, CN=Ann,mail=a@x", "cn"), "Ann");
    EXPECT_EQ(dnValue("cn: Ann,mail=a@x", "cn"), "Ann");
    // Both escapes give a comma that belongs to the value, the hex pair "\2C" as well as "\,".
    // Only the bare comma before "mail" ends it.
    EXPECT_EQ(dnValue("cn=a\\2Cb\\,c,mail=a@x", "cn"), "a,b,c");
    // The name has to start a part of the dn, so the "cn" inside "acn" does not count.
    EXPECT_EQ(dnValue("acn=x", "cn"), "");
    // A backslash with nothing after it escapes nothing and is kept as it is.
    EXPECT_EQ(dnValue("cn=x\\", "cn"), "x\\");
}

// ---------------------------------------------------------------------------
// Group entries with XML members and member-of links.

// The fixture's entries after XML data are named by "piEntryID=", as in
// the exports that carry such data: that is how an empty line after XML
// data is told from one inside it.
TEST_F(LdifBook, PabGroupTakesXmlMembersThenLinkedEntries) {
    // Set before the read like the other switches. The book comes from the source tree and not
    // from the separate fixtures folder.
    state_.switches.lsub = true;
    const LdifBookResult result = read(test::sourceDir() + "/connectors/qpnet/tests/testdata/pab-group-members.ldif");
    EXPECT_EQ(result.result, 0);
    // The first list already holds Carl and Dee, although their own contacts are handed over after
    // it. Dee is a member of both lists, so belonging to one group does not rule out another.
    const std::vector<std::string> expected = {
        "list|Title=Team|member=Ann Lee <ann@example.com>|member=Zoë <zoe@example.com>|"
        "member=Bob Gray <bob@example.com>|member=Carl Diaz <carl@example.com>|member=Dee <dee@example.com>",
        "contact|FirstName=Carl|LastName=Diaz|EmailAddress=carl@example.com",
        "contact|FirstName=Dee|EmailAddress=dee@example.com",
        "contact|LastName=Eve|EmailAddress=eve@example.com",
        "list|Title=Friends|member=Dee <dee@example.com>|member=Eve <eve@example.com>",
    };
    EXPECT_EQ(writer_.items, expected);
    // Two lists and three contacts make 5. Ann, Zoë and Bob appear as members only and add nothing
    // to the count.
    EXPECT_EQ(result.count, 5);
    // The number in the log counts items from 1 across both kinds. A list is logged with its
    // member count, a contact with its name and address.
    EXPECT_TRUE(job_.logHas("1: (Distribution list) Team, member count: 5"));
    EXPECT_TRUE(job_.logHas("2: (Contact) Carl Diaz <carl@example.com>"));
    EXPECT_TRUE(job_.logHas("5: (Distribution list) Friends, member count: 2"));
}

TEST(LdifGroupXml, MembersAreCutAtTheirLimits) {
    test::EngineJob job;
    // The record is a plain C structure, so it comes zeroed from calloc and must go back through
    // free, not delete.
    auto record = std::unique_ptr<MessageRecord, decltype(&std::free)>(
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))), &std::free);
    com_ResetObject(record.get());
    const std::string longName(600, 'n');
    // The parts between "^" are the name, a second part and the address. The first member's
    // separators lie beyond its 600 name characters, the second has an address of 300, and the
    // text ends in an opening tag with nothing behind it.
    const std::string xml = "<GroupExMember>" + longName + "^x^a@x^</GroupExMember><GroupExMember>B^^" +
                            std::string(300, 'b') + "</GroupExMember><GroupExMember>";
    // The last pattern holds no member at all and adds none.
    EXPECT_EQ(ParsePabGroupXml(*record, 5000, xml, "<GroupExMember>"), 2);
    // An assertion, because the lines below follow the first two recipient pointers.
    ASSERT_EQ(static_cast<int>(record->Fields.RecipientCount), 2);
    // 500 characters of text, no "^" among them: all name, cut to 255.
    EXPECT_EQ(record::text(record->Recipients[0]->Name), std::string(255, 'n'));
    // The "^x^a@x^" part starts after character 600, past the 500 that are looked at, so no
    // address is found.
    EXPECT_EQ(record::text(record->Recipients[0]->Address), "");
    EXPECT_EQ(record::text(record->Recipients[1]->Address), std::string(255, 'b'));
    // The record still holds two members from the first call. A cap of 3 leaves room for one more,
    // and the result counts what this call added, not the total.
    EXPECT_EQ(ParsePabGroupXml(*record, 3, xml, "<GroupExMember>"), 1) << "the recipient cap holds";
    // Freeing the structure alone would not release the recipients it points to, so this has to
    // run before the record's owner goes out of scope.
    com_Deallocate_All(record.get(), job.workDir().c_str());
}

// ---------------------------------------------------------------------------
// Long lines, the writer's answers, a file that cannot be read.

TEST_F(LdifBook, FoldedValuePastTheLimitWarnsAndReadingGoesOn) {
    std::string text = "dn: cn=Ann\n" + kPerson + "description: x\n";
    // Each folded line adds 1,000 characters, so the value would be 70,001 characters long when
    // unfolded.
    for (int i = 0; i < 70; ++i)
        text += " " + std::string(1000, 'y') + "\n";
    // The last name comes after the over-long value on purpose: it must still land in the same
    // entry, and the next entry must still start cleanly.
    text += "sn: Lee\n\ndn: cn=Bob\n" + kPerson;
    readText(text);
    EXPECT_TRUE(job_.logHas("QP Warning: maximum line length reached in LDIF parse"));
    // An assertion, because both items are indexed below.
    ASSERT_EQ(writer_.items.size(), 2u);
    // Only the start is compared, so the test does not fix the exact point where the body is cut.
    EXPECT_EQ(writer_.items[0].substr(0, 40), "contact|LastName=Lee|body=xyyyyyyyyyyyyy");
    EXPECT_EQ(writer_.items[1], "contact|LastName=Bob");
}

TEST_F(LdifBook, LongUnfoldedBase64LineReadWhole) {
    // Four base64 characters carry three bytes, so 3,000 characters decode to 3000 / 4 * 3 = 2,250
    // bytes. The line is not folded, which sets this case apart from the one above.
    const std::string encoded(3000, 'Q'); // 2,250 bytes of 0x41 0x04 0x10 ...
    readText("dn: cn=Ann\n" + kPerson + "description:: " + encoded + "\nsn: Lee\n");
    ASSERT_EQ(writer_.items.size(), 1u);
    std::string decoded = encoded;
    // The decoder works in place and returns the decoded length, so the string is shortened to
    // drop the encoded characters left behind it.
    decoded.resize(static_cast<std::size_t>(com_Decode_MimeLine(decoded.data())));
    EXPECT_EQ(decoded.size(), 2250u);
    // itemText reads the body as a C string, so the expected text is cut at the first zero byte as
    // well. The repeated pattern has none, find returns npos, and substr then keeps the whole
    // text.
    EXPECT_EQ(writer_.items[0], "contact|LastName=Lee|body=" + withNewlines(decoded.substr(0, decoded.find('\0'))));
    // The length limit's warning must not appear for a line this long.
    EXPECT_FALSE(job_.logHas("QP Warning: maximum line length reached in LDIF parse"));
}

TEST_F(LdifBook, WriterAnswers1234And1235) {
    std::string text;
    for (const char *name : {"A", "B", "C", "D"})
        text += std::string("dn: cn=") + name + "\n" + kPerson + "\n";
    // The keys are item indexes from 0: A fails, B gets the default 0, and C stops the folder. D
    // is there to show that nothing is handed over after the stop.
    writer_.answers = {{0, WriteMsgItemFailed}, {2, WriteMsgStopFolder}};
    const LdifBookResult result = readText(text);
    EXPECT_EQ(writer_.items.size(), 3u) << "1235 stops the book";
    // The failed item and the one that stops the book are both reported as 6. They differ in what
    // follows: reading goes on after A and ends after C.
    EXPECT_EQ(writer_.reasons, (std::vector<int>{6, 0, 6}));
    EXPECT_EQ(result.result, ConvertFolderAborted);
    // The item that stopped the book is counted too, so A, B and C make 3.
    EXPECT_EQ(result.count, 3);
}

TEST_F(LdifBook, StopRequestAndItemLimit) {
    std::string text;
    for (const char *name : {"A", "B", "C"})
        text += std::string("dn: cn=") + name + "\n" + kPerson + "\n";
    // The limit lies below the three entries in the text, so the read has to end while there is
    // still one left.
    state_.ItemLimit = 2;
    EXPECT_EQ(readText(text).count, 2);
    EXPECT_EQ(writer_.items.size(), 2u);
}

TEST_F(LdifBook, UnreadableFile) {
    // The file is never created. The read returns 1 and logs a warning with the path, and the
    // write callback is not reached.
    const LdifBookResult result = read(dir_.file("missing.ldif"));
    EXPECT_EQ(result.result, 1);
    EXPECT_TRUE(job_.logHas("QP Warning: Unable to open " + dir_.file("missing.ldif")));
    EXPECT_TRUE(writer_.items.empty());
}

// ---------------------------------------------------------------------------
// Thunderbird's own LDIF.

// What addressbook.json beside Thunderbird's LDIF test files holds for a
// book, as the reader's fields: its properties, and the vCard's lines the
// table has attributes for.
constexpr const char *kExpectedFromJson = R"(
import json, sys
card = json.load(open(sys.argv[1]))[sys.argv[2]][0]
lines = []
for line in card.get('_vCard', []):
    if line.startswith(' ') and lines:
        lines[-1] += line[1:]
    else:
        lines.append(line)
vcard = {}
for line in lines:
    name, _, value = line.partition(':')
    vcard[name] = value
fields = {'FirstName': card.get('FirstName', ''), 'LastName': card.get('LastName', ''),
          'EmailAddress': card.get('PrimaryEmail', ''), 'EmailAddress2': card.get('SecondEmail', '')}
phones = {'work': 'BusinessPhone', 'home': 'HomePhone', 'cell': 'MobilePhone', 'pager': 'Pager'}
for name, value in vcard.items():
    for kind, field in phones.items():
        if name.startswith('TEL;TYPE=%s;' % kind):
            fields[field] = value
    for kind, prefix in (('home', 'Home'), ('work', 'Business')):
        if name == 'ADR;TYPE=%s' % kind:
            box, street2, street, city, state, code, country = value.split(';')
            fields.update({prefix + 'Street2': street2, prefix + 'City': city, prefix + 'State': state,
                           prefix + 'PostalCode': code, prefix + 'Country': country})
            if prefix == 'Business':
                fields['BusinessStreet'] = street
    if name == 'ORG':
        fields['Company'], fields['Department'] = value.split(';')
    if name == 'BDAY;VALUE=DATE':
        fields['Birthday'] = '%d/%d/%d' % (int(value[4:6]), int(value[6:8]), int(value[:4]))
    if name == 'TITLE':
        fields['Title'] = value
if not fields['FirstName'] and not fields['LastName']:
    fields['LastName'] = card['DisplayName']
for line in sorted('%s=%s' % item for item in fields.items() if item[1]):
    print(line)
if 'NOTE' in vcard:
    print('body=' + vcard['NOTE'].replace('\\n', '\n'))
)";

// The non-empty fields of an itemText, one a line, sorted.
std::string sortedFields(const std::string &item) {
    // Turns an item into the form the Python script prints:
    // "contact|LastName=Lee|FirstName=Ann|body=x" becomes the lines "FirstName=Ann",
    // "LastName=Lee" and "body=x".
    std::vector<std::string> parts;
    std::string body;
    std::istringstream in(item);
    // The first piece is read only to move past it, so the caller has to check the kind
    // separately.
    std::getline(in, body, '|'); // the kind
    // The split is at every "|", so this suits only items whose values hold none. Line ends inside
    // a body do not split it.
    for (std::string part; std::getline(in, part, '|');)
        parts.push_back(part);
    // The body goes last whatever its name sorts to, because the script prints it after the sorted
    // fields. Other parts are compared whole, "=" included, as the script does, so
    // "EmailAddress2=" comes before "EmailAddress=" on both sides.
    std::sort(parts.begin(), parts.end(), [](const std::string &a, const std::string &b) {
        const bool aBody = a.rfind("body=", 0) == 0, bBody = b.rfind("body=", 0) == 0;
        return aBody != bBody ? bBody : a < b;
    });
    std::string out;
    for (const std::string &part : parts)
        out += part + "\n";
    return out;
}

TEST_F(LdifBook, ThunderbirdExportsMatchTheirAddressBookData) {
    QP_REQUIRE_FIXTURES();
    // What Thunderbird's LDIF holds that the reader's table does not read:
    // mozillaNickname (the table reads "xmozillanickname:"), mozillaHomeStreet
    // (it reads "homeStreet:"), fax ("facsimiletelephonenumber:"),
    // mozillaWorkUrl and mozillaHomeUrl ("homeurl:"), nsAIMid,
    // mozillaUseHtmlMail, modifytimestamp, mozillaCustom1-4, labeledURI; the
    // display name only stands in for missing names.
    const std::string folder = test::fixturesDir() + "/contacts-csv-ldif/thunderbird-import/";
    for (const char *book : {"basic_ldif_addressbook", "bug_263304"}) {
        SCOPED_TRACE(book);
        // Both books go through the same recorder, so without this the second pass would find the
        // first book's item as well.
        restart();
        // One book has a different name in the JSON file than on disk: basic_ldif_addressbook.ldif
        // is described under basic_addressbook.
        const std::string key = std::string(book) == "bug_263304" ? "bug_263304" : "basic_addressbook";
        // The script gets the JSON path and the key as its arguments and prints the expected
        // fields, so the expected values come from the JSON data and not from this reader.
        const test::CommandResult python =
            test::runCommand({test::python3(), "-c", kExpectedFromJson, folder + "addressbook.json", key});
        // Without a clean run the output is no use for comparing, so the test stops here and shows
        // Python's own error text.
        ASSERT_EQ(python.exitCode, 0) << python.errors;
        const LdifBookResult result = read(folder + book + ".ldif");
        EXPECT_EQ(result.result, 0);
        ASSERT_EQ(writer_.items.size(), 1u);
        // Checked apart from the fields, since sortedFields drops the kind.
        EXPECT_EQ(writer_.items[0].substr(0, 8), "contact|");
        EXPECT_EQ(sortedFields(writer_.items[0]), python.output);
    }
}

TEST_F(LdifBook, ThunderbirdExportMatchesTheSameBookReadFromSqlite) {
    QP_REQUIRE_FIXTURES();
    const std::string folder = test::fixturesDir() + "/thunderbird/addrbook/";
    const std::string sqliteBook = dir_.file("abook.sqlite");
    // Connecting creates the database file, and the SQL script then fills it, so the SQLite reader
    // gets a real book to open.
    const test::CommandResult made = test::runCommand(
        {test::python3(), "-c",
         "import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); db.executescript(open(sys.argv[2]).read())",
         sqliteBook, folder + "mail-components-import.sql"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // The request uses the same callbacks and the same record as read does, so items from both
    // readers are put into text in the same way and can be compared directly.
    AbookRequest request;
    request.path = sqliteBook;
    request.record = record_.get();
    request.writeMsg = &recordingWrite;
    request.workDir = job_.workDir();
    request.statusCallback = &recordingStatus;
    ASSERT_EQ(ProcessAbook(state_, request).result, 0);
    // Copied before restart, which empties the writer's list.
    std::vector<std::string> fromSqlite = writer_.items;
    restart();
    EXPECT_EQ(read(folder + "mail-components-import.ldif").result, 0);
    std::vector<std::string> fromLdif = writer_.items;
    // The LDIF list's description becomes its body; the SQLite reader
    // reads no list descriptions. mozillanickname is read by neither.
    for (std::string &item : fromLdif)
        if (const std::size_t body = item.find("|body=a list of cards"); body != std::string::npos)
            item.erase(body, std::string("|body=a list of cards").size());
    // The two readers need not hand over the entries in the same order, so both lists are sorted
    // before they are compared.
    std::sort(fromSqlite.begin(), fromSqlite.end());
    std::sort(fromLdif.begin(), fromLdif.end());
    EXPECT_EQ(fromLdif, fromSqlite);
    // Two empty lists would be equal too. This shows that both books were really read.
    EXPECT_EQ(fromLdif.size(), 2u);
}

// ---------------------------------------------------------------------------
// The round trip through the LDIF writer.

TEST_F(LdifBook, RoundTripThroughTheWriterKeepsEveryField) {
    // The names hold commas and "=" signs, which need escaping in a dn, and letters outside ASCII.
    // The nickname and the first description hold line breaks, which a plain LDIF line cannot
    // carry, hence the base64. The list refers to both contacts and to an address that has no
    // contact.
    const std::string source =
        "dn: cn=Ann\\, Jr Lee mail\\=x,mail=ann@example.com\n" + kPerson +
        "givenname: Ann, Jr\nsn: Lee mail=x\nmail: ann@example.com\n"
        "xmozillanickname:: bmljawpuYW1l\ntelephonenumber: 1\nhomephone: 2\nmobile: 3\npager: 4\n"
        "facsimiletelephonenumber: 5\nhomeurl: http://a\nstreet: 1 Main\nmozillaWorkStreet2: Unit 2\nl: Town\n"
        "st: ST\npostalcode: 99\nc: NZ\nhomeStreet: 2 Side\nmozillaHomeStreet2: Flat 1\n"
        "mozillaHomeLocalityName: Home\nmozillaHomeState: HS\nmozillaHomePostalCode: 11\n"
        "mozillaHomeCountryName: AU\njobTitle: Chief\ncompany: Acme\n"
        "description:: bGluZSBvbmUKbGluZSB0d28NCmxpbmUgdGhyZWU=\n\n"
        "dn: cn=J\xc3\xb6rg\n" +
        kPerson + "givenname: J\xc3\xb6rg\nsn: M\xc3\xbcller\nmail: jm@example.com\ndepartment: R&D\n\n" +
        "dn: cn=Lee\\, Ann\nobjectclass: groupOfNames\ncn: Lee, Ann\ndescription: Lee, Ann\n"
        "member: cn=Ann\\, Jr Lee mail\\=x,mail=ann@example.com\nmember: cn=J\xc3\xb6rg M\xc3\xbcller,mail=jm@example.com\n"
        "member: mail=nobody@example.com\n";
    // The writer gets a state of its own, so its output path and open file stay apart from the
    // state the reader is using.
    NetState target(toolkit_);
    // The output path and the work folder must be set before initLdifWrite is called.
    target.logon.outputLdifPath = dir_.file("written.ldif");
    target.workDir = job_.workDir();
    ASSERT_EQ(initLdifWrite(target), 0);
    // From here on recordingWrite passes each item to the LDIF writer as well, so the first read
    // both records the items and produces the file for the second.
    writer_.ldifTarget = &target;
    ASSERT_EQ(readText(source).result, 0);
    // The file must be closed before it is read back, or the end of the output might not be in it
    // yet.
    closeLdifWrite(target);
    std::vector<std::string> first = writer_.items;
    ASSERT_EQ(first.size(), 3u);
    restart();
    // restart leaves this pointer alone. If it stayed set, the second read would write its items
    // to a writer that is already closed.
    writer_.ldifTarget = nullptr;
    ASSERT_EQ(read(dir_.file("written.ldif")).result, 0);
    // The writer's table and the reader's map one attribute differently:
    // the company goes out as "ou:" too, which reads back as the
    // department when the contact has none.
    std::vector<std::string> expected;
    // Taken by value, so the insertion below changes the expected text only. The checks at the end
    // still need the first read's items as they were.
    for (std::string item : first) {
        // fieldsOf puts Department between Company and BusinessStreet, so the text goes in just
        // before the street. This relies on the contact having a street, as insert throws when
        // find returns npos. The contact with a department of its own has no company and stays
        // unchanged.
        if (item.find("|Company=Acme") != std::string::npos && item.rfind("contact", 0) == 0)
            item.insert(item.find("|BusinessStreet="), "|Department=Acme");
        expected.push_back(item);
    }
    // Compared without sorting, so the entries must also come back in the order in which they were
    // written.
    EXPECT_EQ(writer_.items, expected);
    // Equal results from both reads would not reveal something lost in both. These three checks
    // look at the first read alone: the line breaks in the nickname and body, and the escaped
    // comma and "=" in a member's name.
    EXPECT_NE(first[0].find("|NickName=nick\nname"), std::string::npos) << first[0];
    EXPECT_NE(first[0].find("|body=line one\nline two\nline three"), std::string::npos) << first[0];
    EXPECT_NE(first[2].find("member=Ann, Jr Lee mail=x <ann@example.com>"), std::string::npos) << first[2];
}

} // namespace
} // namespace qp::qpnet

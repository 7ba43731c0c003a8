// The contacts reader's field readers and the writer's createContact body,
// each as a table of named cases: a Person resource and the record fields
// it gives; a record and the body it gives (the goldens are the bodies in
// cJSON's unformatted print).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "connectors/google/contacts_reader.h"
#include "connectors/google/contacts_writer.h"
#include "connectors/kit/json_reading.h"
#include "tests/support/engine_job.h"

namespace qp::google {
namespace {

// Place and length in bytes of one text field of ItemFields. The size limits reading in
// expectFields and writing in the writer's test.
struct FieldSlot {
    std::size_t offset, size;
};

// Takes the key text and the member from one word, so the two cannot drift apart. offsetof and
// sizeof need no ItemFields object, which lets the table be built before any record exists.
#define QP_SLOT(name)                                                                                                  \
    {                                                                                                                  \
#name, { offsetof(ItemFields, name), sizeof(ItemFields::name) }                                                \
    }
// The fields the tests can see. Add a field here before using it in a case: expectFields walks
// this map and would never look at an unlisted one, and slot() throws on an unknown name.
const std::map<std::string, FieldSlot> kSlots = {
    QP_SLOT(LastName),      QP_SLOT(FirstName),      QP_SLOT(MiddleName),     QP_SLOT(DisplayName),
    QP_SLOT(Suffix),        QP_SLOT(EmailAddress),   QP_SLOT(EmailAddress2),  QP_SLOT(EmailAddress3),
    QP_SLOT(EmailAddress4), QP_SLOT(EmailAddress5),  QP_SLOT(BusinessPhone),  QP_SLOT(HomePhone),
    QP_SLOT(OtherPhone),    QP_SLOT(BusinessPhone2), QP_SLOT(AssistantPhone), QP_SLOT(DirectPhone),
    QP_SLOT(MobilePhone),   QP_SLOT(CarPhone),       QP_SLOT(BusinessFax),    QP_SLOT(HomeFax),
    QP_SLOT(Pager),         QP_SLOT(BusinessStreet), QP_SLOT(BusinessCity),   QP_SLOT(HomeStreet),
    QP_SLOT(HomeStreet2),   QP_SLOT(HomeCity),       QP_SLOT(Company),        QP_SLOT(Title),
    QP_SLOT(Department),    QP_SLOT(Profession),     QP_SLOT(ReferredBy),     QP_SLOT(Birthday),
    QP_SLOT(WebPage),       QP_SLOT(HomePage),       QP_SLOT(BlogSite),       QP_SLOT(HomePhone2),
};
#undef QP_SLOT

// Gives the field's first byte inside the caller's record, without any bounds; whoever reads or
// writes through it must keep to the size in kSlots.
char *slot(ItemFields &fields, const std::string &name) {
    return reinterpret_cast<char *>(&fields) + kSlots.at(name).offset;
}

// Every slot's text: the named ones must hold their value, the others stay empty.
void expectFields(ItemFields &fields, const std::map<std::string, std::string> &expected) {
    for (const auto &[name, where] : kSlots) {
        const char *text = slot(fields, name);
        // strnlen stops at the end of the field, so a field filled to its last byte without a
        // terminator is not read on into its neighbour.
        const std::string value(text, strnlen(text, where.size));
        const auto it = expected.find(name);
        // A field the case does not name is expected to be empty, so a value that lands in the
        // wrong place fails twice: missing in one field, surplus in another.
        EXPECT_EQ(value, it == expected.end() ? "" : it->second) << name;
    }
}

// Every byte is zeroed, which makes each text field an empty string and gives the writer's test
// the terminators it does not copy itself. The cast to void * states that overwriting the raw
// bytes is intended.
std::unique_ptr<ItemFields> emptyFields() {
    auto fields = std::make_unique<ItemFields>();
    std::memset(static_cast<void *>(fields.get()), 0, sizeof(ItemFields));
    return fields;
}

struct ReaderCase {
    // Becomes part of the test's name, so it must be unique in its table and hold letters and
    // digits only.
    const char *name;
    const char *person;
    // Decides the form of the addresses: the case with 42 expects "work^a@x", with a bare "^b@x"
    // when there is no type, while the cases with 45 expect the plain address.
    int targetSystem;
    std::map<std::string, std::string> fields;
    // Cases that leave this out get an empty string, so they also check that no notes appear.
    std::string notes;
};

// With three work numbers, 1 takes BusinessPhone, 2 takes BusinessPhone2 and is replaced there by
// 3, and 2 then moves to HomePhone, the first empty field. With twelve "other" numbers, 12 ends in
// OtherPhone, 1 to 7 fill the free fields in the order BusinessPhone, HomePhone, MobilePhone,
// DirectPhone, BusinessPhone2, HomePhone2, AssistantPhone, and 8 to 11 are dropped. A sixth
// address is dropped for target 45 but replaces the fifth for target 42.
const ReaderCase kReaderCases[] = {
    // A number a later one of its type replaces goes to the first empty
    // phone field once the list is read.
    {"ThreeWorkNumbersKeepTheFirstAndTheLastAndPlaceTheMiddleOne",
     R"({"phoneNumbers":[{"value":"1","type":"work"},{"value":"2","type":"work"},{"value":"3","type":"work"}]})",
     45,
     {{"BusinessPhone", "1"}, {"BusinessPhone2", "3"}, {"HomePhone", "2"}}},
    {"TwelveOtherNumbersFillEveryPhoneFieldThenDrop",
     R"({"phoneNumbers":[{"value":"1","type":"other"},{"value":"2","type":"other"},{"value":"3","type":"other"},)"
     R"({"value":"4","type":"other"},{"value":"5","type":"other"},{"value":"6","type":"other"},)"
     R"({"value":"7","type":"other"},{"value":"8","type":"other"},{"value":"9","type":"other"},)"
     R"({"value":"10","type":"other"},{"value":"11","type":"other"},{"value":"12","type":"other"}]})",
     45,
     {{"OtherPhone", "12"},
      {"BusinessPhone", "1"},
      {"HomePhone", "2"},
      {"MobilePhone", "3"},
      {"DirectPhone", "4"},
      {"BusinessPhone2", "5"},
      {"HomePhone2", "6"},
      {"AssistantPhone", "7"}}},
    {"SecondHomeNumberLandsInAssistantPhone",
     R"({"phoneNumbers":[{"value":"1","type":"home"},{"value":"2","type":"HOME"}]})",
     45,
     {{"HomePhone", "1"}, {"AssistantPhone", "2"}}},
    {"PagerAndHomeFaxFillTheFirstEmptyMainFields",
     R"({"phoneNumbers":[{"value":"5","type":"pager"},{"value":"6","type":"homeFax"}]})",
     45,
     {{"BusinessPhone", "5"}, {"HomePhone", "6"}}},
    {"CanonicalFormBeforeValueAndMobileThenCarThenAFreeField",
     R"({"phoneNumbers":[{"value":"07700 1","canonicalForm":"+4477001","type":"mobile"},)"
     R"({"value":"2","type":"mobile"},{"value":"3","type":"mobile"},{"value":"9","type":"workFax"}]})",
     45,
     {{"MobilePhone", "+4477001"}, {"CarPhone", "2"}, {"BusinessFax", "9"}, {"BusinessPhone", "3"}}},
    {"SixAddressesPlainDropTheSixth",
     R"({"emailAddresses":[{"value":"a@x"},{"value":"b@x"},{"value":"c@x"},{"value":"d@x"},{"value":"e@x"},)"
     R"({"value":"f@x"}]})",
     45,
     {{"EmailAddress", "a@x"},
      {"EmailAddress2", "b@x"},
      {"EmailAddress3", "c@x"},
      {"EmailAddress4", "d@x"},
      {"EmailAddress5", "e@x"}}},
    {"SixAddressesToGoogleKeepTheLastTyped",
     R"({"emailAddresses":[{"value":"a@x","type":"work"},{"value":"b@x"},{"value":"c@x"},{"value":"d@x"},)"
     R"({"value":"e@x"},{"value":"f@x","type":"home"}]})",
     42,
     {{"EmailAddress", "work^a@x"},
      {"EmailAddress2", "^b@x"},
      {"EmailAddress3", "^c@x"},
      {"EmailAddress4", "^d@x"},
      {"EmailAddress5", "home^f@x"}}},
    {"SinglePrimaryHomeAddressFillsBoth",
     R"({"addresses":[{"metadata":{"primary":true},"type":"home","streetAddress":"1 A St","city":"Leeds"}]})",
     45,
     {{"BusinessStreet", "1 A St"}, {"BusinessCity", "Leeds"}, {"HomeStreet", "1 A St"}, {"HomeCity", "Leeds"}}},
    {"PrimaryWorkAndOtherHome",
     R"({"addresses":[{"metadata":{"primary":true},"type":"work","streetAddress":"A"},)"
     R"({"metadata":{"primary":false},"type":"home","streetAddress":"B","extendedAddress":"Flat 2"}]})",
     45,
     {{"BusinessStreet", "A"}, {"HomeStreet", "B"}, {"HomeStreet2", "Flat 2"}}},
    {"BirthdayWithoutLeadingZerosAndNoneWithoutYear",
     R"({"birthdays":[{"date":{"year":1980,"month":3,"day":7}},{"date":{"month":4,"day":1}}]})",
     45,
     {{"Birthday", "3/7/1980"}}},
    {"NamesNotPrimaryLeaveTheListTextToTheAddress",
     R"({"names":[{"metadata":{"primary":false},"familyName":"X"}],"emailAddresses":[{"value":"only@x"}]})",
     45,
     {{"EmailAddress", "only@x"}}},
    {"LastUsedNameWinsAndMissingMembersEmptyTheirFields",
     R"({"names":[{"familyName":"Old","givenName":"Gone","displayName":"Old Gone"},)"
     R"({"metadata":{"primary":true,"source":{"type":"PROFILE"}},"familyName":"Lee","displayName":"Ann Lee"}]})",
     45,
     {{"LastName", "Lee"}, {"DisplayName", "Ann Lee"}}},
    {"OrganizationOccupationReferredByAndNotes",
     R"({"organizations":[{"name":"Acme","title":"Buyer","department":"Sales"}],)"
     R"("occupations":[{"value":"Chemist"}],"relations":[{"person":"Bo","type":"spouse"},)"
     R"({"person":"Cy","type":"REFERREDBY"}],"biographies":[{"value":"Met at the fair"}]})",
     45,
     {{"Company", "Acme"},
      {"Title", "Buyer"},
      {"Department", "Sales"},
      {"Profession", "Chemist"},
      {"ReferredBy", "Cy"}},
     "Met at the fair"},
    {"WebAddressesByTypeWithHomePageAsTheWebPage",
     R"({"urls":[{"value":"https://h","type":"homePage"},{"value":"https://b","type":"blog"},)"
     R"({"value":"https://o","type":"profile"}]})",
     45,
     {{"WebPage", "https://h"}, {"HomePage", "https://h"}, {"BlogSite", "https://b"}}},
};

class ReaderFields : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderFields, PersonGivesTheseFields) {
    // Held until the test ends, so it is there while ReadPerson runs; the writer's test does
    // without one.
    const qp::test::EngineJob job;
    const ReaderCase &c = GetParam();
    const connector::JsonPointer person = connector::parseJson(c.person);
    // A typing error in a case's JSON stops here as such, before ReadPerson is given a null
    // person.
    ASSERT_TRUE(person);
    auto fields = emptyFields();
    std::string notes;
    ReadPerson(*fields, notes, person.get(), c.targetSystem);
    expectFields(*fields, c.fields);
    // Notes are returned through a string of their own and not through ItemFields, so expectFields
    // does not cover them.
    EXPECT_EQ(notes, c.notes);
}

// Names each test after its case, so a failure points to a row of the table and not to an index.
INSTANTIATE_TEST_SUITE_P(Table, ReaderFields, ::testing::ValuesIn(kReaderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The first person has a foreign clientData entry ahead of the marker, so the search must go past
// the first entry. The second has the right key with another value and must not count as migrated.
TEST(ContactsReaderMarker, KeyAndValueMustBothMatch) {
    const auto marked = connector::parseJson(
        R"({"clientData":[{"key":"other","value":"x"},{"key":"quorvaneMigrated","value":"Quorvane migrated item"}]})");
    const auto wrongValue = connector::parseJson(R"({"clientData":[{"key":"quorvaneMigrated","value":"yes"}]})");
    EXPECT_TRUE(HasMigratedMarker(marked.get()));
    EXPECT_FALSE(HasMigratedMarker(wrongValue.get()));
}

struct WriterCase {
    const char *name;
    // Each value must be shorter than its slot, and each name must be in kSlots.
    std::map<std::string, std::string> fields;
    const char *notes;
    const char *golden; // the body, unformatted
};

// The start shared by all goldens, which is why every case sets LastName to "Lee" and no other
// name field. It ends with a comma, and so must the part a case adds, because QP_TAIL follows
// directly once the compiler joins the literals.
#define QP_HEAD                                                                                                        \
    R"({"names":[{"familyName":"Lee","givenName":"","middleName":"","honorificSuffix":""}],)"                          \
    R"("clientData":[{"key":"quorvaneMigrated","value":"Quorvane migrated item"}],)"
// Closes the body. The organization is expected even when the record has no company, department or
// title.
#define QP_TAIL R"("organizations":[{"type":"Other","name":"","department":"","title":""}]})"

// The goldens also fix what is left out: emailAddresses, birthdays and urls are absent when there
// is nothing to send, while phoneNumbers and addresses stay as empty arrays. Phones follow the
// writer's own order: BusinessPhone "1", CarPhone "4", AssistantPhone "8" come out as work,
// mobile, home, and the Pager "9" is not sent. An address needs its first street, so "Flat 2"
// alone gives none. A birthday in month 13 or in the year 2100 is dropped without affecting the
// rest.
const WriterCase kWriterCases[] = {
    {"OnlyTheThirdAddressIsSentFirstAndOnce",
     {{"LastName", "Lee"}, {"EmailAddress3", "c@x"}},
     "",
     QP_HEAD R"("emailAddresses":[{"value":"c@x"}],"biographies":[{"value":"","contentType":"TEXT_PLAIN"}],)"
             R"("phoneNumbers":[],"addresses":[],)" QP_TAIL},
    {"CaretTextsSplitIntoTypeAndValue",
     {{"LastName", "Lee"}, {"EmailAddress", "work^a@x"}, {"EmailAddress2", "^b@x"}},
     "",
     QP_HEAD R"("emailAddresses":[{"type":"work","value":"a@x"},{"value":"b@x"}],)"
             R"("biographies":[{"value":"","contentType":"TEXT_PLAIN"}],"phoneNumbers":[],"addresses":[],)" QP_TAIL},
    {"BirthdayInRange",
     {{"LastName", "Lee"}, {"Birthday", "12/31/1985"}},
     "",
     QP_HEAD R"("biographies":[{"value":"","contentType":"TEXT_PLAIN"}],"phoneNumbers":[],"addresses":[],)"
             R"("birthdays":[{"date":{"year":1985,"month":12,"day":31}}],)" QP_TAIL},
    {"BirthdayYearTooLargeGivesNone",
     {{"LastName", "Lee"}, {"Birthday", "2/30/2100"}},
     "",
     QP_HEAD R"("biographies":[{"value":"","contentType":"TEXT_PLAIN"}],"phoneNumbers":[],"addresses":[],)" QP_TAIL},
    {"MonthThirteenGivesNone",
     {{"LastName", "Lee"}, {"Birthday", "13/01/1990"}},
     "",
     QP_HEAD R"("biographies":[{"value":"","contentType":"TEXT_PLAIN"}],"phoneNumbers":[],"addresses":[],)" QP_TAIL},
    {"SecondStreetAloneSendsNoAddress",
     {{"LastName", "Lee"}, {"HomeStreet2", "Flat 2"}},
     "",
     QP_HEAD R"("biographies":[{"value":"","contentType":"TEXT_PLAIN"}],"phoneNumbers":[],"addresses":[],)" QP_TAIL},
    {"PhonesInTheirOrderAndTypesAndAddressesHomeFirst",
     {{"LastName", "Lee"},
      {"AssistantPhone", "8"},
      {"BusinessPhone", "1"},
      {"CarPhone", "4"},
      {"Pager", "9"},
      {"BusinessStreet", "W"},
      {"BusinessCity", "Leeds"},
      {"HomeStreet", "H"},
      {"HomeStreet2", "Flat 2"}},
     "Notes \"quoted\"",
     QP_HEAD
     R"("biographies":[{"value":"Notes \"quoted\"","contentType":"TEXT_PLAIN"}],)"
     R"("phoneNumbers":[{"value":"1","type":"work"},{"value":"4","type":"mobile"},{"value":"8","type":"home"}],)"
     R"("addresses":[{"type":"home","streetAddress":"H","extendedAddress":"Flat 2","city":"","region":"",)"
     R"("postalCode":"","country":""},{"type":"work","streetAddress":"W","city":"Leeds","region":"",)"
     R"("postalCode":"","country":""}],)" QP_TAIL},
    {"WebAddressesWorkHomePageBlog",
     {{"LastName", "Lee"}, {"BlogSite", "https://b"}, {"WebPage", "https://w"}},
     "",
     QP_HEAD R"("biographies":[{"value":"","contentType":"TEXT_PLAIN"}],"phoneNumbers":[],"addresses":[],)"
             R"("urls":[{"value":"https://w","type":"work"},{"value":"https://b","type":"blog"}],)" QP_TAIL},
};

class WriterBody : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterBody, RecordGivesThisBody) {
    const WriterCase &c = GetParam();
    auto fields = emptyFields();
    for (const auto &[name, value] : c.fields) {
        // Strictly less, because memcpy below copies no terminator: at least one zero byte from
        // emptyFields must remain behind the value.
        ASSERT_LT(value.size(), kSlots.at(name).size);
        std::memcpy(slot(*fields, name), value.data(), value.size());
    }
    const std::string body = BuildContactJson(*fields, c.notes);
    // Parsing and printing again removes any difference in spacing, but the comparison is still
    // one of text, so the members must come in the golden's order.
    const connector::JsonPointer parsed = connector::parseJson(body);
    ASSERT_TRUE(parsed) << body;
    EXPECT_EQ(connector::jsonText(parsed.get()), c.golden);
}

INSTANTIATE_TEST_SUITE_P(Table, WriterBody, ::testing::ValuesIn(kWriterCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ContactsWriterBirthday, PartsAreReadAsDecimalNumbers) {
    // Starting at -1 makes a part that was never written visible in the sums below.
    int month = -1, day = -1, year = -1;
    ParseBirthdayText("03/07/1980", month, day, year);
    // Packs the three parts into one number: 3 * 10000 + 7 * 100 + 80 is 30780, so the leading
    // zeros of "03" and "07" have no effect.
    EXPECT_EQ(month * 10000 + day * 100 + year % 100, 30780);
    // The variables still hold 1980 from the call before, so the year of 0 shows that a missing
    // part is reset and not left as it was.
    ParseBirthdayText("5/9", month, day, year);
    EXPECT_EQ(year, 0);
    EXPECT_EQ(day, 9);
}

} // namespace
} // namespace qp::google

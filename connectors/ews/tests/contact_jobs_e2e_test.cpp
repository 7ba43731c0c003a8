// EWS contacts folders through the engine into the recording writer,
// against the fake EWS server's contacts of .vcf files: the contact
// fields (names, the e-mail addresses moved up, the three address kinds
// and ten phone kinds, the birthday rewritten), distribution lists with
// their members, two FindItem pages, /D263, /D221, answers the reader
// cannot carry whole, an item that cannot be fetched, and the delete mode.
#include <algorithm>

#include "connectors/ews/tests/ews_job_fixture.h"
#include "qp/migrated_marker.h"

namespace qp::ews::test {
namespace {

// A missing attribute reads as an empty text, so a comparison with the expected value fails with a
// message instead of stopping the program.
std::string attr(const testconnector::Attributes &attributes, const char *key) {
    return testconnector::attribute(attributes, key).value_or("");
}

constexpr int kContactClass = 1;

// A contact with every field the reader carries; its only e-mail address
// is the third.
const char *const kFullContact =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dr. Ann B. Lee Jr.\r\nN:Lee;Ann;B.;Dr.;Jr.\r\n"
    "EMAIL;X-SLOT=3:ann.lee@contoso.example\r\n"
    "ADR;TYPE=WORK:;;1 Main St;Springfield;IL;62701;USA\r\nADR;TYPE=HOME:;;2 Elm Rd;Shelbyville;IN;46176;USA\r\n"
    "ADR;TYPE=POSTAL:;;3 Oak Ave;Ogdenville;OH;43001;USA\r\n"
    "TEL;X-KEY=AssistantPhone:+1 555 0101\r\nTEL;X-KEY=BusinessFax:+1 555 0102\r\nTEL;X-KEY=HomeFax:+1 555 0103\r\n"
    "TEL;X-KEY=BusinessPhone:+1 555 0104\r\nTEL;X-KEY=BusinessPhone2:+1 555 0105\r\n"
    "TEL;X-KEY=HomePhone:+1 555 0106\r\nTEL;X-KEY=HomePhone2:+1 555 0107\r\nTEL;X-KEY=MobilePhone:+1 555 0108\r\n"
    "TEL;X-KEY=OtherTelephone:+1 555 0109\r\nTEL;X-KEY=Pager:+1 555 0110\r\n"
    "ORG:Contoso;Sales\r\nTITLE:Account Manager\r\nURL:https://contoso.example/ann\r\nBDAY:1980-04-07\r\n"
    "ANNIVERSARY:2005-06-18\r\nX-ASSISTANT:Carl\r\nX-MANAGER:Dana\r\nX-SPOUSE:Eve\r\nNOTE:Met at the fair.\r\n"
    "END:VCARD\r\n";

// A group card with three members. It ends in its own END line, so it can be joined behind other
// cards in one .vcf file.
const char *const kList = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Project team\r\n"
                          "MEMBER;CN=Bob:mailto:bob@contoso.example\r\nMEMBER;CN=Cy:mailto:cy@contoso.example\r\n"
                          "MEMBER;CN=Di:mailto:di@fabrikam.example\r\nEND:VCARD\r\n";

// Builds a small card whose address is the first name at contoso.example. An empty last name
// leaves out the blank in FN: "Bob" and "" give "FN:Bob" and "N:;Bob;;;". Text in extra lands
// right before END:VCARD, so it must consist of whole lines with their own CRLF.
std::string card(const std::string &first, const std::string &last, const std::string &extra = "") {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + first + (last.empty() ? "" : " " + last) + "\r\nN:" + last + ";" +
           first + ";;;\r\nEMAIL:" + first + "@contoso.example\r\n" + extra + "END:VCARD\r\n";
}

// The tests share one order: seed the card files, start the server on them, run a job, then look
// at the reports, the log, recorded_ and the requests the server saw.
class ContactJobTest : public EwsJobTest {
protected:
    // The sidecar is a JSON file named after the card file and holds for all cards in it. A card
    // that needs its own class, comment or error therefore gets a file of its own.
    void seedCards(const std::string &file, const std::string &cards, const std::string &sidecar = "") {
        std::filesystem::create_directories(seed("Contacts"));
        qp::test::writeFile(seed("Contacts/" + file), cards);
        if (!sidecar.empty())
            qp::test::writeFile(seed("Contacts/" + file + ".json"), sidecar);
    }
    // The result points into outcome, so the outcome must be kept in a variable while it is used.
    // Null means that the job reported no folder with the path Contacts.
    const conformance::FolderOutcome *contacts(const conformance::DataTypeOutcome &outcome) {
        for (const auto &folder : outcome.folders)
            if (folder.path == "Contacts")
                return &folder;
        return nullptr;
    }
    // Gives the first recorded item whose field equals the value exactly, or null. The pointer
    // leads into recorded_, so don't keep it across another runJob.
    const testconnector::RecordedItem *byField(const std::string &name, const std::string &value) const {
        for (const auto &item : recorded_.items)
            if (item.field(name) == value)
                return &item;
        return nullptr;
    }
    // Collects the reason codes in the order of the reports: 0 for an item carried over, 6 for one
    // left out. If the folder is missing the list is empty, and the comparison in the test fails
    // cleanly.
    std::vector<int> reasons(const conformance::DataTypeOutcome &outcome) {
        std::vector<int> found;
        if (const conformance::FolderOutcome *folder = contacts(outcome))
            for (const auto &report : folder->reports)
                found.push_back(report.reason);
        return found;
    }
    int requestsOf(const std::vector<qp::test::RecordedRequest> &requests, const std::string &operation) {
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto &request) { return request.operation == operation; }));
    }
};

TEST_F(ContactJobTest, ContactFieldsListsAndOtherClasses) {
    QP_REQUIRE_FIXTURES();
    seedCards("1-people.vcf", std::string(kFullContact) + kList);
    seedCards("2-note.vcf", card("Posted", "Note"), "{\"item_class\": \"IPM.Post\"}");
    ASSERT_TRUE(startServer()) << server_->why();
    const conformance::DataTypeOutcome outcome = runJob("", kContactClass);
    // Contact and list are carried, the IPM.Post item is not. The codes follow the order of the
    // seeded files and of the cards within them, so a renamed file can change the expected list.
    EXPECT_EQ(reasons(outcome), (std::vector<int>{0, 0, 6})) << logText();
    EXPECT_TRUE(logHas("Skipping non-contact entry")) << logText();
    EXPECT_NE(logText().find("QP Warning: item \"Posted Note\" of contacts folder Contacts is of class IPM.Post"),
              std::string::npos)
        << logText();

    const testconnector::RecordedItem *ann = byField("LastName", "Lee");
    ASSERT_NE(ann, nullptr) << logText();
    // Several values here are moved or rewritten on the way. The address seeded in slot 3 arrives
    // as the first one and leaves slots 2 and 3 empty, the postal address fills the Other fields,
    // and the birthday 1980-04-07 becomes 04/07/1980. Categories and AddressBookName both expect
    // the folder's name, since the card itself names neither.
    const std::map<std::string, std::string> expected = {
        {"ObjectType", "1"},
        {"FirstName", "Ann"},
        {"MiddleName", "B."},
        {"Suffix", "Jr."},
        {"NamePrefix", "Dr."},
        {"Title", "Account Manager"},
        {"EmailAddress", "ann.lee@contoso.example"},
        {"EmailAddress2", ""},
        {"EmailAddress3", ""},
        {"Company", "Contoso"},
        {"Department", "Sales"},
        {"BusinessStreet", "1 Main St"},
        {"BusinessCity", "Springfield"},
        {"BusinessState", "IL"},
        {"BusinessPostalCode", "62701"},
        {"BusinessCountry", "USA"},
        {"HomeStreet", "2 Elm Rd"},
        {"HomeCity", "Shelbyville"},
        {"HomeState", "IN"},
        {"HomePostalCode", "46176"},
        {"OtherStreet", "3 Oak Ave"},
        {"OtherCity", "Ogdenville"},
        {"OtherCountry", "USA"},
        {"AssistantPhone", "+1 555 0101"},
        {"BusinessFax", "+1 555 0102"},
        {"HomeFax", "+1 555 0103"},
        {"BusinessPhone", "+1 555 0104"},
        {"BusinessPhone2", "+1 555 0105"},
        {"HomePhone", "+1 555 0106"},
        {"HomePhone2", "+1 555 0107"},
        {"MobilePhone", "+1 555 0108"},
        {"OtherPhone", "+1 555 0109"},
        {"Pager", "+1 555 0110"},
        {"WebPage", "https://contoso.example/ann"},
        {"Birthday", "04/07/1980"},
        {"Anniversary", "06/18/2005"},
        {"AssistantName", "Carl"},
        {"ManagerName", "Dana"},
        {"Spouse", "Eve"},
        {"Categories", "Contacts"},
        {"AddressBookName", "Contacts"},
    };
    for (const auto &[name, value] : expected)
        EXPECT_EQ(ann->field(name), value) << name;
    // The one part is the note of the card, which travels as a body and not as a field.
    ASSERT_EQ(ann->parts.size(), 1u);

    // A distribution list is told from a contact by EntryType 1. Its name is found in Title and
    // its members are recipients of the kind To.
    const testconnector::RecordedItem *list = byField("EntryType", "1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->field("Title"), "Project team");
    // An ASSERT, because the checks below index the third recipient.
    ASSERT_EQ(list->recipients.size(), 3u);
    for (const auto &recipient : list->recipients)
        EXPECT_EQ(attr(recipient, "type"), "To");
    EXPECT_EQ(attr(list->recipients[2], "address"), "di@fabrikam.example");
    EXPECT_EQ(attr(list->recipients[2], "name"), "Di");
}

// A page holds 500 items, so 600 contacts need a second request that starts at offset 500 and
// brings the last 100.
TEST_F(ContactJobTest, SixHundredContactsTakeTwoPages) {
    QP_REQUIRE_FIXTURES();
    std::string cards;
    for (int n = 0; n < 600; ++n)
        cards += card("P" + std::to_string(n), "Bulk");
    seedCards("bulk.vcf", cards);
    ASSERT_TRUE(startServer()) << server_->why();
    // The result is dropped on purpose: it clears what was recorded so far, so the later call
    // returns the requests of this job.
    newRequests();
    const conformance::DataTypeOutcome outcome = runJob("", kContactClass);
    ASSERT_NE(contacts(outcome), nullptr) << logText();
    EXPECT_EQ(contacts(outcome)->itemsOut, 600);
    EXPECT_EQ(recorded_.items.size(), 600u);
    std::vector<std::string> offsets;
    // Other operations carry no paging offset, so they are passed over before the attribute is
    // read.
    for (const auto &request : newRequests())
        if (request.operation == "FindItem")
            offsets.push_back(quotedAfter(request.body, "Offset=\"").at(0));
    // The exact list also shows that the reader stops after the second page and sends no third
    // FindItem.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "500"}));
}

// Both switches go into one option text, joined by "^". /D263 leaves out Ann Lee, who has a last
// name, while Bob without one and the list pass: reasons 6, 0, 0. /D221 then writes a flag back to
// the source for the list.
TEST_F(ContactJobTest, D263SkipsContactsWithALastNameAndD221MarksLists) {
    QP_REQUIRE_FIXTURES();
    seedCards("people.vcf", card("Ann", "Lee") + card("Bob", "") + kList);
    ASSERT_TRUE(startServer()) << server_->why();
    newRequests();
    const conformance::DataTypeOutcome outcome = runJob("/D263^/D221", kContactClass);
    EXPECT_EQ(reasons(outcome), (std::vector<int>{6, 0, 0})) << logText();
    EXPECT_EQ(byField("LastName", "Lee"), nullptr);
    EXPECT_NE(byField("FirstName", "Bob"), nullptr);
    EXPECT_TRUE(logHas("Updating edit flag for distribution list Project team")) << logText();
    const std::vector<qp::test::RecordedRequest> requests = newRequests();
    // One update for two carried items: the list is marked, Bob is not.
    ASSERT_EQ(requestsOf(requests, "UpdateItem"), 1);
    for (const auto &request : requests)
        if (request.operation == "UpdateItem") {
            EXPECT_NE(request.body.find("MessageDisposition=\"SaveOnly\""), std::string::npos);
            EXPECT_NE(request.body.find("<t:Value>true</t:Value>"), std::string::npos) << request.body;
        }
}

// What the reader cannot carry whole is named in a "QP Warning:" with the
// contact, and the contact is carried with what it can hold.
TEST_F(ContactJobTest, BadAnswersAreNamedAndLimited) {
    QP_REQUIRE_FIXTURES();
    // Longer than the 16383 characters that the reader keeps of a body, so the cut must take
    // place.
    const std::string longNote(20000, 'n');
    // Three cards, each with one defect: a home address with all parts empty in front of a usable
    // work address, a birthday without a day, and a note that is too long.
    seedCards("bad.vcf", card("Empty", "Home", "ADR;TYPE=HOME:;;;;;;\r\nADR;TYPE=WORK:;;9 Work St;;;;\r\n") +
                             card("Half", "Birthday", "BDAY:1980-04\r\n") +
                             card("Long", "Body", "NOTE:" + longNote + "\r\n"));
    seedCards("other.vcf", card("Odd", "Class"), "{\"item_class\": \"IPM.StickyNote\"}");
    ASSERT_TRUE(startServer()) << server_->why();
    const conformance::DataTypeOutcome outcome = runJob("", kContactClass);
    // A warning about a field doesn't cost the contact: the three limited ones still report 0. The
    // foreign item class alone leads to 6.
    EXPECT_EQ(reasons(outcome), (std::vector<int>{0, 0, 0, 6})) << logText();
    const std::string log = logText();
    // The warnings name a contact as "last, first", so card("Empty", "Home") appears as "Home,
    // Empty"; the word Home after the colon is the address kind.
    EXPECT_NE(log.find("QP Warning: contact \"Home, Empty\" of folder Contacts: its Home entry is empty"),
              std::string::npos)
        << log;
    const testconnector::RecordedItem *empty = byField("FirstName", "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->field("HomeStreet"), "");
    // The empty home entry comes first in the card. The street behind it must stay with the
    // business address and not slip into the home fields.
    EXPECT_EQ(empty->field("BusinessStreet"), "9 Work St");
    EXPECT_NE(log.find("QP Warning: contact \"Birthday, Half\" of folder Contacts: its birthday \"1980-04\" is no "
                       "date, left out"),
              std::string::npos)
        << log;
    EXPECT_EQ(byField("FirstName", "Half")->field("Birthday"), "");
    EXPECT_NE(log.find("QP Warning: contact \"Body, Long\" of folder Contacts: its body of 20000 characters is cut "
                       "to 16383"),
              std::string::npos)
        << log;
    const testconnector::RecordedItem *longBody = byField("FirstName", "Long");
    ASSERT_EQ(longBody->parts.size(), 1u);
    // 20000 characters went in and 16383 arrive, the same figure that the warning gives.
    EXPECT_EQ(attr(longBody->parts[0], "size"), "16383");
    EXPECT_NE(log.find("QP Warning: item \"Odd Class\" of contacts folder Contacts is of class IPM.StickyNote"),
              std::string::npos)
        << log;
}

// Two kinds of failure among good contacts: get_error makes fetching the second item fail,
// expand_error makes the member request for the list fail. Cy Moe, seeded between them, must still
// arrive, which shows that the folder goes on after an error.
TEST_F(ContactJobTest, AnItemThatCannotBeFetchedIsReportedAndTheFolderGoesOn) {
    QP_REQUIRE_FIXTURES();
    seedCards("1.vcf", card("Ann", "Lee"));
    seedCards("2.vcf", card("Gone", "Away"), "{\"get_error\": \"ErrorItemNotFound\"}");
    seedCards("3.vcf", card("Cy", "Moe"));
    seedCards("4.vcf", kList, "{\"expand_error\": \"ErrorItemNotFound\"}");
    ASSERT_TRUE(startServer()) << server_->why();
    const conformance::DataTypeOutcome outcome = runJob("", kContactClass);
    EXPECT_EQ(reasons(outcome), (std::vector<int>{0, 6, 0, 6})) << logText();
    // The status is 200 although the fetch failed, because the server reports ErrorItemNotFound
    // inside an ordinary answer. HTTP success says nothing about the item.
    EXPECT_TRUE(logHas("QP Warning: unable to retrieve contact, http 200")) << logText();
    EXPECT_NE(logText().find("QP Warning: contact \"Project team\" of folder Contacts: the server did not give its "
                             "members (ExpandDL failed), not converted"),
              std::string::npos)
        << logText();
    // Ann and Cy. The list is dropped altogether, so the target never receives one that lacks its
    // members.
    EXPECT_EQ(recorded_.items.size(), 2u);
}

TEST_F(ContactJobTest, DeleteModeDeletesMarkedContactsAndEveryListWithDelAllGrps) {
    QP_REQUIRE_FIXTURES();
    // Takes the marker text from the shared constant, so the seeded items carry exactly the
    // comment that the delete mode looks for.
    const std::string marked = std::string("{\"comment\": \"") + MigratedMarkerComment + "\"}";
    // One sidecar marks both cards of this file. Cy Moe and the list carry no marker; the list has
    // to go all the same because of /DELALLGRPS.
    seedCards("1-marked.vcf", card("Ann", "Lee") + card("Bob", "Roe"), marked);
    seedCards("2-kept.vcf", card("Cy", "Moe"));
    seedCards("3-list.vcf", kList);
    ASSERT_TRUE(startServer()) << server_->why();
    newRequests();
    const conformance::DataTypeOutcome outcome = runJob("/DELETEMSG^/DELALLGRPS", kContactClass);
    ASSERT_NE(contacts(outcome), nullptr) << logText();
    // In delete mode itemsOut counts the deleted items: two marked contacts and one list.
    EXPECT_EQ(contacts(outcome)->itemsOut, 3);
    const std::vector<qp::test::RecordedRequest> requests = newRequests();
    EXPECT_EQ(requestsOf(requests, "DeleteItem"), 3);
    for (const auto &request : requests) {
        if (request.operation == "DeleteItem") {
            EXPECT_NE(request.body.find("DeleteType=\"HardDelete\""), std::string::npos);
        }
    }
    EXPECT_TRUE(logHas("QP Info: response from contact delete: NoError")) << logText();

    // A second job without the delete switches reads what is left on the same server. This checks
    // the deletions by their effect and not just by the requests: Cy, who had no marker, is the
    // one item still there.
    runJob("", kContactClass);
    ASSERT_EQ(recorded_.items.size(), 1u) << logText();
    EXPECT_EQ(recorded_.items[0].field("FirstName"), "Cy");
}

} // namespace
} // namespace qp::ews::test

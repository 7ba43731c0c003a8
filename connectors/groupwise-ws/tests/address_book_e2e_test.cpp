// ConvertFolder on address books against the fake GroupWise server, whose
// entries come from .vcf seeds read with python3-vobject (tests/servers/
// gws_contact_model.py), with a writer and a status callback of the
// test's own: persons and a group as the writer sees them, the book's name
// as categories, a second run that finds every entry a duplicate, entries
// that cannot be fetched, /LSUB. Every request the connector sends is
// checked by the fake's schema.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "qp/com_job.h"
#include "qp/com_record.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

// A copy of what the writer was handed. The fixture passes one MessageRecord for the whole run, so
// its values have to be taken out during each call. The numbers start at -1, which tells a value
// that was never set from a real 0.
struct WrittenEntry {
    std::string displayName, firstName, lastName, email, email2, company, title, webPage, birthday, businessPhone,
        mobilePhone, businessStreet, businessStreet2, businessCity, categories, book;
    int objectType = -1, entryType = -1, itemNumber = -1;
    std::vector<std::string> members; // "type name <address>"
    std::vector<std::string> parts;   // "kind name: contents"
};

struct Recorder {
    std::vector<WrittenEntry> written;
    std::vector<int> reasons;
};
// The writer and status callbacks are plain functions without a context argument, so they reach
// the running test's recorder through this pointer. SetUp sets it and TearDown clears it; both
// callbacks dereference it unchecked, so they may run only in between.
Recorder *gRecorder = nullptr;

// Stands in for the real writer: it copies the record's fields, recipients and part files, and
// returns 0, so the connector counts the entry as written. Part files are read here, during the
// call, so that the checks do not depend on how long the work directory keeps them.
int recordingWriteMsg(MessageRecord *record, char *, char *workDir, int itemNumber) {
    const ItemFields &f = record->Fields;
    WrittenEntry e;
    e.displayName = record::text(f.DisplayName);
    e.firstName = record::text(f.FirstName);
    e.lastName = record::text(f.LastName);
    e.email = record::text(f.EmailAddress);
    e.email2 = record::text(f.EmailAddress2);
    e.company = record::text(f.Company);
    e.title = record::text(f.Title);
    e.webPage = record::text(f.WebPage);
    e.birthday = record::text(f.Birthday);
    e.businessPhone = record::text(f.BusinessPhone);
    e.mobilePhone = record::text(f.MobilePhone);
    e.businessStreet = record::text(f.BusinessStreet);
    e.businessStreet2 = record::text(f.BusinessStreet2);
    e.businessCity = record::text(f.BusinessCity);
    e.categories = record::text(f.Categories);
    e.book = record::text(f.AddressBookName);
    e.objectType = record::get(f.ObjectType);
    e.entryType = record::get(f.EntryType);
    e.itemNumber = itemNumber;
    for (int i = 0; i < record::get(f.RecipientCount); ++i)
        e.members.push_back(std::to_string(record->Recipients[i]->Type) + " " +
                            std::string(record::text(record->Recipients[i]->Name)) + " <" +
                            std::string(record::text(record->Recipients[i]->Address)) + ">");
    for (int i = 0; i < record::get(f.PartCount); ++i)
        e.parts.push_back(std::to_string(record->Parts[i]->Kind) + " " +
                          std::string(record::text(record->Parts[i]->Name)) + ": " +
                          qp::test::readFile(record::partFileName(workDir, record::get(f.MessageNumber), i)));
    gRecorder->written.push_back(e);
    return 0;
}

// Keeps only the reason. The tests see 0 for an entry written, 1 for a duplicate and 6 for one
// that could not be fetched.
int recordingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    gRecorder->reasons.push_back(reason);
    return 0;
}

// Whatever is passed as extra must end in its own CRLF, because END:VCARD follows it directly.
std::string card(const std::string &name, const std::string &email, const std::string &extra = "") {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL;TYPE=INTERNET:" + email + "\r\n" + extra +
           "END:VCARD\r\n";
}

// The card with everything on it. The doubled backslash puts a literal \n into the street, the
// vCard escape for a line break, which is expected to come out as the two street fields "1 Main
// St" and "Suite 4". CATEGORIES:Work is there to be replaced by the book's name.
const std::string kCy =
    card("Cy Dee", "cy@example.org",
         "N:Dee;Cy;;;\r\nEMAIL;TYPE=INTERNET:cy.home@example.org\r\nTEL;TYPE=CELL:+1 555 0100\r\n"
         "TEL;TYPE=WORK:+1 555 0101\r\nADR;TYPE=WORK:;;1 Main St\\nSuite 4;Springfield;IL;62701;USA\r\n"
         "ORG:Acme\r\nTITLE:Engineer\r\nURL:https://acme.example.org\r\nBDAY:1975-12-24\r\n"
         "CATEGORIES:Work\r\nNOTE:Met at the fair\r\n");
// The members are given by mail address only, so the names expected for them have to come from
// elsewhere than this card.
const std::string kGroup = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Team\r\nKIND:group\r\nMEMBER:mailto:cy@example.org\r\n"
                           "MEMBER:mailto:zed@example.org\r\nEND:VCARD\r\n";

// The calls have an order: seed the cards, start the server on the seed path, log on, then
// convert. logOn builds the state, the folder list and the record that convert relies on.
class GwsAddressBook : public LogonTest {
protected:
    void SetUp() override {
        LogonTest::SetUp();
        gRecorder = &recorder_;
    }
    void TearDown() override {
        // The state can be unset when a test ended before logOn, for instance because its fixtures
        // were not available.
        if (state_)
            (void)Logoff(*state_);
        gRecorder = nullptr;
        LogonTest::TearDown();
    }
    void seed(const std::string &book, const std::string &file, const std::string &text) {
        // create_directories accepts a folder that is already there, so a test can seed several
        // files into one book.
        std::filesystem::create_directories(seed_.path() + "/contacts/" + book);
        qp::test::writeFile(seed_.path() + "/contacts/" + book + "/" + file, text);
    }
    void logOn(const FakeGroupwiseServer &server, const std::string &switches = "") {
        newJob(switches);
        std::string user = "ann";
        ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logText();
        // Fills the folder table in which convert later looks up the book by name.
        ASSERT_EQ(GetFolderNames(*state_, nullptr), 0);
        record_ = std::make_unique<MessageRecord>();
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
        ASSERT_EQ(InitRead(*state_, record_.get(), ItemLimit), 0);
    }
    ConvertFolderOutcome convert(const std::string &book = "Friends") {
        // Starts each run with an empty recorder, so that expectations after a second convert see
        // that run alone.
        recorder_ = Recorder{};
        ConvertFolderCall call;
        call.record = record_.get();
        call.writeMsg = recordingWriteMsg;
        call.writeText = writeText_;
        call.filterText = filterText_;
        call.statusCallback = recordingStatus;
        call.folderNumber = -1;
        const auto &entries = state_->folders.entries;
        // Name and class must both match, since a folder of another class could bear the same
        // name. The index into the table is the folder number ConvertFolder takes.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].SortName == book && entries[i].FolderClass == AddressBookFolder)
                call.folderNumber = static_cast<int>(i);
        EXPECT_GE(call.folderNumber, 0) << book;
        return ConvertFolder(*state_, call);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &entry : recorder_.written)
            out.push_back(entry.displayName);
        return out;
    }
    // The fake server notes a schema error with each request it receives; an empty one means that
    // the request was valid. On failure the operation and the body are printed.
    static void expectAllAccepted(const FakeGroupwiseServer &server) {
        for (const auto &request : server.requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
    }

    Recorder recorder_;
    std::unique_ptr<MessageRecord> record_;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

TEST_F(GwsAddressBook, PersonsAndAGroupAsTheWriterSeesThem) {
    QP_REQUIRE_FIXTURES();
    // The third card has its address as its name as well, which leads to the expectation below
    // that the address becomes the last name.
    seed("Friends", "cards.vcf", kCy + card("Zed", "zed@example.org") + card("solo@example.org", "solo@example.org"));
    seed("Friends", "team.vcf", kGroup);
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    const ConvertFolderOutcome outcome = convert();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 4);
    EXPECT_EQ(names(), (std::vector<std::string>{"Cy Dee", "Zed", "solo@example.org", "Team"})) << logText();
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 0, 0, 0}));
    ASSERT_EQ(recorder_.written.size(), 4u);

    const WrittenEntry &cy = recorder_.written[0];
    EXPECT_EQ(cy.objectType, ObjectContact);
    EXPECT_EQ(cy.entryType, 0);
    EXPECT_EQ(cy.firstName + "|" + cy.lastName, "Cy|Dee");
    EXPECT_EQ(cy.email + "|" + cy.email2, "cy@example.org|cy.home@example.org");
    EXPECT_EQ(cy.company + "|" + cy.title + "|" + cy.webPage, "Acme|Engineer|https://acme.example.org");
    // The card's 1975-12-24 is expected in month/day/year order.
    EXPECT_EQ(cy.birthday, "12/24/1975");
    EXPECT_EQ(cy.mobilePhone + "|" + cy.businessPhone, "+1 555 0100|+1 555 0101");
    EXPECT_EQ(cy.businessStreet + "|" + cy.businessStreet2 + "|" + cy.businessCity, "1 Main St|Suite 4|Springfield");
    // The book's name, whatever categories the card carried.
    EXPECT_EQ(cy.categories, "Friends");
    EXPECT_EQ(cy.book, "Friends");
    EXPECT_EQ(cy.parts, (std::vector<std::string>{"1 Comments: Met at the fair\r\n"}));
    // The item number is the count of entries written before this one: 0 for the first and 3 for
    // the group, which comes fourth.
    EXPECT_EQ(cy.itemNumber, 0);

    const WrittenEntry &solo = recorder_.written[2];
    EXPECT_EQ(solo.lastName, "solo@example.org");
    EXPECT_EQ(solo.email, "solo@example.org");

    const WrittenEntry &team = recorder_.written[3];
    EXPECT_EQ(team.entryType, 1);
    EXPECT_EQ(team.title, "Team");
    // The group card held only addresses. Cy Dee and Zed are the names on the cards with those
    // addresses in the same book.
    EXPECT_EQ(team.members, (std::vector<std::string>{"3 Cy Dee <cy@example.org>", "3 Zed <zed@example.org>"}));
    EXPECT_EQ(team.itemNumber, 3);
    EXPECT_TRUE(logHas("Converting address book Friends"));
    for (const auto &request : server.requests()) {
        if (request.operation == "getItemRequest") {
            EXPECT_NE(request.body.find("<view>all default contactNotes members email attachments peek</view>"),
                      std::string::npos);
        }
    }
    expectAllAccepted(server);
}

TEST_F(GwsAddressBook, ASecondRunFindsDuplicates) {
    QP_REQUIRE_FIXTURES();
    seed("Friends", "cards.vcf", card("Zed", "zed@example.org") + kGroup);
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/LSUB^/DEDUP");
    EXPECT_EQ(convert().itemsOut, 2);
    // Both runs share one logon and therefore one job, so the first run's two entries are known to
    // the second, which writes none. The reasons checked next are the second run's, two
    // duplicates.
    EXPECT_EQ(convert().itemsOut, 0);
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{1, 1}));
    EXPECT_TRUE(logHas("GroupWise contact name: Zed, , email=zed@example.org, entry_type=0")) << logText();
    EXPECT_TRUE(logHas("GroupWise contact name: Team, email=, entry_type=1")) << logText();
}

// Entries that cannot be fetched: a dropped connection is tried again and
// the entry arrives whole; a 503 twice or a connection dropped on every
// try is reported as not written with a warning naming it, and the book
// goes on.
TEST_F(GwsAddressBook, EntriesThatCannotBeFetched) {
    QP_REQUIRE_FIXTURES();
    std::string cards;
    for (int i = 1; i <= 4; ++i)
        cards += card("Person " + std::to_string(i), "p" + std::to_string(i) + "@example.org");
    seed("Friends", "cards.vcf", cards);
    // Counted in getItem requests: the first is cut off after 200 bytes and the second repeats it,
    // so Person 1 arrives. The third and fourth get 503, which uses up Person 2's tries. The fifth
    // succeeds for Person 3. From the sixth on, each connection is dropped, and Person 4 fails
    // however often it is tried, as 100 drops are more than enough.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "getItemRequest", "drop_after": 200},
        {"action": "getItemRequest", "after": 2, "status": 503, "times": 2},
        {"action": "getItemRequest", "after": 5, "drop": true, "times": 100}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    convert();
    EXPECT_EQ(names(), (std::vector<std::string>{"Person 1", "Person 3"})) << logText();
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 6, 0, 6}));
    // Positions in the warnings count from 0, so entry 1 is Person 2 and entry 3 is Person 4. A
    // dropped connection brings no HTTP status and is logged as 0.
    EXPECT_TRUE(logHas("QP Warning: failed to retrieve abook entry 1, httpResponse=503"));
    EXPECT_TRUE(logHas("QP Warning: failed to retrieve abook entry 3, httpResponse=0"));
    EXPECT_NE(logText().find("QP Warning: address-book entry 1 (item C2.po1.100) of Friends is not written"),
              std::string::npos)
        << logText();
    expectAllAccepted(server);
}

} // namespace
} // namespace qp::gws::test

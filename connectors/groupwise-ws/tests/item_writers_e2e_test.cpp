// The contact and group, appointment and task writers against the fake
// GroupWise server: the requests they send (every one checked by the
// fake's schema, names holding markup characters), the tables of their
// cases (display names, birthdays, phone and address lists, member
// distribution types, recurrence counts, attendee states, completed
// tasks), refused items failing with a warning, and round trips: what was
// written is read back through the connector's own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/appointment_writer.h"
#include "connectors/groupwise-ws/contact_writer.h"
#include "connectors/groupwise-ws/target_folders.h"
#include "connectors/groupwise-ws/tests/writer_fixture.h"
#include "platform/clock.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::gws::test {
namespace {

// 2024-03-04T09:00:00Z (a Monday) in FILETIME ticks.
constexpr std::uint64_t kMonday = 133'540'164'000'000'000ULL;
// FILETIME ticks are 100 nanoseconds long, so a day is 86,400 seconds times 10,000,000, and an
// hour 3,600 times the same.
constexpr std::uint64_t kDay = 864'000'000'000ULL;
constexpr std::uint64_t kHour = 36'000'000'000ULL;

// What a reader gave for one item: its fields, recipients and part texts.
struct Captured {
    ItemFields fields;
    std::vector<std::string> recipients; // "<type> <name> <address> <status>"
    std::vector<std::string> parts;
};
// The reader's callback is a plain function without a context argument, so it finds the running
// test's vector through this pointer. It is set only between SetUp and TearDown, and
// captureWriteMsg uses it unchecked.
std::vector<Captured> *gCaptured = nullptr;

// Stands where the reader expects a message writer and copies what it is handed. Fields,
// recipients and part texts are taken by value, so a Captured stays usable whatever later happens
// to the record and its part files.
int captureWriteMsg(MessageRecord *record, char *, char *workDir, int) {
    Captured item;
    std::memcpy(&item.fields, &record->Fields, sizeof(ItemFields));
    for (int i = 0; i < record::get(record->Fields.RecipientCount); ++i) {
        const RecipientRecord *r = record->Recipients[i];
        item.recipients.push_back(std::to_string(r->Type) + " " + std::string(record::text(r->Name)) + " <" +
                                  std::string(record::text(r->Address)) + "> " + std::to_string(r->Status));
    }
    // A part's text lives in a file named by work directory, message number and part index, so it
    // has to be read here, while that file belongs to this item.
    for (int i = 0; i < record::get(record->Fields.PartCount); ++i)
        item.parts.push_back(
            qp::test::readFile(record::partFileName(workDir, record::get(record->Fields.MessageNumber), i)));
    gCaptured->push_back(item);
    return 0;
}

std::string str(std::string_view v) { return std::string(v); }

// A test logs on, opens a target folder with InitWrite, then fills the one shared record with
// blank, addRecipient and addPart and sends it with writeRecord. After that it looks at the
// request the fake server received, or reads the folder again with readBack and compares what
// arrives in captured_.
class GwsItemWriters : public GwsWriter {
protected:
    void SetUp() override {
        GwsWriter::SetUp();
        std::filesystem::create_directories(seed_.path() + "/contacts/Friends");
        std::filesystem::create_directories(seed_.path() + "/tasks");
        // The fixed time is 30 days after the Monday, 2024-04-03 09:00 UTC. The appointment test
        // expects that very time in the accepted and declined elements.
        clock_.setTicks(kMonday + 30 * kDay);
        platform::setClock(&clock_);
        gCaptured = &captured_;
    }
    void TearDown() override {
        // The global pointer and the platform clock both refer to members of this fixture, so they
        // are taken back before the fixture goes away.
        gCaptured = nullptr;
        platform::setClock(nullptr);
        GwsWriter::TearDown();
    }
    // A fresh record numbered 7 of `objectType`.
    ItemFields &blank(int objectType) {
        (void)com_Deallocate_All(record_.get(), workDir().c_str());
        (void)com_ResetObject(record_.get());
        // In the tests below, 1 is written to address books, 2 to calendars and 3 to task folders.
        record_->Fields.ObjectType = objectType;
        // addPart writes its files under the number 7 as well; the two must stay equal, or the
        // writer would look for part files that are not there.
        record_->Fields.MessageNumber = 7;
        return record_->Fields;
    }
    // The new slot is the one at the old count, and the count goes up last, when the slot is
    // filled. A failed ASSERT leaves this helper only, not the test that called it.
    void addRecipient(int type, const std::string &name, const std::string &address, int status = 0) {
        ItemFields &f = record_->Fields;
        const int index = f.RecipientCount;
        ASSERT_EQ(com_AllocRecip(record_.get()), 1);
        record::setText(record_->Recipients[index]->Name, name);
        record::setText(record_->Recipients[index]->Address, address);
        record_->Recipients[index]->Type = type;
        record_->Recipients[index]->Status = status;
        f.RecipientCount = index + 1;
    }
    // The record holds the part's name, kind and size, the data itself goes to the part file. Both
    // come from the same string, so Size matches the file.
    void addPart(int kind, const std::string &name, const std::string &data) {
        ItemFields &f = record_->Fields;
        const int index = f.PartCount;
        ASSERT_EQ(com_AllocPart(record_.get()), 1);
        record::setText(record_->Parts[index]->Name, name);
        record_->Parts[index]->Kind = kind;
        record_->Parts[index]->Size = static_cast<std::uint32_t>(data.size());
        f.PartCount = index + 1;
        qp::test::writeFile(record::partFileName(workDir(), 7, index), data);
    }
    int writeRecord() { return WriteMsg(*state_, *record_, workDir()); }
    void readBack(const FakeGroupwiseServer &server, const std::string &path) {
        // Earlier captures go first, so the size of captured_ afterwards is the number of items in
        // this one reading.
        captured_.clear();
        readFolder(server, path, captureWriteMsg);
    }
    static bool has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

    platform::ManualClock clock_;
    std::vector<Captured> captured_;
};

// ---- contacts and groups ----

TEST_F(GwsItemWriters, BirthdayTexts) {
    // Only 2/30/1990 raises the flag. Month 13, the year 1800, 2/29/1900 and a date without a year
    // give an empty text with the flag down, just like an empty source.
    const struct {
        const char *source, *expected;
        bool impossible;
    } cases[] = {
        {"12/31/1975", "1975-12-31", false}, {"13/1/1990", "", false}, {"1/1/1800", "", false}, {"2/30/1990", "", true},
        {"2/29/2000", "2000-02-29", false},  {"2/29/1900", "", false}, {"7/4", "", false},      {"", "", false}};
    for (const auto &c : cases) {
        // Starts as true so that a call which forgets to write the flag fails on the rows that
        // expect false.
        bool impossible = true;
        EXPECT_EQ(birthdayText(c.source, impossible), c.expected) << c.source;
        EXPECT_EQ(impossible, c.impossible) << c.source;
    }
}

TEST_F(GwsItemWriters, ContactRequestCases) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/GWCF^Friends");
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Contacts", AddressBookFolder), 0);
    struct Case {
        const char *name;
        // A plain function pointer is enough, as the lambdas in the rows capture nothing and work
        // only on the fields passed in.
        void (*fill)(ItemFields &);
        // Pieces of the request text that must occur and that must not.
        std::vector<std::string> present, absent;
    };
    // The display name falls back from the person's name to the company and then to No Name. Some
    // details need a companion: a mobile number alone gives no phone list, and a city without a
    // street gives no address.
    const Case cases[] = {
        {"company only",
         [](ItemFields &f) { record::setText(f.Company, "Acme & Co"); },
         {"<displayName>Acme &amp; Co</displayName>", "<firstName></firstName>", "<lastName></lastName>",
          "<organization>Acme &amp; Co</organization>"},
         {"<emailList", "<phoneList", "<addressList", "<personalInfo>"}},
        {"no name", [](ItemFields &) {}, {"<displayName>No Name</displayName>", "<officeInfo>"}, {}},
        {"last name only",
         [](ItemFields &f) { record::setText(f.LastName, "O'Neil"); },
         {"<displayName>O&apos;Neil</displayName>"},
         {}},
        {"birthday",
         [](ItemFields &f) { record::setText(f.Birthday, "12/31/1975"); },
         {"<personalInfo>\n<birthday>1975-12-31</birthday>\n</personalInfo>"},
         {}},
        {"month 13", [](ItemFields &f) { record::setText(f.Birthday, "13/1/1990"); }, {}, {"<personalInfo>"}},
        {"year 1800", [](ItemFields &f) { record::setText(f.Birthday, "1/1/1800"); }, {}, {"<personalInfo>"}},
        {"30 February", [](ItemFields &f) { record::setText(f.Birthday, "2/30/1990"); }, {}, {"<personalInfo>"}},
        {"mobile only", [](ItemFields &f) { record::setText(f.MobilePhone, "555-1"); }, {}, {"<phoneList"}},
        {"home and mobile",
         [](ItemFields &f) {
             // With a home number present the list appears, names the home number as its default
             // and carries the mobile number too.
             record::setText(f.HomePhone, "555-2");
             record::setText(f.MobilePhone, "555-1");
         },
         {"<phoneList default=\"555-2\">\n<phone type=\"Home\">\n555-2\n</phone>\n<phone type=\"Mobile\">\n555-1\n"},
         {}},
        {"city without street", [](ItemFields &f) { record::setText(f.BusinessCity, "Oslo"); }, {}, {"<addressList"}},
        {"two street lines",
         [](ItemFields &f) {
             // Both street lines go into one element, joined by the line feed reference &#xA;,
             // which keeps the line break through XML parsing. The business address is sent as
             // type Office, and no Home address may appear beside it.
             record::setText(f.BusinessStreet, "1 Main St");
             record::setText(f.BusinessStreet2, "Suite <5>");
             record::setText(f.BusinessCity, "Oslo");
         },
         {"<address type=\"Office\">\n<streetAddress>1 Main St&#xA;Suite &lt;5&gt;</streetAddress>\n<city>Oslo</city>"},
         {"type=\"Home\""}},
        {"three addresses",
         [](ItemFields &f) {
             // The second address stays empty: the list has to close the gap and not send an empty
             // element between the two.
             record::setText(f.EmailAddress, "a@example.org");
             record::setText(f.EmailAddress3, "c@example.org");
         },
         {"<emailList primary=\"a@example.org\">\n<email>a@example.org</email>\n<email>c@example.org</email>\n"},
         {}},
    };
    for (const Case &c : cases) {
        // Each case starts from a cleared record; otherwise a company or birthday of an earlier
        // row would show up in this request.
        ItemFields &f = blank(1);
        c.fill(f);
        ASSERT_EQ(writeRecord(), 0) << c.name << "\n" << logText();
        const std::string body = lastCreate(server);
        for (const std::string &piece : c.present)
            EXPECT_TRUE(has(body, piece)) << c.name << ": " << piece << "\n" << body;
        for (const std::string &piece : c.absent)
            EXPECT_FALSE(has(body, piece)) << c.name << ": " << piece << "\n" << body;
    }
    // Of the three birthdays left out above, 30 February is the one birthdayText flags, and the
    // warning names the contact by its fallback display name.
    EXPECT_TRUE(logHas("QP Warning: contact No Name: birthday 2/30/1990 is no calendar date, left out")) << logText();
    expectAllAccepted(server);
    // The request file does not outlive a successful write. After a refused contact it stays, as
    // the test of refusals checks.
    EXPECT_FALSE(std::filesystem::exists(workDir() + "soapreq2.tmp"));
}

TEST_F(GwsItemWriters, ContactsAndGroupRoundTrip) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    // The switch names the contacts folder, so the items land in Friends although InitWrite is
    // asked for Contacts. Friends is also the folder read back below.
    logOn(server, "/GWCF^Friends");
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Contacts", AddressBookFolder), 0);
    ItemFields &f = blank(1);
    // The names hold the characters XML reserves. Getting them back unchanged shows that writer
    // and reader escape and unescape exactly once.
    record::setText(f.FirstName, "Ann & <Bo>");
    record::setText(f.LastName, "O'Hara \"AB\"");
    record::setText(f.EmailAddress, "ann@example.org");
    record::setText(f.EmailAddress2, "ann2@example.org");
    record::setText(f.BusinessPhone, "+47 1");
    record::setText(f.HomePhone, "+47 2");
    record::setText(f.BusinessStreet, "1 Main St");
    record::setText(f.BusinessStreet2, "Floor 2");
    record::setText(f.BusinessCity, "Oslo");
    record::setText(f.BusinessPostalCode, "0150");
    record::setText(f.Company, "Acme & Co");
    record::setText(f.Title, "Boss");
    // Travels as 1975-12-31 and must come back in the month-first form of the record.
    record::setText(f.Birthday, "12/31/1975");
    ASSERT_EQ(writeRecord(), 0) << logText();
    // Counted after the single contact, so the difference further down covers the group's own
    // requests alone.
    const std::size_t before = creates(server);
    // An entry type of 1 makes the address book item a group, with its name in Title and its
    // members in the recipients.
    blank(1).EntryType = 1;
    record::setText(record_->Fields.Title, "Team <A&B>");
    addRecipient(RecipTo, "Cy", "cy@example.org");
    addRecipient(RecipCc, "Di 'D'", "di@example.org");
    // The recipient type 12 has to reach the server as the distribution type BC, after TO and CC.
    addRecipient(12, "Ed", "ed@example.org");
    ASSERT_EQ(writeRecord(), 0) << logText();
    EXPECT_EQ(creates(server) - before, 4u); // one per member and the group
    const std::string group = lastCreate(server);
    EXPECT_TRUE(has(group, "<item type=\"Group\">")) << group;
    EXPECT_TRUE(has(group, "<name>Team &lt;A&amp;B&gt;</name>")) << group;
    const std::size_t to = group.find("<distType>TO</distType>"), cc = group.find("<distType>CC</distType>"),
                      bc = group.find("<distType>BC</distType>");
    // A text that is not found gives npos, the largest value. With BC known to be present, the
    // rising order therefore proves that TO and CC are present too.
    EXPECT_TRUE(to < cc && cc < bc && bc != std::string::npos) << group;
    expectAllAccepted(server);

    readBack(server, "Friends");
    // Ann, the three members as contacts of their own, and the group.
    ASSERT_EQ(captured_.size(), 5u) << logText();
    const Captured *ann = nullptr, *team = nullptr;
    // The items are picked by content, since the order in which the folder is listed is not part
    // of what is tested.
    for (const Captured &c : captured_) {
        if (record::text(c.fields.FirstName) == "Ann & <Bo>")
            ann = &c;
        if (record::get(c.fields.EntryType) == 1)
            team = &c;
    }
    ASSERT_NE(ann, nullptr);
    const ItemFields &a = ann->fields;
    EXPECT_EQ(str(record::text(a.LastName)), "O'Hara \"AB\"");
    EXPECT_EQ(str(record::text(a.EmailAddress)), "ann@example.org");
    EXPECT_EQ(str(record::text(a.EmailAddress2)), "ann2@example.org");
    EXPECT_EQ(str(record::text(a.BusinessPhone)), "+47 1");
    EXPECT_EQ(str(record::text(a.HomePhone)), "+47 2");
    EXPECT_EQ(str(record::text(a.BusinessCity)), "Oslo");
    EXPECT_EQ(str(record::text(a.BusinessPostalCode)), "0150");
    // Accepts a street line in either of the two fields; the bar keeps the end of one and the
    // start of the other from forming a false match.
    EXPECT_TRUE(has(str(record::text(a.BusinessStreet)) + "|" + str(record::text(a.BusinessStreet2)), "1 Main St"));
    EXPECT_TRUE(has(str(record::text(a.BusinessStreet)) + "|" + str(record::text(a.BusinessStreet2)), "Floor 2"));
    EXPECT_EQ(str(record::text(a.Company)), "Acme & Co");
    EXPECT_EQ(str(record::text(a.Title)), "Boss");
    EXPECT_EQ(str(record::text(a.Birthday)), "12/31/1975");
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(str(record::text(team->fields.Title)), "Team <A&B>");
    std::vector<std::string> members;
    for (const std::string &r : team->recipients)
        members.push_back(r.substr(r.find('<')));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"<cy@example.org> 0", "<di@example.org> 0", "<ed@example.org> 0"}));
}

TEST_F(GwsItemWriters, RefusedMemberIsLeftOutAndRefusedContactFails) {
    // Each line gives a name and, after a tab, the error code with which the fake server refuses
    // an item of that name.
    qp::test::writeFile(seed_.path() + "/refuse.txt", "Di\t59930\nNobody & Co\t59931\n");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/GWCF^Friends");
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Contacts", AddressBookFolder), 0);
    blank(1).EntryType = 1;
    record::setText(record_->Fields.Title, "Pair");
    addRecipient(RecipTo, "Cy", "cy@example.org");
    addRecipient(RecipTo, "Di", "di@example.org");
    // A refused member does not fail the group: it is still written, with the members that could
    // be made.
    ASSERT_EQ(writeRecord(), 0) << logText();
    EXPECT_TRUE(logHas("QP Warning: group Pair: member Di <di@example.org> could not be created and is left out"))
        << logText();
    const std::string group = lastCreate(server);
    EXPECT_EQ(std::count(group.begin(), group.end(), '\n') > 0 && has(group, "<member>"), true);
    // The first and the last occurrence are the same, so the group has exactly one member, Cy.
    EXPECT_EQ(group.find("<member>"), group.rfind("<member>")) << group;

    record::setText(blank(1).Company, "Nobody & Co");
    // The refusal comes inside an answer with HTTP status 200, so the writer has to look at the
    // GroupWise code and not at the HTTP status alone.
    EXPECT_EQ(writeRecord(), WriteMsgItemFailed);
    EXPECT_TRUE(
        logHas("QP Warning: failed to create contact, name=Nobody &amp; Co, HTTP response=200, GWS Error=59931"))
        << logText();
    // The request of the failed create is kept in the work directory.
    EXPECT_TRUE(std::filesystem::exists(workDir() + "soapreq2.tmp"));
    expectAllAccepted(server);
}

// A dropped connection while a member or the group is created: sent again
// and stored once; dropped on every try, the member is left out or the
// group fails, each with a warning naming it.
TEST_F(GwsItemWriters, DroppedConnectionsWhileAGroupIsCreated) {
    {
        // One create loses its connection, once. The inner block ends this server before the
        // second one starts with its own script.
        FakeGroupwiseServer server(seed_.path(), R"({"answers": [{"action": "createItemRequest", "drop_after": 40,
                                                                  "times": 1}]})");
        QP_REQUIRE_PEER(server);
        logOn(server, "/GWCF^Friends");
        ASSERT_EQ(InitWrite(*state_, record_.get(), "Contacts", AddressBookFolder), 0);
        blank(1).EntryType = 1;
        record::setText(record_->Fields.Title, "Resent");
        addRecipient(RecipTo, "Cy", "cy@example.org");
        ASSERT_EQ(writeRecord(), 0) << logText();
        // logLine gives an empty text when no line matches, so this says that no warning about the
        // group was logged.
        EXPECT_EQ(logLine("QP Warning: group Resent"), "") << logText();
        readBack(server, "Friends");
        ASSERT_EQ(captured_.size(), 2u) << logText(); // the member and the group, once each
        expectAllAccepted(server);
    }
    // The first half left a contact and a group here. The second half has to begin with an empty
    // folder, or the check that nothing was stored would mean nothing.
    std::filesystem::remove_all(seed_.path() + "/contacts/Friends");
    std::filesystem::create_directories(seed_.path() + "/contacts/Friends");
    // One hundred drops are meant to outlast every retry of both the member and the group.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [{"action": "createItemRequest", "drop": true,
                                                              "times": 100}]})");
    QP_REQUIRE_PEER(server);
    logOn(server, "/GWCF^Friends");
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Contacts", AddressBookFolder), 0);
    blank(1).EntryType = 1;
    record::setText(record_->Fields.Title, "Lost");
    addRecipient(RecipTo, "Cy", "cy@example.org");
    EXPECT_EQ(writeRecord(), WriteMsgItemFailed);
    EXPECT_TRUE(logHas("QP Warning: group Lost: member Cy <cy@example.org> could not be created and is left out"))
        << logText();
    EXPECT_NE(logLine("QP Warning: failed to create contact, name=Lost"), "") << logText();
    readBack(server, "Friends");
    EXPECT_TRUE(captured_.empty());
}

// Under /DEDUP (an item digest on the record) a group keeps the ids of the
// members it made: after its create was refused, and another group and
// the folder's close went by, the next run (fresh notes read from their
// files) makes only the group; a run after that finds the group noted as
// created and sends nothing.
TEST_F(GwsItemWriters, GroupNoteKeepsMembersAndGroupAcrossRuns) {
    qp::test::writeFile(seed_.path() + "/refuse.txt", "Noted\t59930\n");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/GWCF^Friends");
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Contacts", AddressBookFolder), 0);
    // Builds the same group with the same digest each time, so a later run can recognise it as the
    // item noted before. The other group below carries a different digest.
    const auto group = [&] {
        blank(1).EntryType = 1;
        record::setText(record_->Fields.Title, "Noted");
        std::fill(std::begin(record_->Fields.ItemDigest), std::end(record_->Fields.ItemDigest), 0x5a);
        addRecipient(RecipTo, "Cy", "cy@example.org");
        addRecipient(RecipCc, "Di", "di@example.org");
    };
    // Counts create requests by the type of item they carry, refused ones included. It hides the
    // fixture's counter of the same name within this test.
    const auto creates = [&](const char *type) {
        std::size_t count = 0;
        for (const auto &request : server.requests())
            count += request.operation == "createItemRequest" &&
                     has(request.body, std::string("<item type=\"") + type + "\">");
        return count;
    };
    group();
    // Cy and Di are created first and the group is refused after them, so two contacts exist
    // without a group.
    EXPECT_EQ(writeRecord(), WriteMsgItemFailed) << logText();
    EXPECT_EQ(creates("Contact"), 2u);
    // A second group with its own digest passes through the same notes and must not wipe what was
    // kept for the first one.
    blank(1).EntryType = 1;
    record::setText(record_->Fields.Title, "Other");
    std::fill(std::begin(record_->Fields.ItemDigest), std::end(record_->Fields.ItemDigest), 0x11);
    addRecipient(RecipTo, "Ed", "ed@example.org");
    EXPECT_EQ(writeRecord(), 0) << logText();
    EXPECT_EQ(CloseWrite(*state_, AddressBookFolder), 0);
    // The server keeps running, and with the file gone it accepts the group from here on.
    std::filesystem::remove(seed_.path() + "/refuse.txt");

    // Plays the start of a new process within the same test: the note and the kept members in
    // memory are replaced, so anything still known afterwards has come from disk. The session and
    // the server carry on.
    const auto nextRun = [&] {
        state_->writing.groupNote = connector::ItemNote("gws-group.tmp");
        state_->writing.keptMembers.reset();
        ASSERT_EQ(InitWrite(*state_, record_.get(), "Contacts", AddressBookFolder), 0);
    };
    nextRun();
    group();
    EXPECT_EQ(writeRecord(), 0) << logText();
    // Cy, Di and Ed make three contacts, so none was sent again. The three group requests are the
    // refused one, the other group and this retry.
    EXPECT_EQ(creates("Contact"), 3u) << logText();
    EXPECT_EQ(creates("Group"), 3u);
    EXPECT_TRUE(logHas("QP Info: group Noted: member Di <di@example.org> was created by an earlier run and is "
                       "not created again"))
        << logText();
    // Di was not created again, yet the group still lists the member with the distribution type
    // from the record.
    EXPECT_TRUE(has(lastCreate(server), "<distType>CC</distType>")) << lastCreate(server);
    ASSERT_TRUE(state_->writing.keptMembers);
    EXPECT_FALSE(std::filesystem::exists(state_->writing.keptMembers->path())); // nothing left to keep

    nextRun();
    group();
    EXPECT_EQ(writeRecord(), 0) << logText();
    // Still three group requests, and the write reports success although nothing was sent.
    EXPECT_EQ(creates("Group"), 3u);
    EXPECT_NE(logLine("QP Info: group Noted was created by an interrupted run (id "), "") << logText();
    EXPECT_EQ(CloseWrite(*state_, AddressBookFolder), 0);
    readBack(server, "Friends");
    EXPECT_EQ(captured_.size(), 5u) << logText(); // three members and two groups, once each
    expectAllAccepted(server);
}

// ---- appointments ----

struct RuleCase {
    const char *name;
    // These go into the record's recurrence fields as they stand. The rows use type 1 for yearly,
    // 3 and 4 for monthly by day and by weekday, 5 for weekly and 6 for daily. Days are bits, 2
    // for Monday, 4 for Tuesday, 8 for Wednesday and 32 for Friday. End type 0 takes the number of
    // occurrences, 1 the until date and 2 has no end.
    int type, days, index, month, day, endType, occurrences, d340;
    std::uint64_t until; // days after the start, 0 for none
    // The count the writer must compute and send, which is kept apart from the number of instances
    // found when the folder is read back.
    int count;
    std::vector<std::string> pieces;
    std::size_t instances; // what the fake expands
};

TEST_F(GwsItemWriters, RecurrenceRulesCountsAndInstances) {
    // An endless series gets a bounded count: 48 when monthly, 10 when yearly, or 2 when yearly
    // with /D340 at 730 days. Months are sent counting from zero, so February goes out as 1 and
    // January as 0. Index 5 becomes occurrence -1, and day 31 becomes day -1, both meaning the
    // last one.
    const RuleCase cases[] = {
        {"weekly Monday and Wednesday until 15 days on",
         5,
         2 | 8,
         0,
         0,
         0,
         1,
         0,
         0,
         15,
         6,
         {"<frequency>Weekly</frequency>", "<count>6</count>", "<byDay>\n<day>Monday</day>\n<day>Wednesday</day>\n"},
         6},
        {"monthly second Tuesday without end",
         4,
         4,
         2,
         0,
         0,
         2,
         0,
         0,
         0,
         48,
         {"<frequency>Monthly</frequency>", "<count>48</count>", "<day occurrence=\"2\">Tuesday</day>"},
         48},
        {"yearly 14 February five times",
         1,
         0,
         0,
         2,
         14,
         0,
         5,
         0,
         0,
         5,
         {"<frequency>Yearly</frequency>", "<count>5</count>", "<byMonthDay>\n<day>14</day>", "<month>1</month>"},
         5},
        {"yearly without end", 1, 0, 0, 3, 4, 2, 0, 0, 0, 10, {"<count>10</count>"}, 10},
        {"yearly without end, /D340 730", 1, 0, 0, 3, 4, 2, 0, 730, 0, 2, {"<count>2</count>"}, 2},
        {"ends after no occurrences",
         6,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         {"<frequency>Daily</frequency>", "<count>0</count>"},
         0},
        {"last Friday monthly", 4, 32, 5, 0, 0, 0, 3, 0, 0, 3, {"<day occurrence=\"-1\">Friday</day>"}, 3},
        {"daily until 10 days on", 6, 0, 0, 0, 0, 1, 0, 0, 10, 10, {"<count>10</count>", "<interval>1</interval>"}, 10},
        {"monthly on day 31", 3, 0, 0, 0, 31, 0, 4, 0, 0, 4, {"<byMonthDay>\n<day>-1</day>"}, 4},
        {"yearly on 31 January", 1, 0, 0, 1, 31, 0, 2, 0, 0, 2, {"<day>-1</day>", "<month>0</month>"}, 2},
    };
    for (const RuleCase &c : cases) {
        // Every row gets an empty calendar and a server of its own, so the instances read back
        // belong to this row's series alone.
        std::filesystem::remove_all(seed_.path() + "/calendar");
        std::filesystem::create_directories(seed_.path() + "/calendar/Calendar");
        FakeGroupwiseServer server(seed_.path());
        QP_REQUIRE_PEER(server);
        logOn(server, c.d340 ? "/D340^" + std::to_string(c.d340) : "");
        ASSERT_EQ(InitWrite(*state_, record_.get(), "Calendar", CalendarFolder), 0);
        ItemFields &f = blank(2);
        record::setText(f.Title, c.name);
        f.StartDate = record::fileTime(kMonday);
        f.EndDate = record::fileTime(kMonday + kHour);
        f.RecurType = static_cast<std::int16_t>(c.type);
        f.Interval = 1;
        f.DaysOfWeek = c.days;
        f.Index = c.index;
        f.Month = c.month;
        f.Day = c.day;
        f.EndType = c.endType;
        f.Occurrences = c.occurrences;
        // Without an until date the field stays as blank left it.
        if (c.until)
            f.UntilDate = record::fileTime(kMonday + c.until * kDay);
        // Asks for the count directly, with the limit and the clock time of this row, before the
        // same number is looked for in the request. A wrong result thus shows whether the
        // arithmetic or the request is at fault.
        EXPECT_EQ(recurrenceCount(*record_, c.d340, clock_.now()), c.count) << c.name;
        ASSERT_EQ(writeRecord(), 0) << c.name << "\n" << logText();
        const std::string body = lastCreate(server);
        for (const std::string &piece : c.pieces)
            EXPECT_TRUE(has(body, piece)) << c.name << ": " << piece << "\n" << body;
        EXPECT_TRUE(has(body, "<honorRule>true</honorRule>")) << body;
        expectAllAccepted(server);
        readBack(server, "Calendar");
        // The row with no occurrences is written successfully and reads back as no item at all,
        // which is why the next check first asks whether anything was captured.
        EXPECT_EQ(captured_.size(), c.instances) << c.name << "\n" << logText();
        // A series starting on a day of its rule has its start as the first
        // instance; the others begin at the rule's first day after it.
        if (!captured_.empty() && (c.type == 5 || c.type == 6)) {
            EXPECT_EQ(record::ticks(captured_[0].fields.StartDate), kMonday) << c.name;
        }
        // Day 31 is each month's last day: April's instance falls on the 30th.
        if (c.type == 3 && c.day == 31) {
            bool april30 = false;
            // From 4 March, 27 days lead to 31 March and 30 more to 30 April, which makes 57.
            for (const auto &item : captured_)
                april30 = april30 || record::ticks(item.fields.StartDate) == kMonday + 57 * kDay;
            EXPECT_TRUE(april30) << c.name;
        }
    }
}

TEST_F(GwsItemWriters, AppointmentRequestAndRoundTrip) {
    std::filesystem::create_directories(seed_.path() + "/calendar/Calendar");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Calendar", CalendarFolder), 0);
    ItemFields &f = blank(2);
    // Longer than the 500 characters the subject may have, with the markup characters at the front
    // where the cut cannot remove them.
    const std::string longSubject = kMarkup + std::string(600, 'x');
    record::setText(f.Title, longSubject);
    record::setText(f.Location, "Room \"A\" & <B>");
    f.StartDate = record::fileTime(kMonday);
    f.EndDate = record::fileTime(kMonday + kHour);
    f.Priority = 2;
    // The organizer is expected as the sender in the from element.
    addRecipient(RecipOrganizer, "Org", "org@example.org");
    // The statuses used here are 1 for accepted, 2 for declined, 3 for tentative and 0 for no
    // response; they come back as words in the text of the item.
    addRecipient(RecipTo, "Ann", "ann@example.org", 1);
    addRecipient(RecipTo, "Bob", "bob@example.org", 2);
    addRecipient(RecipTo, "Cy", "cy@example.org", 3);
    addRecipient(RecipTo, "Di", "di@example.org", 0);
    // An address without an @ sign is not sent as a recipient, but the attendee stays visible: the
    // text read back still lists Room with no response.
    addRecipient(RecipTo, "Room", "room-5", 0);
    addPart(PartText, "Comments", "Agenda & <items>\n");
    addPart(PartAttachment, "plan.pdf", "%PDF-1.4 x");
    // The result is kept and checked after the requests, so a request the schema rejects is
    // reported even when the write failed because of it.
    const int written = writeRecord();
    expectAllAccepted(server);
    ASSERT_EQ(written, 0) << logText();
    const std::string body = lastCreate(server);
    // The cut to 500 characters comes before the escaping. The other way round it could split a
    // reference such as &amp; and leave broken XML.
    EXPECT_TRUE(has(body, "<subject>" + escapedXml(longSubject.substr(0, 500)) + "</subject>")) << body;
    EXPECT_TRUE(has(body, "<place>Room &quot;A&quot; &amp; &lt;B&gt;</place>"));
    EXPECT_TRUE(has(body, "<startDate>2024-03-04T09:00:00Z</startDate>\n<endDate>2024-03-04T10:00:00Z</endDate>"));
    EXPECT_TRUE(has(body, "<priority>High</priority>"));
    EXPECT_TRUE(has(body, "<from>\n<email>org@example.org</email>"));
    // The responses carry the time of the fixed clock, 30 days after the meeting's start, since
    // the record gives a status without a date.
    EXPECT_TRUE(has(body, "<accepted>2024-04-03T09:00:00Z</accepted>")) << body;
    EXPECT_TRUE(has(body, "<declined>2024-04-03T09:00:00Z</declined>"));
    EXPECT_FALSE(has(body, "room-5"));
    EXPECT_TRUE(logHas("debug: recipient Room <room-5> removed due to missing or invalid email address"));
    EXPECT_TRUE(has(body, "<name>plan.pdf</name><contentType>application/pdf</contentType>"));
    expectAllAccepted(server);

    readBack(server, "Calendar");
    ASSERT_EQ(captured_.size(), 1u) << logText();
    const Captured &c = captured_[0];
    // The reader keeps what its record field holds of the 500 characters.
    const std::string title(record::text(c.fields.Title));
    EXPECT_EQ(title, longSubject.substr(0, title.size()));
    // The line above compares only as many characters as came back, so even an empty title would
    // pass it; this sets the least length.
    EXPECT_GE(title.size(), kMarkup.size() + 100);
    EXPECT_EQ(str(record::text(c.fields.Location)), "Room \"A\" & <B>");
    EXPECT_EQ(record::ticks(c.fields.StartDate), kMonday);
    EXPECT_EQ(record::ticks(c.fields.EndDate), kMonday + kHour);
    // The parts are joined because the description, the attendee list and the attachment may lie
    // in different ones.
    std::string text;
    for (const std::string &p : c.parts)
        text += p + "\n";
    for (const char *line :
         {"Agenda & <items>", "Org <org@example.org> (Organizer)", "Ann <ann@example.org> (Confirmed)",
          "Bob <bob@example.org> (Declined)", "Cy <cy@example.org> (Tentative)", "Di <di@example.org> (No Response)",
          "Room <room-5> (No Response)", "%PDF-1.4 x"})
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    std::string recipients;
    for (const std::string &r : c.recipients)
        recipients += r + "\n";
    for (const char *address : {"ann@example.org", "bob@example.org", "cy@example.org", "di@example.org"})
        EXPECT_TRUE(has(recipients, address)) << address << "\n" << recipients;
}

TEST_F(GwsItemWriters, RefusedAppointmentFailsWithItsSubject) {
    // The refusal names the plain subject Q&A, whereas the warning is expected to show it in the
    // escaped form of the request.
    qp::test::writeFile(seed_.path() + "/refuse.txt", "Q&A\t59932\n");
    std::filesystem::create_directories(seed_.path() + "/calendar/Calendar");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Calendar", CalendarFolder), 0);
    ItemFields &f = blank(2);
    record::setText(f.Title, "Q&A");
    f.StartDate = record::fileTime(kMonday);
    f.EndDate = record::fileTime(kMonday + kHour);
    EXPECT_EQ(writeRecord(), WriteMsgItemFailed);
    EXPECT_TRUE(
        logHas("QP Warning: failed to create calendar entry, event=Q&amp;A, HTTP response=200, GWS Error=59932"))
        << logText();
    // As with contacts, the request that failed stays behind for diagnosis, here under the
    // appointment writer's own file name.
    EXPECT_TRUE(std::filesystem::exists(workDir() + "soapreq3.tmp"));
}

// ---- tasks ----

TEST_F(GwsItemWriters, TasksCompletedDatesAndRoundTrip) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/CONDEBUG");
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Tasks", TaskFolder), 0);
    // Three separate signs make a task completed: 100 percent, entry type 2 or task status 3. The
    // last row has none of them and no dates either.
    const struct {
        const char *title;
        int entryType, percent, taskStatus;
        bool dated, completed;
    } cases[] = {{"Done by percent & <more>", 0, 100, 0, true, true},
                 {"Done by type 'x'", 2, 40, 0, true, true},
                 {"Done by status", 0, 0, 3, true, true},
                 {"Open \"y\"", 0, 10, 2, false, false}};
    for (const auto &c : cases) {
        ItemFields &f = blank(3);
        record::setText(f.Title, c.title);
        f.EntryType = c.entryType;
        f.PercentComplete = c.percent;
        f.TaskStatus = c.taskStatus;
        // A normal Priority gives way to Importance, where calendar
        // readers keep a PRIORITY.
        f.Priority = c.taskStatus == 3 ? 1 : 0;
        f.Importance = 0;
        // The undated row leaves both times at zero, for which the request must not carry any date
        // element.
        if (c.dated) {
            f.StartDate = record::fileTime(kMonday);
            f.EndDate = record::fileTime(kMonday + 2 * kDay);
        }
        addPart(PartText, "Comments", std::string("Body of ") + c.title + "\n");
        ASSERT_EQ(writeRecord(), 0) << c.title << "\n" << logText();
        const std::string body = lastCreate(server);
        EXPECT_TRUE(has(body, "<m:item type=\"Task\">")) << body;
        // Compared with the flag instead of simply expected, so the open task also proves that the
        // element is absent.
        EXPECT_EQ(has(body, "<status>\n<completed>1</completed>\n</status>"), c.completed) << c.title;
        // The percentage goes out as it stands: the task completed by its type still says 40 here.
        EXPECT_TRUE(has(body, "<percentComplete>" + std::to_string(c.percent) + "</percentComplete>"));
        EXPECT_TRUE(has(body, "<priority>Low</priority>"));
        EXPECT_EQ(has(body, "</checklist>\n<dueDate>2024-03-06</dueDate>\n<startDate>2024-03-04</startDate>\n"
                            "<assignedDate>2024-03-04</assignedDate>"),
                  c.dated)
            << body;
        // A FILETIME of zero is 1 January 1601, so that year in a request would mean an unset date
        // had been sent as a real one.
        EXPECT_EQ(has(body, "1601"), false) << body;
    }
    expectAllAccepted(server);
    // Every task's debug copies carry the number 0: the last task's stay.
    EXPECT_TRUE(has(qp::test::readFile(debugCopyPath(*state_, "crtask_in0.xml")), "Open &quot;y&quot;"));
    EXPECT_TRUE(logHas("debug: copied create task response to " + debugCopyPath(*state_, "crtask_out0.xml")));

    // The target is looked up by folder class in the table, taking the first match, so the test
    // does not depend on the folder's name.
    std::string checklist;
    for (const FolderEntry &entry : state_->folders.entries)
        if (entry.FolderClass == TaskFolder && checklist.empty())
            checklist = entry.Path;
    readBack(server, checklist);
    ASSERT_EQ(captured_.size(), 4u) << logText();
    for (const auto &c : cases) {
        const Captured *found = nullptr;
        for (const Captured &item : captured_)
            if (record::text(item.fields.Title) == c.title)
                found = &item;
        ASSERT_NE(found, nullptr) << c.title;
        // A completed task reads back as 100 percent whatever was written, so the rows that sent
        // 40 and 0 must give 100 too.
        EXPECT_EQ(record::get(found->fields.PercentComplete) == 100, c.completed) << c.title;
        EXPECT_EQ(record::get(found->fields.Priority), 0) << c.title;
        if (c.dated) {
            // The request holds dates without a time, so the 09:00 of the start is lost on the
            // way. Dividing by a day's ticks compares the calendar days only.
            EXPECT_EQ(record::ticks(found->fields.StartDate) / kDay, kMonday / kDay) << c.title;
            EXPECT_EQ(record::ticks(found->fields.EndDate) / kDay, (kMonday + 2 * kDay) / kDay) << c.title;
        }
        std::string text;
        for (const std::string &p : found->parts)
            text += p;
        EXPECT_TRUE(has(text, std::string("Body of ") + c.title)) << text;
    }
}

TEST_F(GwsItemWriters, RefusedTaskFailsWithItsSubject) {
    qp::test::writeFile(seed_.path() + "/refuse.txt", "Never & ever\t59933\n");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Tasks", TaskFolder), 0);
    // A subject is all this task has, which is enough to reach the server and be refused there.
    record::setText(blank(3).Title, "Never & ever");
    EXPECT_EQ(writeRecord(), WriteMsgItemFailed);
    EXPECT_TRUE(logHas("QP Warning: failed to create task, name=Never &amp; ever, HTTP response=200, GWS Error=59933"))
        << logText();
}

} // namespace
} // namespace qp::gws::test

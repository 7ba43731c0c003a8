// The logon's lists against the fake GroupWise server seeded with a
// mailbox: the folder list as the reader reports it (a golden list: "^"
// paths, tags, the sort, what is left out, names that differ only in case;
// /D300 for a resource), the address books of reader and writer logons,
// and the categories' limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "connectors/groupwise-ws/tests/mailbox_seed.h"
#include "qp/codes.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

constexpr const char *kMarch = "Mon, 02 Mar 2020 10:00:00 +0000";

// The callback given to GetFolderNames is a lambda without captures, so it can reach the result
// vector only through a variable at namespace scope.
std::vector<std::string> *reportedSink;

std::vector<std::string> reportedFolders(GwsState &state) {
    std::vector<std::string> reported;
    // Points at a local, so it is valid only until this function returns. The callback must not
    // run after that, and two calls must not overlap.
    reportedSink = &reported;
    (void)GetFolderNames(state, [](char *text) { reportedSink->push_back(text); });
    return reported;
}

// A test seeds the directory, starts a server on it, calls newJob with the switches for the case
// and then logonAs, which works on the current state_. A second logon in the same test logs off
// first and takes a new job.
class GwsFolderLists : public LogonTest {
protected:
    void TearDown() override {
        // state_ can still be null here, for instance when a test stops before newJob. The server
        // is a local of the test body and is already gone, and the result of Logoff is ignored.
        if (state_)
            (void)Logoff(*state_);
        LogonTest::TearDown();
    }
    // The numbers here are the counts in the golden list, so both must change together. "Inbox"
    // and "inbox" are separate directories with 3 and 1 items, which takes a file system that
    // distinguishes case.
    void seedMailbox() {
        const std::string seed = seed_.path();
        seedItems(seed, "mail/Inbox", 3, kMarch);
        seedItems(seed, "mail/Inbox/Projects", 250);
        seedItems(seed, "mail/inbox", 1);
        std::filesystem::create_directories(seed + "/mail/Archive");
        // The link names a message in Inbox and counts as an item of Archive, which the golden
        // list therefore shows with 1.
        qp::test::writeFile(seed + "/mail/Archive/linked.link", "Inbox/1.eml");
        seedItems(seed, "calendar/Calendar", 1);
        // The calendar lies below an Inbox directory of its own tree, but is listed under the mail
        // folder as Inbox^Team with class 2.
        seedItems(seed, "calendar/Inbox/Team", 2, kMarch);
        seedItems(seed, "tasks", 2);
        seedItems(seed, "contacts/Mine", 2);
        // None of these three names appears in the golden list: the shared, proxy and query
        // folders are seeded to show that they are left out.
        qp::test::writeFile(seed + "/shared.json", R"({"sharedWithMe": [{"name": "Team Share", "items": 2}],
            "proxy": [{"name": "Bob Lee"}], "query": [{"name": "Found"}]})");
    }
    // A reader value of 1 makes a reader logon and 0 a writer logon. newJob must have run before,
    // since state_ is dereferenced here.
    int logonAs(const FakeGroupwiseServer &server, const std::string &user, const std::string &password,
                int reader = 1) {
        LogonArguments arguments;
        arguments.userId = user;
        arguments.password = password;
        arguments.database = server.base();
        arguments.reader = reader;
        return Logon(*state_, arguments);
    }
};

TEST_F(GwsFolderLists, TheFolderListEqualsTheGoldenList) {
    QP_REQUIRE_FIXTURES();
    seedMailbox();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    newJob();
    ASSERT_EQ(logonAs(server, "ann", "secret"), LogonOk) << logText();
    // Each tag holds the item count and then the folder class, so 250 mails in a class 0 folder
    // give {QP:250:FCLASS:0}. The sort goes by the last part of the path: Inbox^Projects stands
    // between Novell and Sent Items, and Inbox^Team before Trash.
    EXPECT_EQ(reportedFolders(*state_), (std::vector<std::string>{
                                            "Archive {QP:1:FCLASS:0}",
                                            "Cabinet {QP:0:FCLASS:0}",
                                            "Calendar {QP:1:FCLASS:2}",
                                            "Checklist {QP:2:FCLASS:3}",
                                            "Documents {QP:0:FCLASS:0}",
                                            "Inbox {QP:3:FCLASS:0}",
                                            "inbox {QP:1:FCLASS:0}",
                                            "Mailbox {QP:0:FCLASS:0}",
                                            "Mine {QP:2:FCLASS:1}",
                                            "Novell GroupWise Address Book {QP:0:FCLASS:1}",
                                            "Inbox^Projects {QP:250:FCLASS:0}",
                                            "Sent Items {QP:0:FCLASS:0}",
                                            "Inbox^Team {QP:2:FCLASS:2}",
                                            "Trash {QP:0:FCLASS:0}",
                                        }))
        << logText();
    EXPECT_EQ(state_->folders.RootFolderId, "F-root");
    EXPECT_TRUE(logHas("GroupWise folder: Inbox^Projects, count=250")) << logText();
    EXPECT_TRUE(logHas("GroupWise calendar: Inbox^Team, count=2"));
    EXPECT_TRUE(logHas("GroupWise Tasklist: Checklist, count=2"));
    EXPECT_TRUE(logHas("GroupWise contacts: Mine, count=2"));
    std::string path;
    // The index counts from 0 in the reported order: Archive is 0, the Novell address book 9 and
    // Inbox^Projects 10.
    EXPECT_EQ(GetTrueFolder(*state_, 10, path), 10);
    EXPECT_EQ(path, "Inbox^Projects");
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;

    // A resource under /D300: its "Mailbox" is its calendar, the other
    // calendars are left out.
    qp::test::writeFile(seed_.file("users.json"),
                        R"({"users": [{"name": "room", "password": "pw", "recipType": "Resource"}]})");
    // Started after users.json is rewritten, so that it knows the room user. The first server
    // lives on to the end of the test, so ann's logoff below still has its peer.
    FakeGroupwiseServer resourceServer(seed_.path());
    QP_REQUIRE_PEER(resourceServer);
    (void)Logoff(*state_);
    newJob("/D300");
    ASSERT_EQ(logonAs(resourceServer, "room", "pw"), LogonOk) << logText();
    std::vector<std::string> calendars;
    // Keeps the calendars and anything whose path begins with Mailbox, so a mailbox left under its
    // old name would show up in the comparison too.
    for (const std::string &text : reportedFolders(*state_))
        if (text.find(":FCLASS:2}") != std::string::npos || text.rfind("Mailbox", 0) == 0)
            calendars.push_back(text);
    // The count of 0 tells which folder this is: the mailbox has no items, while the seeded
    // calendar of the same name has 1.
    EXPECT_EQ(calendars, std::vector<std::string>{"Calendar {QP:0:FCLASS:2}"});
}

TEST_F(GwsFolderLists, AddressBooksOfReaderAndWriterLogons) {
    QP_REQUIRE_FIXTURES();
    const std::string seed = seed_.path();
    seedItems(seed, "contacts/Mine", 2);
    seedItems(seed, "contacts/Big", 600);
    seedItems(seed, "contacts/Frequent Contacts", 1);
    // These descriptions announce a shared book in English, German and Czech, with the accented
    // letters as UTF-8 bytes. The Czech literal is split after \xBE because a hex escape takes in
    // every hex digit that follows, and the next letter is an e.
    const std::pair<const char *, const char *> shared[] = {
        {"Shared from Bob", "You have been granted shared access to the address book"},
        {"Geteilt", "Ihnen wurde der Zugriff auf mein Adressbuch gew\xC3\xA4hrt"},
        {"Sdileny", "M\xC5\xAF\xC5\xBE"
                    "ete sd\xC3\xADlet m\xC5\xAFj adres\xC3\xA1\xC5\x99 s n\xC3\xA1zvem Kontakty"},
    };
    for (const auto &[name, description] : shared) {
        seedItems(seed, std::string("contacts/") + name, 1);
        // seedItems runs first because book.json goes into the directory of the book it describes.
        qp::test::writeFile(seed + "/contacts/" + name + "/book.json",
                            std::string(R"({"personal": false, "description": ")") + description + "\"}");
    }
    FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);
    struct Case {
        const char *name;
        std::string switches;
        int reader;
        std::vector<std::string> books; // "name count"
        std::string contactsTarget;
    };
    // Big is seeded with 600 contacts but expected with 500, the number the count request asks
    // for. It is also the target when /GWCF names none, even where Frequent Contacts is listed
    // ahead of it. The mask 6 is 4 + 2, so bit one is clear and the three shared books appear; in
    // the other cases they are missing.
    const Case cases[] = {
        {"Reader", "", 1, {"Novell GroupWise Address Book 0", "Big 500", "Mine 2"}, "Big"},
        {"FrequentUnderD276",
         "/D276",
         1,
         {"Novell GroupWise Address Book 0", "Frequent Contacts 1", "Big 500", "Mine 2"},
         "Big"},
        {"Writer", "", 0, {"Big 500", "Mine 2"}, "Big"},
        {"TargetNamed", "/GWCF^Mine", 0, {"Big 500", "Mine 2"}, "Mine"},
        {"SharedBooksWithoutBitOne",
         "/D70^6",
         1,
         {"Novell GroupWise Address Book 0", "Big 500", "Geteilt 1", "Mine 2", "Sdileny 1", "Shared from Bob 1"},
         "Big"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        newJob(c.switches);
        // One server serves all the cases and its request list keeps growing, so the case's own
        // requests start at this index.
        const std::size_t before = server.requests().size();
        ASSERT_EQ(logonAs(server, "ann", "secret", c.reader), LogonOk) << logText();
        std::vector<std::string> books;
        // The books are compared in table order: the system book, then Frequent Contacts if
        // listed, then the others by name.
        for (const FolderEntry &entry : state_->folders.entries)
            if (entry.FolderClass == AddressBookFolder)
                books.push_back(entry.Path + " " + std::to_string(entry.ItemCount));
        EXPECT_EQ(books, c.books);
        // The field holds the name from /GWCF if one was given; otherwise the logon has filled it
        // in.
        EXPECT_EQ(state_->switches.ContactsFolderName, c.contactsTarget);
        int countRequests = 0;
        const auto requests = server.requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            if (requests[i].operation == "getItemsRequest") {
                ++countRequests;
                EXPECT_NE(requests[i].body.find("<count>500</count>"), std::string::npos);
            }
        // One count request for each listed book, 3 for Reader and 2 for Writer. Books that are
        // left out cost no request.
        EXPECT_EQ(countRequests, static_cast<int>(c.books.size()));
        (void)Logoff(*state_);
    }
}

TEST_F(GwsFolderLists, TheHundredAndFirstCategoryIsNotStored) {
    QP_REQUIRE_FIXTURES();
    std::string categories;
    // The comma goes before each name but the first, which keeps the JSON array valid.
    for (int i = 1; i <= 101; ++i)
        categories += std::string(i > 1 ? ", " : "") + "\"Category " + std::to_string(i) + "\"";
    qp::test::writeFile(seed_.file("users.json"),
                        R"({"users": [{"name": "ann", "password": "secret"}], "categories": [)" + categories + "]}");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    // The checks below look for "debug:" lines, so the job runs with /DEBUG.
    newJob("/DEBUG");
    ASSERT_EQ(logonAs(server, "ann", "secret"), LogonOk) << logText();
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_EQ(state_->categories.entries.size(), 100u);
    EXPECT_EQ(state_->categories.entries.back().Name, "Category 100");
    EXPECT_TRUE(logHas("debug: Category found: Category 100 (id=C100)"));
    // The category past the limit is not logged as found either, so the log agrees with the table.
    EXPECT_FALSE(logHas("debug: Category found: Category 101 (id=C101)"));
    std::string names;
    // The id passed in has an "@po1" suffix, while the log shows ids in the short form C100. The
    // lookup still finds the seventh category and appends its name with a closing semicolon.
    EXPECT_TRUE(appendCategoryName(state_->categories, "C7@po1", names));
    EXPECT_EQ(names, "Category 7;");
}

} // namespace
} // namespace qp::gws::test

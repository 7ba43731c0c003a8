// Graph folder discovery against the Graph fake: the mail tree over all
// pages of every level, counts over pages with the job's received range,
// the contact, calendar and To Do classes, the Inbox that decides success,
// and listings that fail or answer nonsense part of the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/ews/graph_folders.h"
#include "connectors/ews/tests/graph_fixture.h"

namespace qp::ews::test {
namespace {

using GraphFoldersTest = GraphFixture;

// The unescaped query texts of the requests whose path ends with `suffix`.
std::vector<std::string> queriesOf(const std::vector<qp::test::RecordedRequest> &requests, const std::string &suffix) {
    std::vector<std::string> out;
    for (const auto &request : requests) {
        // The length is compared first because the subtraction is unsigned and would wrap for a
        // path shorter than the suffix.
        if (request.path.size() >= suffix.size() &&
            request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::string text;
            for (std::size_t i = 0; i < request.query.size(); ++i) {
                // An escape is decoded only when two characters follow the percent sign; one
                // nearer the end is copied as it stands. For "%3A" at the very end, i + 2 is the
                // last index and still passes.
                if (request.query[i] == '%' && i + 2 < request.query.size()) {
                    // "3A" read in base 16 is 58, the colon. Text that is not hexadecimal would
                    // make stoi throw and fail the test.
                    text += static_cast<char>(std::stoi(request.query.substr(i + 1, 2), nullptr, 16));
                    // Skips the two digits; the loop's own step then passes the percent sign.
                    i += 2;
                } else {
                    text += request.query[i];
                }
            }
            out.push_back(text);
        }
    }
    return out;
}

// Checks that a folder with more children than one listing page brings is read to its end, and
// that the levels hang together by their parent ids. The folders of the seed path turn into one
// path joined by "^". Numbers from 10000 up keep all child names the same length, so name order is
// number order.
TEST_F(GraphFoldersTest, ListsAThreeLevelTreeWith1500ChildrenUnderOneFolder) {
    for (int i = 0; i < 1500; ++i)
        seedFolder("mail/Inbox/Projects/Big/Child " + std::to_string(10000 + i));
    seedMessage("mail/Inbox/Projects/Deep/1.eml", "Tue, 05 Mar 2024 10:00:07 +0000");
    QP_START_GRAPH();
    // A return of 0 is success. The ASSERT ends the test here, since the lines below dereference
    // what entry() finds.
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    EXPECT_EQ(entriesStarting("Inbox^Projects^Big^Child "), 1500u);
    // The first and last child and the two on either side of the 1000th, where a lost or repeated
    // page would show.
    for (int i : {0, 999, 1000, 1499})
        EXPECT_NE(entry("Inbox^Projects^Big^Child " + std::to_string(10000 + i)), nullptr) << i;
    ASSERT_NE(entry("Inbox^Projects^Deep"), nullptr);
    EXPECT_EQ(entry("Inbox^Projects^Deep")->TotalCount, 1);
    EXPECT_EQ(entry("Inbox^Projects")->GraphParentId, entry("Inbox")->FolderId);
    EXPECT_FALSE(state_.logon.gTopFolderId.empty());
    // Inbox has no listed parent, so its parent id is the mailbox's top folder, which the
    // discovery leaves in the logon values.
    EXPECT_EQ(entry("Inbox")->GraphParentId, state_.logon.gTopFolderId);
    EXPECT_TRUE(logHas("Graph Folder: Inbox^Projects^Deep, type=0, count=1"));
    EXPECT_TRUE(logHas("Graph Folder: Calendar, type=2, count=0"));
    // logLineStarting() gives an empty text when no line matches, so this says that no warning was
    // logged.
    EXPECT_EQ(logLineStarting("QP Warning"), "");
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(GraphFoldersTest, CountsAddUpOverPages) {
    for (int i = 0; i < 1010; ++i)
        seedMessage("mail/Archive/" + std::to_string(10000 + i) + ".eml", "Tue, 05 Mar 2024 10:00:07 +0000");
    // These files hold just "x", as seed() writes by default; a count needs an event to exist, not
    // to make sense.
    for (int i = 0; i < 3; ++i)
        seed("calendars/Team/" + std::to_string(i) + ".ics");
    // The extra text starts with a comma because start() pastes it in before the closing brace of
    // the configuration. The fixed id lets the requests for this one folder be picked out by their
    // path.
    QP_START_GRAPH(R"(, "ids": {"mail/Archive": "archive-id"})");
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    ASSERT_NE(entry("Archive"), nullptr);
    EXPECT_EQ(entry("Archive")->TotalCount, 1010);
    EXPECT_EQ(queriesOf(graph_->requests(), "/archive-id/messages").size(), 3u) << "500, 500, 10";
    EXPECT_TRUE(logHas("Email folder 'Archive', count=1010"));
    EXPECT_TRUE(logHas("Calendar folder 'Team', count=3"));
}

// The second day of the range counts up to 23:59:00, so the message in Sub, sent at 23:58:59, is
// just inside, while the one of 1 April in the Inbox is outside and leaves that folder with a
// count of 1.
TEST_F(GraphFoldersTest, AJobDateRangeSearchesEveryMailCountForTheReceivedRange) {
    seedMessage("mail/Inbox/in.eml", "Tue, 05 Mar 2024 10:00:07 +0000");
    seedMessage("mail/Inbox/out.eml", "Mon, 01 Apr 2024 10:00:00 +0000");
    seedMessage("mail/Inbox/Sub/in.eml", "Wed, 06 Mar 2024 23:58:59 +0000");
    QP_START_GRAPH("", "/MSGDATE^3/5/2024-3/6/2024");
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    const std::string range = "received:2024-03-05T00:00:00..2024-03-06T23:59:00";
    // The setting holds the escaped form, with each colon as %3A; the recorded queries are
    // compared in the plain form because queriesOf() unescapes them.
    EXPECT_EQ(state_.settings.gKqlQuery, "received%3A2024-03-05T00%3A00%3A00..2024-03-06T23%3A59%3A00");
    int mailCounts = 0;
    for (const std::string &query : queriesOf(graph_->requests(), "/messages")) {
        ++mailCounts;
        EXPECT_NE(query.find("$search=\"" + range + "\""), std::string::npos) << query;
    }
    // Two folders come from the seed and three from the fake itself. Each count fits on one page,
    // so there is one request per folder.
    EXPECT_EQ(mailCounts, 5) << "Inbox, Sub, Drafts, Sent Items, Deleted Items";
    for (const std::string &query : queriesOf(graph_->requests(), "/events"))
        EXPECT_EQ(query.find("$search"), std::string::npos) << "only mail counts search: " << query;
    EXPECT_EQ(entry("Inbox")->TotalCount, 1);
    EXPECT_EQ(entry("Inbox^Sub")->TotalCount, 1);
    EXPECT_TRUE(logHas("Using search string received%3A2024-03-05T00%3A00%3A00..2024-03-06T23%3A59%3A00"));
}

TEST_F(GraphFoldersTest, AKqlTextIsKeptOverTheDateRange) {
    QP_START_GRAPH("", "/MSGDATE^3/5/2024-3/6/2024");
    // Must be set after the start and before the discovery, which builds a range from the job's
    // dates only when no text is there yet.
    state_.settings.gKqlQuery = "subject%3Ainvoice";
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    for (const std::string &query : queriesOf(graph_->requests(), "/messages"))
        EXPECT_NE(query.find("$search=\"subject:invoice\""), std::string::npos) << query;
}

TEST_F(GraphFoldersTest, AnInboxAnswered404FailsTheDiscovery) {
    // The path is a pattern, and its closing "$" keeps the fault to the Inbox itself, away from
    // longer paths below it. A times of 0 means that each matching request gets the fault, not
    // that none does.
    QP_START_GRAPH(R"(, "faults": [{"path": "/mailFolders/inbox$", "status": 404, "times": 0,
        "json": {"error": {"code": "ErrorItemNotFound", "message": "not found"}}}])");
    EXPECT_EQ(DiscoverGraphFolders(state_), 1);
    EXPECT_TRUE(logHas("QP Error: unable to retrieve Graph folders, error 404"));
    // Nothing is kept on this failure, unlike a listing that breaks off after its first page.
    EXPECT_EQ(state_.folders.size(), 0u);
}

TEST_F(GraphFoldersTest, NamesComeFromDisplayNameOrNameAndCanEditDefaultsToOne) {
    seed("calendars/Team/a.ics");
    seed("calendars/Read Only/a.ics");
    seed("contacts/Friends/bob.vcf");
    seed("todo/Errands/milk.txt");
    // Team loses canEdit and has an empty displayName, so its path can only come from the name
    // member and its CanEdit only from the default. Read Only says false outright, which must not
    // be mistaken for a missing value.
    QP_START_GRAPH(R"(, "overrides": {"calendars/Team": {"omit": ["canEdit"], "set": {"displayName": ""}},
        "calendars/Read Only": {"set": {"canEdit": false}}})");
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    ASSERT_NE(entry("Team"), nullptr) << "an empty displayName takes the name";
    EXPECT_EQ(entry("Team")->CanEdit, 1) << "no canEdit";
    EXPECT_EQ(entry("Team")->FolderClass, 2);
    EXPECT_EQ(entry("Read Only")->CanEdit, 0);
    EXPECT_EQ(entry("Calendar")->CanEdit, 1);
    EXPECT_EQ(state_.settings.ContactsFolderName, "Contacts") << "the wellKnownName contacts";
    EXPECT_EQ(entry("Friends")->FolderClass, 1);
    EXPECT_EQ(entry("Friends")->TotalCount, 1);
    EXPECT_EQ(entry("Errands")->FolderClass, 3);
    EXPECT_EQ(entry("Errands")->TotalCount, 1);
    EXPECT_TRUE(logHas("Graph Folder: Errands, type=3, count=1"));
    EXPECT_TRUE(logHas("Contact folder 'Friends', count=1"));
    EXPECT_TRUE(logHas("Task folder 'Errands', count=1"));
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(GraphFoldersTest, AContactsFolderNameGivenByTheJobStays) {
    QP_START_GRAPH();
    // The discovery fills this setting from the mailbox only when it is empty, so it has to be set
    // before the call.
    state_.settings.ContactsFolderName = "People";
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    EXPECT_EQ(state_.settings.ContactsFolderName, "People");
}

TEST_F(GraphFoldersTest, AFailingChildListingIsNamedAndTheWalkGoesOn) {
    // Broken has a sibling and a cousin with children of their own. A refused listing may cost
    // only the folders beneath Broken, and the discovery still returns 0.
    seedFolder("mail/Inbox/Broken/Lost");
    seedFolder("mail/Inbox/Fine/Found");
    seedFolder("mail/Projects/Also/Found");
    QP_START_GRAPH(R"(, "ids": {"mail/Inbox/Broken": "broken-id"},
        "faults": [{"path": "/broken-id/childFolders", "status": 403, "times": 0}])");
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    EXPECT_TRUE(logHas("QP Warning: unable to retrieve child folders for Inbox^Broken, error=403"));
    EXPECT_EQ(entry("Inbox^Broken^Lost"), nullptr);
    EXPECT_NE(entry("Inbox^Fine^Found"), nullptr);
    EXPECT_NE(entry("Projects^Also^Found"), nullptr);
}

struct BadPage {
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char *name;
    const char *fault; // the fault on the second page of the To Do lists
    const char *line;  // the log line that says what was left out
};

// GoogleTest finds this by the argument's type and prints the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const BadPage &c, std::ostream *os) { *os << c.name; }

class GraphBadPageTest : public GraphFixture, public ::testing::WithParamInterface<BadPage> {};

TEST_P(GraphBadPageTest, KeepsTheFoldersFoundAndSaysWhatWasLeftOut) {
    // Fourteen lists and the built-in Tasks make 15, on pages of ten. The first page holds Tasks
    // and List 10 to List 18; List 19 to List 23 are on the page that the fault replaces.
    for (int i = 0; i < 14; ++i)
        seedFolder("todo/List " + std::to_string(10 + i));
    QP_START_GRAPH(std::string(R"(, "faults": [{"path": "/todo/lists\\?.*skip=10", "times": 0, )") + GetParam().fault +
                   "}]");
    // The listing alone reports 1 for the lost page, although the folders already read stay in the
    // state.
    EXPECT_EQ(ListGraphFolders(state_, 3), 1);
    EXPECT_EQ(state_.folders.size(), 10u) << "the first page (Tasks and nine lists) is kept";
    EXPECT_NE(logLineStarting(GetParam().line), "") << qp::test::readFile(job_->systemDir() + "qplog.txt");
    // The discovery as a whole still succeeds, with what it found.
    state_.folders.entries.clear();
    // The entries were emptied first, so List 18 can only come from this second walk. A broken To
    // Do listing does not fail the discovery as a missing Inbox does.
    EXPECT_EQ(DiscoverGraphFolders(state_), 0);
    EXPECT_NE(entry("List 18"), nullptr);
    EXPECT_NE(entry("Inbox"), nullptr);
}

// The three ways a page can be unusable: an error status, a 200 whose body is no JSON, and a 200
// whose JSON has no value array. The first is logged as an error, the other two as warnings.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphBadPageTest,
    ::testing::Values(BadPage{"ServerError", R"("status": 503)",
                              "QP Error: unable to retrieve list for folder type 3, error=503"},
                      BadPage{"NotJson", R"("status": 200, "body": "<html>busy</html>")",
                              "QP Warning: unable to read the list of folder type 3 (not JSON)"},
                      BadPage{"NoValue", R"("status": 200, "json": {"@odata.context": "x"})",
                              "QP Warning: unable to read the list of folder type 3 (no value array)"}),
    [](const ::testing::TestParamInfo<BadPage> &info) { return info.param.name; });

TEST_F(GraphFoldersTest, ANextLinkToAnotherHostIsNotFollowed) {
    QP_START_GRAPH(R"(, "faults": [{"path": "/todo/lists", "times": 0, "status": 200, "json": {"value": [
        {"id": "l1", "displayName": "First"}], "@odata.nextLink": "https://other.example/v1.0/todo/lists?$skip=1"}}])");
    EXPECT_EQ(ListGraphFolders(state_, 3), 1);
    EXPECT_NE(entry("First"), nullptr);
    EXPECT_NE(logLineStarting("QP Warning: the next page of the folders of type 3 names another host "
                              "(https://other.example/v1.0/todo/lists?$skip=1)"),
              "");
    // The fake records only what reaches it, so a count of 2 also shows that the link's path was
    // not tried on the Graph host instead.
    EXPECT_EQ(graph_->requests().size(), 2u) << "the token grant and the first page";
}

TEST_F(GraphFoldersTest, DebugSwitchesPrintEachListingPage) {
    seedFolder("mail/Inbox/Sub");
    QP_START_GRAPH();
    state_.settings.mailDebug = true;
    state_.settings.calDebug = true;
    // Names the folder below debug/ in which the pages are written.
    state_.settings.gDebugSubfolder = "ann";
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    const std::string folder = job_->systemDir() + "debug/ann/";
    for (const char *name : {"folder0.js", "folder3.js", "emailfolder0.js", "email_folder0.js", "cal_folder0.js"}) {
        EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
        EXPECT_TRUE(logHas("QP Info: printed " + folder + name)) << name;
    }
}

TEST_F(GraphFoldersTest, ACountCutShortKeepsItsPagesAndWarns) {
    for (int i = 0; i < 600; ++i)
        seedMessage("mail/Archive/" + std::to_string(1000 + i) + ".eml", "Tue, 05 Mar 2024 10:00:07 +0000");
    // Only the second page fails. The first 500 items are neither thrown away nor taken as the
    // full 600, and in the warning below the first 500 is the status and the second the number of
    // items.
    QP_START_GRAPH(R"(, "ids": {"mail/Archive": "archive-id"},
        "faults": [{"path": "/archive-id/messages\\?.*skip=500", "status": 500, "times": 0}])");
    ASSERT_EQ(DiscoverGraphFolders(state_), 0);
    EXPECT_EQ(entry("Archive")->TotalCount, 500);
    EXPECT_TRUE(logHas("QP Warning: the item count of Archive stopped at error 500 after 500 items"));
}

TEST_F(GraphFoldersTest, AddressesAndIdsWithQuotesHashesQuestionMarksAndBlanksArriveIntact) {
    seedMessage("mail/Inbox/Odd/1.eml", "Tue, 05 Mar 2024 10:00:07 +0000");
    seedFolder("mail/Inbox/Odd/Child");
    // In a bare URL the "#" would begin a fragment, the "?" a query and the "/" a new path
    // segment. The count of 1 and the Child entry show that both the message and the child folder
    // request named the right folder.
    QP_START_GRAPH(R"(, "ids": {"mail/Inbox/Odd": "A'B#C?D E/F"})", "", "o'brien #1?x y@contoso.example");
    ASSERT_EQ(DiscoverGraphFolders(state_), 0) << logLineStarting("QP Error");
    ASSERT_NE(entry("Inbox^Odd"), nullptr);
    EXPECT_EQ(entry("Inbox^Odd")->FolderId, "A'B#C?D E/F");
    EXPECT_EQ(entry("Inbox^Odd")->TotalCount, 1);
    EXPECT_NE(entry("Inbox^Odd^Child"), nullptr);
    EXPECT_EQ(logLineStarting("QP Warning"), "");
}

} // namespace
} // namespace qp::ews::test

// The WorkMail mail folder reader against the EWS fake in its WorkMail
// mode, logged on as the writer tests are, with a recording writer in the
// process: FindItem pages and the date restriction, one GetItem per item
// with its read state, categories, flag and last verb, the items it leaves
// out and why, the writer's 1235, a server that stays unavailable and the
// service token renewed in the middle of a folder (the date range, which
// the engine checks on its own record, is tested through qpcmd).
// Every request passes the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connectors/amz/impersonation_token.h"
#include "connectors/amz/mail_reader.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"
#include "qp/com_record.h"

namespace qp::amz::test {
namespace {

// The values are copied out as each item arrives, so a test can compare them once the folder is
// done.
struct Written {
    std::string subject, categories;
    int unread = 0, flagStatus = 0, replied = 0, forwarded = 0;
};

// What the two callbacks below saw, in call order. The tests compare these vectors whole, so an
// additional entry fails them just as a missing one does.
struct Recording {
    std::vector<Written> written;
    std::vector<int> reasons;
    std::map<std::string, int> answers;          // subject -> WriteMsg result
    std::function<void(std::size_t)> afterWrite; // called with the count of items written so far
};
// The callbacks are plain functions without a context argument, so they reach the running test
// through this pointer. SetUp points it at the fixture's member and TearDown clears it.
Recording *recording = nullptr;

// Stands in for the writer. The item is recorded before its answer is looked up, so an item that
// is answered with an error still appears in written.
int recordWrite(MessageRecord *record, char *, char *, int) {
    // No-op records are answered with success and left out, since they would upset the counts and
    // the order the tests compare.
    if (record->Fields.ObjectType == ObjectNoop)
        return 0;
    Written w;
    w.subject = record->Fields.Subject;
    w.categories = record->Fields.Categories;
    w.unread = record->Fields.MsgUnRead;
    w.flagStatus = record->Fields.FlagStatus;
    w.replied = record->Fields.Replied;
    w.forwarded = record->Fields.Forwarded;
    recording->written.push_back(w);
    // The hook runs after the push, so the count includes the current item: 3 means that the third
    // item has just arrived and the fourth is still to be read.
    if (recording->afterWrite)
        recording->afterWrite(recording->written.size());
    // A subject without an entry is answered 0, success, so a test names only the items that are
    // to fail.
    const auto answer = recording->answers.find(w.subject);
    return answer == recording->answers.end() ? 0 : answer->second;
}

// Keeps the reason of each status report. Keepalive reports are dropped, as how many arrive is no
// part of what the tests compare; the text may be null and is checked first.
int recordStatus(MessageRecord *, char *text, int reason, int *, int *, int *) {
    if (text && std::string(text) == "keepalive")
        return 0;
    recording->reasons.push_back(reason);
    return 0;
}

// The Message-ID is derived from the subject, so messages with different subjects get their own
// IDs without a counter. The text ends inside the body, which lets a caller append more body
// lines.
std::string message(const std::string &subject, const std::string &date = "Tue, 02 Mar 2021 09:30:00 +0000") {
    return "From: Bob <bob@example.org>\r\nTo: ann@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) + "@example.org>\r\n\r\nHello.\r\n";
}

// Drives convertFolder from the outside. A test seeds its messages, calls start, changes state_
// where it needs to, calls convert, and then compares recording_, the log and the requests that
// the fake has kept. Seeding comes before start because the fake is started on the seed folder's
// content.
class MailReaderTest : public WorkMailWriterTest {
protected:
    void SetUp() override {
        WorkMailWriterTest::SetUp();
        recording = &recording_;
    }
    void TearDown() override {
        // The record is released first and the base fixture is torn down last, the reverse of
        // SetUp.
        com_Deallocate_All(&record_, work_.path().c_str());
        recording = nullptr;
        WorkMailWriterTest::TearDown();
    }
    // A message of `folder` in the seed, named so that the fake keeps the
    // order of `number`, with its properties when given.
    void seed(const std::string &folder, int number, const std::string &text, const std::string &properties = "") {
        std::filesystem::create_directories(seed_.file(folder));
        char name[32];
        // The zeros in front make the order of names the order of numbers: m00002 sorts before
        // m00010, where m2 would sort after m10. This holds up to 99999.
        std::snprintf(name, sizeof name, "/m%05d.eml", number);
        qp::test::writeFile(seed_.file(folder) + name, text);
        // The properties go beside the message under its full name, such as m00004.eml.json.
        if (!properties.empty())
            qp::test::writeFile(seed_.file(folder) + name + ".json", properties);
    }
    // answers is a JSON array of canned answers for the fake; the default, an empty array, scripts
    // none. On false the caller prints server_->why().
    bool start(const std::string &answers = "[]") {
        if (!startServer(R"({"answers": )" + answers + "}"))
            return false;
        // The writer fixture is shared, so the session has to be switched to reading here.
        state_.logon.gReader = true;
        return true;
    }
    // A ReadRequest names its folder by its index in the folder table, so the display path is
    // looked up there. The table must be filled, which is why this runs after start.
    int folderNumber(const std::string &displayPath) const {
        for (std::size_t i = 0; i < state_.folders.entries.size(); ++i)
            if (state_.folders.entries[i].DisplayPath == displayPath)
                return static_cast<int>(i);
        // ADD_FAILURE marks the test failed but does not leave the function, so an index still has
        // to be returned.
        ADD_FAILURE() << "no folder " << displayPath;
        return 0;
    }
    // Builds one request for the folder and runs the reader on it. The same record_ serves the
    // whole folder, and fields the reader leaves in it, such as FolderItemCount, can be checked
    // afterwards.
    ReadOutcome convert(const std::string &displayPath) {
        ReadRequest request;
        request.record = &record_;
        request.writeMsg = recordWrite;
        request.folderNumber = folderNumber(displayPath);
        request.writeText = writeText_;
        request.filterText = filterText_;
        request.workDir = work_.path();
        request.statusCallback = recordStatus;
        return convertFolder(state_, request);
    }
    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (const Written &w : recording_.written)
            out.push_back(w.subject);
        return out;
    }
    // One entry for each FindItem request, in the order sent. A request without an offset gives
    // "none", so it still shows up in the comparison.
    std::vector<std::string> findItemOffsets() const {
        std::vector<std::string> offsets;
        for (const auto &request : requestsOf("FindItem")) {
            // Offset=" is 8 characters long; the value runs from there to the next quote.
            const std::size_t at = request.body.find("Offset=\"");
            offsets.push_back(at == std::string::npos
                                  ? "none"
                                  : request.body.substr(at + 8, request.body.find('"', at + 8) - at - 8));
        }
        return offsets;
    }
    int count(int reason) const {
        return static_cast<int>(std::count(recording_.reasons.begin(), recording_.reasons.end(), reason));
    }

    MessageRecord record_{};
    Recording recording_;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

// The pages hold 500 items: offsets 0 and 500 return full pages, and 1000 returns the last 234.
// Each listed item then costs one GetItem, hence 1234 of them.
TEST_F(MailReaderTest, AFolderOf1234ItemsIsListedInThreePagesAndReadOneItemAtATime) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 1234; ++i)
        seed("Archive", i, message("item " + std::to_string(i)));
    ASSERT_TRUE(start()) << server_->why();
    const ReadOutcome outcome = convert("Archive");
    EXPECT_EQ(outcome.result, 0) << logText();
    EXPECT_EQ(outcome.itemsOut, 1234);
    EXPECT_EQ(findItemOffsets(), (std::vector<std::string>{"0", "500", "1000"}));
    EXPECT_EQ(requestsOf("GetItem").size(), 1234u);
    ASSERT_EQ(recording_.written.size(), 1234u);
    // Items are numbered from 1 and the vector from 0. Comparing each position shows that the
    // order also holds across the page borders at 500 and 1000.
    for (int i = 1; i <= 1234; ++i)
        EXPECT_EQ(recording_.written[static_cast<std::size_t>(i - 1)].subject, "item " + std::to_string(i));
    EXPECT_EQ(count(StatusWritten), 1234);
    // EXPECT_EQ takes its arguments by reference, so the record's field is compared through a
    // local copy.
    const int folderItemCount = record_.Fields.FolderItemCount;
    EXPECT_EQ(folderItemCount, 1234);
    // The temporary list of item ids must be gone from the work folder once the folder is
    // finished.
    EXPECT_FALSE(std::filesystem::exists(work_.file("itemids.tmp")));
    expectNoSchemaRefusal();
}

// The service token runs out after the third item: it is renewed before
// the next GetItem, with the header list rebuilt around it, and the read
// goes on: every item written once, in order, none left out.
TEST_F(MailReaderTest, AServiceTokenRunningOutInTheMiddleOfAFolderIsRenewedAndTheReadGoesOn) {
    QP_REQUIRE_FIXTURES();
    // The service issues the token the EWS fake accepts (the later "token"
    // of the configuration wins), valid for 120 seconds.
    AmzServicePeer service(std::string(R"("token": ")") + kWriterToken + R"(", "expires_in": 120)");
    QP_REQUIRE_PEER(service);
    for (int i = 1; i <= 6; ++i)
        seed("Archive", i, message("item " + std::to_string(i)));
    ASSERT_TRUE(start()) << server_->why();
    state_.transport.gServiceUrl = service.url("us-east-1");
    state_.logon.gRoleId = kRole;
    state_.logon.gOrganizationId = kOrganization;
    state_.session.gAccessKey = kAccessKey;
    state_.session.gAccessSecret = kSecret;
    // The first token is fetched here, before the folder is read, so the renewal during the read
    // is the second one that the service issues.
    ASSERT_EQ(ObtainImpersonationToken(state_), 1) << logText();
    recording_.afterWrite = [this](std::size_t written) {
        // The token lasts 120 seconds. After 61 seconds it has 59 left, which is inside the last
        // minute in which the reader asks for a new one.
        if (written == 3)
            clock_.advanceMilliseconds(61'000); // within 60 seconds of the token's end
    };

    const ReadOutcome outcome = convert("Archive");
    EXPECT_EQ(outcome.result, 0) << logText();
    EXPECT_EQ(outcome.itemsOut, 6);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"item 1", "item 2", "item 3", "item 4", "item 5", "item 6"}));
    // Six written and none refused: the renewal must neither drop the fourth item nor read an item
    // twice.
    EXPECT_EQ(count(StatusWritten), 6);
    EXPECT_EQ(count(StatusNotWritten), 0);
    EXPECT_EQ(linesStarting("QP Info: AWS token expired, obtaining new one").size(), 1u) << logText();
    // The service logs each request it has answered; those with accepted set are the tokens given
    // out, one before the folder and one in the middle of it.
    int tokensIssued = 0;
    for (const std::string &line : service.logLines())
        tokensIssued += line.find("\"accepted\": true") != std::string::npos ? 1 : 0;
    EXPECT_EQ(tokensIssued, 2);
    const auto getItems = requestsOf("GetItem");
    ASSERT_EQ(getItems.size(), 6u);
    // Both tokens have the same text, so this shows that the Authorization header is still there
    // after the header list is rebuilt, not which of the two tokens a request carried.
    for (const auto &request : getItems) {
        const auto authorization = request.headers.find("Authorization");
        ASSERT_NE(authorization, request.headers.end());
        EXPECT_EQ(authorization->second, std::string("Bearer ") + kWriterToken);
    }
    expectNoSchemaRefusal();
}

TEST_F(MailReaderTest, ReadStateCategoriesFlagAndLastVerbAreCarried) {
    QP_REQUIRE_FIXTURES();
    struct Case {
        const char *subject, *properties;
        Written expected;
    };
    // The expected numbers are unread, flagStatus, replied and forwarded. Without is_read an item
    // arrives as unread. The stored flag is carried as one less, 2 as 1 and 1 as 0, and the last
    // verb 261 sets replied while 262 sets forwarded.
    const Case cases[] = {
        {"plain", "", {"plain", "", 1, 0, 0, 0}},
        {"read", R"({"is_read": true})", {"read", "", 0, 0, 0, 0}},
        {"flagged", R"({"is_read": true, "flag_status": 2})", {"flagged", "", 0, 1, 0, 0}},
        {"completed flag", R"({"flag_status": 1})", {"completed flag", "", 1, 0, 0, 0}},
        {"replied", R"({"last_verb": 261})", {"replied", "", 1, 0, 1, 0}},
        {"forwarded", R"({"last_verb": 262})", {"forwarded", "", 1, 0, 0, 1}},
        {"categories", R"({"categories": ["Red", "Blue & Green"]})", {"categories", "Red;Blue & Green", 1, 0, 0, 0}},
    };
    // Numbering the seeds in table order makes recording_.written[i] the result of cases[i]
    // further down.
    int number = 0;
    for (const Case &c : cases)
        seed("Inbox", ++number, message(c.subject), c.properties);
    ASSERT_TRUE(start()) << server_->why();
    EXPECT_EQ(convert("Inbox").itemsOut, static_cast<int>(std::size(cases))) << logText();
    // This must stop the test on a mismatch, because the loop below indexes written by the size of
    // the table.
    ASSERT_EQ(recording_.written.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Written &got = recording_.written[i], &want = cases[i].expected;
        SCOPED_TRACE(want.subject);
        EXPECT_EQ(got.subject, want.subject);
        EXPECT_EQ(got.categories, want.categories);
        EXPECT_EQ(got.unread, want.unread);
        EXPECT_EQ(got.flagStatus, want.flagStatus);
        EXPECT_EQ(got.replied, want.replied);
        EXPECT_EQ(got.forwarded, want.forwarded);
    }
    const auto getItems = requestsOf("GetItem");
    ASSERT_FALSE(getItems.empty());
    // The fake could return properties whether or not they were requested, so the request itself
    // is checked for each one that the reader depends on.
    for (const char *wanted : {"<t:IncludeMimeContent>true</t:IncludeMimeContent>", "message:IsRead", "item:Categories",
                               "PropertyTag=\"0x1090\"", "PropertyTag=\"0x1080\""})
        EXPECT_NE(getItems[0].body.find(wanted), std::string::npos) << wanted;
    expectNoSchemaRefusal();
}

TEST_F(MailReaderTest, AWriterAnswering1235OnTheThirdItemEndsTheFolderWith99) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 5; ++i)
        seed("Inbox", i, message("item " + std::to_string(i)));
    ASSERT_TRUE(start()) << server_->why();
    // The answer is matched by the whole subject, so only the third item gets it.
    recording_.answers["item 3"] = WriteMsgStopFolder;
    const ReadOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    // The third item counts in itemsOut because it was handed to the writer, although its status
    // is not written. Items 4 and 5 are never requested, so there are three GetItem calls.
    EXPECT_EQ(outcome.itemsOut, 3);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"item 1", "item 2", "item 3"}));
    EXPECT_EQ(recording_.reasons, (std::vector<int>{StatusWritten, StatusWritten, StatusNotWritten}));
    EXPECT_EQ(requestsOf("GetItem").size(), 3u);
}

TEST_F(MailReaderTest, ItemsLeftOutAreReportedNotWrittenAndTheFolderGoesOn) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", 1, message("first"));
    seed("Inbox", 2, message("no mime"), R"({"no_mime": true})");
    seed("Inbox", 3, message("unavailable"));
    seed("Inbox", 4, message("last"));
    // The third GetItem fails on every try: three tries by default.
    ASSERT_TRUE(start(R"([{"operation": "GetItem", "times": 2, "codes": ["NoError"]},
                          {"operation": "GetItem", "times": 3, "status": 500, "fault": "busy"}])"))
        << server_->why();
    // The clock counts in ticks of 100 nanoseconds, so the 30,000,000 expected below are 3
    // seconds: 1 and 2 between the three tries, and no wait after the last.
    const std::uint64_t before = clock_.nowTicks();
    const ReadOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    // Neither of the two left out reached the writer, so unlike an item that the writer refuses
    // they are missing from itemsOut too.
    EXPECT_EQ(outcome.itemsOut, 2);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(recording_.reasons, (std::vector<int>{StatusWritten, StatusNotWritten, StatusNotWritten, StatusWritten}));
    // One request each for "first" and "no mime", three for "unavailable" and one for "last" make
    // six.
    EXPECT_EQ(requestsOf("GetItem").size(), 6u);
    EXPECT_EQ(linesStarting("QP Info: non-message found in folder - skipped").size(), 1u);
    EXPECT_EQ(linesStarting("QP Info: unable to GetItem in folder loop, retrying").size(), 2u);
    EXPECT_EQ(linesStarting("QP Error: EWS server is unavailable (http error 500), skipping message").size(), 1u)
        << logText();
    // 1 s after the first failure, 2 s after the second, on the test clock.
    EXPECT_EQ(clock_.nowTicks() - before, 30'000'000u);
}

TEST_F(MailReaderTest, AGetItemDroppedOnEveryTryLeavesTheItemNotWritten) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", 1, message("dropped"));
    seed("Inbox", 2, message("kept"));
    // The 30 drops divide into ten posts for each of the three tries. Request 31 is the first to
    // be answered and belongs to "kept", so a change in either retry count shows in the number of
    // requests.
    ASSERT_TRUE(start(R"([{"operation": "GetItem", "times": 30, "drop": true}])")) << server_->why();
    const ReadOutcome outcome = convert("Inbox");
    // The first item's three tries, each with the transport's own posts
    // again after a dropped connection, take the 30 drops; one for the second.
    EXPECT_EQ(requestsOf("GetItem").size(), 31u);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(subjects(), std::vector<std::string>{"kept"});
    EXPECT_EQ(recording_.reasons, (std::vector<int>{StatusNotWritten, StatusWritten}));
    // No answer ever came, so there is no HTTP status and the message names 0.
    EXPECT_EQ(linesStarting("QP Error: EWS server is unavailable (http error 0), skipping message").size(), 1u)
        << logText();
}

// With d207 set, ordinary mail is reported as not written and does not reach the writer. The
// meeting request does reach it and is also answered on the server with a CreateItem.
TEST_F(MailReaderTest, D207ReportsOrdinaryMailNotWrittenAndAnswersAMeetingRequest) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 3; ++i)
        seed("Inbox", i, message("item " + std::to_string(i)));
    // The response list is appended to the message body. Tentative stands first in it, for bob,
    // but the answer expected below is the one on ann's line, Accepted.
    seed("Inbox", 4,
         message("invite") + "Agenda\r\n\r\n------ Attendee Responses ------\r\n"
                             "bob@example.org (Tentative)\r\nann@example.org (Accepted)\r\n",
         R"({"item_class": "IPM.Schedule.Meeting.Request"})");
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.d207 = true;
    const ReadOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 1);
    EXPECT_EQ(subjects(), std::vector<std::string>{"invite"});
    EXPECT_EQ(recording_.reasons,
              (std::vector<int>{StatusNotWritten, StatusNotWritten, StatusNotWritten, StatusWritten}));
    const auto answers = requestsOf("CreateItem");
    ASSERT_EQ(answers.size(), 1u) << logText();
    // AcceptItem has to refer to an item by its id. Only the start of the element is compared,
    // since the id is made up by the server.
    EXPECT_NE(answers[0].body.find("<t:AcceptItem>\n<t:ReferenceItemId Id=\""), std::string::npos) << answers[0].body;
    expectNoSchemaRefusal();
}

TEST_F(MailReaderTest, MailDebugKeepsCopiesOfTheListingAndEachItem) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", 1, message("one"));
    seed("Inbox", 2, message("two"));
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.mailDebug = true;
    state_.settings.gDebugName = "run1";
    EXPECT_EQ(convert("Inbox").itemsOut, 2);
    std::vector<std::string> copies;
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    for (const auto &entry : std::filesystem::directory_iterator(logs_.path() + "debug/run1"))
        copies.push_back(entry.path().filename().string());
    std::sort(copies.begin(), copies.end());
    // The listing's copies are numbered from 1 and the items' copies from 0. Each item leaves two
    // files, the answer as .xml and the message as .eml, so maildat1 is the second message.
    EXPECT_EQ(copies, (std::vector<std::string>{"itemfilet1.xml", "maildat0.eml", "maildat0.xml", "maildat1.eml",
                                                "maildat1.xml"}));
    EXPECT_NE(qp::test::readFile(logs_.path() + "debug/run1/maildat1.eml").find("Subject: two"), std::string::npos);
}

TEST_F(MailReaderTest, AFailedListingEndsTheFolderWithoutItems) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", 1, message("one"));
    ASSERT_TRUE(start(R"([{"operation": "FindItem", "times": 9, "status": 500, "fault": "down"}])")) << server_->why();
    const ReadOutcome outcome = convert("Inbox");
    // The result is 0 even though nothing could be listed; the error line in the log is what tells
    // this apart from an empty folder.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 0);
    EXPECT_TRUE(recording_.reasons.empty());
    EXPECT_EQ(linesStarting("QP Error: unable to obtain message list").size(), 1u) << logText();
}

// Both answers are successful and hold no items, but neither says that the listing is complete.
// The reader must stop after one request instead of asking for the next page again and again; 50
// copies of the answer are ready in case it does not.
TEST_F(MailReaderTest, ListingAnswersThatNeverEnd) {
    QP_REQUIRE_FIXTURES();
    struct Case {
        const char *name, *rootFolder;
        int errors;
    };
    // A missing IncludesLastItemInRange is logged as an error, whereas an empty page that says
    // false ends the listing quietly.
    const Case cases[] = {
        {"a page without IncludesLastItemInRange", "<m:RootFolder TotalItemsInView=\"1\">", 1},
        {"an empty page never the last", "<m:RootFolder IncludesLastItemInRange=\"false\" TotalItemsInView=\"9\">", 0},
    };
    seed("Inbox", 1, message("one"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = work_.file("finditem.xml");
        qp::test::writeFile(
            body,
            std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
                        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:FindItemResponse "
                        "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
                        "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
                        "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
                        "</m:ResponseCode>") +
                c.rootFolder +
                "<t:Items/></m:RootFolder></m:FindItemResponseMessage></m:ResponseMessages>"
                "</m:FindItemResponse></s:Body></s:Envelope>");
        // Each case needs its own fake, so the old one is stopped first. The folder table is
        // emptied as well, because folderNumber takes the first match and would find an old entry.
        server_.reset();
        clearFolderTable(state_.folders);
        // The assignment empties the member in place, so the recording pointer used by the
        // callbacks stays valid.
        recording_ = {};
        ASSERT_TRUE(start(R"([{"operation": "FindItem", "times": 50, "body_file": ")" + body + "\"}]"))
            << server_->why();
        // The log runs on through both cases, so the lines already there are subtracted.
        const std::size_t errorsBefore = linesStarting("QP Error: unable to obtain message list").size();
        const ReadOutcome outcome = convert("Inbox");
        EXPECT_EQ(outcome.itemsOut, 0);
        EXPECT_EQ(requestsOf("FindItem").size(), 1u);
        EXPECT_EQ(linesStarting("QP Error: unable to obtain message list").size() - errorsBefore,
                  static_cast<std::size_t>(c.errors));
    }
}

} // namespace
} // namespace qp::amz::test

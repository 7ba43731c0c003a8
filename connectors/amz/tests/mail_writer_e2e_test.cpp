// The WorkMail mail writer against the EWS fake in its WorkMail mode:
// one CreateItem per message by default, bundles of /D251 messages sent
// when full, early when the size estimate passes its limit and at
// CloseWrite; the HTTP statuses that are retried and those that are not;
// items refused inside a 200 answer; a connection lost while CreateItem
// is sent; the service token renewed between two messages; the
// /MAILDEBUG copies of what is sent. Every request passes the fake's
// schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/amz/mail_writer.h"
#include "connectors/amz/target_folders.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"
#include "connectors/kit/keep_alive.h"

namespace qp::amz::test {
namespace {

using WorkMailMailWriter = WorkMailWriterTest;

// The calls follow the order the writer needs: InitWrite for the folder, WriteMsg for each item,
// then CloseWrite. Nothing is left for CloseWrite to send here, as each message goes out within
// its own WriteMsg.
TEST_F(WorkMailMailWriter, EachMessageIsOneCreateItemByDefault) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0) << logText();
    for (const char *subject : {"one", "two", "three"})
        EXPECT_EQ(WriteMsg(state_, *mail(subject), work_.path()), 0) << logText();
    EXPECT_EQ(CloseWrite(state_, 0), 0);
    EXPECT_EQ(messagesPerCreateItem(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"Inbox/1.eml", "Inbox/2.eml", "Inbox/3.eml"}));
    // The stored files are numbered in order of arrival, so the second file must hold the second
    // message.
    EXPECT_NE(qp::test::readFile(store_.path() + "mail/Inbox/2.eml").find("Subject: two"), std::string::npos);
    EXPECT_TRUE(linesStarting("QP Warning").empty()) << logText();
    expectNoSchemaRefusal();
}

// The tenth and the twentieth WriteMsg each send a full bundle. Messages 21 to 25 only wait, and
// their WriteMsg returns 0 before the server has seen them.
TEST_F(WorkMailMailWriter, BundlesOfTenGoAsTenTenAndTheRestAtCloseWrite) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    state_.settings.itemsPerBundle = 10;
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox^Projects", 0), 0) << logText();
    for (int i = 1; i <= 25; ++i)
        ASSERT_EQ(WriteMsg(state_, *mail("message " + std::to_string(i)), work_.path()), 0) << i << logText();
    // Checked before CloseWrite, to show that the last five are still pending at this point.
    EXPECT_EQ(messagesPerCreateItem(), (std::vector<int>{10, 10}));
    EXPECT_EQ(CloseWrite(state_, 0), 0);
    EXPECT_EQ(messagesPerCreateItem(), (std::vector<int>{10, 10, 5}));
    EXPECT_EQ(storedFiles().size(), 25u);
    // CloseWrite must leave the bundle empty, or its messages would be sent again with the next
    // folder.
    EXPECT_EQ(state_.writer.gBundleCount, 0);
    expectNoSchemaRefusal();
}

TEST_F(WorkMailMailWriter, AnEstimateOverTheLimitSendsThePendingBundleEarly) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    // A limit of ten keeps the message count out of it: with two messages, only the size estimate
    // can cause a send.
    state_.settings.itemsPerBundle = 10;
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    ASSERT_EQ(WriteMsg(state_, *mail("first"), work_.path()), 0);
    // As if the first message had been some 23 MB of Base64.
    state_.writer.gBundleBytes = kBundleByteLimit - 8;
    // Eight bytes are left, too few for another message. The pending bundle is sent first and the
    // new message is then added to an empty one, so it is neither lost nor sent along with the
    // first.
    ASSERT_EQ(WriteMsg(state_, *mail("second"), work_.path()), 0) << logText();
    EXPECT_EQ(messagesPerCreateItem(), (std::vector<int>{1})) << "the first went alone";
    EXPECT_EQ(state_.writer.gBundleCount, 1) << "the second starts the next bundle";
    EXPECT_EQ(CloseWrite(state_, 0), 0);
    EXPECT_EQ(messagesPerCreateItem(), (std::vector<int>{1, 1}));
    EXPECT_EQ(storedFiles().size(), 2u);
}

TEST_F(WorkMailMailWriter, OneMessageAloneOverTheLimitFails) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    // With bundles of two, a first message would normally wait. This one must fail at once in its
    // own WriteMsg, without waiting for a second.
    state_.settings.itemsPerBundle = 2;
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    // 17.3 MB of attachment: more than 23,000,000 bytes of Base64.
    EXPECT_EQ(WriteMsg(state_, *mail("huge", "x\r\n", {{"big.bin", std::string(17'300'000, 'a')}}), work_.path()),
              kWriteMsgFailed);
    EXPECT_EQ(linesStarting("QP Warning: unable to send message because it is too large").size(), 1u) << logText();
    // The size is checked before sending, so the server never sees the message.
    EXPECT_TRUE(requestsOf("CreateItem").empty());
    // The failed message must leave nothing behind in the bundle: the small one waits as its first
    // message and goes out alone at CloseWrite.
    ASSERT_EQ(WriteMsg(state_, *mail("small"), work_.path()), 0) << "the bundle starts afresh";
    EXPECT_EQ(CloseWrite(state_, 0), 0);
    EXPECT_EQ(messagesPerCreateItem(), (std::vector<int>{1}));
    // The temporary message file is removed after a failure too.
    EXPECT_FALSE(std::filesystem::exists(work_.file("temprfc.tmp")));
}

// requests counts the first try and the retries together, and waitedMilliseconds is the time that
// passes on the test clock. Three retries after 2, 3 and 4 seconds give 4 requests and 9000
// milliseconds.
struct StatusCase {
    const char *name;
    int status;
    std::size_t requests;
    std::uint64_t waitedMilliseconds;
    const char *warning;
};

// Statuses from 500 up are worth asking again; 413 and 403 would give the same answer each time
// and fail at once, without a wait.
TEST_F(WorkMailMailWriter, RefusedRequestsAreRetriedOnlyForServerErrors) {
    QP_REQUIRE_FIXTURES();
    const StatusCase cases[] = {
        {"too large", 413, 1, 0, "QP Warning: unable to send message because it is too large"},
        // A 507 is a server error first: asked again, then named too large.
        {"insufficient storage", 507, 4, 9000, "QP Warning: unable to send message because it is too large"},
        {"server error: after 2, 3 and 4 s", 500, 4, 9000, "QP Warning: unable to send message, HTTP error 500"},
        {"forbidden", 403, 1, 0, "QP Warning: unable to send message, HTTP error 403"},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The log runs on through the cases, and 413 and 507 expect the same warning. Remembering
        // its length lets since count only the lines of the current case.
        const std::size_t mark = job_.logLines().size();
        auto since = [&](const std::string &prefix) {
            std::size_t count = 0;
            const std::vector<std::string> lines = job_.logLines();
            // rfind with position 0 tests only the start of the line, so it works as a check for a
            // prefix.
            for (std::size_t i = mark; i < lines.size(); ++i)
                count += lines[i].rfind(prefix, 0) == 0 ? 1 : 0;
            return count;
        };
        // Each case starts a new fake, so the folder table from the previous one is emptied first.
        clearFolderTable(state_.folders);
        // Nine refusals are more than the four requests a message can cause, so no try gets
        // through to a real answer.
        ASSERT_TRUE(startServer("{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 9, \"status\": " +
                                std::to_string(c.status) + ", \"fault\": \"refused\"}]}"));
        ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
        // Read after InitWrite, so that only the waits inside WriteMsg are measured.
        const std::uint64_t before = clock_.monotonicMilliseconds();
        EXPECT_EQ(WriteMsg(state_, *mail("refused"), work_.path()), kWriteMsgFailed);
        EXPECT_EQ(requestsOf("CreateItem").size(), c.requests);
        EXPECT_EQ(clock_.monotonicMilliseconds() - before, c.waitedMilliseconds);
        EXPECT_EQ(since(c.warning), 1u) << logText();
        // One line is logged before each retry, so a message that is sent once logs none.
        EXPECT_EQ(since("QP Info: retrying message (refused)"), c.requests - 1);
        EXPECT_TRUE(storedFiles().empty());
    }
}

// The first two tries get the scripted 500 and the third is answered normally, so WriteMsg reports
// success. The tries that failed must leave no copies in the store.
TEST_F(WorkMailMailWriter, AServerErrorThatPassesIsRetriedIntoOneStoredMessage) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(
        "{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 2, \"status\": 500, \"fault\": \"later\"}]}"));
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    EXPECT_EQ(WriteMsg(state_, *mail("third time"), work_.path()), 0) << logText();
    EXPECT_EQ(requestsOf("CreateItem").size(), 3u);
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"Inbox/1.eml"}));
}

TEST_F(WorkMailMailWriter, ItemsRefusedInsideASuccessfulAnswerAreNotCountedWritten) {
    QP_REQUIRE_FIXTURES();
    // The fake refuses a subject that contains this text, so both "please refuse me" and "refuse
    // me too" are caught.
    ASSERT_TRUE(startServer("{\"refuse_subjects\": [\"refuse me\"]}"));
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    // Alone, the refused item is the one that fails.
    EXPECT_EQ(WriteMsg(state_, *mail("please refuse me"), work_.path()), kWriteMsgFailed);
    EXPECT_EQ(
        linesStarting("QP Warning: unable to send message (please refuse me), response code ErrorItemSave").size(), 1u)
        << logText();
    // In a bundle, an item that waited is named in a warning; the item
    // that completed the bundle was stored.
    state_.settings.itemsPerBundle = 3;
    EXPECT_EQ(WriteMsg(state_, *mail("a"), work_.path()), 0);
    // This returns 0 because the message only joins the bundle. Its refusal comes with the next
    // WriteMsg, too late to change this result, so the warning is the only sign of it.
    EXPECT_EQ(WriteMsg(state_, *mail("refuse me too"), work_.path()), 0);
    // This call sends the bundle, and its result speaks for its own item alone: "c" was stored, so
    // it is 0 although "refuse me too" was not.
    EXPECT_EQ(WriteMsg(state_, *mail("c"), work_.path()), 0) << logText();
    EXPECT_EQ(linesStarting("QP Warning: message \"refuse me too\" was counted written but the server refused it "
                            "(ErrorItemSave)")
                  .size(),
              1u)
        << logText();
    // "a" and "c" are stored; the two refused ones are not.
    EXPECT_EQ(storedFiles().size(), 2u);
}

TEST_F(WorkMailMailWriter, AConnectionLostWhileSendingIsSentAgainAndStoredOnce) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer("{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 1, \"drop\": true}]}"));
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    EXPECT_EQ(WriteMsg(state_, *mail("dropped once"), work_.path()), 0) << logText();
    // The request that was dropped is in the fake's record as well, so one drop and one resend
    // make two, with a single stored message.
    EXPECT_EQ(requestsOf("CreateItem").size(), 2u);
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"Inbox/1.eml"}));
}

TEST_F(WorkMailMailWriter, AConnectionLostOnEveryTryFailsTheItem) {
    QP_REQUIRE_FIXTURES();
    // The 99 drops are meant to outlast every try, so the writer has to give up and report the
    // item as failed.
    ASSERT_TRUE(startServer("{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 99, \"drop\": true}]}"));
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    EXPECT_EQ(WriteMsg(state_, *mail("always dropped"), work_.path()), kWriteMsgFailed) << logText();
    EXPECT_TRUE(storedFiles().empty());
}

TEST_F(WorkMailMailWriter, AnAnswerCutShortLeavesNothingStored) {
    QP_REQUIRE_FIXTURES();
    // The setting here is drop_after instead of drop. The writer must not take a broken exchange
    // for success, so the result is a failure again.
    ASSERT_TRUE(startServer("{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 9, \"drop_after\": 40}]}"));
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    EXPECT_EQ(WriteMsg(state_, *mail("cut"), work_.path()), kWriteMsgFailed) << logText();
    EXPECT_TRUE(storedFiles().empty());
}

// Calendar entries have their own writer (calendar_writer_e2e_test.cpp).
TEST_F(WorkMailMailWriter, KeepAliveItemsWriteNothing) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    MessageRecord *keepAlive = mail("keep alive");
    // The type is changed after mail has built an ordinary message, so nothing but the type keeps
    // this one from being sent.
    keepAlive->Fields.ObjectType = 7;
    EXPECT_EQ(WriteMsg(state_, *keepAlive, work_.path()), 0);
    EXPECT_TRUE(linesStarting("QP Error:").empty()) << logText();
    // Without bundles a message goes out within its own WriteMsg, so the absence of a request here
    // shows that the item was passed over and is not just waiting.
    EXPECT_TRUE(requestsOf("CreateItem").empty());
}

TEST_F(WorkMailMailWriter, SleepWaitsOnTheClockBeforeEachItem) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    state_.settings.sleepMilliseconds = 250;
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0);
    const std::uint64_t before = clock_.monotonicMilliseconds();
    EXPECT_EQ(WriteMsg(state_, *mail("one"), work_.path()), 0);
    EXPECT_EQ(WriteMsg(state_, *mail("two"), work_.path()), 0);
    // Two items at 250 milliseconds each make 500, so the wait comes before the first item as well
    // as between the two.
    EXPECT_EQ(clock_.monotonicMilliseconds() - before, 500u);
}

TEST_F(WorkMailMailWriter, ATokenThatExpiresBetweenTwoMessagesIsRenewedAndTheRunGoesOn) {
    QP_REQUIRE_FIXTURES();
    AmzServicePeer service(R"("expires_in": 120)");
    QP_REQUIRE_PEER(service);
    // The fake takes the writer's token until the service's new one is
    // used; then the old token and its session have expired.
    ASSERT_TRUE(startServer("{}", {kToken}));
    // These are the values a renewal needs: where to ask, for which role and organization, and the
    // keys to sign with.
    state_.transport.gServiceUrl = service.url("us-east-1");
    state_.logon.gRoleId = kRole;
    state_.logon.gOrganizationId = kOrganization;
    state_.session.gAccessKey = kAccessKey;
    state_.session.gAccessSecret = kSecret;
    // The session starts with a token that the service did not issue, so a request in the
    // service's log can only be the renewal.
    state_.logon.gAccessToken = kWriterToken;
    state_.logon.gTokenLifetime = 120;
    // The token's start time comes from the clock that the test moves forward below, so its age is
    // fully under the test's control.
    state_.logon.gTokenTime = connector::clockSeconds();
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0) << logText();
    EXPECT_EQ(WriteMsg(state_, *mail("before"), work_.path()), 0) << logText();
    EXPECT_TRUE(linesStarting("QP Info: AWS token expired").empty()) << "still good";
    // 61 of the 120 seconds are gone and 59 remain, less than the minute the token must still be
    // good for, so the next WriteMsg renews it before sending.
    clock_.advanceMilliseconds(61'000);
    EXPECT_EQ(WriteMsg(state_, *mail("after"), work_.path()), 0) << logText();
    // A third message shows that the new token is kept: the renewal resets the lifetime, and no
    // second request to the service may follow.
    EXPECT_EQ(WriteMsg(state_, *mail("later"), work_.path()), 0) << logText();
    EXPECT_EQ(CloseWrite(state_, 0), 0);

    EXPECT_EQ(linesStarting("QP Info: AWS token expired, obtaining new one").size(), 1u) << logText();
    EXPECT_EQ(linesStarting("Attempting to obtain impersonation token for endpoint " + service.url("us-east-1")).size(),
              1u);
    EXPECT_EQ(linesStarting("Workmail token expires in 120 seconds").size(), 1u);
    // The size is asserted because the next check reads the first line.
    ASSERT_EQ(service.logLines().size(), 1u);
    EXPECT_NE(service.logLines()[0].find("\"accepted\": true"), std::string::npos) << service.logLines()[0];
    std::vector<std::string> bearers;
    for (const auto &request : requestsOf("CreateItem")) {
        const auto header = request.headers.find("Authorization");
        bearers.push_back(header == request.headers.end() ? "" : header->second);
    }
    const std::string oldBearer = std::string("Bearer ") + kWriterToken, newBearer = std::string("Bearer ") + kToken;
    // The change falls between the first and the second message. No request is repeated with the
    // old token, so three messages make exactly three requests.
    EXPECT_EQ(bearers, (std::vector<std::string>{oldBearer, newBearer, newBearer}));
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"Inbox/1.eml", "Inbox/2.eml", "Inbox/3.eml"}));
    // The message that set off the renewal must itself be stored, in its place between the other
    // two.
    EXPECT_NE(qp::test::readFile(store_.path() + "mail/Inbox/2.eml").find("Subject: after"), std::string::npos);
    EXPECT_TRUE(linesStarting("QP Warning").empty()) << logText();
    EXPECT_TRUE(linesStarting("QP Error").empty()) << logText();
    expectNoSchemaRefusal();
}

// The copies are the request bodies as sent, numbered on through folders
// and bundles; a request whose item is refused keeps its copy.
TEST_F(WorkMailMailWriter, MailDebugKeepsACopyOfEachRequestBodySent) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer(R"({"refuse_subjects": ["refused"]})"));
    state_.settings.mailDebug = true;
    state_.settings.gDebugName = "ann";
    // The copies go to a folder under debug that is named after gDebugName.
    const std::string debugFolder = logs_.path() + "debug/ann/";
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0) << logText();
    EXPECT_EQ(WriteMsg(state_, *mail("one"), work_.path()), 0) << logText();
    EXPECT_EQ(WriteMsg(state_, *mail("two"), work_.path()), 0) << logText();
    EXPECT_EQ(CloseWrite(state_, 0), 0);
    // Changed between two folders, while no bundle is pending. The second folder then shows one
    // copy that holds two messages.
    state_.settings.itemsPerBundle = 2;
    ASSERT_EQ(InitWrite(state_, mail("any"), "Inbox^Projects", 0), 0) << logText();
    EXPECT_EQ(WriteMsg(state_, *mail("three"), work_.path()), 0);
    EXPECT_EQ(WriteMsg(state_, *mail("four"), work_.path()), 0) << logText();
    // The message waits as the first of a new bundle, so its WriteMsg returns 0 before the server
    // refuses it.
    EXPECT_EQ(WriteMsg(state_, *mail("refused"), work_.path()), 0);
    // Sends the bundle of one. CloseWrite returns 0 despite the refusal, and the warning checked
    // at the end is what reports it.
    EXPECT_EQ(CloseWrite(state_, 0), 0);

    const std::vector<qp::test::RecordedRequest> sent = requestsOf("CreateItem");
    ASSERT_EQ(sent.size(), 4u) << logText();
    // The subjects in each request; only the size of each group is compared, with the number of
    // messages in the copy.
    const std::vector<std::vector<std::string>> subjects = {{"one"}, {"two"}, {"three", "four"}, {"refused"}};
    std::vector<std::string> copies;
    for (const auto &entry : std::filesystem::directory_iterator(debugFolder))
        copies.push_back(entry.path().filename().string());
    // The directory is read in no fixed order, so the names are sorted first.
    std::sort(copies.begin(), copies.end());
    // The numbers carry on after CloseWrite and the second InitWrite. Starting again at 0 would
    // overwrite the first folder's copies.
    EXPECT_EQ(copies, (std::vector<std::string>{"wmin0.xml", "wmin1.xml", "wmin2.xml", "wmin3.xml"}));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("copy " + std::to_string(i));
        const std::string copy = qp::test::readFile(debugFolder + "wmin" + std::to_string(i) + ".xml");
        ASSERT_FALSE(copy.empty());
        // A copy begins at the target folder and ends with the item list, so it lacks the SOAP
        // envelope around them. That is why it is looked for inside the request that was sent and
        // not compared with all of it.
        EXPECT_EQ(copy.rfind("<SavedItemFolderId>\n", 0), 0u) << copy.substr(0, 200);
        EXPECT_EQ(copy.substr(copy.size() - 9), "</Items>\n");
        EXPECT_NE(sent[i].body.find(copy), std::string::npos) << "the copy is what was sent";
        std::size_t messages = 0;
        // Each message opens with one such tag, so counting the tags gives the size of the bundle.
        for (std::size_t at = copy.find("<t:Message>"); at != std::string::npos; at = copy.find("<t:Message>", at + 1))
            ++messages;
        EXPECT_EQ(messages, subjects[i].size());
    }
    // Five messages were handed over, and all but the refused one are stored.
    EXPECT_EQ(storedFiles().size(), 4u);
    EXPECT_EQ(linesStarting("QP Warning: message \"refused\" was counted written but the server refused it").size(), 1u)
        << logText();
}

} // namespace
} // namespace qp::amz::test

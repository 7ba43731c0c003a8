// The attachment reader against the fake GroupWise server, whose items and
// attachments come from .eml seeds (attachment_seed.py): chunks of 200,000
// bytes at the right offsets, the /GWMAXATTACHSIZE notice, an attached mail
// rendered as text and as HTML, "Mime.822" never a part, an ISO-8859-2 text
// part converted to UTF-8, and the attachments that cannot be fetched (a
// server code, a chunk answered 500, a connection dropped in the third
// chunk, a broken last Base64 group): a warning naming item and attachment,
// a failure result and no part file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/attachment_reader.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "qp/com_record.h"
#include "tests/support/stepping_clock.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

std::string seedScript() { return qp::test::sourceDir() + "/connectors/groupwise-ws/tests/attachment_seed.py"; }

// Runs the script that writes the seeds and computes the hashes. A failed run marks the test as
// failed but still returns what was printed.
std::string runSeedScript(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {qp::test::python3(), seedScript()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = qp::test::runCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::string out = result.output;
    // The script's output ends in a line feed, which would spoil the comparison with another
    // string.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string sha256Of(const std::string &path) { return runSeedScript({"--sha256", path}); }
// The script knows the data of an attachment from its size alone, so the tests need no copy of the
// expected bytes.
std::string dataSha256(long size) { return runSeedScript({"--data-sha256", std::to_string(size)}); }

// The results follow the order of the attachments in the answer. They can outnumber the parts,
// since an attachment may be read without adding one.
struct ReadItem {
    std::vector<AttachmentResult> results;
    std::unique_ptr<MessageRecord> record = std::make_unique<MessageRecord>();
};

// A test starts its server on the seeds, logs on and calls readItem(), which fetches one item and
// passes its attachments to the reader one by one. The records stay with the fixture until
// TearDown.
class GwsAttachments : public LogonTest {
protected:
    void SetUp() override {
        // The base class comes first because it provides the seed directory. The seeds must be
        // there before a test starts its server on it.
        LogonTest::SetUp();
        (void)runSeedScript({seed_.path()});
    }
    void TearDown() override {
        // The records go before the base class ends the job, because freeing them needs the job's
        // work directory.
        for (auto &item : items_)
            (void)com_Deallocate(item->record.get(), job_->workDir().c_str());
        items_.clear();
        // Null when a test was skipped before it logged on.
        if (state_)
            (void)Logoff(*state_);
        LogonTest::TearDown();
    }
    void logOn(const FakeGroupwiseServer &server, const std::string &switches = "") {
        newJob(switches);
        std::string user = "ann";
        ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logText();
    }
    // Fetches the item and reads each of its attachments, as the mail
    // reader does.
    ReadItem &readItem(const std::string &itemId, int partsBefore = 0) {
        items_.push_back(std::make_unique<ReadItem>());
        ReadItem &item = *items_.back();
        std::memset(item.record.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(item.record.get());
        // Claims parts without filling their slots, which is how the test of the full record gets
        // near the limit.
        item.record->Fields.PartCount = partsBefore;
        const std::string answerPath = job_->workDir() + "item.xml";
        (void)GwsSoapRequest(*state_,
                             "<m:getItemRequest>\n<id>" + itemId +
                                 "</id>\n<view>default message attachments</view>\n</m:getItemRequest>\n",
                             "getItemRequest", answerPath);
        EXPECT_EQ(state_->transport.gHTTPResponse, 200);
        // The reader gets the open stream just after the line of the opening tag and reads on from
        // there. The loop then continues behind what was consumed, so each attachment is seen
        // once.
        std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
        char line[4096];
        while (answer && std::fgets(line, sizeof line, answer))
            if (std::string(line).rfind("<gwt:attachment>", 0) == 0) {
                item.results.push_back(ReadAttachment(*state_, *item.record, answer, itemId));
                // A full record takes no further attachment, so the rest of the answer is left
                // unread.
                if (item.results.back() == AttachmentResult::RecordFull)
                    break;
            }
        if (answer)
            std::fclose(answer);
        return item;
    }
    // Gives the first part of that name, or null. It follows the pointers of all slots up to
    // PartCount, so it is not for a record whose slots are empty.
    const PartRecord *part(const ReadItem &item, const std::string &name) const {
        for (int i = 0; i < item.record->Fields.PartCount; ++i)
            if (name == item.record->Parts[i]->Name)
                return item.record->Parts[i];
        return nullptr;
    }
    static std::string partNames(const ReadItem &item) {
        std::string names;
        for (int i = 0; i < item.record->Fields.PartCount; ++i)
            names += std::string(item.record->Parts[i]->Name) + "|";
        return names;
    }
    // The file name is built from the index, which a part record does not give here; hence the
    // search by pointer. A part of another item gives an empty path.
    std::string partFile(const ReadItem &item, const PartRecord *wanted) const {
        for (int i = 0; i < item.record->Fields.PartCount; ++i)
            if (item.record->Parts[i] == wanted)
                return record::partFileName(job_->workDir(), item.record->Fields.MessageNumber, i);
        return "";
    }
    // The offsets of the getAttachmentRequests from request `from` on whose
    // body names `id`.
    static std::vector<long> offsetsOf(const std::vector<qp::test::RecordedRequest> &requests, std::size_t from,
                                       const std::string &id) {
        std::vector<long> offsets;
        for (std::size_t i = from; i < requests.size(); ++i) {
            const std::string &body = requests[i].body;
            if (requests[i].operation != "getAttachmentRequest" ||
                body.find("<id>" + id + "</id>") == std::string::npos)
                continue;
            // The number starts 8 characters on, the length of the tag, and stol stops at the "<"
            // of the end tag.
            const std::size_t at = body.find("<offset>");
            offsets.push_back(std::stol(body.substr(at + 8)));
            EXPECT_NE(body.find("<length>200000</length>"), std::string::npos);
        }
        return offsets;
    }
    // Counts by the prefix of part file names, so answers and logs in the same directory do not
    // matter.
    std::size_t partFilesLeft() const {
        std::size_t count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(job_->workDir()))
            count += entry.path().filename().string().rfind("PRT", 0) == 0 ? 1 : 0;
        return count;
    }

    // Held by pointer, so a reference returned by readItem() stays valid when the vector grows.
    std::vector<std::unique_ptr<ReadItem>> items_;
};

TEST_F(GwsAttachments, ChunksAtTheirOffsetsAndNoMimeCopy) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/DEBUG");
    // The requests of the logon come before this number and are left out of the checks.
    const std::size_t before = server.requests().size();
    ReadItem &item = readItem("I1.po1.100");
    // Four attachments and "Mime.822", which adds no part.
    EXPECT_EQ(item.results, std::vector<AttachmentResult>(5, AttachmentResult::Read));
    ASSERT_EQ(record::get(item.record->Fields.PartCount), 4);
    EXPECT_EQ(part(item, "Mime.822"), nullptr);
    const auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].schemaError, "") << requests[i].body;
    EXPECT_TRUE(offsetsOf(requests, before, "A0-I1.po1.100").empty()) << "Mime.822 is never fetched";

    struct Case {
        const char *name;
        const char *id;
        long size;
        std::vector<long> offsets;
    };
    // A chunk shorter than 200,000 bytes ends an attachment. 450,000 bytes are 200,000 + 200,000 +
    // 50,000, three requests. At exactly 200,000 the first chunk is full, and a second request at
    // offset 200,000 is needed to learn that nothing follows.
    const Case cases[] = {{"big450.bin", "A1-I1.po1.100", 450'000, {0, 200'000, 400'000}},
                          {"exact200.bin", "A2-I1.po1.100", 200'000, {0, 200'000}},
                          {"limit102400.bin", "A3-I1.po1.100", 102'400, {0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PartRecord *found = part(item, c.name);
        ASSERT_NE(found, nullptr) << partNames(item);
        EXPECT_EQ(found->Kind, PartAttachment);
        EXPECT_EQ(found->Size, static_cast<std::uint32_t>(c.size));
        // Compares the content too: chunks swapped or written twice could still give a plausible
        // size.
        EXPECT_EQ(sha256Of(partFile(item, found)), dataSha256(c.size));
        EXPECT_EQ(offsetsOf(requests, before, c.id), c.offsets);
    }
    EXPECT_FALSE(logLine("debug: attachment name=big450.bin, type=application/octet-stream, size=450000, ItemRef=0, "
                         "id=A1-I1.po1.100")
                     .empty());
}

TEST_F(GwsAttachments, TheSizeLimitLeavesANotice) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    // The limit is in KB: 100 * 1024 = 102,400 bytes. An attachment of just that size is already
    // removed.
    logOn(server, "/GWMAXATTACHSIZE^100");
    const std::size_t before = server.requests().size();
    ReadItem &item = readItem("I1.po1.100");
    // A removed attachment counts as Read, so the limit does not fail the item.
    EXPECT_EQ(item.results, std::vector<AttachmentResult>(5, AttachmentResult::Read));
    const auto requests = server.requests();
    // 102,400 bytes are 100 KB: the notice instead, and nothing fetched.
    const PartRecord *notice = part(item, "limit102400.bin.txt");
    ASSERT_NE(notice, nullptr) << partNames(item);
    EXPECT_EQ(notice->Kind, PartAttachment);
    // The part's size stays 0 although its file holds the notice.
    EXPECT_EQ(notice->Size, 0u);
    EXPECT_EQ(qp::test::readFile(partFile(item, notice)),
              "The attachment limit102400.bin was removed because its size of 102400 bytes was larger than "
              "allowed.\n");
    EXPECT_TRUE(offsetsOf(requests, before, "A3-I1.po1.100").empty());
    EXPECT_TRUE(logHas("Attachment limit102400.bin was removed due to size"));
    // One byte less is fetched.
    const PartRecord *fetched = part(item, "limit102399.bin");
    ASSERT_NE(fetched, nullptr) << partNames(item);
    EXPECT_EQ(sha256Of(partFile(item, fetched)), dataSha256(102'399));
    EXPECT_EQ(offsetsOf(requests, before, "A4-I1.po1.100"), std::vector<long>{0});
    EXPECT_NE(part(item, "big450.bin.txt"), nullptr);
}

TEST_F(GwsAttachments, AForwardedMailBecomesOneTextPart) {
    // The small blocks cut through nearly all tags and values, so the nested item must be read the
    // same however it arrives.
    QP_REQUIRE_FIXTURES();
    // The item's answer arrives in blocks of 5 bytes.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [{"action": "getItemRequest", "after": 1,
        "chunks": [5]}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    const std::size_t before = server.requests().size();
    ReadItem &item = readItem("I2.po1.100");
    // ASSERT guards Parts[0]. The mail is the item's sole attachment and must not leave its own
    // text as a second part.
    ASSERT_EQ(record::get(item.record->Fields.PartCount), 1);
    const PartRecord *rendered = item.record->Parts[0];
    EXPECT_STREQ(rendered->Name, "Quarterly figures");
    EXPECT_EQ(rendered->Kind, PartAttachment);
    EXPECT_EQ(qp::test::readFile(partFile(item, rendered)),
              "Attached message:\r\n\r\nSubject: Quarterly figures\r\nFrom: Bob Stone <bob@example.org>\r\n"
              "To: Ann Lee <ann@example.org>\r\ncc: Cy <cy@example.org>\r\nDate: Sun, 04 Jul 2021 08:30:00\r\n\r\n"
              "The figures, as promised.\r\nBob\r\n");
    // One request for the item, above 200,000 bytes as it is, and none for
    // its own attachments (only HTML ones are fetched).
    EXPECT_EQ(operationsFrom(server.requests(), before),
              (std::vector<std::string>{"getItemRequest", "getItemRequest"}));
    const std::string body = server.requests().back().body;
    EXPECT_NE(body.find("<view>default recipients message/RTF attachments recipientStatus peek</view>"),
              std::string::npos);
    EXPECT_NE(body.find("<offset>0</offset>\n<length>200000</length>"), std::string::npos);
    EXPECT_EQ(server.requests().back().schemaError, "");
    EXPECT_TRUE(logHas("Found message attachment: Quarterly figures (html=0)"));
    // The nested record's part files are gone.
    EXPECT_EQ(partFilesLeft(), 1u);
}

TEST_F(GwsAttachments, AForwardedHtmlMailAndATask) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ReadItem &item = readItem("I5.po1.100");
    ASSERT_EQ(record::get(item.record->Fields.PartCount), 2) << partNames(item);
    const PartRecord *rendered = part(item, "Agenda <draft>.html");
    ASSERT_NE(rendered, nullptr) << partNames(item);
    EXPECT_EQ(rendered->Kind, PartAttachment);
    const std::string html = qp::test::readFile(partFile(item, rendered));
    // Searching backwards from position 0 can match only at the start, so this tests what the page
    // begins with.
    EXPECT_EQ(html.rfind("<html>\r\nAttached message:<BR>\r\n\r\nSubject: Agenda &lt;draft&gt;<BR>\r\n"
                         "From: Cy &lt;cy@example.org&gt;<BR>\r\n",
                         0),
              0u)
        << html;
    EXPECT_NE(html.find("<p>1. Budget &amp; plan</p>"), std::string::npos) << html;
    EXPECT_TRUE(logHas("Found message attachment: Agenda <draft> (html=1)"));
    // The task attached beside it becomes its information text.
    const PartRecord *task = part(item, "Task information.txt");
    ASSERT_NE(task, nullptr) << partNames(item);
    // The task's dates stand as the bare days of the answer, not in the long form that a mail's
    // date gets.
    EXPECT_EQ(qp::test::readFile(partFile(item, task)),
              "Task Information:\r\n\r\nFrom: Bob Stone\r\nSubject: Send the report\r\nAssigned Date: 2021-07-05\r\n"
              "Start Date: 2021-07-05\r\nDue Date: 2021-07-09\r\nPriority: High\r\nTask Priority: A1\r\n");
}

TEST_F(GwsAttachments, AnIso88592TextPartArrivesAsUtf8) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ReadItem &item = readItem("I3.po1.100");
    const PartRecord *text = part(item, "text.htm");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Kind, PartText);
    EXPECT_TRUE(logHas("Converting message text from codepage 28592 to UTF-8"));
    // A decoder outside the program judges the result, so an error shared by the converter and a
    // C++ check cannot hide. Bytes that are not UTF-8 raise an error there, and the output is then
    // not "same".
    const auto decoded = qp::test::runCommand(
        {qp::test::python3(), "-c",
         "import sys; sys.stdout.write(open(sys.argv[1], 'rb').read().decode('utf-8') == sys.argv[2] and 'same' or "
         "'different')",
         partFile(item, text), "Žluťoučký kůň úpěl ďábelské ódy"});
    EXPECT_EQ(decoded.output, "same") << decoded.errors;
}

struct FailureCase {
    const char *name;
    const char *script;
    const char *reason; // in the warning
    long offset;
};

// "after" lets that many chunk answers pass first. With 1 the second chunk fails, at offset
// 200,000; with 2 the third, at 400,000. Each case thus fails with data already written, which has
// to be cleared away.
const FailureCase kFailureCases[] = {
    {"a chunk answer with a code", R"({"answers": [{"action": "getAttachmentRequest", "after": 1, "code": 53505}]})",
     "unable to download attachment at offset 200000, code=53505", 200'000},
    {"a chunk answered 500", R"({"answers": [{"action": "getAttachmentRequest", "after": 1, "status": 500,
        "fault": "broken"}]})",
     "failed to retrieve attachment at offset 200000, httpResponse=500", 200'000},
    {"a connection dropped in the third chunk", R"({"answers": [{"action": "getAttachmentRequest", "after": 2,
        "drop_after": 3000, "times": 2}]})",
     "failed to retrieve attachment at offset 400000, httpResponse=0", 400'000},
    {"an answer without a part", R"({"answers": [{"action": "getAttachmentRequest", "after": 1, "code": 0}]})",
     "the answer at offset 200000 held no data; 450000 bytes were expected", 200'000},
};

TEST_F(GwsAttachments, AnAttachmentThatCannotBeFetchedFailsTheItem) {
    QP_REQUIRE_FIXTURES();
    for (const FailureCase &c : kFailureCases) {
        SCOPED_TRACE(c.name);
        FakeGroupwiseServer server(seed_.path(), c.script);
        QP_REQUIRE_PEER(server);
        logOn(server);
        ReadItem &item = readItem("I1.po1.100");
        ASSERT_FALSE(item.results.empty());
        // The first result is that of big450.bin, the attachment whose chunks the script disturbs.
        EXPECT_EQ(item.results[0], AttachmentResult::Failed);
        EXPECT_EQ(part(item, "big450.bin"), nullptr);
        EXPECT_TRUE(
            logHas(std::string("QP Warning: attachment big450.bin (id A1-I1.po1.100) of item I1.po1.100: ") + c.reason))
            << logText();
        // No part file of the failed attachment stays: the next attachment
        // took its place.
        EXPECT_EQ(partFilesLeft(), static_cast<std::size_t>(item.record->Fields.PartCount));
        // The next round starts a new job, so the records are freed now, while the job whose
        // directory holds their files is still the current one.
        for (auto &read : items_)
            (void)com_Deallocate(read->record.get(), job_->workDir().c_str());
        // Emptied so that TearDown does not free the same records again.
        items_.clear();
        (void)Logoff(*state_);
    }
}

TEST_F(GwsAttachments, AServerCodeForTheAttachmentFailsIt) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ReadItem &item = readItem("I4.po1.100");
    // One failed attachment does not stop the reading of the next one.
    EXPECT_EQ(item.results, (std::vector<AttachmentResult>{AttachmentResult::Failed, AttachmentResult::Read}));
    // The second attachment is Read and still adds no part; Read means handled, not stored.
    EXPECT_EQ(record::get(item.record->Fields.PartCount), 0);
    EXPECT_TRUE(logHas("QP Warning: attachment locked.bin (id A1-I4.po1.100) of item I4.po1.100: unable to download "
                       "attachment at offset 0, code=53505"));
}

TEST_F(GwsAttachments, AFullRecordStopsTheItemsAttachmentsWithAWarning) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    // A record that already holds the engine's 495 parts (empty slots).
    ReadItem &item = readItem("I3.po1.100", 495);
    // A single result: the loop in readItem() ended at the first RecordFull.
    EXPECT_EQ(item.results, std::vector<AttachmentResult>{AttachmentResult::RecordFull});
    EXPECT_TRUE(logHas("QP Warning: too many message attachments (495) in item I3.po1.100, cutting off")) << logText();
    EXPECT_EQ(partFilesLeft(), 0u);
    // The 495 parts were only claimed and their slots are empty. The count goes back to 0 before
    // TearDown passes the record to com_Deallocate.
    item.record->Fields.PartCount = 0;
}

// Globals, because the callback is a plain function and gets no pointer to the test.
int keepAlivesInTransfers = 0, keepAlivesBetweenChunks = 0;
const GwsState *readingState = nullptr;

// Sorts the keep-alive calls by whether a transfer was running at that moment, and ignores other
// texts. It returns 0, with which the reading goes on to the end.
int countKeepAlive(MessageRecord *, char *text, int, int *, int *, int *) {
    if (std::string(text) == "keepalive")
        ++(readingState->transport.TransferActive ? keepAlivesInTransfers : keepAlivesBetweenChunks);
    return 0;
}

TEST_F(GwsAttachments, SlowChunksAreSeparatedByKeepAliveCalls) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [{"action": "getAttachmentRequest", "times": 3,
        "chunks": [65536]}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    // Every reading of the clock is 20 seconds on: each chunk takes minutes.
    qp::test::SteppingClock clock(133'000'000'000'000'000ULL, 20);
    platform::setClock(&clock);
    // Set before the callback is installed, because the callback follows this pointer at once.
    readingState = state_.get();
    state_->transport.statusCallback = countKeepAlive;
    ReadItem &item = readItem("I1.po1.100");
    // The stepping clock is a local of this test. The fixture's clock must be back before it goes,
    // or the platform would keep a pointer to a dead object.
    platform::setClock(&clock_);
    const PartRecord *big = part(item, "big450.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(sha256Of(partFile(item, big)), dataSha256(450'000));
    // Between the chunks too, not only while an answer comes in.
    EXPECT_GE(keepAlivesBetweenChunks, 2);
    EXPECT_GE(keepAlivesInTransfers, 1);
}

} // namespace
} // namespace qp::gws::test

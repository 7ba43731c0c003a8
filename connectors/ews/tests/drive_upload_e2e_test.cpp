// UploadToDrive against the Graph fake's OneDrive: files of one byte, one
// segment, three segments and a byte, and 20 MB arrive whole in ranges the
// fake checks; a name in use is stored under another; odd names arrive
// intact; a dropped segment is sent again; a refused segment, a refused
// session and an upload that ends without the item named return 0 with a
// warning and leave the part as it was.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "connectors/ews/drive_upload.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/mail_writer.h"
#include "connectors/ews/tests/graph_fixture.h"
#include "connectors/ews/write_target.h"
#include "qp/com_record.h"
#include "qp/message_record.h"

namespace qp::ews::test {
namespace {

// Runs UploadToDrive, and WriteMsg in OneDrive mode, against the Graph fake and compares three
// records of what happened: the link and return value, the finished uploads the fake wrote to
// uploads.jsonl, and the requests it logged. startUpload seeds the drive, starts the fake and
// makes the message record; addPart and addRecipient fill that record, and stored() and
// requestsOf() read the results back. The record's deleter needs the work folder to release the
// parts, so the record has to go before the fixture's job does.
struct FreeRecord {
    std::string workDir;
    void operator()(MessageRecord *record) const {
        com_Deallocate_All(record, workDir.c_str());
        std::free(record);
    }
};
using RecordPointer = std::unique_ptr<MessageRecord, FreeRecord>;

// What the fake kept of one finished upload (uploads.jsonl).
struct StoredUpload {
    std::string id, name, parent, webUrl, bytes;
    std::vector<std::string> segments; // "first-last/total"
};

// A fixed seed gives the same bytes in every run, and their irregular pattern lets a swapped,
// repeated or missing segment show in the comparison.
std::string bytesOf(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::minstd_rand random(seed);
    for (char &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

class DriveUploadTest : public GraphFixture {
protected:
    void TearDown() override {
        record_.reset(); // its part files go while the job is there
        GraphFixture::TearDown();
    }
    // Returns false with the reason in why_ when the test has to be skipped. The seeding precedes
    // the start, and report.pdf is there so that one test meets a name in use.
    bool startUpload(const std::string &configExtra = "") {
        seedFolder("drive/Attachments");
        seed("drive/Attachments/report.pdf", "old");
        // The "ids" entry gives the seeded folder a known id, the same one that is put into
        // gDriveFolderId below. configExtra follows inside the same JSON object, so it has to
        // begin with a comma.
        if (!start(R"(, "ids": {"drive/Attachments": "attach-id"}, "upload_folder": ")" + uploads_.path() + "\"" +
                   configExtra))
            return false;
        if (!std::filesystem::exists(
                qp::test::serversFolder() +
                "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts")) {
            why_ = "the Graph types are not installed (scripts/setup test)";
            return false;
        }
        state_.settings.gUPN = "ann@contoso.example";
        state_.logon.gDriveFolderId = "attach-id";
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        // Set after the reset, which would run the deleter on an earlier record with the folder
        // that record belonged to. The deleter stays in place through later resets, so a test can
        // change records without setting the folder again.
        record_.get_deleter().workDir = state_.logon.gWorkDir;
        // addPart names its files with message number 1, and the upload has to find them under the
        // record's number.
        record_->Fields.MessageNumber = 1;
        return true;
    }
    // Adds an attachment part with its file; returns its number.
    int addPart(const std::string &name, const std::string &bytes) {
        // The index is the count before the part is added; the count goes up last, when the part
        // and its file are complete.
        const int index = record_->Fields.PartCount;
        // EXPECT and not ASSERT, as a fatal assertion cannot stand in a function that returns a
        // value.
        EXPECT_EQ(com_AllocPart(record_.get()), 1);
        PartRecord *part = record_->Parts[index];
        EXPECT_TRUE(record::setText(part->Name, name));
        part->Kind = PartAttachment;
        part->Size = static_cast<std::uint32_t>(bytes.size());
        qp::test::writeFile(record::partFileName(state_.logon.gWorkDir, 1, index), bytes);
        ++record_->Fields.PartCount;
        return index;
    }
    // Status decides the role in the invitation tests: 1 is invited to write, 0 to read, and 2 is
    // not invited.
    void addRecipient(const std::string &address, int status) {
        const int index = record_->Fields.RecipientCount;
        ASSERT_EQ(com_AllocRecip(record_.get()), 1);
        (void)record::setText(record_->Recipients[index]->Address, address);
        record_->Recipients[index]->Status = status;
        ++record_->Fields.RecipientCount;
    }
    int upload(int part, std::string &link) {
        return UploadToDrive(state_, record_.get(), part, link, state_.logon.gWorkDir);
    }

    // Reads the fake's log anew at each call, one JSON object per line in the order the uploads
    // finished, so back() is the latest upload. Uploads that did not finish have no entry.
    std::vector<StoredUpload> stored() const {
        std::vector<StoredUpload> found;
        const std::string text = qp::test::readFile(uploads_.file("uploads.jsonl"));
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t end = text.find('\n', from);
            // On a last line without a newline end is npos; substr then takes the rest of the
            // text, and the next statement ends the loop.
            cJSON *line = cJSON_Parse(text.substr(from, end - from).c_str());
            from = end == std::string::npos ? text.size() : end + 1;
            if (!line)
                continue;
            StoredUpload upload;
            upload.id = cJSON_GetStringValue(cJSON_GetObjectItem(line, "id"));
            upload.name = cJSON_GetStringValue(cJSON_GetObjectItem(line, "name"));
            upload.parent = cJSON_GetStringValue(cJSON_GetObjectItem(line, "parent"));
            upload.webUrl = cJSON_GetStringValue(cJSON_GetObjectItem(line, "webUrl"));
            // The log holds the name of a file with the assembled content, not the content itself.
            upload.bytes = qp::test::readFile(cJSON_GetStringValue(cJSON_GetObjectItem(line, "file")));
            const cJSON *segment = nullptr;
            cJSON_ArrayForEach(segment, cJSON_GetObjectItem(line, "segments")) {
                // Each segment is an array of first byte, last byte and total, so [0, 0, 1]
                // becomes "0-0/1", the form used in a Content-Range header after "bytes ".
                upload.segments.push_back(std::to_string(cJSON_GetArrayItem(segment, 0)->valueint) + "-" +
                                          std::to_string(cJSON_GetArrayItem(segment, 1)->valueint) + "/" +
                                          std::to_string(cJSON_GetArrayItem(segment, 2)->valueint));
            }
            // The strings were copied into upload, so the tree they came from can go now.
            cJSON_Delete(line);
            found.push_back(std::move(upload));
        }
        return found;
    }
    std::vector<qp::test::RecordedRequest> requestsOf(const std::string &method) const {
        std::vector<qp::test::RecordedRequest> found;
        // PUTs go to the upload URL, which lies under /upload/ and not under /v1.0/, so they are
        // taken whatever their path. For the other methods the prefix keeps requests outside the
        // Graph API out of the counts.
        for (const auto &request : graph_->requests())
            if (request.method == method && (method == "PUT" || request.path.rfind("/v1.0/", 0) == 0))
                found.push_back(request);
        return found;
    }
    std::size_t puts() const { return requestsOf("PUT").size(); }

    // A member of the test object, so it outlives a TearDown and SetUp called by hand within one
    // test.
    qp::test::TempDir uploads_;
    RecordPointer record_{nullptr, FreeRecord{}};
};

// Has to be a macro, as GTEST_SKIP must return from the test body itself.
#define QP_START_UPLOAD(...)                                                                                           \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        if (!startUpload(__VA_ARGS__))                                                                                 \
            GTEST_SKIP() << why_;                                                                                      \
    } while (0)

TEST_F(DriveUploadTest, FilesArriveWholeInCheckedSegments) {
    QP_START_UPLOAD();
    struct Row {
        std::size_t size;
        std::vector<std::string> segments;
    };
    // The sizes sit at the edges of a 327,680-byte segment: far below one, exactly one, and three
    // plus a byte, where the fourth segment holds byte 983040 alone. The empty list for 20,000,000
    // bytes means that its ranges are not spelled out; the number of segments and the logged PUTs
    // are still checked.
    const std::vector<Row> rows = {
        {1, {"0-0/1"}},
        {327'680, {"0-327679/327680"}},
        {983'041, {"0-327679/983041", "327680-655359/983041", "655360-983039/983041", "983040-983040/983041"}},
        {20'000'000, {}},
    };
    // The fake's request log grows over all rows; this is where the current row's PUTs begin.
    std::size_t putsBefore = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.size);
        const std::string name = "file" + std::to_string(row.size) + ".bin";
        // Seeds start at 1, since this generator replaces a seed of 0 by 1 and the first two rows
        // would share their bytes.
        const std::string bytes = bytesOf(row.size, static_cast<unsigned>(i + 1));
        const int part = addPart(name, bytes);
        // A value that no upload would produce, so a link that was not set shows up.
        std::string link = "unchanged";
        ASSERT_EQ(upload(part, link), 1);
        const std::vector<StoredUpload> found = stored();
        ASSERT_EQ(found.size(), i + 1);
        const StoredUpload &last = found.back();
        EXPECT_EQ(last.name, name);
        EXPECT_EQ(last.parent, "attach-id");
        EXPECT_EQ(link, last.webUrl);
        EXPECT_NE(link, "");
        // Compared with == inside EXPECT_TRUE so that a failure prints a size and not 20 MB of
        // bytes.
        EXPECT_TRUE(last.bytes == bytes) << "the fake put together " << last.bytes.size() << " bytes";
        // Division rounded up: 983,041 bytes give 4, and 20,000,000 give 62, the last of them with
        // 11,520 bytes.
        const std::size_t segments = (row.size + kUploadSegmentBytes - 1) / kUploadSegmentBytes;
        EXPECT_EQ(last.segments.size(), segments);
        if (!row.segments.empty()) {
            EXPECT_EQ(last.segments, row.segments);
        }
        // Each PUT's range and length as the fake's log has them.
        const std::vector<qp::test::RecordedRequest> sent = requestsOf("PUT");
        // Fatal, because the loop below indexes sent by this count.
        ASSERT_EQ(sent.size() - putsBefore, segments);
        for (std::size_t s = 0; s < segments; ++s) {
            const auto &request = sent[putsBefore + s];
            EXPECT_EQ(request.headers.at("Content-Range"), "bytes " + last.segments[s]);
            // A full segment, or what is left for the last one: for 983,041 bytes and s = 3 that
            // is 983,041 - 983,040 = 1.
            const std::size_t length = std::min(kUploadSegmentBytes, row.size - s * kUploadSegmentBytes);
            EXPECT_EQ(request.headers.at("Content-Length"), std::to_string(length));
            EXPECT_EQ(request.headers.count("Authorization"), 0u) << "the upload URL carries its own authorization";
        }
        putsBefore = sent.size();
    }
    const std::vector<qp::test::RecordedRequest> sessions = requestsOf("POST");
    // One POST per file: with d319b unset no invitation follows an upload, so sessions[0] belongs
    // to file1.bin.
    ASSERT_EQ(sessions.size(), rows.size());
    EXPECT_EQ(sessions[0].path,
              "/v1.0/users/ann%40contoso.example/drive/items/attach-id:/file1.bin:/createUploadSession");
    EXPECT_EQ(sessions[0].body, R"({"item":{"@microsoft.graph.conflictBehavior":"rename","name":"file1.bin"}})");
    for (const auto &request : sessions)
        EXPECT_EQ(request.schemaError, "") << request.body;
    EXPECT_TRUE(logHas("Starting UploadToDrive for file file1.bin"));
    EXPECT_TRUE(logHas("Finished upload"));
    // Neither of the two answer files may stay behind in the work folder.
    EXPECT_FALSE(std::filesystem::exists(state_.logon.gWorkDir + "uploadsess.js"));
    EXPECT_FALSE(std::filesystem::exists(state_.logon.gWorkDir + "uploadresult.js"));
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(DriveUploadTest, RootWithoutFolderAndANameInUseIsRenamed) {
    QP_START_UPLOAD();
    std::string link;
    ASSERT_EQ(upload(addPart("report.pdf", "new report"), link), 1);
    ASSERT_EQ(stored().size(), 1u);
    // The seeded report.pdf holds the name, and the "rename" behavior asked for in the session
    // makes the fake choose another. The link must lead to the new name, with its space escaped as
    // %20.
    EXPECT_EQ(stored()[0].name, "report 1.pdf");
    EXPECT_EQ(stored()[0].bytes, "new report");
    EXPECT_NE(link.find("report%201.pdf"), std::string::npos) << link;
    // With no folder id the session is addressed by path from the drive's root and not through an
    // item id.
    state_.logon.gDriveFolderId.clear();
    ASSERT_EQ(upload(addPart("top.txt", "at the root"), link), 1);
    EXPECT_EQ(requestsOf("POST").back().path,
              "/v1.0/users/ann%40contoso.example/drive/root:/top.txt:/createUploadSession");
    EXPECT_NE(stored().back().parent, "attach-id");
}

TEST_F(DriveUploadTest, OddNamesArriveIntactAndEscaped) {
    QP_START_UPLOAD();
    // Each name would go wrong if it were copied unescaped: a slash splits the path, ".." climbs
    // it, quotes end the JSON string, "#" starts a fragment and "%41" reads as "A". The last
    // literal is split so that the "c" is not taken into the \x escape.
    const std::vector<std::string> names = {"a/b.txt", "..", "say \"hi\".doc", "#1 %41 100%.txt",
                                            "B\xC3\xBC"
                                            "cher \xE2\x82\xAC.pdf"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string link;
        ASSERT_EQ(upload(addPart(name, "content of " + name), link), 1);
        EXPECT_EQ(stored().back().name, name);
        EXPECT_EQ(stored().back().bytes, "content of " + name);
        const qp::test::RecordedRequest request = requestsOf("POST").back();
        EXPECT_EQ(request.schemaError, "");
        cJSON *body = cJSON_Parse(request.body.c_str());
        ASSERT_NE(body, nullptr) << request.body;
        // The path carries the name percent-escaped, while the body carries it as JSON; after
        // parsing it must equal the original byte for byte.
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(body, "item"), "name")),
                     name.c_str());
        cJSON_Delete(body);
    }
    // Each upload here makes one POST, so the index into the POSTs is the index into names.
    EXPECT_EQ(requestsOf("POST")[0].path,
              "/v1.0/users/ann%40contoso.example/drive/items/attach-id:/a%2Fb.txt:/createUploadSession");
    EXPECT_EQ(
        requestsOf("POST")[3].path,
        "/v1.0/users/ann%40contoso.example/drive/items/attach-id:/%231%20%2541%20100%25.txt:/createUploadSession");
}

TEST_F(DriveUploadTest, EmptyPartStaysWithoutARequest) {
    QP_START_UPLOAD();
    std::string link = "unchanged";
    // Zero bytes leave no segment to send, so the upload is given up before a session is asked for
    // and the link is not touched.
    EXPECT_EQ(upload(addPart("empty.txt", ""), link), 0);
    EXPECT_EQ(link, "unchanged");
    EXPECT_TRUE(requestsOf("POST").empty());
    EXPECT_TRUE(logHas("QP Info: attachment empty.txt is empty; it stays in the message"));
}

TEST_F(DriveUploadTest, ConnectionDroppedDuringTheSecondSegmentSendsItAgain) {
    // "after": 1 lets the first PUT through, so the dropped connection hits the second.
    QP_START_UPLOAD(R"(, "faults": [{"method": "PUT", "path": "^/upload/", "after": 1, "drop": true}])");
    // 700,000 bytes make three segments: two of 327,680 and one of 44,640.
    const std::string bytes = bytesOf(700'000, 7);
    std::string link;
    ASSERT_EQ(upload(addPart("dropped.bin", bytes), link), 1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_TRUE(stored()[0].bytes == bytes);
    EXPECT_EQ(puts(), 4u) << "three segments, the second twice";
    // PUTs 1 and 2, counted from 0, are the dropped segment and its repetition, so both carry the
    // range 327680-655359/700000; the upload does not start over from the first byte.
    EXPECT_EQ(requestsOf("PUT")[1].headers.at("Content-Range"), requestsOf("PUT")[2].headers.at("Content-Range"));
}

// One way for an upload to fail: the fault given to the fake, the POSTs and PUTs expected until
// the upload stops, and the log line that names the cause.
struct FaultRow {
    const char *name;
    const char *fault;
    int posts;
    int puts;
    const char *line;
};

TEST_F(DriveUploadTest, FailuresReturnZeroWithAWarning) {
    // All rows send 700,000 bytes, three segments. An HTTP answer of 500 or 206 to the second ends
    // the upload after two PUTs; unlike a dropped connection it is not tried again. "times": 0
    // makes the fault apply to all three PUTs, so none brings a final answer, and "after": 2
    // reaches the third, whose 201 has a name but no id.
    const std::vector<FaultRow> rows = {
        {"segment refused", R"({"method": "PUT", "path": "^/upload/", "after": 1, "status": 500})", 1, 2,
         "QP Info: attachment upload aborted with http response 500"},
        {"segment answered with another success",
         R"({"method": "PUT", "path": "^/upload/", "after": 1, "status": 206})", 1, 2,
         "QP Info: attachment upload aborted with http response 206"},
        {"session refused", R"({"method": "POST", "path": "createUploadSession", "status": 403})", 1, 0,
         "QP Info: unable to create upload session for big.bin, http error 403"},
        {"no final answer",
         R"({"method": "PUT", "path": "^/upload/", "times": 0, "status": 202, "json": {"nextExpectedRanges": []}})", 1,
         3, "QP Info: the upload ended without an answer naming the drive item"},
        {"final answer names no item",
         R"({"method": "PUT", "path": "^/upload/", "after": 2, "status": 201, "json": {"name": "big.bin"}})", 1, 3,
         "QP Info: the final answer of the upload names no drive item"},
    };
    for (const FaultRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Faults are part of the configuration the fake starts with, so each row needs a fixture
        // of its own. The fixture's methods are called by hand, and the framework's own TearDown
        // then closes the last row.
        TearDown();
        SetUp();
        QP_START_UPLOAD(std::string(R"(, "faults": [)") + row.fault + "]");
        std::string link = "unchanged";
        EXPECT_EQ(upload(addPart("big.bin", bytesOf(700'000, 3)), link), 0);
        // The caller's link is written on success alone, so a failure at any stage leaves it as it
        // was.
        EXPECT_EQ(link, "unchanged");
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(requestsOf("POST").size(), static_cast<std::size_t>(row.posts));
        EXPECT_EQ(puts(), static_cast<std::size_t>(row.puts));
        EXPECT_TRUE(logHas(row.line)) << row.line;
        EXPECT_TRUE(logHas("QP Warning: unable to upload attachment big.bin to OneDrive"));
    }
}

// The invitations that follow an upload: writers, then readers, each in one
// request and only with /D319B; the mail goes out only with /D319C.
TEST_F(DriveUploadTest, RecipientsAreInvitedByStatus) {
    QP_START_UPLOAD();
    // Two writers show that one request carries all addresses of a role. "no address" has a
    // reader's status but must be missing from the readers' request, and the recipient with status
    // 2 must be in neither.
    addRecipient("writer1@contoso.example", 1);
    addRecipient("writer2@contoso.example", 1);
    addRecipient("no address", 0);
    addRecipient("reader@contoso.example", 0);
    addRecipient("declined@contoso.example", 2);
    struct Row {
        const char *name;
        bool d319b, d319c;
        std::vector<std::string> bodies;
    };
    // Bodies are compared as text, so the order of the keys counts as well as the order of the
    // requests, writers before readers. The last two rows differ in sendInvitation alone.
    const std::vector<Row> rows = {
        {"no /D319B", false, false, {}},
        {"/D319B",
         true,
         false,
         {R"({"recipients":[{"email":"writer1@contoso.example"},{"email":"writer2@contoso.example"}],"message":"",)"
          R"("requireSignIn":true,"sendInvitation":false,"roles":["write"]})",
          R"({"recipients":[{"email":"reader@contoso.example"}],"message":"","requireSignIn":true,)"
          R"("sendInvitation":false,"roles":["read"]})"}},
        {"/D319B /D319C",
         true,
         true,
         {R"({"recipients":[{"email":"writer1@contoso.example"},{"email":"writer2@contoso.example"}],"message":"",)"
          R"("requireSignIn":true,"sendInvitation":true,"roles":["write"]})",
          R"({"recipients":[{"email":"reader@contoso.example"}],"message":"","requireSignIn":true,)"
          R"("sendInvitation":true,"roles":["read"]})"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        state_.settings.d319b = row.d319b;
        state_.settings.d319c = row.d319c;
        // The POSTs of earlier rows stay in the log, so the scan below starts behind them.
        const std::size_t before = requestsOf("POST").size();
        std::string link;
        ASSERT_EQ(upload(addPart(std::string(row.name) + ".txt", "shared"), link), 1);
        const std::vector<qp::test::RecordedRequest> posts = requestsOf("POST");
        std::vector<std::string> bodies;
        for (std::size_t i = before; i < posts.size(); ++i) {
            // The POST that opens the upload session is among them too and is passed over.
            if (posts[i].path.find("/invite") == std::string::npos)
                continue;
            // The invitation has to name the item the upload has just produced, which is why the
            // id comes from the latest stored entry.
            EXPECT_EQ(posts[i].path,
                      "/v1.0/users/ann%40contoso.example/drive/items/" + percentEscape(stored().back().id) + "/invite");
            EXPECT_EQ(posts[i].schemaError, "");
            bodies.push_back(posts[i].body);
        }
        EXPECT_EQ(bodies, row.bodies);
    }
    // Readers only when no writer has an address; none at all when nobody
    // is left.
    record_->Recipients[0]->Status = 2;
    record_->Recipients[1]->Status = 2;
    // d319b is still true from the last row, so a missing invitation can only come from the
    // recipients. The two POSTs expected are the upload session and the readers' request.
    const std::size_t before = requestsOf("POST").size();
    std::string link;
    ASSERT_EQ(upload(addPart("readers.txt", "r"), link), 1);
    ASSERT_EQ(requestsOf("POST").size() - before, 2u);
    EXPECT_NE(requestsOf("POST").back().body.find("\"roles\":[\"read\"]"), std::string::npos);
    // Index 3 is the reader. "no address" at index 2 still has status 0, but it cannot be invited,
    // so no request for readers is made either.
    record_->Recipients[3]->Status = 2;
    ASSERT_EQ(upload(addPart("nobody.txt", "n"), link), 1);
    EXPECT_EQ(requestsOf("POST").size() - before, 3u) << "the session only";
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(DriveUploadTest, RefusedInvitationIsLoggedOnly) {
    // The pattern ends in "/invite$", so the session's POST is not hit and the upload itself
    // succeeds.
    QP_START_UPLOAD(R"(, "faults": [{"method": "POST", "path": "/invite$", "status": 403}])");
    state_.settings.d319b = true;
    addRecipient("writer@contoso.example", 1);
    std::string link;
    // Still 1 with a usable upload: a refused invitation does not turn it into a failure.
    EXPECT_EQ(upload(addPart("x.txt", "x"), link), 1);
    EXPECT_TRUE(logHas("Unable to create permissions, error 403"));
}

// OneDrive mode (tag "ONEDRIVE"): every attachment of every item goes into
// the drive folder of its source folder's path, which InitWrite finds or
// makes; nothing else is written. An item whose attachment could not be
// uploaded is not counted as written.
TEST_F(DriveUploadTest, OneDriveModeUploadsEveryAttachmentIntoItsFoldersPath) {
    QP_START_UPLOAD();
    state_.logon.gOneDrive = true;
    struct Item {
        const char *folder;
        std::vector<std::string> names;
    };
    // The first two items share a path and the third has its own. The attachment names differ
    // throughout, as the map below is keyed by them.
    const std::vector<Item> items = {
        {"Projects^Q1", {"plan.docx", "budget.xlsx"}}, {"Projects^Q1", {"notes.txt"}}, {"Letters", {"a.pdf"}}};
    std::map<std::string, std::string> folderOf; // name -> the folder InitWrite chose
    for (const Item &item : items) {
        // The reset releases the previous item's record and part files first, so part numbers can
        // begin at 0 again under the same message number.
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        record_->Fields.MessageNumber = 1;
        // Comes before the parts are noted, because it replaces gDriveFolderId with the folder for
        // this item's path.
        ASSERT_EQ(InitWrite(state_, record_.get(), item.folder, 0), 0);
        ASSERT_NE(state_.logon.gDriveFolderId, "");
        for (const std::string &name : item.names) {
            addPart(name, "bytes of " + name);
            folderOf[name] = state_.logon.gDriveFolderId;
        }
        EXPECT_EQ(WriteMsg(state_, record_.get(), state_.logon.gWorkDir), 0);
    }
    const std::vector<StoredUpload> found = stored();
    // Two, one and one attachments: each is uploaded once, and nothing beyond them.
    ASSERT_EQ(found.size(), 4u);
    for (const StoredUpload &upload : found) {
        // The parent the fake recorded is held against the id InitWrite had left in the state when
        // the item was written.
        EXPECT_EQ(upload.parent, folderOf[upload.name]) << upload.name;
        EXPECT_EQ(upload.bytes, "bytes of " + upload.name);
        EXPECT_TRUE(logHas("Attachment " + upload.name + " uploaded to OneDrive"));
    }
    EXPECT_EQ(folderOf["plan.docx"], folderOf["notes.txt"]) << "the folder is found again, not made twice";
    EXPECT_NE(folderOf["plan.docx"], folderOf["a.pdf"]);
}

TEST_F(DriveUploadTest, OneDriveModeItemWithAFailedUploadIsNotWritten) {
    QP_START_UPLOAD(R"(, "faults": [{"method": "PUT", "path": "^/upload/", "status": 500}])");
    state_.logon.gOneDrive = true;
    // InitWrite is not called here, so the folder is the "attach-id" set at the start. One part
    // meets the failing PUT and the other has no bytes to send.
    addPart("a.txt", "a");
    addPart("empty.txt", "");
    // 1234 is the result for an item that does not count as written. The one call logs both parts:
    // a warning for the failed upload, a plain note for the empty one.
    EXPECT_EQ(WriteMsg(state_, record_.get(), state_.logon.gWorkDir), 1234);
    EXPECT_TRUE(logHas("QP Warning: unable to upload attachment a.txt to OneDrive"));
    EXPECT_TRUE(logHas("QP Info: attachment empty.txt is empty; it was not uploaded"));
}

} // namespace
} // namespace qp::ews::test

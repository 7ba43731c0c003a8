// The drive file export against the Graph fake, through the connector's
// ConvertFolder step with a writer and a status callback of the test's
// own: a OneDrive folder over two listing pages, each file an item with
// the file as its attachment byte for byte; /D319B permissions as
// recipients; a file that cannot be downloaded (404, cut short) reported
// not written while the next follows; a rerun's duplicates; a SharePoint
// file through its download URL, which gets no Authorization header; and
// the shared items through their drive ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/drive_export.h"
#include "connectors/ews/drive_folders.h"
#include "connectors/ews/tests/graph_fixture.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_record.h"

namespace qp::ews::test {
namespace {

// What the writer was handed and what the callback heard.
struct WrittenFile {
    // Both attachmentName and bytes stay empty unless the record carries exactly one part, so a
    // test that compares them also checks the number of attachments.
    std::string subject, sender, attachmentName, bytes;
    FILETIME date{};
    std::vector<std::string> recipients; // "name <address> type status"
};
// The callbacks get no pointer to the test, so they leave their results in these globals; SetUp
// empties them because they outlive each test.
std::vector<WrittenFile> gWritten;
std::vector<std::string> gReports; // "subject=reason"

// Copies what the tests compare out of the record into strings of its own, because the fixture
// hands the same record in for every folder and run. The attachment's content is not in the
// record: it is read from the part file in the work folder, named by message number and part 0.
// Returning 0 lets the export report the file with reason 0.
int recordWrite(MessageRecord *record, char *, char *workDir, int) {
    WrittenFile file;
    file.subject = std::string(record::text(record->Fields.Subject));
    file.sender = std::string(record::text(record->Fields.SenderName));
    std::memcpy(&file.date, &record->Fields.MessageDate, sizeof file.date); // a packed field
    if (record->Fields.PartCount == 1 && record->Parts[0]) {
        file.attachmentName = std::string(record::text(record->Parts[0]->Name));
        file.bytes = qp::test::readFile(record::partFileName(workDir, record->Fields.MessageNumber, 0));
    }
    for (int i = 0; i < record->Fields.RecipientCount; ++i) {
        const RecipientRecord &r = *record->Recipients[i];
        file.recipients.push_back(std::string(record::text(r.Name)) + " <" + std::string(record::text(r.Address)) +
                                  "> " + std::to_string(r.Type) + " " + std::to_string(r.Status));
    }
    gWritten.push_back(file);
    return 0;
}

// Keeps a call only when its text is present but empty, which is how the outcome of one file
// arrives here; calls with a text of their own are passed over and do not disturb the counts.
int recordReport(MessageRecord *record, char *text, int reason, int *, int *, int *) {
    if (record && text && text[0] == '\0')
        gReports.push_back(std::string(record::text(record->Fields.Subject)) + "=" + std::to_string(reason));
    return 0;
}

// The record comes from calloc, so it has to go back through free and not through delete.
struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

class DriveExportTest : public GraphFixture {
protected:
    void SetUp() override {
        GraphFixture::SetUp();
        gWritten.clear();
        gReports.clear();
    }
    // Starts the fakes and the job first, then puts the user and the OneDrive flag straight into
    // the connector's state. On false the reason is in why_, which QP_START_DRIVE prints.
    bool startDrive(const std::string &configExtra, const std::string &jobParameters = "") {
        if (!start(configExtra, jobParameters))
            return false;
        state_.settings.gUPN = "ann@contoso.example";
        state_.logon.gOneDrive = true;
        return true;
    }
    // The export names a folder by its index in the list, so the folder must have been listed
    // before; -1 says that it was not.
    int folderNumber(const std::string &path) const {
        for (std::size_t i = 0; i < state_.folders.entries.size(); ++i)
            if (state_.folders.entries[i].HierarchyPath == path)
                return static_cast<int>(i);
        return -1;
    }
    // Builds the request as a ConvertFolder step would get it, with the two recording callbacks,
    // and returns the export's own result. A listing call or addFolderEntry has to come first, or
    // the path has no number.
    int exportFolder(const std::string &path) {
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = recordWrite;
        request.statusCallback = recordReport;
        request.maxAttachSize = 100'000'000;
        request.workDir = job_->workDir();
        request.folderNumber = folderNumber(path);
        EXPECT_GE(request.folderNumber, 0) << path;
        return ConvertDriveFolder(state_, request, request.folderNumber);
    }
    // Counts the recorded requests whose path and query both contain the given parts. An empty
    // query part is found in every query, so leaving it out counts by path alone.
    std::size_t requestsTo(const std::string &part, const std::string &query = "") const {
        std::size_t count = 0;
        for (const auto &request : graph_->requests())
            count += request.path.find(part) != std::string::npos && request.query.find(query) != std::string::npos;
        return count;
    }

    // Zeroed memory gives a record with no parts, no recipients and null pointers to begin with.
    // It lives as long as the test, so values left from one file would show in the next.
    std::unique_ptr<MessageRecord, FreeRecord> record_{
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)))};
};

// A macro because ASSERT_TRUE only returns from the function it stands in: here that is the test
// body, which must not go on without its servers.
#define QP_START_DRIVE(...)                                                                                            \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        ASSERT_TRUE(startDrive(__VA_ARGS__)) << why_;                                                                  \
    } while (0)

TEST_F(DriveExportTest, AFolderOf600FilesIsExportedOverTwoPagesByteForByte) {
    // Numbers from 1000 keep all names at four digits, so name order is also number order and item
    // i of the result can be checked against file i.
    for (int i = 0; i < 600; ++i)
        seed("drive/Docs/f" + std::to_string(1000 + i) + ".bin", "bytes of file " + std::to_string(i) + "\n\0x");
    // The three subfolders make 603 children, which the pages must carry, but they are not files
    // and must not be written.
    for (int i = 0; i < 3; ++i)
        seed("drive/Docs/Sub" + std::to_string(i) + "/inner.txt", "inner");
    QP_START_DRIVE(R"(, "ids": {"drive/Docs": "docs-id"})", "/DEDUP^" + seed_.file("dedup.md5"));
    ASSERT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    // Listing the tree has already asked for this folder's children, so its requests are
    // subtracted to leave those of the export.
    const std::size_t listedAtLogon = requestsTo("/drive/items/docs-id/children");
    EXPECT_EQ(exportFolder("Root^Docs"), 1);
    EXPECT_EQ(requestsTo("/drive/items/docs-id/children") - listedAtLogon, 2u) << "500 and 103 children";
    ASSERT_EQ(gWritten.size(), 600u);
    FILETIME created{};
    ASSERT_EQ(ParseXmlDate("2024-02-01T08:00:00Z", created, false), 1);
    for (int i = 0; i < 600; ++i) {
        const WrittenFile &file = gWritten[static_cast<std::size_t>(i)];
        const std::string name = "f" + std::to_string(1000 + i) + ".bin";
        EXPECT_EQ(file.subject, "Attached file " + name);
        EXPECT_EQ(file.sender, "Quorvane Corp.");
        EXPECT_EQ(file.attachmentName, name);
        // The comparison reads the seeded file back from disk, so it holds for what the fake
        // really served.
        EXPECT_EQ(file.bytes, qp::test::readFile(seed_.file("drive/Docs/" + name)));
        EXPECT_EQ(file.date.dwLowDateTime, created.dwLowDateTime);
        EXPECT_EQ(file.date.dwHighDateTime, created.dwHighDateTime);
        // The setting d319b is not turned on in this test, so no permissions are turned into
        // recipients.
        EXPECT_TRUE(file.recipients.empty());
    }
    EXPECT_EQ(gReports.size(), 600u);
    EXPECT_EQ(gReports.front(), "Attached file f1000.bin=0");
    EXPECT_EQ(answerProblems(), "");

    // A rerun finds every file in the duplicate store.
    gWritten.clear();
    gReports.clear();
    // The folder still counts as converted when all its files are duplicates; only the reason in
    // the reports changes from 0 to 1.
    EXPECT_EQ(exportFolder("Root^Docs"), 1);
    EXPECT_TRUE(gWritten.empty());
    ASSERT_EQ(gReports.size(), 600u);
    EXPECT_EQ(gReports.back(), "Attached file f1599.bin=1");
}

// The failing files are placed with care: b.txt stands between two good ones and has a permission
// for Eve, so a recipient left in the shared record would turn up on c.txt.
TEST_F(DriveExportTest, PermissionsBecomeRecipientsAndAFailedDownloadIsReportedNotWritten) {
    seed("drive/Shared/a.txt", "a");
    seed("drive/Shared/b.txt", "b");
    seed("drive/Shared/c.txt", "c");
    seed("drive/Shared/d.txt", "d");
    QP_START_DRIVE(R"(, "ids": {"drive/Shared": "shared-folder", "drive/Shared/b.txt": "b-id"},
        "permissions": {
            "drive/Shared/a.txt": [
                {"id": "p1", "roles": ["write"], "grantedTo": {"user": {"displayName": "Carl", "email": "carl@contoso.example"}}},
                {"id": "p2", "roles": ["read"], "grantedTo": {"user": {"displayName": "Dana", "email": "dana@contoso.example"}}},
                {"id": "p3", "roles": ["read"], "link": {"type": "view"}}],
            "drive/Shared/b.txt": [
                {"id": "p4", "roles": ["write"], "grantedTo": {"user": {"displayName": "Eve", "email": "eve@contoso.example"}}}]},
        "cut": ["drive/Shared/d.txt"],
        "faults": [{"path": "/items/b-id/content", "status": 404, "times": 0}])");
    state_.settings.d319b = true;
    ASSERT_EQ(ListOneDriveFolder(state_, "", "Root"), 1);
    EXPECT_EQ(exportFolder("Root^Shared"), 1);
    ASSERT_EQ(gWritten.size(), 2u);
    EXPECT_EQ(gWritten[0].subject, "Attached file a.txt");
    // The write role gives status 1 and the read role status 0. The link permission p3 names no
    // user and adds no recipient.
    EXPECT_EQ(gWritten[0].recipients,
              (std::vector<std::string>{"Carl <carl@contoso.example> 3 1", "Dana <dana@contoso.example> 3 0"}));
    EXPECT_EQ(gWritten[1].subject, "Attached file c.txt");
    EXPECT_TRUE(gWritten[1].recipients.empty()) << "nothing of the failed file carried over";
    // A refused download and one that breaks off both end in reason 6; the log lines below tell
    // them apart.
    EXPECT_EQ(gReports, (std::vector<std::string>{"Attached file a.txt=0", "Attached file b.txt=6",
                                                  "Attached file c.txt=0", "Attached file d.txt=6"}));
    EXPECT_TRUE(logHas("Response from file export: 404"));
    EXPECT_TRUE(
        logHas("QP Warning: file b.txt of folder Root^Shared could not be downloaded (error 404), not converted"));
    EXPECT_TRUE(
        logHas("QP Warning: file d.txt of folder Root^Shared could not be downloaded (the transfer broke off), not "
               "converted"));
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(DriveExportTest, ASharePointFileComesThroughItsDownloadUrlWithoutTheToken) {
    seed("sites/Library/plan.txt", "sharepoint bytes");
    // Must be set before the start: the second listener, index 1 in the configuration, serves the
    // download URLs apart from the Graph requests.
    listeners_ = 2;
    QP_START_DRIVE(R"(, "download_listener": 1, "ids": {"sites/Library": "lib-id"})");
    ASSERT_EQ(ListSharePointDrives(state_), 0);
    EXPECT_EQ(exportFolder("SharePoint^Library"), 1);
    ASSERT_EQ(gWritten.size(), 1u) << qp::test::readFile(job_->systemDir() + "qplog.txt");
    EXPECT_EQ(gWritten[0].bytes, "sharepoint bytes");
    // Counting the downloads keeps the header check honest, since the loop would also pass if no
    // such request had been made.
    std::size_t downloads = 0;
    for (const auto &request : graph_->requests())
        if (request.path.rfind("/download/", 0) == 0) {
            ++downloads;
            EXPECT_EQ(request.headers.count("Authorization"), 0u);
        }
    EXPECT_EQ(downloads, 1u);
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(DriveExportTest, SharedItemsComeThroughTheirDriveIds) {
    seed("sites/Team/budget.xlsx", "budget bytes");
    QP_START_DRIVE(R"(, "ids": {"sites/Team": "team-drive", "sites/Team/budget.xlsx": "budget-id"},
        "shared": [{"id": "budget-id", "name": "budget.xlsx", "createdDateTime": "2024-02-03T04:05:06Z",
                    "remoteItem": {"id": "budget-id", "parentReference": {"driveId": "team-drive"}}}])");
    ASSERT_EQ(ListSharedWithMe(state_), 1);
    // ListSharedWithMe only writes the file of shared items, so the test adds the folder entry
    // itself to give the export a folder number.
    folder_info entry;
    entry.DisplayPath = entry.HierarchyPath = entry.SortPath = "Shared With Me";
    entry.FolderId = "shared";
    ASSERT_TRUE(addFolderEntry(state_.folders, entry));
    EXPECT_EQ(exportFolder("Shared With Me"), 1);
    ASSERT_EQ(gWritten.size(), 1u) << qp::test::readFile(job_->systemDir() + "qplog.txt");
    EXPECT_EQ(gWritten[0].subject, "Attached file budget.xlsx");
    EXPECT_EQ(gWritten[0].bytes, "budget bytes");
    // The item belongs to another drive, so its content must be asked for under that drive's id.
    EXPECT_EQ(requestsTo("/drives/team-drive/items/budget-id/content"), 1u);
    // The list of shared items is used up by the export and must not stay behind in the work
    // folder.
    EXPECT_FALSE(std::filesystem::exists(job_->workDir() + "sharedids.tmp"));
}

} // namespace
} // namespace qp::ews::test

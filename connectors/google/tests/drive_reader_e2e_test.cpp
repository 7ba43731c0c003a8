// The Drive source reader against the fake Google service in the process:
// the real logon of a "GDRIVE" job builds the folder tree, then
// ConvertFolder reads each folder into a writer that compares every
// attachment with the file the fake was seeded with, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/google/drive_export_formats.h"
#include "connectors/google/drive_reader.h"
#include "connectors/google/drive_uploads.h"
#include "connectors/google/gmail_reader.h"
#include "connectors/google/tests/logon_fixture.h"
#include "connectors/kit/json_reading.h"

namespace qp::google {
namespace {

using namespace logon_test;

struct Written {
    std::string subject, part;
    std::string data;                    // the part file's bytes
    std::vector<std::string> recipients; // "status address"
};

struct Recording {
    std::string workDir;
    std::vector<Written> written;
    std::vector<int> reasons;
};
Recording *recording = nullptr;

int recordWrite(MessageRecord *record, char *, char *, int) {
    const ItemFields &f = record->Fields;
    if (f.ObjectType == ObjectNoop)
        return 0;
    Written item;
    item.subject = f.Subject;
    const int partCount = f.PartCount;
    EXPECT_EQ(partCount, 1) << item.subject;
    EXPECT_EQ(std::string(f.SenderName), "Quorvane Corp.");
    if (partCount >= 1) {
        item.part = record->Parts[0]->Name;
        item.data = qp::test::readFile(record::partFileName(recording->workDir, f.MessageNumber, 0));
    }
    for (int i = 0; i < f.RecipientCount; ++i)
        item.recipients.push_back(std::to_string(record->Recipients[i]->Status) + " " + record->Recipients[i]->Address);
    recording->written.push_back(item);
    return 0;
}

int recordStatus(MessageRecord *, char *text, int reason, int *, int *, int *) {
    if (std::string(text) != "keepalive")
        recording->reasons.push_back(reason);
    return 0;
}

class DriveReader : public GoogleLogon {
protected:
    void SetUp() override {
        GoogleLogon::SetUp();
        installDriveHooks(state_);
        recording = &recording_;
        record_ = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
    }
    void TearDown() override {
        GoogleLogon::TearDown();
        std::free(record_);
        recording = nullptr;
    }
    // A file of Ann's Drive, below drive/.
    void seedFile(const std::string &path, const std::string &data) {
        const std::string full = seed_.file(kAnn) + "/drive/" + path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        qp::test::writeFile(full, data);
    }
    int driveLogon(const std::string &parameters, int checkValue = 0) {
        state_.logon.gRefreshKey = fake_->refreshKey(kAnn);
        LogonArguments arguments;
        arguments.tag = "GDRIVE";
        arguments.checkValue = checkValue;
        return logon(parameters, arguments);
    }
    ConvertOutcome convert(const std::string &path) {
        recording_ = Recording();
        recording_.workDir = job_->workDir();
        ConvertRequest request;
        request.record = record_;
        request.writeMsg = recordWrite;
        request.maxAttachSize = 100'000'000;
        request.folderNumber = -1;
        for (std::size_t i = 0; i < state_.folders.gFolders.size(); ++i)
            if (state_.folders.gFolders[i].DisplayPath == path)
                request.folderNumber = static_cast<int>(i);
        EXPECT_GE(request.folderNumber, 0) << path;
        request.writeText = writeText_;
        request.filterText = filterText_;
        request.workDir = job_->workDir();
        request.statusCallback = recordStatus;
        return ConvertFolder(state_, request);
    }
    std::map<std::string, std::string> byPart() const {
        std::map<std::string, std::string> parts;
        for (const Written &item : recording_.written)
            parts[item.part] = item.data;
        return parts;
    }

    Recording recording_;
    MessageRecord *record_ = nullptr;
    char writeText_[256] = "";
    char filterText_[256] = "";
};

std::string fileData(int number) {
    std::string data = "file " + std::to_string(number) + "\n";
    data += std::string(static_cast<std::size_t>(number % 97), static_cast<char>('a' + number % 26));
    data.push_back(static_cast<char>(number % 256)); // a byte of any value
    return data;
}

// Root holds 100 files and folder A, A holds 50 and folder B, B holds
// 1,050: the logon's folder list spans two files.list pages and B's files
// two children pages; every file arrives once as an item whose one
// attachment is the seeded file.
TEST_F(DriveReader, NestedFoldersOfTwelveHundredFilesArriveWhole) {
    std::map<std::string, std::map<std::string, std::string>> seeded; // folder path -> name -> data
    int number = 0;
    for (const auto &[folder, count] : std::vector<std::pair<std::string, int>>{{"", 100}, {"A/", 50}, {"A/B/", 1050}})
        for (int i = 0; i < count; ++i, ++number) {
            const std::string name = "f" + std::to_string(number) + ".bin";
            seedFile(folder + name, fileData(number));
            seeded[folder.empty() ? "Root" : folder == "A/" ? "Root^A" : "Root^A^B"][name] = fileData(number);
        }
    ASSERT_TRUE(startFake());
    ASSERT_EQ(driveLogon(""), 0) << logText();
    EXPECT_EQ(folderTexts(), (std::vector<std::string>{"Root {QP:100:FCLASS:0}", "Root^A {QP:50:FCLASS:0}",
                                                       "Root^A^B {QP:1050:FCLASS:0}"}));
    for (const auto &[path, files] : seeded) {
        const ConvertOutcome outcome = convert(path);
        EXPECT_EQ(outcome.result, 0) << path;
        EXPECT_EQ(outcome.itemsOut, static_cast<int>(files.size())) << path;
        const int folderItems = record_->Fields.FolderItemCount;
        EXPECT_EQ(folderItems, static_cast<int>(files.size())) << path;
        EXPECT_EQ(byPart(), files) << path;
        EXPECT_EQ(recording_.written.size(), files.size()) << path;
        EXPECT_TRUE(std::all_of(recording_.reasons.begin(), recording_.reasons.end(), [](int r) { return r == 0; }));
    }
    EXPECT_EQ(requests("drive.files.list").size(), 2U);
    // B's 1,050 details in 11 batches; the rest 1 each for Root and A.
    std::size_t batched = 0;
    for (const auto &request : requests("drive.files.get"))
        if (request.batchIndex >= 0)
            ++batched;
    EXPECT_EQ(batched, 1200U);
    EXPECT_EQ(requests("batch").size(), 13U);
    for (const auto &request : requests())
        EXPECT_EQ(request.query.find("access_token"), std::string::npos) << request.path;
    expectNoRefusal();
}

// Google's own files are exported by one table of formats; the exported
// bytes are the seed's. A form goes as ZIP without a line, a site with one.
TEST_F(DriveReader, NativeFilesAreExportedByTheTable) {
    struct Case {
        std::string parameters;
        std::vector<std::string> names; // document, drawing, form, spreadsheet, site, presentation (name order)
    };
    const std::vector<Case> cases = {
        {"", {"doc.docx", "draw.jpg", "form.zip", "sheet.xlsx", "site.zip", "slides.pptx"}},
        {"/D319D^open,open,open,open", {"doc.odt", "draw.pdf", "form.zip", "sheet.ods", "site.zip", "slides.odp"}},
        {"/D319D^pdf,csv,png,png", {"doc.pdf", "draw.png", "form.zip", "sheet.csv", "site.zip", "slides.png"}},
    };
    for (const char *name : {"doc.gdoc", "draw.gdraw", "form.gform", "slides.gslides", "site.gsite", "sheet.gsheet"})
        seedFile(name, std::string("bytes of ") + name);
    ASSERT_TRUE(startFake());
    for (const Case &c : cases) {
        (void)logoffGoogle(state_, 0);
        state_ = GoogleState();
        installDriveHooks(state_);
        ASSERT_EQ(driveLogon(c.parameters), 0) << c.parameters;
        (void)convert("Root");
        std::vector<std::string> parts, data;
        for (const Written &item : recording_.written) {
            parts.push_back(item.part);
            data.push_back(item.data);
            EXPECT_EQ(item.subject, "Attached file " + item.part);
        }
        EXPECT_EQ(parts, c.names) << c.parameters;
        EXPECT_EQ(data,
                  (std::vector<std::string>{"bytes of doc.gdoc", "bytes of draw.gdraw", "bytes of form.gform",
                                            "bytes of sheet.gsheet", "bytes of site.gsite", "bytes of slides.gslides"}))
            << c.parameters;
        const std::string log = logText();
        EXPECT_NE(log.find("QP Info: Unknown source mimeType: application/vnd.google-apps.site, converting to zip"),
                  std::string::npos);
        EXPECT_EQ(log.find("Unknown source mimeType: application/vnd.google-apps.form"), std::string::npos);
    }
    expectNoRefusal();
}

// Five files in the root, four of them shared: a binary one with an owner,
// a writer and a reader, a Google document, a trashed one, another binary
// one; and one not shared.
class SharedDrive : public DriveReader {
protected:
    void seedFiles() {
        seedFile("a.bin", "binary a");
        seedFile("b.gdoc", "document b");
        seedFile("c.bin", "trashed c");
        seedFile("d.bin", "binary d");
        seedFile("e.bin", "not shared e");
        seedFile("shared.json", R"({"files": {
            "a.bin": {"owner": {"emailAddress": "own@example.net", "displayName": "Own"},
                      "grants": [{"emailAddress": "w@example.net", "displayName": "W", "role": "writer"},
                                 {"emailAddress": "r@example.net", "displayName": "R", "role": "reader"}]},
            "b.gdoc": {}, "c.bin": {}, "d.bin": {}},
            "trashed": ["c.bin"]})");
    }
};

// "Shared With Me" (the logon's check value): a binary file downloaded, a
// Google document exported, a trashed file skipped (6) while the next one
// still migrates; /D319B makes the writer and the reader recipients.
TEST_F(SharedDrive, SharedWithMeKeepsTypesSkipsTheTrashAndGivesRecipients) {
    seedFiles();
    ASSERT_TRUE(startFake());
    ASSERT_EQ(driveLogon("/D319B", 1), 0) << logText();
    EXPECT_EQ(folderTexts(), (std::vector<std::string>{"Root {QP:5:FCLASS:0}", "Shared With Me {QP:4:FCLASS:0}"}));
    const ConvertOutcome outcome = convert("Shared With Me");
    EXPECT_EQ(outcome.itemsOut, 3);
    EXPECT_EQ(byPart(), (std::map<std::string, std::string>{
                            {"a.bin", "binary a"}, {"b.docx", "document b"}, {"d.bin", "binary d"}}));
    ASSERT_EQ(recording_.written.size(), 3U);
    EXPECT_EQ(recording_.written[0].recipients, (std::vector<std::string>{"1 w@example.net", "0 r@example.net"}));
    EXPECT_EQ(recording_.reasons, (std::vector<int>{0, 0, 6, 0}));
    EXPECT_TRUE(logHas("QP Info: skipping trashed item"));
    // Read once: a second run of the folder in the same job hands nothing on.
    EXPECT_EQ(convert("Shared With Me").itemsOut, 0);
    expectNoRefusal();
}

// Answers that fail: details that are no JSON, a download refused, a
// permission list refused. The file is reported not written (6), or
// migrated without recipients; the folder goes on.
TEST_F(SharedDrive, RefusedAnswersLeaveOneFileOutAndTheFolderGoesOn) {
    seedFiles();
    script(R"({"drive.files.get": [{}, {}, {}, {"status": 200, "body": "not json"}],
               "drive.files.export": [{"status": 403, "reason": "forbidden"}],
               "drive.permissions.list": [{"status": 403, "reason": "forbidden"}]})");
    ASSERT_TRUE(startFake());
    ASSERT_EQ(driveLogon("/D319B"), 0) << logText();
    const ConvertOutcome outcome = convert("Root");
    // a.bin without recipients, b.gdoc refused, c.bin trashed, d.bin's
    // details no JSON, e.bin whole.
    EXPECT_EQ(outcome.itemsOut, 2);
    EXPECT_EQ(byPart(), (std::map<std::string, std::string>{{"a.bin", "binary a"}, {"e.bin", "not shared e"}}));
    ASSERT_FALSE(recording_.written.empty());
    EXPECT_TRUE(recording_.written[0].recipients.empty());
    EXPECT_EQ(recording_.reasons, (std::vector<int>{0, 6, 6, 6, 0}));
    EXPECT_TRUE(logHas("QP Info: unable to download b.docx, error 403"));
}

// /D319F: one writer grant per folder and per file, nothing downloaded,
// every file still reported.
TEST_F(SharedDrive, D319FSharesEveryFolderAndFileWithoutDownloading) {
    seedFile("A/x.bin", "x");
    seedFile("y.bin", "y");
    ASSERT_TRUE(startFake());
    ASSERT_EQ(driveLogon("/D319F^helper@example.net"), 0) << logText();
    (void)convert("Root");
    EXPECT_EQ(recording_.reasons, std::vector<int>{0});
    (void)convert("Root^A");
    EXPECT_EQ(recording_.reasons, std::vector<int>{0});
    EXPECT_TRUE(recording_.written.empty());
    const auto grants = requests("drive.permissions.create");
    ASSERT_EQ(grants.size(), 4U);
    for (const auto &grant : grants)
        EXPECT_NE(grant.body.find("\"role\":\"writer\""), std::string::npos) << grant.body;
    for (const auto &request : requests("drive.files.get"))
        EXPECT_EQ(request.query.find("alt=media"), std::string::npos);
    expectNoRefusal();
}

// /MAILDEBUG: each files.list page of the folder tree ("drivefiles%d.js",
// from 0 at each logon), each children page of a folder read
// ("folderfiles%d.js", the job's running number) and each file's details
// ("fileinfo%d.js", from 0 for each folder) in the account's debug folder.
TEST_F(DriveReader, MailDebugCopiesTheListsAndTheFileDetails) {
    seedFile("A/x.bin", "x");
    seedFile("a.bin", "a");
    seedFile("b.bin", "b");
    ASSERT_TRUE(startFake());
    ASSERT_EQ(driveLogon("/MAILDEBUG"), 0) << logText();
    EXPECT_EQ(convert("Root").itemsOut, 2);
    const std::string debug = job_->systemDir() + "debug/" + kAnn + "/";
    auto copy = [&](const std::string &name) { return connector::parseJson(qp::test::readFile(debug + name)); };
    // Root's details: a.bin, b.bin.
    EXPECT_EQ(connector::memberText(copy("fileinfo1.js").get(), "title"), "b.bin");
    EXPECT_EQ(convert("Root^A").itemsOut, 1);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(debug))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"drivefiles0.js", "fileinfo0.js", "fileinfo1.js", "folderfiles0.js",
                                               "folderfiles1.js", "userdata1.js", "userdata2.js"}));
    const connector::JsonPointer tree = copy("drivefiles0.js");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(connector::memberArray(tree.get(), "files")), 4);
    // Root's children: A, a.bin and b.bin; A's: x.bin, whose details came last.
    EXPECT_EQ(cJSON_GetArraySize(connector::memberArray(copy("folderfiles0.js").get(), "items")), 3);
    EXPECT_EQ(cJSON_GetArraySize(connector::memberArray(copy("folderfiles1.js").get(), "items")), 1);
    EXPECT_EQ(connector::memberText(copy("fileinfo0.js").get(), "title"), "x.bin");
    expectNoRefusal();
}

TEST(DriveExportFormats, WordsByKind) {
    struct Case {
        const char *word;
        DriveDocumentKind kind;
        const char *extension;
    };
    for (const Case &c : std::vector<Case>{{"DOC", DriveDocumentKind::Document, ".docx"},
                                           {"open", DriveDocumentKind::Spreadsheet, ".ods"},
                                           {"Open", DriveDocumentKind::Drawing, ".pdf"},
                                           {"xls", DriveDocumentKind::Document, ".pdf"},
                                           {"htm", DriveDocumentKind::Document, ".html"},
                                           {"jpg", DriveDocumentKind::Presentation, ".jpg"},
                                           {"nonsense", DriveDocumentKind::Presentation, ".pdf"}})
        EXPECT_EQ(MapExportFormat(c.word, c.kind).extension, c.extension) << c.word;
    EXPECT_EQ(MapExportFormat("open", DriveDocumentKind::Spreadsheet).mimeType,
              "application/x-vnd.oasis.opendocument.spreadsheet");
}

} // namespace
} // namespace qp::google

// "GDRIVE" jobs of the loaded plug-in through the engine, as the runner
// drives a data type (the conformance suite's job driver): a seeded Drive
// of the fake Google service read into the recording writer, and message
// files (qppop) stored into a Drive, run again under /DEDUP and after a
// job stopped by the crash points of tests/resume (a SIGKILL between an
// upload and the item's record, or after the record). The refresh key of
// the account is where a "GDRIVE" sign-in finds it: in the registry store
// of the data folder.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/kit/json_reading.h"
#include "platform/registry_store.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_google_service.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

namespace fs = std::filesystem;

constexpr int kGoogleRow = 42;
constexpr int kQppopRow = 11;
constexpr int kNoAttachmentLimit = 1000000;
const char *const kAnn = "ann@example.org";
constexpr const char *kChildFolder = "QP_DRIVE_TARGET_JOB_FOLDER";

// The fake Google service with Ann's account, and the data folder that a
// job's sign-in reads: the fake's settings and Ann's refresh key.
class DriveWorld {
public:
    DriveWorld() { fs::create_directories(seed_.file(kAnn)); }

    // A file of Ann's Drive, below drive/.
    void seedFile(const std::string &path, const std::string &data) const {
        const std::string full = seed_.file(kAnn) + "/drive/" + path;
        fs::create_directories(fs::path(full).parent_path());
        test::writeFile(full, data);
    }
    void script(const std::string &json) const { test::writeFile(seed_.file("script.json"), json); }

    bool start() {
        fake_ = std::make_unique<test::FakeGoogleService>(seed_.path());
        if (!fake_->running())
            return false;
        fs::copy_file(fake_->settingsFile(), data_.file("settings.conf"), fs::copy_options::overwrite_existing);
        platform::FileRegistryStore registry(data_.file("registry.dat"));
        return registry
            .setValue("HKEY_CURRENT_USER\\SOFTWARE\\Quorvane Corp.", kAnn,
                      platform::RegistryValue::fromText(fake_->refreshKey(kAnn)))
            .ok();
    }
    const test::FakeGoogleService &fake() const { return *fake_; }
    std::string why() const { return fake_ ? fake_->why() : std::string("not started"); }
    conformance::LogonText logon() const { return {"", "", kAnn, "", "GDRIVE", 0}; }

    std::vector<test::RecordedRequest> requests(const std::string &operation) const {
        std::vector<test::RecordedRequest> found;
        for (const auto &request : fake_->requests())
            if (request.operation == operation)
                found.push_back(request);
        return found;
    }
    void expectNoRefusal() const {
        for (const auto &request : fake_->requests()) {
            EXPECT_NE(request.mark, "refused") << request.path << ": " << request.schemaError;
            EXPECT_EQ(request.query.find("access_token"), std::string::npos) << request.path;
        }
    }

private:
    test::TempDir seed_, data_;
    test::ScopedEnv dataDir_{"QP_DATA_DIR", data_.path()};
    test::ScopedEnv testClock_{"QP_TEST_CLOCK", "manual"};
    std::unique_ptr<test::FakeGoogleService> fake_;
};

const conformance::FolderOutcome *folderNamed(const conformance::DataTypeOutcome &outcome, const std::string &path) {
    for (const auto &folder : outcome.folders)
        if (folder.path == path)
            return &folder;
    return nullptr;
}

std::vector<std::string> folderTexts(const conformance::DataTypeOutcome &outcome) {
    std::vector<std::string> texts;
    for (const auto &folder : outcome.folders)
        texts.push_back(folder.text);
    return texts;
}

// The SHA-1 of bytes in lower-case hexadecimal, as the recording writer
// and the fake's dump give it.
std::string sha1Of(const std::string &data) {
    const test::TempDir dir;
    test::writeFile(dir.file("bytes"), data);
    return testconnector::fileSha1(dir.file("bytes")).value_or("");
}

// ---- Drive as the source ----

// A Drive read whole into the recording writer.
class DriveSourceJob : public ::testing::Test {
protected:
    void read(const std::string &parameters) {
        test::EngineJob engine(parameters);
        conformance::DataTypeRun run;
        run.source = kGoogleRow;
        run.target = conformance::kRecordingWriterRow;
        run.sourceLogon = world_.logon();
        run.targetLogon = target_.prepare();
        run.workDir = engine.workDir();
        run.maxAttachSize = kNoAttachmentLimit;
        outcome_ = conformance::runDataType(run);
        log_ = test::readFile(engine.systemDir() + "qplog.txt");
        recording_ = testconnector::readRecording(target_.folder() + "recording.txt");
    }
    // The recorded items of a folder, by their one part's name.
    std::map<std::string, const testconnector::RecordedItem *> itemsOf(const std::string &folder) const {
        std::map<std::string, const testconnector::RecordedItem *> items;
        for (const auto &item : recording_.items) {
            if (item.folder != folder)
                continue;
            EXPECT_EQ(item.parts.size(), 1U) << item.field("Subject");
            if (!item.parts.empty())
                items[testconnector::attribute(item.parts[0], "name").value_or("")] = &item;
        }
        return items;
    }
    void expectWholeFolders() const {
        for (const auto &folder : outcome_.folders) {
            EXPECT_EQ(folder.result, 0) << folder.path;
            EXPECT_TRUE(folder.recordsFreed) << folder.path;
            EXPECT_TRUE(folder.leftInWorkFolder.empty()) << folder.path << ": " << folder.leftInWorkFolder[0];
        }
    }

    DriveWorld world_;
    test::TempDir scratch_;
    conformance::RecordingTarget target_{scratch_.path()};
    conformance::DataTypeOutcome outcome_;
    testconnector::Recording recording_;
    std::string log_;
};

std::string fileData(int number) {
    std::string data = "file " + std::to_string(number) + "\n";
    data += std::string(static_cast<std::size_t>(number % 97), static_cast<char>('a' + number % 26));
    data.push_back(static_cast<char>(number % 256)); // a byte of any value
    return data;
}

// Root holds 100 files and A, A holds 50 and B, B holds 1,050: the folder
// list spans two files.list pages, B's children two pages. Every file
// arrives once, as a mail item whose one attachment has the seed's bytes.
TEST_F(DriveSourceJob, NestedFoldersOfTwelveHundredFilesArriveWhole) {
    std::map<std::string, std::map<std::string, std::string>> seeded; // folder -> name -> SHA-1
    int number = 0;
    for (const auto &[folder, path] :
         std::vector<std::pair<std::string, std::string>>{{"Root", ""}, {"Root^A", "A/"}, {"Root^A^B", "A/B/"}}) {
        const int count = folder == "Root" ? 100 : folder == "Root^A" ? 50 : 1050;
        for (int i = 0; i < count; ++i, ++number) {
            const std::string name = "f" + std::to_string(number) + ".bin";
            world_.seedFile(path + name, fileData(number));
            seeded[folder][name] = sha1Of(fileData(number));
        }
    }
    ASSERT_TRUE(world_.start()) << world_.why();
    read("");
    ASSERT_EQ(outcome_.sourceLogon, LogonOk) << log_;
    EXPECT_EQ(folderTexts(outcome_), (std::vector<std::string>{"Root {QP:100:FCLASS:0}", "Root^A {QP:50:FCLASS:0}",
                                                               "Root^A^B {QP:1050:FCLASS:0}"}));
    expectWholeFolders();
    for (const auto &[folder, files] : seeded) {
        const conformance::FolderOutcome *outcome = folderNamed(outcome_, folder);
        ASSERT_NE(outcome, nullptr) << folder;
        EXPECT_EQ(outcome->itemsOut, static_cast<int>(files.size())) << folder;
        EXPECT_EQ(conformance::reasonsOf(*outcome), std::vector<int>(files.size(), StatusWritten)) << folder;
        const auto items = itemsOf(folder);
        ASSERT_EQ(items.size(), files.size()) << folder;
        for (const auto &[name, digest] : files) {
            const auto found = items.find(name);
            ASSERT_NE(found, items.end()) << folder << " " << name;
            const testconnector::RecordedItem &item = *found->second;
            EXPECT_EQ(testconnector::attribute(item.parts[0], "sha1"), digest) << name;
            EXPECT_EQ(testconnector::attribute(item.parts[0], "kind"), "Attachment") << name;
            EXPECT_EQ(item.field("Subject"), "Attached file " + name);
            EXPECT_EQ(item.field("SenderName"), "Quorvane Corp.");
            EXPECT_EQ(item.field("MessageDate").rfind("2020-01-0", 0), 0U) << item.field("MessageDate");
        }
    }
    EXPECT_EQ(world_.requests("drive.files.list").size(), 2U);
    world_.expectNoRefusal();
}

// Google's own files exported by the default formats beside binary files;
// "Shared With Me" (/D319) with recipients (/D319B): the owner left out,
// the writer with status 1, the reader 0; a trashed file reported not
// written (6) while the file after it migrates.
TEST_F(DriveSourceJob, ExportsSharedFilesAndTheTrash) {
    for (const char *name : {"doc.gdoc", "draw.gdraw", "form.gform", "sheet.gsheet", "site.gsite", "slides.gslides"})
        world_.seedFile(name, std::string("bytes of ") + name);
    world_.seedFile("a.bin", "binary a");
    world_.seedFile("c.bin", "trashed c");
    world_.seedFile("d.bin", "binary d");
    world_.seedFile("shared.json", R"({"files": {
        "a.bin": {"owner": {"emailAddress": "own@example.net", "displayName": "Own"},
                  "grants": [{"emailAddress": "w@example.net", "displayName": "W", "role": "writer"},
                             {"emailAddress": "r@example.net", "displayName": "R", "role": "reader"}]},
        "doc.gdoc": {}, "c.bin": {}, "d.bin": {}},
        "trashed": ["c.bin"]})");
    ASSERT_TRUE(world_.start()) << world_.why();
    read("/D319^/D319B");
    ASSERT_EQ(outcome_.sourceLogon, LogonOk) << log_;
    EXPECT_EQ(folderTexts(outcome_),
              (std::vector<std::string>{"Root {QP:9:FCLASS:0}", "Shared With Me {QP:4:FCLASS:0}"}));
    expectWholeFolders();
    // Root in creation order (the seed's names sorted): a, c (trashed), d,
    // doc, draw, form, sheet, site, slides.
    const conformance::FolderOutcome *root = folderNamed(outcome_, "Root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*root), (std::vector<int>{0, 6, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<std::string> names;
    for (const auto &[name, item] : itemsOf("Root"))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "d.bin", "doc.docx", "draw.jpg", "form.zip", "sheet.xlsx",
                                               "site.zip", "slides.pptx"}));
    const conformance::FolderOutcome *shared = folderNamed(outcome_, "Shared With Me");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*shared), (std::vector<int>{0, 6, 0, 0}));
    const auto sharedItems = itemsOf("Shared With Me");
    ASSERT_EQ(sharedItems.size(), 3U);
    ASSERT_EQ(sharedItems.count("a.bin"), 1U);
    ASSERT_EQ(sharedItems.count("doc.docx"), 1U);
    const testconnector::RecordedItem &a = *sharedItems.at("a.bin");
    ASSERT_EQ(a.recipients.size(), 2U);
    EXPECT_EQ(testconnector::attribute(a.recipients[0], "address"), "w@example.net");
    EXPECT_EQ(testconnector::attribute(a.recipients[0], "status"), "1");
    EXPECT_EQ(testconnector::attribute(a.recipients[1], "address"), "r@example.net");
    EXPECT_EQ(testconnector::attribute(a.recipients[1], "status"), "0");
    EXPECT_TRUE(sharedItems.at("doc.docx")->recipients.empty());
    // Both folders' copies of a file are its seed's bytes.
    EXPECT_EQ(testconnector::attribute(a.parts[0], "sha1"), sha1Of("binary a"));
    EXPECT_EQ(testconnector::attribute(itemsOf("Root").at("a.bin")->parts[0], "sha1"), sha1Of("binary a"));
    EXPECT_EQ(testconnector::attribute(sharedItems.at("doc.docx")->parts[0], "sha1"), sha1Of("bytes of doc.gdoc"));
    EXPECT_NE(log_.find("QP Info: skipping trashed item"), std::string::npos);
    world_.expectNoRefusal();
}

// /D319F: each folder and each file granted to the address once as a
// writer (the root's grant refused); nothing downloaded or handed to the writer; every file reported.
TEST_F(DriveSourceJob, D319FGrantsEveryFolderAndFileOnce) {
    world_.seedFile("A/x.bin", "x");
    world_.seedFile("A/z.gdoc", "z");
    world_.seedFile("y.bin", "y");
    ASSERT_TRUE(world_.start()) << world_.why();
    read("/D319F^helper@example.net");
    ASSERT_EQ(outcome_.sourceLogon, LogonOk) << log_;
    expectWholeFolders();
    EXPECT_EQ(conformance::reasonsOf(*folderNamed(outcome_, "Root")), std::vector<int>{0});
    EXPECT_EQ(conformance::reasonsOf(*folderNamed(outcome_, "Root^A")), (std::vector<int>{0, 0}));
    EXPECT_TRUE(recording_.items.empty());
    const connector::JsonPointer tree = connector::parseJson(world_.fake().dump());
    const cJSON *drive = connector::jsonMember(connector::jsonMember(tree.get(), kAnn), "drive");
    std::map<std::string, std::string> names{{connector::memberText(drive, "root"), "(root)"}};
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, connector::memberArray(drive, "files")) {
        names[connector::memberText(entry, "id")] = connector::memberText(entry, "name");
    }
    std::vector<std::string> granted;
    cJSON_ArrayForEach(entry, connector::memberArray(drive, "permissions")) {
        EXPECT_EQ(connector::memberText(entry, "role"), "writer");
        EXPECT_EQ(connector::memberText(entry, "emailAddress"), "helper@example.net");
        granted.push_back(names[connector::memberText(entry, "fileId")]);
    }
    std::sort(granted.begin(), granted.end());
    // The root folder is asked too; the fake keeps no file for the root and
    // answers 404, which is logged while the job goes on.
    EXPECT_EQ(granted, (std::vector<std::string>{"A", "x.bin", "y.bin", "z"}));
    EXPECT_EQ(world_.requests("drive.permissions.create").size(), 5U);
    EXPECT_NE(log_.find("QP Info: unable to share folder with helper@example.net, http error 404"), std::string::npos);
    EXPECT_TRUE(world_.requests("drive.files.export").empty());
    for (const auto &request : world_.requests("drive.files.get"))
        EXPECT_EQ(request.query.find("alt=media"), std::string::npos);
    world_.expectNoRefusal();
}

// ---- Drive as the target ----

// Base64 in lines of 76 characters.
std::string base64Lines(const std::string &data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += 3) {
        const unsigned a = static_cast<unsigned char>(data[at]);
        const unsigned b = at + 1 < data.size() ? static_cast<unsigned char>(data[at + 1]) : 0;
        const unsigned c = at + 2 < data.size() ? static_cast<unsigned char>(data[at + 2]) : 0;
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 3) << 4) | (b >> 4)];
        out += at + 1 < data.size() ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=';
        out += at + 2 < data.size() ? kAlphabet[c & 63] : '=';
        if ((at / 3 + 1) % 19 == 0 || at + 3 >= data.size())
            out += "\r\n";
    }
    return out;
}

// A message with attachments (name, bytes) as a message file.
std::string messageWith(const std::string &subject, const std::vector<std::pair<std::string, std::string>> &files) {
    std::string text = "From: Ann Lee <ann@example.org>\r\nTo: Bob Roe <bob@example.org>\r\nSubject: " + subject +
                       "\r\nDate: Tue, 12 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\nBody of " +
                       subject + "\r\n";
    for (const auto &[name, data] : files)
        text += "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
                "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(data);
    return text + "--b1--\r\n";
}

// The stored attachments of the mailbox below: (folder path, name, bytes).
struct Attachment {
    std::string folder, name, data;
};

// Three folders of message files, seven attachments (one message without
// any), among them a name that two messages of one folder share with
// other bytes.
std::vector<Attachment> seedMailbox(const std::string &root) {
    const std::vector<std::pair<std::string, std::vector<std::vector<Attachment>>>> folders = {
        {"Notes", {{{"Notes", "n1.txt", "note one\n"}}, {}}},
        {"Projects/2024",
         {{{"Projects/2024", "plan.pdf", std::string("%PDF plan\0\x01\xff", 13)},
           {"Projects/2024", "budget.xlsx", std::string(3000, 'b')}},
          {{"Projects/2024", "minutes.txt", "first minutes\n"}},
          {{"Projects/2024", "minutes.txt", "second minutes, longer\n"}, {"Projects/2024", "photo.jpg", "jpeg"}}}},
        {"Projects/2025", {{{"Projects/2025", "later.doc", "later"}}}},
    };
    std::vector<Attachment> all;
    for (const auto &[folder, messages] : folders) {
        fs::create_directories(root + folder);
        int number = 0;
        for (const auto &files : messages) {
            std::vector<std::pair<std::string, std::string>> pairs;
            for (const Attachment &file : files) {
                pairs.push_back({file.name, file.data});
                all.push_back(file);
            }
            ++number;
            test::writeFile(root + folder + "/" + std::to_string(number) + ".eml",
                            messageWith(folder + " " + std::to_string(number), pairs));
        }
    }
    return all;
}

// A Drive file as the fake's dump gives it.
struct StoredFile {
    std::string id, name, parent, mimeType, sha1;
};

std::vector<StoredFile> storedFiles(const test::FakeGoogleService &fake) {
    const connector::JsonPointer tree = connector::parseJson(fake.dump());
    const cJSON *drive = connector::jsonMember(connector::jsonMember(tree.get(), kAnn), "drive");
    std::vector<StoredFile> out;
    const cJSON *file = nullptr;
    cJSON_ArrayForEach(file, connector::memberArray(drive, "files")) {
        out.push_back(
            {connector::memberText(file, "id"), connector::memberText(file, "name"),
             connector::jsonString(cJSON_GetArrayItem(connector::memberArray(file, "parents"), 0)).value_or(""),
             connector::memberText(file, "mimeType"), connector::memberText(file, "sha1")});
    }
    return out;
}

// Each stored file as "folder path/name sha1", sorted; folders as "path/".
std::vector<std::string> driveTree(const test::FakeGoogleService &fake) {
    const std::vector<StoredFile> files = storedFiles(fake);
    std::map<std::string, const StoredFile *> byId;
    for (const StoredFile &file : files)
        byId[file.id] = &file;
    auto pathOf = [&](const StoredFile &file) {
        std::string path = file.name;
        for (auto parent = byId.find(file.parent); parent != byId.end(); parent = byId.find(parent->second->parent))
            path = parent->second->name + "/" + path;
        return path;
    };
    std::vector<std::string> tree;
    for (const StoredFile &file : files)
        tree.push_back(file.mimeType == "application/vnd.google-apps.folder" ? pathOf(file) + "/"
                                                                             : pathOf(file) + " " + file.sha1);
    std::sort(tree.begin(), tree.end());
    return tree;
}

// What the Drive should hold after the mailbox's job.
std::vector<std::string> expectedTree(const std::vector<Attachment> &attachments) {
    std::vector<std::string> tree{"Notes/", "Projects/", "Projects/2024/", "Projects/2025/"};
    for (const Attachment &file : attachments)
        tree.push_back(file.folder + "/" + file.name + " " + sha1Of(file.data));
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::vector<char> fixedBuffer(const std::string &text, std::size_t size) {
    std::vector<char> out(text.begin(), text.end());
    out.resize(std::max(out.size() + 1, size), '\0');
    return out;
}

// The mailbox job of the target tests in a folder of its own, which keeps
// the duplicate store and the job's notes from one run to the next:
// "mail/" (the message files), "system/", "work/".
conformance::DataTypeOutcome runTargetJob(const std::string &dir, const DriveWorld *world) {
    fs::create_directories(dir + "work");
    fs::create_directories(dir + "system");
    auto system = fixedBuffer(dir + "system/", 256), work = fixedBuffer(dir + "work/", 256),
         parameters = fixedBuffer("/DEDUP^/LTEXT", 512);
    EXPECT_EQ(com_Initialize(system.data(), work.data(), parameters.data(), test::binDir().c_str()), 0);
    conformance::DataTypeRun run;
    run.source = kQppopRow;
    run.target = kGoogleRow;
    run.sourceLogon = {"ann", "", dir + "mail/", "", "EML", 0};
    run.targetLogon = world ? world->logon() : conformance::LogonText{"", "", kAnn, "", "GDRIVE", 0};
    run.workDir = dir + "work/";
    run.maxAttachSize = kNoAttachmentLimit;
    const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
    com_Terminate();
    return outcome;
}

// Message files into the Drive: each folder path made once, each
// attachment a file of its folder with its bytes; an upload whose answer is
// lost stored once; the same job again under /DEDUP stores nothing more.
TEST(DriveTargetJob, MessageFilesBecomeDriveFilesOnceAndARerunStoresNothing) {
    DriveWorld world;
    test::TempDir dir;
    const std::vector<Attachment> attachments = seedMailbox(dir.file("mail/"));
    // Creates: Notes, n1.txt, Projects, 2024, plan.pdf (its answer lost), ...
    world.script(R"({"drive.files.create": [{}, {}, {}, {}, {"drop": true}]})");
    ASSERT_TRUE(world.start()) << world.why();
    const conformance::DataTypeOutcome first = runTargetJob(dir.path(), &world);
    const std::string log = test::readFile(dir.file("system/qplog.txt"));
    ASSERT_EQ(first.targetLogon, LogonOk) << log;
    EXPECT_EQ(folderTexts(first), (std::vector<std::string>{"Notes {QP:2:FCLASS:0}", "Projects^2024 {QP:3:FCLASS:0}",
                                                            "Projects^2025 {QP:1:FCLASS:0}"}));
    for (const auto &folder : first.folders) {
        EXPECT_EQ(folder.initWrite, 0) << folder.path;
        EXPECT_EQ(folder.result, 0) << folder.path;
        EXPECT_EQ(conformance::reasonsOf(folder), std::vector<int>(static_cast<std::size_t>(folder.itemCount), 0))
            << folder.path;
    }
    const std::vector<std::string> expected = expectedTree(attachments);
    EXPECT_EQ(driveTree(world.fake()), expected) << log;
    const std::vector<test::RecordedRequest> created = world.requests("drive.files.create");
    ASSERT_GE(created.size(), 5U);
    EXPECT_EQ(created[4].path, "/upload/drive/v3/files") << "the answer dropped is an upload's";
    const std::size_t creates = created.size();

    const conformance::DataTypeOutcome again = runTargetJob(dir.path(), &world);
    for (const auto &folder : again.folders)
        EXPECT_EQ(conformance::reasonsOf(folder),
                  std::vector<int>(static_cast<std::size_t>(folder.itemCount), StatusDuplicate))
            << folder.path;
    EXPECT_EQ(driveTree(world.fake()), expected);
    EXPECT_EQ(world.requests("drive.files.create").size(), creates);
    EXPECT_FALSE(fs::exists(dir.file("system/drive-target.txt")));
    world.expectNoRefusal();
}

// The job of DriveTargetKill, in a process of its own: this program run
// again on this test alone.
TEST(DriveTargetJobChild, Run) {
    const char *folder = std::getenv(kChildFolder);
    if (!folder)
        GTEST_SKIP() << "run by DriveTargetKill only";
    const conformance::DataTypeOutcome outcome = runTargetJob(folder, nullptr);
    EXPECT_EQ(outcome.targetLogon, LogonOk);
}

struct KillCase {
    const char *label;
    const char *crashAt;
};
void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }
class DriveTargetKill : public ::testing::TestWithParam<KillCase> {};

// The job killed (SIGKILL) at a point, then run again: every attachment is
// in the Drive once.
TEST_P(DriveTargetKill, RunAgainStoresEveryFileOnce) {
    DriveWorld world;
    test::TempDir dir;
    const std::vector<Attachment> attachments = seedMailbox(dir.file("mail/"));
    ASSERT_TRUE(world.start()) << world.why();
    auto runChild = [&](const char *crashAt) {
        std::map<std::string, std::string> env{{kChildFolder, dir.path()}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return test::runCommand({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DriveTargetJobChild.Run"},
                                "", env);
    };
    const test::CommandResult killed = runChild(GetParam().crashAt);
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n" << killed.output << killed.errors;
    const std::size_t storedBefore = storedFiles(world.fake()).size();
    EXPECT_GE(storedBefore, 2U);
    const test::CommandResult again = runChild(nullptr);
    const std::string log = test::readFile(dir.file("system/qplog.txt"));
    ASSERT_EQ(again.exitCode, 0) << again.output << again.errors << log;
    EXPECT_EQ(driveTree(world.fake()), expectedTree(attachments)) << log;
    EXPECT_FALSE(fs::exists(dir.file("system/drive-target.txt")));
    world.expectNoRefusal();
}

// Uploads in order: n1.txt, plan.pdf, budget.xlsx (one message), the first
// minutes.txt, the second minutes.txt, photo.jpg (one message), later.doc.
INSTANTIATE_TEST_SUITE_P(Points, DriveTargetKill,
                         ::testing::Values(KillCase{"BetweenTheTwoUploadsOfAMessage", "after-close:2:up-out.tmp"},
                                           KillCase{"AfterAMessagesUploadsBeforeItsRecord", "after-close:3:up-out.tmp"},
                                           KillCase{"BeforeTheSecondOfTwoNamesakes", "after-close:4:up-out.tmp"},
                                           KillCase{"AfterARecord", "after-close:2:md5.dat"}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::google

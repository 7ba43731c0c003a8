// The logon's attachments folder and the uploads of single parts against
// the fake Google service, whose files.create and permissions.create check
// every request against Drive's discovery document: where the folder is
// found or made, where uploads land, and who is granted access.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/google/drive_uploads.h"
#include "connectors/google/tests/logon_fixture.h"
#include "connectors/kit/json_reading.h"

namespace qp::google::logon_test {
namespace {

// A seeded Drive file: `name` of `type`, trashed or not.
std::string seededFile(const std::string &name, const std::string &type, bool trashed = false) {
    // The name and type are pasted into the JSON unescaped, so callers must pass texts without
    // quotes, backslashes or control characters.
    return "{\"name\": \"" + name + "\", \"mimeType\": \"" + type + "\", \"trashed\": " + (trashed ? "true" : "false") +
           "}";
}

const char *const kFolderName = "Detached Migration Attachments";

class DriveUploads : public GoogleLogon {
protected:
    // The base set-up runs first; the hooks are then in state_ before a test body logs on, which
    // is when the attachments folder is looked up.
    void SetUp() override {
        GoogleLogon::SetUp();
        installDriveHooks(state_);
    }
    // drive.json of Ann's account.
    void seedDrive(const std::string &json) { qp::test::writeFile(seed_.file(kAnn) + "/drive.json", json); }

    // The writer's logon with `parameters`.
    int writerLogon(const std::string &parameters) {
        LogonArguments arguments;
        arguments.reader = 0;
        return logon(parameters, arguments);
    }

    // A mail record whose part 0 is the attachment `name` of `bytes`, with
    // the recipients (address, Status).
    MessageRecord &record(const std::string &name, const std::string &bytes,
                          const std::vector<std::pair<std::string, int>> &recipients = {}) {
        // A new record replaces the one from an earlier call, so a reference returned before is
        // dangling afterwards. part_ is reset too, so no field of the last attachment remains.
        record_ = std::make_unique<MessageRecord>();
        part_ = PartRecord{};
        record::setText(part_.Name, name);
        part_.Size = static_cast<std::uint32_t>(bytes.size());
        record_->Parts[0] = &part_;
        record_->Fields.PartCount = 1;
        // All entries are made before the loop takes their addresses: growing the vector
        // afterwards could move them and leave the record's pointers dangling.
        recipients_.assign(recipients.size(), RecipientRecord{});
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            record::setText(recipients_[i].Address, recipients[i].first);
            recipients_[i].Status = recipients[i].second;
            recipients_[i].Type = RecipTo;
            record_->Recipients[i] = &recipients_[i];
        }
        record_->Fields.RecipientCount = static_cast<std::int32_t>(recipients.size());
        // The record carries only the part's name and size; the bytes are in the part's file under
        // gWorkDir, the directory the tests also hand to UploadToDrive.
        qp::test::writeFile(record::partFileName(state_.logon.gWorkDir, 0, 0), bytes);
        return *record_;
    }

    // Ann's Drive in the dump.
    connector::JsonPointer drive() const {
        // Each call parses a fresh dump, so a test sees the Drive as it is at that moment, not as
        // at an earlier look.
        connector::JsonPointer tree = connector::parseJson(fake_->dump());
        const cJSON *found = connector::jsonMember(connector::jsonMember(tree.get(), kAnn), "drive");
        // The tree is freed on return, so the account's drive is copied out with its children (the
        // 1 asks for a deep copy). An account without one gives an empty pointer.
        return connector::JsonPointer(found ? cJSON_Duplicate(found, 1) : nullptr);
    }
    std::string rootId() const { return connector::memberText(drive().get(), "root"); }
    // The dump's file of that id ({} when none).
    std::string fileField(const std::string &id, const char *field) const {
        const connector::JsonPointer tree = drive();
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(tree.get(), "files")) {
            if (connector::memberText(file, "id") == id) {
                const cJSON *value = connector::jsonMember(file, field);
                // A text comes back bare, other values as JSON: a name as report.pdf, trashed as
                // false, parents as ["id"] with brackets and quotes included.
                return cJSON_IsString(value) ? value->valuestring : connector::jsonText(value);
            }
        }
        return "";
    }
    // The folders named kFolderName in the dump.
    int foldersNamed() const {
        const connector::JsonPointer tree = drive();
        int count = 0;
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(tree.get(), "files")) {
            // A trashed folder counts too, as the trash flag is not looked at; that is why the
            // OnlyInTheTrash case ends with two.
            count += connector::memberText(file, "name") == kFolderName &&
                     connector::memberText(file, "mimeType") == kDriveFolderType;
        }
        return count;
    }
    // The grants in the dump, as "address role notified".
    std::vector<std::string> grants() const {
        const connector::JsonPointer tree = drive();
        std::vector<std::string> out;
        const cJSON *grant = nullptr;
        cJSON_ArrayForEach(grant, connector::memberArray(tree.get(), "permissions")) {
            // A grant whose notified member is missing or not true reads as silent. The order is
            // the dump's, and the tests compare the result as a list.
            out.push_back(connector::memberText(grant, "emailAddress") + " " + connector::memberText(grant, "role") +
                          " " + (cJSON_IsTrue(connector::jsonMember(grant, "notified")) ? "notified" : "silent"));
        }
        return out;
    }

    std::unique_ptr<MessageRecord> record_;
    PartRecord part_{};
    std::vector<RecipientRecord> recipients_;
};

struct FolderCase {
    const char *name;
    std::string drive;      // drive.json
    std::string script;     // script.json
    std::string parameters; // beside /D302 100
    int listings;           // files.list requests
    bool created;           // a folder was made
    bool inFolder;          // uploads go into a folder (else the Drive root)
    const char *logLine;
};
void PrintTo(const FolderCase &c, std::ostream *out) { *out << c.name; }
class AttachmentsFolder : public DriveUploads, public ::testing::WithParamInterface<FolderCase> {};

// Gives `before` text files, the folder, then `after` more files. The folder is added just ahead
// of the file numbered `before`, so `after` must be at least 1 or the folder is left out;
// manyFiles(1, f, 1) gives file0.txt, f, file1.txt.
std::string manyFiles(int before, const std::string &folder, int after) {
    std::string out = "{\"files\": [";
    for (int i = 0; i < before + after; ++i) {
        if (i == before && !folder.empty())
            out += folder + ", ";
        out += seededFile("file" + std::to_string(i) + ".txt", "text/plain") + (i + 1 < before + after ? ", " : "");
    }
    return out + "]}";
}

TEST_P(AttachmentsFolder, IsFoundOrMade) {
    const FolderCase &c = GetParam();
    if (!c.drive.empty())
        seedDrive(c.drive);
    if (!c.script.empty())
        script(c.script);
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(writerLogon("/D302^100" + c.parameters), LogonOk) << logText();
    EXPECT_NE(job_->logLineStarting(c.logLine), "") << logText();
    EXPECT_EQ(static_cast<int>(requests("drive.files.list").size()), c.listings);
    const std::string folderId = state_.drive.gAttachFolderId;
    // An empty gAttachFolderId is how the state says that uploads go to the Drive root.
    EXPECT_EQ(!folderId.empty(), c.inFolder);
    if (c.inFolder) {
        EXPECT_EQ(fileField(folderId, "name"), kFolderName);
        EXPECT_EQ(fileField(folderId, "mimeType"), kDriveFolderType);
        EXPECT_EQ(fileField(folderId, "trashed"), "false");
    }
    std::string id, type;
    ASSERT_EQ(UploadToDrive(state_, record("report.pdf", "%PDF-1.4 small"), 0, id, type, state_.logon.gWorkDir), 1)
        << logText();
    // Exactly one parent is expected: the folder, or the root's id, which the stored file has
    // although the request named none.
    EXPECT_EQ(fileField(id, "parents"), "[\"" + (c.inFolder ? folderId : rootId()) + "\"]");
    // Without a folder the request must leave parents out altogether. The last files.create is the
    // upload, since a folder would be made earlier, during the logon.
    EXPECT_EQ(requests("drive.files.create").back().body.find("parents") != std::string::npos, c.inFolder);
    // One for a seeded folder, recognised by its type in the seed text, and one for a made folder:
    // 1 + 1 for OnlyInTheTrash, 0 + 1 for ANonFolderOfThatName, 0 + 0 for CreationRefused.
    EXPECT_EQ(foldersNamed(), (c.drive.find(kDriveFolderType) != std::string::npos ? 1 : 0) + (c.created ? 1 : 0));
    expectNoRefusal();
}

const std::string kFolder = seededFile(kFolderName, kDriveFolderType);

// OnTheThirdPage puts the folder at place 231 of 251 entries, which takes three listings to reach.
// RootAsTheName seeds a folder that would match, yet must list nothing and upload to the root; its
// log line has nothing to do with folders, as the body looks for one in every case.
// CreationRefused scripts a single 403, used up by the folder's creation, so the upload after it
// succeeds.
INSTANTIATE_TEST_SUITE_P(
    Logon, AttachmentsFolder,
    ::testing::Values(FolderCase{"OnTheThirdPage", manyFiles(230, kFolder, 20), "", "", 3, false, true,
                                 "QP Info: found existing attachments folder, id="},
                      FolderCase{"ANonFolderOfThatName", manyFiles(1, seededFile(kFolderName, "text/plain"), 1), "", "",
                                 1, true, true, "QP Info: created new attachments folder, id="},
                      FolderCase{"OnlyInTheTrash", manyFiles(1, seededFile(kFolderName, kDriveFolderType, true), 1), "",
                                 "", 1, true, true, "QP Info: created new attachments folder, id="},
                      FolderCase{"RootAsTheName", manyFiles(1, kFolder, 1), "", "^/D302B^ROOT", 0, false, false,
                                 "Default calendar name: "},
                      FolderCase{"CreationRefused", "", R"({"drive.files.create": [{"status": 403}]})", "", 1, false,
                                 false, "QP Info: unable to create Quorvane Attachments folder, http error 403"}),
    [](const auto &info) { return std::string(info.param.name); });

struct GrantCase {
    const char *name;
    std::string parameters;
    std::string script;
    std::vector<std::pair<std::string, int>> recipients;
    std::vector<std::string> grants; // "address role notified|silent"
    int requests;                    // permissions.create
    const char *logLine;
};
void PrintTo(const GrantCase &c, std::ostream *out) { *out << c.name; }
class Grants : public DriveUploads, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(Grants, FollowTheSwitches) {
    const GrantCase &c = GetParam();
    // Frank's address has no Google account, which makes the fake refuse a grant to him that sends
    // no notification.
    seedDrive(R"({"no_google_account": ["frank@example.com"]})");
    if (!c.script.empty())
        script(c.script);
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(writerLogon("/D302^100" + c.parameters), LogonOk) << logText();
    std::string id, type;
    // The upload returns 1 and gives an id even where a grant is refused: the file is stored by
    // then, and a failed share only costs a log line.
    EXPECT_EQ(UploadToDrive(state_, record("plan.txt", "the plan", c.recipients), 0, id, type, state_.logon.gWorkDir),
              1)
        << logText();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(grants(), c.grants) << logText();
    EXPECT_EQ(static_cast<int>(requests("drive.permissions.create").size()), c.requests);
    if (*c.logLine) {
        EXPECT_TRUE(logHas(c.logLine)) << logText();
    }
    // Retries are among these requests, and they too must name the file just uploaded.
    for (const auto &request : requests("drive.permissions.create"))
        EXPECT_EQ(request.path, "/drive/v3/files/" + id + "/permissions");
    expectNoRefusal();
}

// Status 1 asks for a writer grant; 0 and 3 give reader. Eve Nobody is not an address, so no
// request is made for that entry.
const std::vector<std::pair<std::string, int>> kTeam = {
    {"carol@example.org", 1}, {"dave@example.org", 0}, {"Eve Nobody", 1}, {"frank@example.com", 3}};

// With /D319B alone, carol and dave take one request each and frank two, a silent one that is
// refused and a notifying one: 4 requests for 3 grants. Adding /D319C notifies from the start, so
// 3 suffice. The last two cases pin the condition for a second try: the reason must be
// invalidSharingRequest and the first try must have been silent.
INSTANTIATE_TEST_SUITE_P(
    Upload, Grants,
    ::testing::Values(GrantCase{"NoneWithoutTheSwitch", "", "", kTeam, {}, 0, ""},
                      GrantCase{"WriterForStatusOneAndRetriedWithNotification",
                                "^/D319B",
                                "",
                                kTeam,
                                {"carol@example.org writer silent", "dave@example.org reader silent",
                                 "frank@example.com reader notified"},
                                4,
                                "Invalid sharing request, trying with notification on"},
                      GrantCase{"NotifiedOnRequest",
                                "^/D319B^/D319C",
                                "",
                                kTeam,
                                {"carol@example.org writer notified", "dave@example.org reader notified",
                                 "frank@example.com reader notified"},
                                3,
                                ""},
                      GrantCase{"InvalidSharingWithNotificationIsNotRetried",
                                "^/D319B^/D319C",
                                R"({"drive.permissions.create": [{"status": 400, "reason": "invalidSharingRequest"}]})",
                                {{"dave@example.org", 0}},
                                {},
                                1,
                                "QP Info: unable to create reader permission for dave@example.org"},
                      GrantCase{"OtherBadRequestsAreNotRetried",
                                "^/D319B",
                                R"({"drive.permissions.create": [{"status": 400, "reason": "badRequest"}]})",
                                {{"carol@example.org", 1}},
                                {},
                                1,
                                "QP Info: unable to create writer permission for carol@example.org"}),
    [](const auto &info) { return std::string(info.param.name); });

// The attachment's name, chosen by whoever sent the message, is the Drive
// file's name and adds no member to the metadata.
TEST_F(DriveUploads, ANameIsStoredAsItIs) {
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(writerLogon("/D302^100"), LogonOk) << logText();
    // The name holds a quote, a backslash and the text of a parents member. Pasted unescaped, it
    // would end the name early and put x among the file's parents.
    const std::string name = "a\"b\\c\",\"parents\":[\"x\"]";
    std::string id, type;
    ASSERT_EQ(UploadToDrive(state_, record(name, "bytes"), 0, id, type, state_.logon.gWorkDir), 1) << logText();
    EXPECT_EQ(fileField(id, "name"), name);
    EXPECT_EQ(fileField(id, "parents"), "[\"" + state_.drive.gAttachFolderId + "\"]");
    expectNoRefusal();
}

} // namespace
} // namespace qp::google::logon_test

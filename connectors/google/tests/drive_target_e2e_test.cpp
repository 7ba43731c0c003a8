// The Drive target against the fake Google service in the process: the
// real logon of a "GDRIVE" writer, InitWrite's folder path and WriteMsg's
// files, compared with the fake's store (each file's parents and SHA-1).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/google/drive_target.h"
#include "connectors/google/drive_uploads.h"
#include "connectors/google/gmail_writer.h"
#include "connectors/google/job_notes.h"
#include "connectors/google/tests/logon_fixture.h"
#include "connectors/kit/json_reading.h"
#include "qp/com_checks.h"

namespace qp::google {
namespace {

using namespace logon_test;

// The SHA-1 of a file in lower-case hexadecimal, as the fake's dump gives it.
std::string sha1Of(const std::string &path) {
    char text[Sha1TextSize] = "";
    (void)com_GetSHA1(path.c_str(), text);
    std::string hex = text;
    for (char &c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

struct StoredFile {
    std::string id, name, parent, mimeType, sha1;
};

class DriveTarget : public GoogleLogon {
protected:
    void SetUp() override {
        GoogleLogon::SetUp();
        installDriveHooks(state_);
    }
    // Ann's Drive holding `count` files in its root before the job.
    void seedOtherFiles(int count) {
        std::string json = "{\"files\": [";
        for (int i = 0; i < count; ++i)
            json += std::string(i ? "," : "") + "{\"name\": \"other" + std::to_string(i) + "\"}";
        qp::test::writeFile(seed_.file(kAnn) + "/drive.json", json + "]}");
    }
    int writerLogon() {
        state_.logon.gRefreshKey = fake_->refreshKey(kAnn);
        LogonArguments arguments;
        arguments.reader = 0;
        arguments.tag = "GDRIVE";
        return logon("", arguments);
    }
    // A mail item with the attachments (name, bytes), their part files in
    // the work folder.
    MessageRecord &item(const std::vector<std::pair<std::string, std::string>> &attachments) {
        record_ = std::make_unique<MessageRecord>();
        parts_.assign(attachments.size(), PartRecord{});
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            record::setText(parts_[i].Name, attachments[i].first);
            parts_[i].Kind = PartAttachment;
            record_->Parts[i] = &parts_[i];
            qp::test::writeFile(record::partFileName(state_.logon.gWorkDir, 0, static_cast<int>(i)),
                                attachments[i].second);
        }
        record_->Fields.PartCount = static_cast<std::int32_t>(attachments.size());
        return *record_;
    }
    int initWriteOf(const std::string &folder) { return initWrite(state_, record_.get(), folder, 0); }
    int write() { return writeItem(state_, record_.get(), "", state_.logon.gWorkDir, 0); }
    std::vector<StoredFile> files() const {
        const connector::JsonPointer tree = connector::parseJson(fake_->dump());
        const cJSON *drive = connector::jsonMember(connector::jsonMember(tree.get(), kAnn), "drive");
        std::vector<StoredFile> out;
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(drive, "files")) {
            StoredFile stored{
                connector::memberText(file, "id"), connector::memberText(file, "name"),
                connector::jsonString(cJSON_GetArrayItem(connector::memberArray(file, "parents"), 0)).value_or(""),
                connector::memberText(file, "mimeType"), connector::memberText(file, "sha1")};
            out.push_back(stored);
        }
        return out;
    }
    std::vector<StoredFile> filesNamed(const std::string &name) const {
        std::vector<StoredFile> out;
        for (const StoredFile &file : files())
            if (file.name == name)
                out.push_back(file);
        return out;
    }

    std::unique_ptr<MessageRecord> record_ = std::make_unique<MessageRecord>();
    std::vector<PartRecord> parts_;
};

// root^Projects^2024 makes Projects in the root and 2024 in it, once: a
// second InitWrite (the folders past the first files.list page, behind 150
// other files) finds them. Each attachment becomes a file in 2024 equal to
// it.
TEST_F(DriveTarget, FolderPathIsMadeOnceAndAttachmentsBecomeFiles) {
    seedOtherFiles(150);
    ASSERT_TRUE(startFake());
    ASSERT_EQ(writerLogon(), 0) << logText();
    item({{"plan.pdf", "plan bytes"}, {"notes.txt", std::string("notes\0bytes", 11)}});
    const std::string planSha1 = sha1Of(record::partFileName(state_.logon.gWorkDir, 0, 0));
    const std::string notesSha1 = sha1Of(record::partFileName(state_.logon.gWorkDir, 0, 1));
    ASSERT_EQ(planSha1.size(), 40U);
    ASSERT_EQ(initWriteOf("root^Projects^2024"), 0);
    EXPECT_EQ(write(), 0);
    ASSERT_EQ(initWriteOf("root^Projects^2024"), 0);
    const std::vector<StoredFile> projects = filesNamed("Projects"), year = filesNamed("2024");
    ASSERT_EQ(projects.size(), 1U);
    ASSERT_EQ(year.size(), 1U);
    EXPECT_EQ(projects[0].mimeType, kDriveFolderType);
    EXPECT_EQ(year[0].parent, projects[0].id);
    EXPECT_EQ(state_.drive.gAttachFolderId, year[0].id);
    const std::vector<StoredFile> plan = filesNamed("plan.pdf"), notes = filesNamed("notes.txt");
    ASSERT_EQ(plan.size(), 1U);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(plan[0].parent, year[0].id);
    EXPECT_EQ(plan[0].sha1, planSha1);
    EXPECT_EQ(notes[0].sha1, notesSha1);
    EXPECT_FALSE(std::filesystem::exists(jobNotePath(state_, kDriveTargetNote)));
    expectNoRefusal();
}

// An upload whose answer is lost is looked up, not sent again; one refused
// on every try gives 1234.
TEST_F(DriveTarget, LostAnswerStoresOnceAndRefusalFailsTheItem) {
    script(R"({"drive.files.create": [{}, {"drop": true}, {"status": 403, "reason": "forbidden"}]})");
    ASSERT_TRUE(startFake());
    ASSERT_EQ(writerLogon(), 0) << logText();
    ASSERT_EQ(initWriteOf("Files"), 0); // the folder: the first create
    item({{"lost.bin", "lost answer"}});
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(filesNamed("lost.bin").size(), 1U);
    item({{"refused.bin", "refused"}});
    EXPECT_EQ(write(), WriteMsgItemFailed);
    EXPECT_TRUE(filesNamed("refused.bin").empty());
}

// A run stopped between an upload and its record left the item noted: when
// the item comes again its file is found, not stored twice.
TEST_F(DriveTarget, NotedItemOfAStoppedRunIsNotStoredTwice) {
    ASSERT_TRUE(startFake());
    ASSERT_EQ(writerLogon(), 0) << logText();
    ASSERT_EQ(initWriteOf("Files"), 0);
    item({{"once.bin", "stored once"}});
    EXPECT_EQ(write(), 0);
    const std::string folderId = state_.drive.gAttachFolderId;
    (void)logoffGoogle(state_, 0);
    state_ = GoogleState();
    installDriveHooks(state_);
    ASSERT_EQ(writerLogon(), 0) << logText();
    // The note as the stopped run left it in the job folder.
    qp::test::writeFile(jobNotePath(state_, kDriveTargetNote), folderId + "\tonce.bin\t11\n");
    ASSERT_EQ(initWriteOf("Files"), 0);
    item({{"once.bin", "stored once"}});
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(filesNamed("once.bin").size(), 1U);
    EXPECT_EQ(filesNamed("Files").size(), 1U);
}

} // namespace
} // namespace qp::google

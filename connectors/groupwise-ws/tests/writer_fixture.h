// The writer fixture shared by the writer tests against the fake GroupWise
// server: a logged-on job with a record to fill (item number 7, dated
// 2024-03-05 09:30 UTC), the fake's createItemRequests and their schema
// check, and reading a folder back through the connector's own reader
// into a recording WriteMsg.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/mail_writer.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/target_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::gws::test {

using qp::test::FakeGroupwiseServer;

// Contains the five characters that XML reserves: ampersand, both angle brackets, apostrophe and
// quotation mark. Text that comes back unchanged was escaped and unescaped correctly.
inline const std::string kMarkup = "Q&A <one> 'two' \"three\"";

// `data` becomes the content of the part file and its length the part's Size; `kind` is copied
// into the record as it is.
struct PartSpec {
    int kind;
    std::string name, data;
};
struct RecipientSpec {
    int type;
    std::string name, address;
    int status = 0;
};
// The defaults let a test name just the fields it is about; `fill` copies the rest into the record
// unchanged.
struct MailSpec {
    std::string subject;
    std::vector<RecipientSpec> recipients;
    std::vector<PartSpec> parts;
    int importance = 1;
    int unread = 0;
};

// What a mail read back gave the recording writer.
struct ReadBack {
    std::string subject, sender;
    // -1 lies outside the values the tests write by default (unread 0, importance 1), so a field
    // that was not read back stands out.
    int unread = -1, importance = -1;
    std::vector<std::string> recipients, parts;
};
// Being inline, this is one variable shared by every test source that includes the header. It
// points at the fixture's list between SetUp and TearDown.
inline std::vector<ReadBack> *gReadBack = nullptr;

// Flattens the record into strings while the call lasts. A recipient of type 1 named Ann becomes
// "1 Ann <address>", and a part becomes its kind, its name, a colon and the content of its file.
inline int readBackWriteMsg(MessageRecord *record, char *, char *workDir, int) {
    const ItemFields &f = record->Fields;
    ReadBack item;
    item.subject = record::text(f.Subject);
    item.sender = std::string(record::text(f.SenderName)) + " <" + std::string(record::text(f.SenderAddress)) + ">";
    item.unread = record::get(f.MsgUnRead);
    item.importance = record::get(f.Importance);
    for (int i = 0; i < record::get(f.RecipientCount); ++i)
        item.recipients.push_back(std::to_string(record->Recipients[i]->Type) + " " +
                                  std::string(record::text(record->Recipients[i]->Name)) + " <" +
                                  std::string(record::text(record->Recipients[i]->Address)) + ">");
    for (int i = 0; i < record::get(f.PartCount); ++i)
        item.parts.push_back(std::to_string(record->Parts[i]->Kind) + " " +
                             std::string(record::text(record->Parts[i]->Name)) + ": " +
                             qp::test::readFile(record::partFileName(workDir, record::get(f.MessageNumber), i)));
    gReadBack->push_back(item);
    return 0;
}

// A test logs on, writes a mail with `write`, checks the request the fake received, and may then
// call `readFolder` to see the mail through the connector's own reader.
class GwsWriter : public LogonTest {
protected:
    void SetUp() override {
        LogonTest::SetUp();
        std::filesystem::create_directories(seed_.path() + "/mail/Mailbox");
        std::filesystem::create_directories(seed_.path() + "/calendar/Team Calendar");
        qp::test::writeFile(seed_.path() + "/calendar/Team Calendar/note.txt", "Subject: x\n\nx\n");
        gReadBack = &readBack_;
    }
    // Logging off and freeing the record come before the base TearDown, since `workDir` goes
    // through the base fixture's job.
    void TearDown() override {
        if (state_)
            (void)Logoff(*state_);
        if (record_)
            (void)com_Deallocate_All(record_.get(), workDir().c_str()); // the last item's parts
        record_.reset();
        gReadBack = nullptr;
        LogonTest::TearDown();
    }
    // Can be called again within a test, as `readFolder` does; the earlier session is then logged
    // off and a new job and record are set up.
    void logOn(const FakeGroupwiseServer &server, const std::string &switches = "") {
        if (state_)
            (void)Logoff(*state_);
        // Has to happen before `newJob`, while `workDir` still names the directory where this
        // record's part files lie.
        if (record_)
            (void)com_Deallocate_All(record_.get(), workDir().c_str());
        newJob(switches);
        std::string user = "ann";
        ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logText();
        ASSERT_EQ(GetFolderNames(*state_, nullptr), 0);
        record_ = std::make_unique<MessageRecord>();
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
    }
    std::string workDir() const { return job_->workDir(); }
    // Fills the record with `mail` (item number 7, dated 2024-03-05 09:30 UTC).
    void fill(const MailSpec &mail, int objectType = 0) {
        (void)com_Deallocate_All(record_.get(), workDir().c_str());
        (void)com_ResetObject(record_.get());
        ItemFields &f = record_->Fields;
        f.ObjectType = objectType;
        // The part files further down are named with the same 7. Readers of the record build the
        // file name from MessageNumber, so the two must change together.
        f.MessageNumber = 7;
        // File times count steps of 100 ns from 1601. Here that is 13,354,104,600 seconds; less
        // the 11,644,473,600 up to 1970 this leaves 1,709,631,000, which is 09:30 UTC on 5 March
        // 2024.
        f.MessageDate = record::fileTime(133'541'046'000'000'000ULL); // 2024-03-05T09:30:00Z
        f.MsgUnRead = mail.unread;
        f.Importance = mail.importance;
        record::setText(f.Subject, mail.subject);
        // The name contains an ampersand and angle brackets, so every filled mail also puts the
        // escaping of the sender to use.
        record::setText(f.SenderName, "Bob <Ray> & Co");
        record::setText(f.SenderAddress, "bob@example.org");
        for (const RecipientSpec &r : mail.recipients) {
            // The slot to fill is the one at the current count. The count is read before
            // allocating and raised once the slot is filled, so it does not cover a half-filled
            // recipient.
            const int index = f.RecipientCount;
            ASSERT_EQ(com_AllocRecip(record_.get()), 1);
            record::setText(record_->Recipients[index]->Name, r.name);
            record::setText(record_->Recipients[index]->Address, r.address);
            record_->Recipients[index]->Type = r.type;
            record_->Recipients[index]->Status = r.status;
            f.RecipientCount = index + 1;
        }
        for (const PartSpec &p : mail.parts) {
            const int index = f.PartCount;
            ASSERT_EQ(com_AllocPart(record_.get()), 1);
            record::setText(record_->Parts[index]->Name, p.name);
            record_->Parts[index]->Kind = p.kind;
            record_->Parts[index]->Size = static_cast<std::uint32_t>(p.data.size());
            f.PartCount = index + 1;
            // The index in the file name is the part's position in the record, which is how a part
            // and its content are matched.
            qp::test::writeFile(record::partFileName(workDir(), 7, index), p.data);
        }
    }
    int write(const MailSpec &mail, int objectType = 0) {
        fill(mail, objectType);
        return WriteMsg(*state_, *record_, workDir());
    }
    // The body of the last createItemRequest the fake got.
    static std::string lastCreate(const FakeGroupwiseServer &server) {
        const auto requests = server.requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->operation == "createItemRequest")
                return it->body;
        // An empty body makes a search in it fail in the test, instead of ending in a crash when
        // no create request arrived.
        return "";
    }
    static std::size_t creates(const FakeGroupwiseServer &server) {
        const auto requests = server.requests();
        return static_cast<std::size_t>(std::count_if(
            requests.begin(), requests.end(), [](const auto &r) { return r.operation == "createItemRequest"; }));
    }
    static void expectAllAccepted(const FakeGroupwiseServer &server) {
        for (const auto &request : server.requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
    }
    // The result points into the state's folder list, so it must not be kept across another
    // `logOn`. It is null when no path matches exactly.
    const FolderEntry *entryAt(const std::string &path) const {
        for (const FolderEntry &entry : state_->folders.entries)
            if (entry.Path == path)
                return &entry;
        return nullptr;
    }
    // Logs on again and reads the mail folder `path` through the reader.
    void readFolder(const FakeGroupwiseServer &server, const std::string &path,
                    int (*writeMsg)(MessageRecord *, char *, char *, int) = readBackWriteMsg) {
        // Results of an earlier reading are dropped first. The new logon uses no switches,
        // whatever the writing job was given, and replaces the state, so pointers from `entryAt`
        // are stale afterwards.
        readBack_.clear();
        logOn(server);
        ASSERT_EQ(InitRead(*state_, record_.get(), 0), 0);
        // -1 stays when the path is not in the folder list; the assertion then stops before it
        // could be used as a folder number.
        int number = -1;
        for (std::size_t i = 0; i < state_->folders.entries.size(); ++i)
            if (state_->folders.entries[i].Path == path)
                number = static_cast<int>(i);
        ASSERT_GE(number, 0) << path;
        ConvertFolderCall call;
        call.record = record_.get();
        call.writeMsg = writeMsg;
        call.writeText = text_;
        call.filterText = text_;
        call.maxAttachSize = 100'000;
        call.folderNumber = number;
        (void)ConvertFolder(*state_, call);
    }

    std::unique_ptr<MessageRecord> record_;
    std::vector<ReadBack> readBack_;
    char text_[8] = "";
};

} // namespace qp::gws::test

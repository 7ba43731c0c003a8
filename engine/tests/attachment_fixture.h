// The shared world of the attachment preparation tests: the engine's test
// world with a work folder, a detach folder and one record to fill with
// parts, nested records and recipients.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/attachments/attachment_preparation.h"
#include "engine/job/engine_job.h"
#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "tests/support/test_support.h"

namespace qp::engine::test {

// Gives each test a work folder, a detach folder and an empty record, and the helpers to fill that
// record the way a reader would. A part lives in two places, its fields in the record and its data
// in a part file named after the message number and the part's index; `addPart` writes both.
// `prepare` then runs the preparation on the record, after which tests look at the part fields,
// the part files and the job log. Parts, nested records and recipients are allocated from the
// current job's records and go back there in TearDown.
class AttachmentTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // With HTML logging off, `logged` can compare whole lines as plain text.
        currentJob().log.settings.html = false;
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(detach_);
        currentJob().globals.workDir = work_;
        record_ = std::make_unique<MessageRecord>();
        resetRecord(*record_, currentJob().globals);
        currentJob().preparation = PreparationState{};
    }
    // The record is released while the job and the work folder are still there, since both are
    // needed for it; the base class comes last.
    void TearDown() override {
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        currentJob().preparation = PreparationState{};
        EngineTest::TearDown();
    }

    // Adds a part of `kind` named `name` whose part file holds `body`; Size
    // is the body's length.
    PartRecord &addPart(MessageRecord &record, int kind, const std::string &name, const std::string &body) {
        // The allocation fills the slot at PartCount, so the index is the count before it is
        // raised. The count goes up only once the fields and the file are complete.
        EXPECT_TRUE(allocPart(currentJob().records, record));
        const int index = record.Fields.PartCount;
        PartRecord &part = *record.Parts[index];
        part.Kind = kind;
        part.Size = static_cast<std::uint32_t>(body.size());
        qp::record::setText(part.Name, name);
        qp::test::writeFile(partFile(record, index), body);
        record.Fields.PartCount = index + 1;
        return part;
    }
    PartRecord &addPart(int kind, const std::string &name, const std::string &body) {
        return addPart(*record_, kind, name, body);
    }

    // Adds an embedded part with a record of its own and returns that record, to be filled with
    // the same helpers. The part is counted before its nested record is allocated at its index.
    MessageRecord &addNested(MessageRecord &record) {
        EXPECT_TRUE(allocPart(currentJob().records, record));
        const int index = record.Fields.PartCount;
        record.Parts[index]->Kind = PartEmbedded;
        record.Fields.PartCount = index + 1;
        EXPECT_TRUE(allocSubMessage(currentJob().records, record, index));
        return *record.Parts[index]->SubMessage;
    }

    void addRecipient(MessageRecord &record, int type, const std::string &name, const std::string &address) {
        EXPECT_TRUE(allocRecip(currentJob().records, record, 0));
        RecipientRecord &recipient = *record.Recipients[record.Fields.RecipientCount];
        recipient.Type = type;
        qp::record::setText(recipient.Name, name);
        qp::record::setText(recipient.Address, address);
        record.Fields.RecipientCount = record.Fields.RecipientCount + 1;
    }

    // The name depends on the record's message number, so changing that number after parts were
    // added would lose their files. Nested records are looked up by their own number.
    std::string partFile(const MessageRecord &record, int index) const {
        return qp::record::partFileName(work_, record.Fields.MessageNumber, index);
    }
    std::string partData(int index) const { return qp::test::readFile(partFile(*record_, index)); }
    PartRecord &part(int index) { return *record_->Parts[index]; }
    std::string name(int index) const { return std::string(qp::record::text(record_->Parts[index]->Name)); }

    // The default limit is far above the bodies used in the tests, so size plays no part unless a
    // test passes a limit. A limit of 0 makes every attachment with data too large.
    int prepare(int maxAttachSize = 9999999) { return prepareItem(currentJob(), *record_, work_, maxAttachSize); }

    // Whether the job log holds the line.
    bool logged(const std::string &line) const {
        std::vector<std::string> lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The files in a folder, by name.
    static std::vector<std::string> filesIn(const std::string &folder) {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // The directory iterator gives no fixed order, so the names are sorted to make comparisons
        // repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Both paths are built from the base class's folder, which exists by the time these members
    // are initialized.
    std::string work_ = dir_.path() + "work/";
    std::string detach_ = dir_.path() + "detach/";
    std::unique_ptr<MessageRecord> record_;
};

} // namespace qp::engine::test

// Shared pieces of the Transport File tests: a job of the shared engine for
// the connector's code to log into, message records built through the
// engine's allocators, and the independent checker (connectors/trf/tests/check_trf.py)
// with its summary read back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/trf/reader.h"
#include "connectors/trf/session.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"

namespace qp::trf::test {

// One line of the checker's summary: its kind ("header", "folder", "item",
// "breakout", "recipient", "part") and its fields.
struct SummaryLine {
    std::string kind;
    std::map<std::string, std::string> fields;
    std::string operator[](const std::string &name) const {
        auto found = fields.find(name);
        return found == fields.end() ? std::string("<none>") : found->second;
    }
    long long number(const std::string &name) const { return std::stoll((*this)[name]); }
};

struct CheckedFile {
    int exitCode = -1;
    std::string errors;
    std::vector<SummaryLine> lines;

    std::vector<SummaryLine> of(const std::string &kind) const {
        std::vector<SummaryLine> out;
        for (const auto &line : lines)
            if (line.kind == kind)
                out.push_back(line);
        return out;
    }
};

// Runs the checker on a Transport File with its password.
inline CheckedFile checkTransportFile(const std::string &path, const std::string &password) {
    auto run = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", path}, password);
    CheckedFile checked{run.exitCode, run.errors, {}};
    std::istringstream text(run.output);
    std::string line;
    while (std::getline(text, line)) {
        SummaryLine summary;
        std::istringstream fields(line);
        std::string field;
        std::getline(fields, summary.kind, '\t');
        while (std::getline(fields, field, '\t')) {
            auto equals = field.find('=');
            summary.fields[field.substr(0, equals)] = equals == std::string::npos ? "" : field.substr(equals + 1);
        }
        checked.lines.push_back(summary);
    }
    return checked;
}

// A message record of the test's own, filled through the engine's
// allocators and freed through the engine afterwards. Part files go to the
// work folder.
class TestRecord {
public:
    explicit TestRecord(std::string workDir) : record_(new MessageRecord()), workDir_(std::move(workDir)) {
        com_ResetObject(record_.get());
    }
    ~TestRecord() { com_Deallocate_All(record_.get(), workDir_.c_str()); }
    TestRecord(const TestRecord &) = delete;
    TestRecord &operator=(const TestRecord &) = delete;

    MessageRecord *get() { return record_.get(); }
    ItemFields &fields() { return record_->Fields; }

    // Adds a part whose data is `data`, written to its part file.
    void addPart(const std::string &name, int kind, const std::string &data, const std::string &charset = "",
                 const std::string &contentId = "") {
        int index = record_->Fields.PartCount;
        ASSERT_EQ(com_AllocPart(record_.get()), 1);
        PartRecord *part = record_->Parts[index];
        qp::record::setText(part->Name, name);
        qp::record::setText(part->Charset, charset);
        qp::record::setText(part->ContentId, contentId);
        part->Kind = kind;
        part->Size = static_cast<std::uint32_t>(data.size());
        qp::test::writeFile(qp::record::partFileName(workDir_, record_->Fields.MessageNumber, index), data);
        record_->Fields.PartCount = index + 1;
    }
    // Adds a part whose part file does not exist.
    void addMissingPart(const std::string &name) {
        int index = record_->Fields.PartCount;
        ASSERT_EQ(com_AllocPart(record_.get()), 1);
        qp::record::setText(record_->Parts[index]->Name, name);
        record_->Parts[index]->Size = 1234;
        record_->Fields.PartCount = index + 1;
    }
    void addRecipient(int type, const std::string &name, const std::string &address, int status = 0) {
        int index = record_->Fields.RecipientCount;
        ASSERT_EQ(com_AllocRecip(record_.get()), 1);
        RecipientRecord *recipient = record_->Recipients[index];
        recipient->Type = type;
        recipient->Status = status;
        qp::record::setText(recipient->Name, name);
        qp::record::setText(recipient->Address, address);
        record_->Fields.RecipientCount = index + 1;
    }
    void addBreakout(int deleted, std::uint64_t original, const std::string &subject, const std::string &location) {
        int index = record_->Fields.BreakoutCount;
        ASSERT_EQ(com_AllocBreakout(record_.get()), 1);
        BreakoutRecord *breakout = record_->Breakouts[index];
        breakout->Deleted = deleted;
        breakout->OriginalDate = qp::record::fileTime(original);
        breakout->Start = qp::record::fileTime(original + 36000000000ull);
        breakout->End = qp::record::fileTime(original + 72000000000ull);
        qp::record::setText(breakout->Subject, subject);
        qp::record::setText(breakout->Location, location);
        record_->Fields.BreakoutCount = index + 1;
    }

private:
    std::unique_ptr<MessageRecord> record_;
    std::string workDir_;
};

// The subjects of the items a reader hands over for folder list entry
// `number` of `reader`, in order, to a writer that takes every item.
inline std::vector<std::string> &handedSubjects() {
    static std::vector<std::string> subjects;
    return subjects;
}
inline int takeAndNoteSubject(MessageRecord *record, char *, char *, int) {
    handedSubjects().push_back(std::string(qp::record::text(record->Fields.Subject)));
    return WriteMsgWritten;
}
inline std::vector<std::string> subjectsReadFrom(SessionState &reader, int number, const std::string &workDir) {
    handedSubjects().clear();
    MessageRecord record{};
    com_ResetObject(&record);
    char empty[1] = "";
    ReadRun run{{&record, takeAndNoteSubject, empty, empty, 100000, nullptr}, 0, 0, workDir};
    (void)convertFolder(reader, run, number);
    return handedSubjects();
}

} // namespace qp::trf::test

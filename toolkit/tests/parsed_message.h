// Test helpers of the parser: a job on the shared engine (for its log), a
// message parsed from a file or from bytes (through a FILE that can hand
// out one byte per read and fail at a chosen offset), and the record read
// back into plain values, nested messages' parts in place of their
// PartEmbedded part.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit::test {

struct ParsedPart {
    int kind = 0;
    std::string name;
    std::string charset;
    std::string contentId;
    std::uint32_t size = 0;
    std::string data; // the part file's bytes
    int depth = 0;    // 0 for the top record's parts, 1 inside an embedded message...
    bool operator==(const ParsedPart &) const = default;
};

struct ParsedRecipient {
    int type = 0;
    std::string name;
    std::string address;
    bool operator==(const ParsedRecipient &) const = default;
};

struct ParsedMessage {
    int result = 0;
    std::string senderName, senderAddress, subject, messageId, deliveredTo, charset;
    std::uint64_t date = 0;
    int dateDefaulted = 0, priority = 0, importance = 0, flagStatus = 0, unread = 0, forwarded = 0, replied = 0,
        codePage = 0, alreadyMigrated = 0;
    std::vector<ParsedRecipient> recipients;
    std::vector<ParsedPart> parts; // every part, nested ones in place
    bool operator==(const ParsedMessage &) const = default;

    // The parts a reader would hand on as content: neither header blocks
    // nor removed or empty parts nor the embedded-message parts themselves.
    std::vector<ParsedPart> contentParts() const {
        std::vector<ParsedPart> out;
        for (const ParsedPart &p : parts)
            if (p.kind != PartHeaders && p.kind != PartRemoved && p.kind != PartEmbedded && !p.data.empty())
                out.push_back(p);
        return out;
    }
    const ParsedPart *firstOfKind(int kind) const {
        for (const ParsedPart &p : parts)
            if (p.kind == kind && p.depth == 0)
                return &p;
        return nullptr;
    }
};

inline void PrintTo(const ParsedRecipient &r, std::ostream *os) {
    *os << "{" << r.type << ", \"" << r.name << "\", \"" << r.address << "\"}";
}
inline void PrintTo(const ParsedPart &p, std::ostream *os) {
    *os << "{kind " << p.kind << ", \"" << p.name << "\", " << p.data.size() << " bytes, depth " << p.depth << "}";
}

inline void collectParts(const MessageRecord &record, const std::string &workDir, int depth,
                         std::vector<ParsedPart> &out) {
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        ParsedPart p;
        p.kind = part->Kind;
        p.name = qp::record::text(part->Name);
        p.charset = qp::record::text(part->Charset);
        p.contentId = qp::record::text(part->ContentId);
        p.size = part->Size;
        p.depth = depth;
        std::string path = qp::record::partFileName(workDir, qp::record::get(record.Fields.MessageNumber), i);
        if (part->Kind != PartEmbedded && std::filesystem::exists(path))
            p.data = qp::test::readFile(path);
        out.push_back(p);
        if (part->Kind == PartEmbedded && part->SubMessage)
            collectParts(*part->SubMessage, workDir, depth + 1, out);
    }
}

inline ParsedMessage readRecord(const MessageRecord &record, int result, const std::string &workDir) {
    ParsedMessage m;
    const ItemFields &f = record.Fields;
    m.result = result;
    m.senderName = qp::record::text(f.SenderName);
    m.senderAddress = qp::record::text(f.SenderAddress);
    m.subject = qp::record::text(f.Subject);
    m.messageId = qp::record::text(f.MessageId);
    m.deliveredTo = qp::record::text(f.DeliveredTo);
    m.charset = qp::record::text(f.Charset);
    m.date = qp::record::ticks(f.MessageDate);
    m.dateDefaulted = f.DateDefaulted;
    m.priority = f.Priority;
    m.importance = f.Importance;
    m.flagStatus = f.FlagStatus;
    m.unread = f.MsgUnRead;
    m.forwarded = f.Forwarded;
    m.replied = f.Replied;
    m.codePage = f.CodePage;
    m.alreadyMigrated = f.AlreadyMigrated;
    for (int i = 0; i < qp::record::get(f.RecipientCount) && i < RecordRecipientSlots; ++i)
        if (const RecipientRecord *r = record.Recipients[i])
            m.recipients.push_back(ParsedRecipient{r->Type, std::string(qp::record::text(r->Name)),
                                                   std::string(qp::record::text(r->Address))});
    collectParts(record, workDir, 0, m.parts);
    return m;
}

// A read-only FILE over bytes in memory that hands out at most `readSize`
// bytes per read and fails every read at or after `failAt`.
class MemoryFile {
public:
    MemoryFile(std::string bytes, std::size_t readSize = SIZE_MAX, std::size_t failAt = SIZE_MAX)
        : bytes_(std::move(bytes)), readSize_(readSize), failAt_(failAt) {
        cookie_io_functions_t io{};
        io.read = &MemoryFile::read;
        io.seek = &MemoryFile::seek;
        file_ = fopencookie(this, "r", io);
        if (readSize_ == 1)
            std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~MemoryFile() {
        if (file_)
            std::fclose(file_);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    std::FILE *get() const { return file_; }

private:
    static ssize_t read(void *cookie, char *buffer, std::size_t size) {
        auto *self = static_cast<MemoryFile *>(cookie);
        if (self->position_ >= self->failAt_) {
            errno = EIO;
            return -1;
        }
        std::size_t n =
            std::min({size, self->readSize_, self->bytes_.size() - std::min(self->position_, self->bytes_.size()),
                      self->failAt_ - self->position_});
        std::memcpy(buffer, self->bytes_.data() + self->position_, n);
        self->position_ += n;
        return static_cast<ssize_t>(n);
    }
    static int seek(void *cookie, off64_t *offset, int whence) {
        auto *self = static_cast<MemoryFile *>(cookie);
        off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(self->position_)
                                            : static_cast<off64_t>(self->bytes_.size());
        off64_t target = base + *offset;
        if (target < 0)
            return -1;
        self->position_ = static_cast<std::size_t>(target);
        *offset = target;
        return 0;
    }

    std::string bytes_;
    std::size_t readSize_;
    std::size_t failAt_;
    std::size_t position_ = 0;
    std::FILE *file_ = nullptr;
};

// A job on the shared engine for the parser's log lines, the toolkit's
// state reset with a recipient limit, and a record to parse into.
class ParserTest : public ::testing::Test {
protected:
    // The job's parameter string ("" for none).
    virtual std::string jobParameters() const { return ""; }

    void SetUp() override {
        job_ = std::make_unique<qp::test::EngineJob>(jobParameters());
        resetToolkitState();
        toolkitState().settings.RecipientLimit = 5000;
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    }
    void TearDown() override {
        com_Deallocate_All(record_.get(), workDir().c_str());
        resetToolkitState();
        job_.reset();
    }

    ToolkitSettings &settings() { return toolkitState().settings; }
    std::string workDir() const { return job_->workDir(); }
    qp::test::EngineJob &job() { return *job_; }

    // Parses a message from a FILE (the caller's own message: enclosing
    // boundary empty, top level), frees the previous one's parts first.
    ParsedMessage parse(std::FILE *file) {
        com_Deallocate_All(record_.get(), workDir().c_str());
        com_ResetObject(record_.get());
        int result = Parse_RFC822_Msg(file, record_.get(), workDir().c_str(), "", 1);
        return readRecord(*record_, result, workDir());
    }
    ParsedMessage parseText(const std::string &text, std::size_t readSize = SIZE_MAX, std::size_t failAt = SIZE_MAX) {
        MemoryFile file(text, readSize, failAt);
        return parse(file.get());
    }
    ParsedMessage parsePath(const std::string &path) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr) << path;
        if (!file)
            return {};
        ParsedMessage m = parse(file);
        std::fclose(file);
        return m;
    }
    MessageRecord &record() { return *record_; }

    std::unique_ptr<qp::test::EngineJob> job_;
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
};

// The parser on a fixed clock, for results that depend on the run's time
// (a message without a readable date takes the current time).
class ClockedParserTest : public ParserTest {
protected:
    static inline const std::uint64_t kClockTicks = platform::ticksFromUnixSeconds(1700000000);

    void SetUp() override {
        ParserTest::SetUp();
        platform::setClock(&clock_);
    }
    void TearDown() override {
        platform::setClock(nullptr);
        ParserTest::TearDown();
    }
    platform::ManualClock clock_{kClockTicks};
};

} // namespace qp::toolkit::test

// Preparing and writing stored items.
#include "connectors/trf/stored_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "base/little_endian.h"
#include "base/text_buffer.h"
#include "connectors/trf/embedded_messages.h"
#include "connectors/trf/sealed_block.h"
#include "connectors/trf/session.h"
#include "qp/codes.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::trf {

namespace {

// The most of a part's name, charset and content id that are stored (what
// the engine's part list hands on).
constexpr std::size_t PartNameLimit = 500, PartCharsetBuffer = 32, PartContentIdLimit = 255;
// Written to the file in pieces of about this size.
constexpr std::size_t OutputFlushSize = 1 << 20;

void appendText(std::vector<std::uint8_t> &out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void appendU16(std::vector<std::uint8_t> &out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Block B's plain content and the counts it holds.
struct BlockBContent {
    std::vector<std::uint8_t> plain;
    std::int32_t breakouts = 0;
    std::int32_t recipients = 0;
};

BlockBContent buildBlockB(const MessageRecord &record) {
    BlockBContent content;
    int breakoutCount = std::clamp<int>(qp::record::get(record.Fields.BreakoutCount), 0, RecordBreakoutSlots);
    for (int i = 0; i < breakoutCount; ++i) {
        const BreakoutRecord *breakout = record.Breakouts[i];
        if (!breakout)
            continue;
        // The first 28 bytes as they stand: Deleted and three FILETIMEs.
        const auto *head = reinterpret_cast<const std::uint8_t *>(breakout);
        content.plain.insert(content.plain.end(), head, head + offsetof(BreakoutRecord, Subject));
        appendText(content.plain, qp::record::text(breakout->Subject));
        appendText(content.plain, qp::record::text(breakout->Location));
        ++content.breakouts;
    }
    int recipientCount = std::clamp<int>(qp::record::get(record.Fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < recipientCount; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        appendU16(content.plain, static_cast<std::uint16_t>(recipient->Type));
        appendU16(content.plain, static_cast<std::uint16_t>(recipient->Status));
        appendText(content.plain, qp::record::text(recipient->Name));
        appendText(content.plain, qp::record::text(recipient->Address));
        ++content.recipients;
    }
    return content;
}

// Seals `plain` and checks that the block fits its 16-bit lengths. The
// sealed bytes stay in the session's sealer until its next call.
Result<std::span<const std::uint8_t>> sealChecked(SessionState &state, std::span<const std::uint8_t> plain,
                                                  BlockLengths &lengths, const char *what) {
    using Bytes = std::span<const std::uint8_t>;
    auto sealed = state.sealer.seal(state.cipher, plain);
    if (!sealed)
        return sealed.status().withContext(what);
    if (!fitsBlockLengths(sealed->lengths))
        return Result<Bytes>::failure(std::string(what) + " takes " + std::to_string(sealed->lengths.stored) +
                                      " bytes sealed, more than the 65,535 a block can have");
    lengths = {static_cast<std::uint16_t>(sealed->lengths.compressed),
               static_cast<std::uint16_t>(sealed->lengths.stored)};
    return sealed->bytes;
}

int codePageOf(const char *charset) {
    if (!charset[0])
        return 0;
    char name[64] = {}; // room for "cp1252" rewritten as "windows-1252"
    qp::copyToBuffer(name, std::string_view(charset, ::strnlen(charset, PartCharsetBuffer - 1)));
    return com_iso_codepage(0, name);
}

// Part files an item holds open at once: an item of more parts (rare: a
// record holds up to 495) opens the files beyond these twice, once to plan
// and once to write, rather than risk the process's limit of open files.
constexpr int HeldPartFilesLimit = 128;

// The plan of one part: its name (at most what the engine's part list
// hands on), its file, kind, size, code page and content id. With
// `holdOpen` the part file stays open for the writing, else it is only
// measured.
PartPlan planPart(const std::string &name, const std::string &path, int kind, std::uint32_t size, const char *charset,
                  std::string_view contentId, bool holdOpen) {
    PartPlan plan;
    plan.displayName = name;
    plan.sourcePath = path;
    plan.header.kind = static_cast<std::uint16_t>(kind);
    plan.header.size = size;
    plan.header.codePage = static_cast<std::uint32_t>(codePageOf(charset));
    std::string nameText = name;

    // A part that fits one chunk (most notes and bodies) is read whole
    // here, in one read, and its file closed; a longer one stays open for
    // the writing.
    std::uint64_t length = 0;
    bool whole = false;
    OpenPartFile file = OpenPartFile::openReadingStart(plan.sourcePath, plan.memoryData, whole, length);
    if (whole) {
        plan.fromMemory = true;
        plan.dataLength = plan.memoryData.size();
    } else if (file.isOpen()) {
        plan.dataLength = length;
        if (holdOpen)
            plan.file = std::move(file);
    } else {
        com_Log("QP Warning: Unable to open part file for %s", name.c_str());
        std::ofstream placeholder;
        if (!plan.sourcePath.empty())
            placeholder.open(plan.sourcePath, std::ios::binary | std::ios::trunc);
        placeholder << MissingPartText;
        placeholder.close();
        if (!placeholder)
            com_Log("QP Warning: fatal error #1!");
        // The text is stored from memory, the same as the file holds; without
        // a file the item still holds every part its part count announces.
        plan.fromMemory = true;
        plan.memoryData = MissingPartText;
        plan.header.kind = PartAttachment;
        plan.header.size = static_cast<std::uint32_t>(MissingPartText.size());
        plan.dataLength = MissingPartText.size();
        nameText += MissingPartSuffix;
    }
    if (!contentId.empty()) {
        nameText += '\t';
        nameText += contentId;
    }
    plan.header.nameLength = static_cast<std::uint16_t>(nameText.size()); // at most 511 + 1 + 255
    plan.nameText = std::move(nameText);
    return plan;
}

// Collects bytes and writes them to the file in large pieces, in a buffer
// that serves one item after the other.
class ItemOutput {
public:
    ItemOutput(platform::ExclusiveFile &file, std::uint64_t position, std::vector<std::uint8_t> &buffer)
        : file_(file), position_(position), buffer_(buffer) {
        buffer_.clear();
        buffer_.reserve(OutputFlushSize + sealedLengthBound(BlockPlainLimit) + 64);
    }
    void append(std::span<const std::uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
    template <std::size_t N>
    void append(const std::array<std::uint8_t, N> &bytes) {
        append(std::span<const std::uint8_t>(bytes));
    }
    Status flushIfFull() { return buffer_.size() >= OutputFlushSize ? flush() : Status::success(); }
    Status flush() {
        Status written = file_.writeAt(position_, buffer_);
        position_ += buffer_.size();
        buffer_.clear();
        return written;
    }
    // Where the bytes written so far end.
    std::uint64_t position() const { return position_; }

private:
    platform::ExclusiveFile &file_;
    std::uint64_t position_;
    std::vector<std::uint8_t> &buffer_;
};

} // namespace

OpenPartFile OpenPartFile::open(const std::string &path, std::uint64_t &size) {
    OpenPartFile file;
    if (path.empty())
        return file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return file;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return file;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    file.fd_ = fd;
    return file;
}

OpenPartFile OpenPartFile::openReadingStart(const std::string &path, std::string &start, bool &whole,
                                            std::uint64_t &size) {
    OpenPartFile file;
    whole = false;
    start.clear();
    if (path.empty())
        return file;
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return file;
    // One byte more than a chunk tells a file of one chunk from a longer one.
    char buffer[ChunkPlainLimit + 1];
    ssize_t n;
    do
        n = ::pread(fd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<std::size_t>(n) <= ChunkPlainLimit) {
        start.assign(buffer, static_cast<std::size_t>(n));
        whole = true;
        ::close(fd);
        return file;
    }
    struct stat status {};
    if (n < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) { // n < 0: a folder, or unreadable
        ::close(fd);
        return file;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    file.fd_ = fd;
    return file;
}

OpenPartFile::~OpenPartFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

OpenPartFile::OpenPartFile(OpenPartFile &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenPartFile &OpenPartFile::operator=(OpenPartFile &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

long OpenPartFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? static_cast<long>(done) : -1; // the next call reports the failure
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

WorkFiles &WorkFiles::operator=(WorkFiles &&other) noexcept {
    if (this != &other) {
        removeAll();
        paths_ = std::move(other.paths_);
        other.paths_.clear();
    }
    return *this;
}

void WorkFiles::removeAll() {
    for (const std::string &path : paths_)
        std::remove(path.c_str());
    paths_.clear();
}

std::uint64_t chunkedDataBound(std::uint64_t length) {
    std::uint64_t chunks = (length + ChunkPlainLimit - 1) / ChunkPlainLimit;
    return chunks * (ChunkHeaderSize + sealedLengthBound(ChunkPlainLimit)) + EndOfPartSize;
}

Result<PreparedItem> prepareItem(SessionState &state, MessageRecord &record, const std::string &workDir) {
    PreparedItem item;

    BlockBContent contentB = buildBlockB(record);
    if (contentB.plain.size() > BlockPlainLimit)
        return Result<PreparedItem>::failure("its " + std::to_string(contentB.breakouts) +
                                             " recurrence exceptions and " + std::to_string(contentB.recipients) +
                                             " recipients take " + std::to_string(contentB.plain.size()) +
                                             " bytes, more than the 65,536 an item can hold");

    // Block A: the field area as it stands, with the counts of what block B
    // holds; copied only when the record counts otherwise.
    const std::span<const std::uint8_t> fields(reinterpret_cast<const std::uint8_t *>(&record.Fields), BlockAPlainSize);
    const auto recipients = static_cast<std::uint32_t>(contentB.recipients);
    const auto breakouts = static_cast<std::uint32_t>(contentB.breakouts);
    if (readU32(fields, offsetof(ItemFields, RecipientCount)) == recipients &&
        readU32(fields, offsetof(ItemFields, BreakoutCount)) == breakouts) {
        item.plainA = fields;
    } else {
        item.plainACopy.assign(fields.begin(), fields.end());
        writeU32(item.plainACopy, offsetof(ItemFields, RecipientCount), recipients);
        writeU32(item.plainACopy, offsetof(ItemFields, BreakoutCount), breakouts);
        item.plainA = item.plainACopy;
    }
    item.plainB = std::move(contentB.plain);

    const int partCount = std::clamp<int>(qp::record::get(record.Fields.PartCount), 0, RecordPartSlots);
    for (int i = 0; i < partCount; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        const std::string name = cutUtf8(qp::record::text(part->Name), PartNameLimit);
        const bool holdOpen = item.parts.size() < static_cast<std::size_t>(HeldPartFilesLimit);
        if (part->Kind == PartEmbedded) {
            if (!part->SubMessage)
                continue;
            const std::string path = workDir + "trfmsg" + std::to_string(i) + ".eml";
            item.workFiles.add(path);
            if (Status built = writeEmbeddedMessage(*part->SubMessage, path, workDir); !built)
                return built.withContext("its embedded message " + name);
            // Its size is the whole message's, known once the file is open.
            PartPlan plan = planPart(storedMessageName(name), path, PartEmbedded, 0, "", {}, holdOpen);
            if (!plan.fromMemory)
                plan.header.size = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(plan.dataLength, std::numeric_limits<std::uint32_t>::max()));
            item.parts.push_back(std::move(plan));
            continue;
        }
        char charset[PartCharsetBuffer] = {};
        qp::copyToBuffer(charset, qp::record::text(part->Charset));
        item.parts.push_back(planPart(name, qp::record::partFileName(workDir, record.Fields.MessageNumber, i),
                                      part->Kind, part->Size, charset,
                                      cutUtf8(qp::record::text(part->ContentId), PartContentIdLimit), holdOpen));
    }
    if (item.parts.size() > static_cast<std::size_t>(RecordMaxParts))
        // A reader could not take it back into one record.
        return Result<PreparedItem>::failure("it has " + std::to_string(item.parts.size()) + " parts, more than the " +
                                             std::to_string(RecordMaxParts) + " a record can hold");

    if (Status sealed = sealItem(state, item); !sealed)
        return sealed;
    // Sealing again under another key changes no length, so the bound holds.
    item.sizeBound = MessageHeaderSize + item.blockA.size() + BlockLengthsSize + item.blockB.size() + PartCountSize;
    for (const auto &part : item.parts)
        item.sizeBound += PartHeaderSize + part.nameArea.size() + chunkedDataBound(part.dataLength);
    return item;
}

Status sealItem(SessionState &state, PreparedItem &item) {
    auto blockA = sealChecked(state, item.plainA, item.lengthsA, "the item's fields");
    if (!blockA)
        return blockA.status();
    item.blockA.assign(blockA->begin(), blockA->end());
    auto blockB = sealChecked(state, item.plainB, item.lengthsB, "the item's recipients and exceptions");
    if (!blockB)
        return blockB.status();
    item.blockB.assign(blockB->begin(), blockB->end());
    for (auto &part : item.parts) {
        part.nameArea.assign(nameAreaLength(part.nameText.size()), 0);
        std::copy(part.nameText.begin(), part.nameText.end(), part.nameArea.begin());
        state.cipher.encrypt(part.nameArea);
    }
    return Status::success();
}

ItemWriteResult writePreparedItem(SessionState &state, platform::ExclusiveFile &file, std::uint64_t position,
                                  const PreparedItem &item) {
    ItemOutput out(file, position, state.writer.output);
    auto fileFailure = [](Status status) { return ItemWriteResult{std::move(status), true}; };

    out.append(encodeMessageHeader({0, item.lengthsA}));
    out.append(item.blockA);
    out.append(encodeBlockLengths(item.lengthsB));
    out.append(item.blockB);
    std::array<std::uint8_t, PartCountSize> count{};
    writeU16(count, 0, static_cast<std::uint16_t>(item.parts.size()));
    out.append(count);

    std::vector<std::uint8_t> &plain = state.writer.chunk;
    plain.resize(ChunkPlainLimit);
    for (const auto &part : item.parts) {
        out.append(encodePartHeader(part.header));
        out.append(part.nameArea);

        // The file its preparation opened; opened here only for the parts of
        // an item beyond the files it holds open.
        OpenPartFile reopened;
        const OpenPartFile *in = &part.file;
        if (!part.fromMemory && !part.file.isOpen()) {
            std::uint64_t ignoredSize = 0;
            reopened = OpenPartFile::open(part.sourcePath, ignoredSize);
            in = &reopened;
            if (!reopened.isOpen())
                com_Log("QP Warning: Unable to open part file for %s", part.displayName.c_str());
        }
        std::uint64_t left = part.dataLength;
        std::uint64_t at = 0;
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, ChunkPlainLimit));
            std::size_t got = 0;
            if (part.fromMemory) {
                got = std::min(want, part.memoryData.size() - static_cast<std::size_t>(at));
                std::memcpy(plain.data(), part.memoryData.data() + at, got);
            } else if (in->isOpen()) {
                long read = in->readAt(at, std::span(plain).first(want));
                if (read < 0)
                    com_Log("QP Warning: cannot read the part file for %s", part.displayName.c_str());
                got = read > 0 ? static_cast<std::size_t>(read) : 0;
            }
            if (got == 0)
                break; // a file that shrank: what was read is stored
            at += got;
            BlockLengths lengths;
            auto sealed = sealChecked(state, std::span(plain).first(got), lengths, "a piece of part data");
            if (!sealed)
                return {sealed.status().withContext("part " + part.displayName), false};
            out.append(encodeBlockLengths(lengths));
            out.append(*sealed);
            left -= got;
            if (Status flushed = out.flushIfFull(); !flushed)
                return fileFailure(flushed);
        }
        out.append(std::array<std::uint8_t, EndOfPartSize>{});
    }
    if (Status flushed = out.flush(); !flushed)
        return fileFailure(flushed);
    return {Status::success(), false, out.position()};
}

} // namespace qp::trf

// Reading one stored item back into the engine's message record.
#include "connectors/trf/item_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/little_endian.h"
#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "connectors/trf/embedded_messages.h"
#include "connectors/trf/session.h"
#include "connectors/trf/trf_format.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::trf {

namespace {

// Recipients' texts as the record takes them back.
constexpr std::size_t RecipientNameLimit = 120;
constexpr std::size_t RecipientAddressLimit = 250;
// Bytes of a BreakoutRecord's head: Deleted and three FILETIMEs.
constexpr std::size_t BreakoutHeadSize = offsetof(BreakoutRecord, Subject);
static_assert(BreakoutHeadSize == 28, "a recurrence exception's head is 28 bytes");

// The bytes of one item, read forward from its offset. Every read is
// checked against the file; nothing is read past its end.
//
// An item is many small pieces in a row (block lengths of 4 bytes, counts,
// part heads, sealed blocks of a few hundred bytes), so the cursor reads the
// file a window at a time and hands the pieces out of it: one system call
// for most items instead of one per piece. The window starts small, as most
// items are a few kilobytes, and doubles with each read up to a limit, so
// that a large item is read in large steps; a piece as large as the window
// is read straight into its place.
class ItemCursor {
public:
    ItemCursor(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t position)
        : state_(state), file_(file), position_(position) {}

    Status read(std::span<std::uint8_t> out) {
        if (!fromWindow(out)) {
            if (!file_.readExactAt(position_, out))
                return Status::failure("the file ends inside the item (at byte " + std::to_string(position_) + ")");
        }
        position_ += out.size();
        return Status::success();
    }

    Result<BlockLengths> lengths() {
        std::array<std::uint8_t, BlockLengthsSize> bytes{};
        if (Status status = read(bytes); !status)
            return status;
        return decodeBlockLengths(bytes);
    }

    // Reads the sealed block of `lengths` and opens it: at most
    // BlockPlainLimit plain bytes, valid until the next call.
    Result<std::span<const std::uint8_t>> sealed(BlockLengths lengths, const char *what) {
        using Plain = std::span<const std::uint8_t>;
        if (!sealedLengthsValid(lengths))
            return Result<Plain>::failure(std::string(what) + " has the impossible lengths " +
                                          std::to_string(lengths.compressed) + "/" + std::to_string(lengths.stored));
        stored_.resize(lengths.stored);
        if (Status status = read(stored_); !status)
            return status;
        auto opened = state_.sealer.open(state_.cipher, stored_, lengths.compressed, BlockPlainLimit);
        if (!opened)
            return opened.status().withContext(what);
        return *opened;
    }

    void skip(std::size_t bytes) { position_ += bytes; }

private:
    static constexpr std::size_t FirstWindowSize = 4096;
    static constexpr std::size_t WindowSizeLimit = 65536;

    // Copies `out` from the window, reading the window anew at the cursor
    // when it does not hold those bytes; false when the window cannot serve
    // them (a large piece, the end of the file, a failed read), which leaves
    // the piece to a read of its own.
    bool fromWindow(std::span<std::uint8_t> out) {
        if (out.empty())
            return true;
        const bool inside = position_ >= windowStart_ && position_ - windowStart_ <= windowLength_ &&
                            windowLength_ - (position_ - windowStart_) >= out.size();
        if (!inside) {
            const std::size_t size =
                windowCapacity_ == 0 ? FirstWindowSize : std::min(windowCapacity_ * 2, WindowSizeLimit);
            if (out.size() >= size)
                return false;
            if (size != windowCapacity_) {
                window_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
                windowCapacity_ = size;
            }
            windowLength_ = 0;
            auto got = file_.readAt(position_, std::span(window_.get(), windowCapacity_));
            if (!got || *got < out.size())
                return false;
            windowStart_ = position_;
            windowLength_ = *got;
        }
        std::memcpy(out.data(), window_.get() + (position_ - windowStart_), out.size());
        return true;
    }

    SessionState &state_;
    const platform::ExclusiveFile &file_;
    std::uint64_t position_;
    std::vector<std::uint8_t> stored_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t windowCapacity_ = 0;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
};

// Texts of block B, each ending in a NUL inside the block.
class PlainReader {
public:
    explicit PlainReader(std::span<const std::uint8_t> plain) : plain_(plain) {}

    bool bytes(std::size_t count, std::span<const std::uint8_t> &out) {
        if (plain_.size() - at_ < count)
            return false;
        out = plain_.subspan(at_, count);
        at_ += count;
        return true;
    }
    bool u16(std::uint16_t &out) {
        std::span<const std::uint8_t> two;
        if (!bytes(2, two))
            return false;
        out = readU16(two, 0);
        return true;
    }
    bool text(std::string_view &out) {
        if (at_ >= plain_.size())
            return false;
        const auto *start = plain_.data() + at_;
        const void *nul = std::memchr(start, 0, plain_.size() - at_);
        if (!nul)
            return false;
        std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - start);
        out = std::string_view(reinterpret_cast<const char *>(start), length);
        at_ += length + 1;
        return true;
    }

private:
    std::span<const std::uint8_t> plain_;
    std::size_t at_ = 0;
};

std::string civilDate(FILETIME value) {
    SYSTEMTIME date{};
    platform::fileTimeToSystemTime(value, &date);
    return std::to_string(date.wMonth) + "/" + std::to_string(date.wDay) + "/" + std::to_string(date.wYear);
}

void logItemLine(const ItemFields &fields) {
    switch (fields.ObjectType) {
    case ObjectContact:
        com_Log("Transport contact: %s %s <%s>", std::string(qp::record::text(fields.FirstName)).c_str(),
                std::string(qp::record::text(fields.LastName)).c_str(),
                std::string(qp::record::text(fields.EmailAddress)).c_str());
        break;
    case ObjectCalendar:
    case ObjectTask:
        com_Log("Transport event/task: %s, date=%s", std::string(qp::record::text(fields.Title)).c_str(),
                civilDate(fields.StartDate).c_str());
        break;
    default:
        com_Log("Transport subject: %s, date=%s", std::string(qp::record::text(fields.Subject)).c_str(),
                civilDate(fields.MessageDate).c_str());
        break;
    }
}

// Block B: recurrence exceptions, then recipients.
Status visitExceptionsAndRecipients(std::span<const std::uint8_t> plain, std::uint32_t breakouts,
                                    std::uint32_t recipients, StoredItemVisitor &visitor) {
    PlainReader reader(plain);
    auto damaged = [](const char *what) {
        return Status::failure(std::string("its recurrence exceptions and recipients end inside ") + what);
    };
    for (std::uint32_t i = 0; i < breakouts; ++i) {
        std::span<const std::uint8_t> head;
        std::string_view subject, location;
        if (!reader.bytes(BreakoutHeadSize, head) || !reader.text(subject) || !reader.text(location))
            return damaged("a recurrence exception");
        visitor.breakout(head, subject, location);
    }
    for (std::uint32_t i = 0; i < recipients; ++i) {
        std::uint16_t type = 0, status = 0;
        std::string_view name, address;
        if (!reader.u16(type) || !reader.u16(status) || !reader.text(name) || !reader.text(address))
            return damaged("a recipient");
        visitor.recipient(type, status, name, address);
    }
    return Status::success();
}

// One part: its header, its name and its chunks.
Status visitPart(ItemCursor &cursor, StoredItemVisitor &visitor, SessionState &state, int index) {
    std::array<std::uint8_t, PartHeaderSize> headerBytes{};
    if (Status status = cursor.read(headerBytes); !status)
        return status;
    auto header = decodePartHeader(headerBytes);
    if (!header)
        return header.status();
    std::vector<std::uint8_t> nameArea(nameAreaLength(header->nameLength));
    if (Status status = cursor.read(nameArea); !status)
        return status;
    state.cipher.decrypt(nameArea);
    std::string nameText(nameArea.begin(), nameArea.begin() + header->nameLength);
    nameText.resize(std::min(nameText.size(), nameText.find('\0')));

    auto wanted = visitor.partStart(index, *header, nameText);
    if (!wanted)
        return wanted.status();
    bool wantData = *wanted;
    for (;;) {
        auto lengths = cursor.lengths();
        if (!lengths)
            return lengths.status();
        if (lengths->compressed == 0)
            return visitor.partEnd(index);
        if (!wantData) {
            if (!sealedLengthsValid(*lengths))
                return Status::failure("a piece of part data has impossible lengths");
            cursor.skip(lengths->stored);
            continue;
        }
        auto plain = cursor.sealed(*lengths, "a piece of part data");
        if (!plain)
            return plain.status();
        wantData = visitor.partData(*plain);
    }
}

// Fills the engine's record from the pieces of an item, each part's data
// into its part file. A part joins the record before its data is read, so
// whatever happens the engine frees it with the record.
class RecordFiller : public StoredItemVisitor {
public:
    RecordFiller(SessionState &state, MessageRecord &record, const std::string &workDir, std::string groupFolder)
        : state_(state), record_(record), workDir_(workDir), groupFolder_(std::move(groupFolder)) {}

    void fields(const ItemFields &stored) override {
        std::memcpy(&record_.Fields, &stored, BlockAPlainSize);
        record_.Fields.PartCount = 0;
        record_.Fields.RecipientCount = 0;
        record_.Fields.BreakoutCount = 0;
        record_.Fields.ForwardCount = 0;
        qp::record::setText(record_.Fields.GroupFolder,
                            state_.switches.rootName ? *state_.switches.rootName : groupFolder_);
        if (state_.switches.listSubjects)
            logItemLine(record_.Fields);
    }

    void breakout(std::span<const std::uint8_t> head, std::string_view subject, std::string_view location) override {
        // Exceptions beyond the record's 512 are passed over.
        int index = record_.Fields.BreakoutCount;
        if (com_AllocBreakout(&record_) != 1)
            return;
        BreakoutRecord *breakout = record_.Breakouts[index];
        std::memcpy(breakout, head.data(), BreakoutHeadSize);
        qp::record::setText(breakout->Subject, subject);
        qp::record::setText(breakout->Location, location);
        record_.Fields.BreakoutCount = index + 1;
    }

    void recipient(int type, int status, std::string_view name, std::string_view address) override {
        int index = record_.Fields.RecipientCount;
        if (index >= RecordRecipientSlots || com_AllocRecip(&record_) != 1)
            return;
        RecipientRecord *recipient = record_.Recipients[index];
        recipient->Type = type;
        recipient->Status = status;
        qp::record::setText(recipient->Name, cutUtf8(name, RecipientNameLimit));
        qp::record::setText(recipient->Address, cutUtf8(address, RecipientAddressLimit));
        record_.Fields.RecipientCount = index + 1;
    }

    Result<bool> partStart(int index, const PartHeader &header, std::string_view nameText) override {
        if (com_AllocPart(&record_) != 1)
            return Result<bool>::failure("the record has no room for part " + std::to_string(index + 1));
        PartRecord *part = record_.Parts[index];
        record_.Fields.PartCount = index + 1;
        std::size_t tab = nameText.find('\t');
        qp::record::setText(part->Name, nameText.substr(0, tab));
        if (tab != std::string_view::npos)
            qp::record::setText(part->ContentId, nameText.substr(tab + 1));
        part->Size = header.size;
        // An embedded message is stored as one part holding the whole
        // message; its data is read into the part's file name and parsed
        // from there into the part's nested record.
        embedded_ = header.kind == PartEmbedded;
        part->Kind = embedded_ ? static_cast<int>(PartAttachment) : header.kind;
        if (header.codePage != 0) {
            char charset[64] = {};
            com_iso_codepage(static_cast<int>(header.codePage), charset);
            qp::record::setText(part->Charset, qp::record::text(charset));
        }
        path_ = qp::record::partFileName(workDir_, record_.Fields.MessageNumber, index);
        out_ = std::ofstream(path_, std::ios::binary | std::ios::trunc);
        if (!out_)
            com_Log("QP Warning: cannot create the part file %s; the part is read without its data",
                    pathReason(path_, errno).c_str());
        return static_cast<bool>(out_);
    }

    bool partData(std::span<const std::uint8_t> plain) override {
        out_.write(reinterpret_cast<const char *>(plain.data()), static_cast<std::streamsize>(plain.size()));
        if (!out_)
            com_Log("QP Warning: cannot write the part file %s", pathReason(path_, errno).c_str());
        return true;
    }

    Status partEnd(int index) override {
        if (!embedded_ || !out_)
            return Status::success();
        out_.close();
        if (!out_)
            return Status::failure("cannot write the part file " + pathReason(path_, errno));
        PartRecord *part = record_.Parts[index];
        part->Kind = PartEmbedded;
        part->Size = 0;
        return readEmbeddedMessage(record_, index, path_, workDir_);
    }

private:
    SessionState &state_;
    MessageRecord &record_;
    const std::string &workDir_;
    std::string groupFolder_;
    std::string path_;
    std::ofstream out_;
    bool embedded_ = false;
};

} // namespace

void StoredItemVisitor::exceptionsAndRecipients(std::span<const std::uint8_t>) {}
void StoredItemVisitor::breakout(std::span<const std::uint8_t>, std::string_view, std::string_view) {}
void StoredItemVisitor::recipient(int, int, std::string_view, std::string_view) {}

std::optional<int> readStoredObjectType(SessionState &state, const platform::ExclusiveFile &file,
                                        std::uint64_t offset) {
    std::array<std::uint8_t, MessageHeaderSize> headerBytes{};
    if (!file.readExactAt(offset, headerBytes))
        return std::nullopt;
    auto header = decodeMessageHeader(headerBytes);
    if (!header)
        return std::nullopt;
    ItemCursor cursor(state, file, offset + MessageHeaderSize);
    auto blockA = cursor.sealed(header->blockA, "the item's fields");
    if (!blockA || blockA->size() != BlockAPlainSize)
        return std::nullopt;
    std::int32_t objectType = 0;
    std::memcpy(&objectType, blockA->data() + offsetof(ItemFields, ObjectType), sizeof objectType);
    return objectType;
}

ItemVisit visitStoredItem(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                          StoredItemVisitor &visitor) {
    ItemVisit visit;
    std::array<std::uint8_t, MessageHeaderSize> headerBytes{};
    if (!file.readExactAt(offset, headerBytes))
        return visit;
    visit.link.headerRead = true;
    visit.link.nextItem = readU32(headerBytes, MessageSignature.size());
    auto header = decodeMessageHeader(headerBytes);
    if (!header)
        return visit;
    visit.link.signatureRead = true;

    ItemCursor cursor(state, file, offset + MessageHeaderSize);
    auto damaged = [&](const Status &status) {
        visit.damage = status.message();
        return visit;
    };

    // Block A: the whole field area; the pieces that its counts stand for
    // follow in block B and the parts.
    auto blockA = cursor.sealed(header->blockA, "the item's fields");
    if (!blockA)
        return damaged(blockA.status());
    if (blockA->size() != BlockAPlainSize)
        return damaged(Status::failure("its fields take " + std::to_string(blockA->size()) + " bytes, not " +
                                       std::to_string(BlockAPlainSize)));
    auto stored = std::make_unique<ItemFields>();
    std::memcpy(stored.get(), blockA->data(), BlockAPlainSize);
    const auto storedBreakouts = static_cast<std::uint32_t>(stored->BreakoutCount) & 0xFFFFu;
    const auto storedRecipients = static_cast<std::uint32_t>(stored->RecipientCount);
    visitor.fields(*stored);

    auto lengthsB = cursor.lengths();
    if (!lengthsB)
        return damaged(lengthsB.status());
    auto blockB = cursor.sealed(*lengthsB, "the item's recipients and exceptions");
    if (!blockB)
        return damaged(blockB.status());
    visitor.exceptionsAndRecipients(*blockB);
    debugLog(state, "Recipient count: " + std::to_string(static_cast<std::int32_t>(storedRecipients)));
    if (Status status = visitExceptionsAndRecipients(*blockB, storedBreakouts, storedRecipients, visitor); !status)
        return damaged(status);

    std::array<std::uint8_t, PartCountSize> countBytes{};
    if (Status status = cursor.read(countBytes); !status)
        return damaged(status);
    visit.storedPartCount = readU16(countBytes, 0);
    debugLog(state, "number of parts: " + std::to_string(visit.storedPartCount));
    if (visit.storedPartCount > RecordMaxParts) {
        visit.tooManyParts = true;
        return visit;
    }
    for (int i = 0; i < visit.storedPartCount; ++i)
        if (Status status = visitPart(cursor, visitor, state, i); !status)
            return damaged(status);
    visit.link.read = true;
    return visit;
}

ItemRead readStoredItem(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                        MessageRecord &record, const std::string &workDir) {
    // What an earlier item left in the record is freed, not just forgotten:
    // a caller may read item after item into one record.
    com_Deallocate_All(&record, workDir.c_str());
    RecordFiller filler(state, record, workDir, std::string(qp::record::text(record.Fields.GroupFolder)));
    ItemVisit visit = visitStoredItem(state, file, offset, filler);
    if (!visit.link.headerRead)
        com_Log("QP Warning: damaged item at offset %llu: the file ends there",
                static_cast<unsigned long long>(offset));
    else if (!visit.link.signatureRead)
        com_Log("QP Warning: Invalid message signature (4)");
    else if (visit.tooManyParts)
        com_Log("QP Warning: skipping apparent corrupt message (part count=%d)", visit.storedPartCount);
    else if (!visit.link.read)
        com_Log("QP Warning: damaged item at offset %llu: %s", static_cast<unsigned long long>(offset),
                visit.damage.c_str());
    else
        debugLog(state, "end of GetTFMessage");
    return visit.link;
}

} // namespace qp::trf

// Reading one stored item back into the engine's message record.
#include "connectors/trf/item_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <span>
#include <string_view>
#include <vector>

#include "base/little_endian.h"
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
class ItemCursor {
public:
    ItemCursor(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t position)
        : state_(state), file_(file), position_(position) {}

    Status read(std::span<std::uint8_t> out) {
        Status status = file_.readExactAt(position_, out);
        if (!status)
            return Status::failure("the file ends inside the item (at byte " + std::to_string(position_) + ")");
        position_ += out.size();
        return status;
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
    SessionState &state_;
    const platform::ExclusiveFile &file_;
    std::uint64_t position_;
    std::vector<std::uint8_t> stored_;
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

// Block B: recurrence exceptions, then recipients, into the record.
Status readExceptionsAndRecipients(SessionState &state, std::span<const std::uint8_t> plain, std::uint32_t breakouts,
                                   std::uint32_t recipients, MessageRecord &record) {
    PlainReader reader(plain);
    auto damaged = [](const char *what) {
        return Status::failure(std::string("its recurrence exceptions and recipients end inside ") + what);
    };
    for (std::uint32_t i = 0; i < breakouts; ++i) {
        std::span<const std::uint8_t> head;
        std::string_view subject, location;
        if (!reader.bytes(BreakoutHeadSize, head) || !reader.text(subject) || !reader.text(location))
            return damaged("a recurrence exception");
        // Exceptions beyond the record's 512 are passed over.
        int index = record.Fields.BreakoutCount;
        if (com_AllocBreakout(&record) != 1)
            continue;
        BreakoutRecord *breakout = record.Breakouts[index];
        std::memcpy(breakout, head.data(), BreakoutHeadSize);
        qp::record::setText(breakout->Subject, subject);
        qp::record::setText(breakout->Location, location);
        record.Fields.BreakoutCount = index + 1;
    }
    debugLog(state, "Recipient count: " + std::to_string(static_cast<std::int32_t>(recipients)));
    for (std::uint32_t i = 0; i < recipients; ++i) {
        std::uint16_t type = 0, status = 0;
        std::string_view name, address;
        if (!reader.u16(type) || !reader.u16(status) || !reader.text(name) || !reader.text(address))
            return damaged("a recipient");
        int index = record.Fields.RecipientCount;
        if (index >= RecordRecipientSlots || com_AllocRecip(&record) != 1)
            continue;
        RecipientRecord *recipient = record.Recipients[index];
        recipient->Type = type;
        recipient->Status = status;
        qp::record::setText(recipient->Name, cutUtf8(name, RecipientNameLimit));
        qp::record::setText(recipient->Address, cutUtf8(address, RecipientAddressLimit));
        record.Fields.RecipientCount = index + 1;
    }
    return Status::success();
}

// One part: its header, its name and its chunks, the data into its part
// file. The part joins the record before its data is read, so whatever
// happens the engine frees it with the record.
Status readPart(SessionState &state, ItemCursor &cursor, MessageRecord &record, const std::string &workDir, int index) {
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

    if (com_AllocPart(&record) != 1)
        return Status::failure("the record has no room for part " + std::to_string(index + 1));
    PartRecord *part = record.Parts[index];
    record.Fields.PartCount = index + 1;
    std::size_t tab = nameText.find('\t');
    qp::record::setText(part->Name, nameText.substr(0, tab));
    if (tab != std::string::npos)
        qp::record::setText(part->ContentId, nameText.substr(tab + 1));
    part->Size = header->size;
    // An embedded message is stored as one part holding the whole message;
    // its data is read into the part's file name and parsed from there
    // into the part's nested record.
    const bool embedded = header->kind == PartEmbedded;
    part->Kind = embedded ? static_cast<int>(PartAttachment) : header->kind;
    if (header->codePage != 0) {
        char charset[64] = {};
        com_iso_codepage(static_cast<int>(header->codePage), charset);
        qp::record::setText(part->Charset, qp::record::text(charset));
    }

    const std::string path = qp::record::partFileName(workDir, record.Fields.MessageNumber, index);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        com_Log("QP Warning: cannot create the part file %s; the part is read without its data", path.c_str());
    for (;;) {
        auto lengths = cursor.lengths();
        if (!lengths)
            return lengths.status();
        if (lengths->compressed == 0) {
            if (!embedded || !out)
                return Status::success();
            out.close();
            if (!out)
                return Status::failure("cannot write the part file " + path);
            part->Kind = PartEmbedded;
            part->Size = 0;
            return readEmbeddedMessage(record, index, path, workDir);
        }
        if (!out) {
            if (!sealedLengthsValid(*lengths))
                return Status::failure("a piece of part data has impossible lengths");
            cursor.skip(lengths->stored);
            continue;
        }
        auto plain = cursor.sealed(*lengths, "a piece of part data");
        if (!plain)
            return plain.status();
        out.write(reinterpret_cast<const char *>(plain->data()), static_cast<std::streamsize>(plain->size()));
        if (!out)
            com_Log("QP Warning: cannot write the part file %s", path.c_str());
    }
}

} // namespace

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

ItemRead readStoredItem(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                        MessageRecord &record, const std::string &workDir) {
    ItemRead result;
    // What an earlier item left in the record is freed, not just forgotten:
    // a caller may read item after item into one record.
    com_Deallocate_All(&record, workDir.c_str());
    const std::string groupFolder(qp::record::text(record.Fields.GroupFolder));

    std::array<std::uint8_t, MessageHeaderSize> headerBytes{};
    if (!file.readExactAt(offset, headerBytes)) {
        com_Log("QP Warning: damaged item at offset %llu: the file ends there",
                static_cast<unsigned long long>(offset));
        return result;
    }
    result.headerRead = true;
    result.nextItem = readU32(headerBytes, MessageSignature.size());
    auto header = decodeMessageHeader(headerBytes);
    if (!header) {
        com_Log("QP Warning: Invalid message signature (4)");
        return result;
    }
    result.signatureRead = true;

    ItemCursor cursor(state, file, offset + MessageHeaderSize);
    auto damaged = [&](const Status &status) {
        com_Log("QP Warning: damaged item at offset %llu: %s", static_cast<unsigned long long>(offset),
                status.message().c_str());
        return result;
    };

    // Block A: the whole field area; the sub-records are built from block B
    // and the parts, so none of the stored counts stands for a slot yet.
    auto blockA = cursor.sealed(header->blockA, "the item's fields");
    if (!blockA)
        return damaged(blockA.status());
    if (blockA->size() != BlockAPlainSize)
        return damaged(Status::failure("its fields take " + std::to_string(blockA->size()) + " bytes, not " +
                                       std::to_string(BlockAPlainSize)));
    std::memcpy(&record.Fields, blockA->data(), BlockAPlainSize);
    const auto storedBreakouts = static_cast<std::uint32_t>(record.Fields.BreakoutCount) & 0xFFFFu;
    const auto storedRecipients = static_cast<std::uint32_t>(record.Fields.RecipientCount);
    record.Fields.PartCount = 0;
    record.Fields.RecipientCount = 0;
    record.Fields.BreakoutCount = 0;
    record.Fields.ForwardCount = 0;
    qp::record::setText(record.Fields.GroupFolder, state.switches.rootName ? *state.switches.rootName : groupFolder);
    if (state.switches.listSubjects)
        logItemLine(record.Fields);

    auto lengthsB = cursor.lengths();
    if (!lengthsB)
        return damaged(lengthsB.status());
    auto blockB = cursor.sealed(*lengthsB, "the item's recipients and exceptions");
    if (!blockB)
        return damaged(blockB.status());
    if (Status status = readExceptionsAndRecipients(state, *blockB, storedBreakouts, storedRecipients, record); !status)
        return damaged(status);

    std::array<std::uint8_t, PartCountSize> countBytes{};
    if (Status status = cursor.read(countBytes); !status)
        return damaged(status);
    const int partCount = readU16(countBytes, 0);
    debugLog(state, "number of parts: " + std::to_string(partCount));
    if (partCount > RecordMaxParts) {
        com_Log("QP Warning: skipping apparent corrupt message (part count=%d)", partCount);
        return result;
    }
    for (int i = 0; i < partCount; ++i)
        if (Status status = readPart(state, cursor, record, workDir, i); !status)
            return damaged(status);

    debugLog(state, "end of GetTFMessage");
    result.read = true;
    return result;
}

} // namespace qp::trf

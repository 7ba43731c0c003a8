// The Outlook nickname cache (.nk2).
#include "connectors/qpole/nk2_reader.h"

#include <span>

#include "base/file_handle.h"
#include "base/little_endian.h"
#include "base/text_buffer.h"
#include "connectors/qpole/contact_loop.h"
#include "platform/codepage.h"
#include "qp/com_attach.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"

namespace qp::qpole {

namespace {

// Reads an Outlook nickname cache as a forward-only stream and turns its usable rows into
// contacts. ReadNk2Contacts calls ReadNk2Rows, which opens the file and lets parseNk2Rows walk it
// one ReadNk2Property at a time. The format holds no offsets to later rows, so each tail must be
// consumed exactly, even when its value is unwanted, or the next read starts in the wrong place.
// The small readers therefore report a short read as false, which travels up as Truncated and ends
// the walk.
bool readU32From(ByteStream &in, std::uint32_t &value) {
    std::string bytes;
    if (in.read(bytes, 4) != 4)
        return false;
    value = readU32(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), 0);
    return true;
}

bool readU64From(ByteStream &in, std::uint64_t &value) {
    std::string bytes;
    if (in.read(bytes, 8) != 8)
        return false;
    value = readU64(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), 0);
    return true;
}

// The first `limit` bytes of `length`, the rest passed over; false when the
// input ends first.
bool readSized(ByteStream &in, std::uint32_t length, std::size_t limit, std::string &out) {
    out.clear();
    // The tail is consumed in full whatever is kept: with a length of 3000 and a limit of 1022,
    // 1022 bytes are stored and 1978 skipped. This also keeps a wrong length from asking for a
    // huge buffer.
    const std::size_t kept = std::min<std::size_t>(length, limit);
    if (in.read(out, kept) != kept)
        return false;
    return in.skip(length - kept) == length - kept;
}

std::string cutAtNul(std::string text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

std::string utf16Text(const std::string &bytes) {
    std::u16string units;
    // Pairs are joined low byte first, so 0x41 0x00 gives 0x0041. The test on at + 1 leaves out an
    // odd last byte, which has no partner.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    // The limit is applied again after conversion because one UTF-16 unit can take three UTF-8
    // bytes: the 511 units that fit in 1022 bytes may grow to 1533.
    return cutUtf8(platform::utf16ToUtf8(units), kNk2Utf8Limit);
}

std::string withoutQuotes(const std::string &text) {
    // com_Remove_Quotes takes a bare char pointer, so it gets a writable copy with its own NUL.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    (void)com_Remove_Quotes(buffer.data());
    return std::string(buffer.data());
}

} // namespace

Nk2Property ReadNk2Property(ByteStream &in, int &id, std::uint64_t &value, std::string &text, int &type) {
    text.clear();
    std::uint32_t tag = 0, reserved = 0;
    if (!readU32From(in, tag) || !readU32From(in, reserved) || !readU64From(in, value))
        return Nk2Property::Truncated;
    // A tag of 0x3001001F splits into type 0x1F (31, UTF-16 text) and id 0x3001, the display name.
    type = static_cast<int>(tag & 0xFFFF);
    id = static_cast<int>(tag >> 16);
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 10:
    case 11:
    case 20:
    case 64: return Nk2Property::Read;
    case 30:
    case 31: {
        // The text's length is a field of its own after the 8-byte value; the value plays no part
        // in it.
        std::uint32_t length = 0;
        std::string bytes;
        if (!readU32From(in, length) || !readSized(in, length, kNk2TextLimit, bytes))
            return Nk2Property::Truncated;
        text = type == 30 ? cutAtNul(bytes) : utf16Text(bytes);
        return Nk2Property::Read;
    }
    case 72: return in.skip(16) == 16 ? Nk2Property::Read : Nk2Property::Truncated;
    case 258: {
        std::uint32_t length = 0;
        if (!readU32From(in, length) || in.skip(length) != length)
            return Nk2Property::Truncated;
        return Nk2Property::Read;
    }
    case 0x101E:
    case 0x101F:
    case 0x1102: {
        std::uint32_t count = 0;
        if (!readU32From(in, count))
            return Nk2Property::Truncated;
        // The count is not tested beforehand and reserves no memory. One larger than the input
        // ends as Truncated at the first length or value that cannot be read in full.
        for (std::uint32_t n = 0; n < count; ++n) {
            std::uint32_t length = 0;
            if (!readU32From(in, length) || in.skip(length) != length)
                return Nk2Property::Truncated;
        }
        return Nk2Property::Read;
    }
    // Only the 16 bytes before the tail have been consumed here. The type and id are already set,
    // so the caller can name the type in its warning.
    default: return Nk2Property::UnknownType;
    }
}

Nk2Rows parseNk2Rows(ByteStream &in, bool collect) {
    Nk2Rows rows;
    std::uint32_t rowCount = 0;
    // An input too short for the header and count is marked truncated with no rows, unlike a cache
    // whose count is 0, which is complete and empty.
    if (in.skip(kNk2HeaderSize) != kNk2HeaderSize || !readU32From(in, rowCount)) {
        rows.truncated = true;
        return rows;
    }
    for (std::uint32_t row = 0; row < rowCount; ++row) {
        std::uint32_t properties = 0;
        if (!readU32From(in, properties)) {
            rows.truncated = true;
            break;
        }
        // Declared inside the loop so that a row without a name or address gets an empty one, not
        // that of the row before. If a row repeats an id, the last text wins.
        std::string name, addressType, address, text;
        bool ended = false;
        for (std::uint32_t n = 0; n < properties; ++n) {
            int id = 0, type = 0;
            std::uint64_t value = 0;
            const Nk2Property read = ReadNk2Property(in, id, value, text, type);
            if (read == Nk2Property::Truncated) {
                rows.truncated = true;
                ended = true;
                break;
            }
            if (read == Nk2Property::UnknownType) {
                rows.unknownType = type;
                rows.unknownRow = static_cast<int>(row) + 1;
                ended = true;
                break;
            }
            // Other types were read only to move the stream on. Without this test, an id match on
            // a non-text property would overwrite the field with empty text.
            if (type != 30 && type != 31)
                continue;
            if (id == kNk2DisplayName)
                name = text;
            else if (id == kNk2AddressType)
                addressType = text;
            else if (id == kNk2Address)
                address = text;
        }
        // A row cut short by the end of the input is not used: its address
        // may be cut too. A row ended by an unknown type is used for what
        // it held.
        if (!rows.truncated && (addressType == "SMTP" || addressType == "EX")) {
            // Counted before the limit is applied: 1200 usable rows give usable 1200 but at most
            // 1000 entries.
            ++rows.usable;
            if (collect && rows.entries.size() < kMaxNk2Entries)
                rows.entries.push_back({withoutQuotes(name), withoutQuotes(address)});
        }
        // A row that ended early leaves the stream at an unknown place, so the next property count
        // could not be found.
        if (ended)
            break;
    }
    return rows;
}

int ReadNk2Rows(OleState &state, std::vector<Nk2Entry> *kept) {
    FileHandle file = openFile(state.ContactSourcePath, "rb");
    if (!file)
        return 0;
    ByteStream in(fileChunks(file.get()));
    Nk2Rows rows = parseNk2Rows(in, kept != nullptr);
    // Warnings are tied to `kept`, so a call that only counts logs none of them and a cache is not
    // reported by both kinds of call.
    if (kept) {
        if (rows.truncated)
            com_Log("QP Warning: nickname cache %s ends inside a row; the rows before it were read",
                    state.ContactSourcePath.c_str());
        if (rows.unknownType >= 0)
            com_Log("QP Warning: nickname cache %s: row %d holds a property of the unknown type 0x%X; the rows "
                    "after it are not read",
                    state.ContactSourcePath.c_str(), rows.unknownRow, static_cast<unsigned>(rows.unknownType));
        *kept = std::move(rows.entries);
    }
    return rows.usable;
}

void nk2Names(const std::string &name, std::string &firstName, std::string &lastName) {
    // "ann.lee@host" is first cut to "ann.lee", then, having no blank, split at the dot into "ann"
    // and "lee". The cut comes first so that dots after the '@' cannot split the name.
    std::string part = name.substr(0, name.find('@'));
    std::size_t split = part.find(' ');
    if (split == std::string::npos)
        split = part.find('.');
    if (split == std::string::npos) {
        firstName.clear();
        lastName = part;
        return;
    }
    firstName = part.substr(0, split);
    lastName = part.substr(split + 1);
    // With "Lee, Ann" the blank split leaves "Lee," and "Ann". The comma marks the surname as
    // first, so it is cut off and the two are swapped.
    const std::size_t comma = firstName.find(',');
    if (comma != std::string::npos) {
        firstName.resize(comma);
        std::swap(firstName, lastName);
    }
}

ConvertResult ReadNk2Contacts(OleState &state, const ConvertRequest &request) {
    ConvertResult out;
    std::vector<Nk2Entry> entries;
    (void)ReadNk2Rows(state, &entries);
    const std::string workDir = contactWorkDir(state, request);
    connector::FolderRun run = contactRun(state, request, workDir);
    ContactChecks checks;
    connector::ItemLoop loop(run, checks);
    MessageRecord &record = *request.record;
    for (const Nk2Entry &entry : entries) {
        if (loop.stopped())
            break;
        loop.beginItem();
        record.Fields.ObjectType = ObjectContact;
        std::string first, last;
        nk2Names(entry.name, first, last);
        (void)record::setText(record.Fields.EmailAddress, entry.address);
        (void)record::setText(record.Fields.FirstName, first);
        (void)record::setText(record.Fields.LastName, last);
        (void)loop.finishItem();
    }
    // Taken from the loop and not from the size of `entries`, since the loop may stop before the
    // last entry.
    out.itemsOut = loop.itemsOut();
    return out;
}

} // namespace qp::qpole

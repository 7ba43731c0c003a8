// The members of personal distribution lists.
#include "connectors/mapi/list_members.h"

#include <algorithm>
#include <vector>

#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

// Turns the bytes that describe list members into recipients of a message record. ReadOneOffEntry
// calls TextFromEntry three times, each call starting where the last one stopped. ParseListStream
// walks a whole stream and hands its chosen entries to ReadOneOffEntry. The resulting ListMember
// values go to AddListMember, which converts 8-bit texts, trims them and fills the next recipient
// slot. The parsing half touches no shared state; only AddListMember changes the record.
constexpr std::size_t kUnicodeFlagByte = 23;
constexpr std::uint8_t kUnicodeFlagBit = 0x80;
constexpr int kUtf8CodePage = 65001;
// com_CodepageToWindows converts in place in a buffer of this size.
constexpr std::size_t kConversionBuffer = 64000;
constexpr const char *kEmailMark = "(E-mail)";

// Looks at the first byte that would be dropped: while that is a continuation byte (10xxxxxx), the
// cut moves back to the character's lead byte. With limit 511 and a two-byte character at 510 and
// 511, byte 511 is a continuation, so 510 bytes stay and the character goes whole.
std::string cutUtf8(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

// Little-endian; the caller must have checked that four bytes remain at `at`. Each byte is widened
// before its shift, so a high bit in the last byte cannot land in a signed int's sign.
std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// The quote remover edits a C string in place, so it gets a writable copy with one extra byte for
// the terminator.
std::string withoutQuotes(const std::string &text) {
    std::vector<char> buffer(text.size() + 1, '\0');
    text.copy(buffer.data(), text.size());
    (void)com_Remove_Quotes(buffer.data());
    return std::string(buffer.data());
}

std::string toUtf8(const std::string &text, int codePage) {
    // Texts of 16000 bytes or more (a quarter of the buffer) come back unconverted, which leaves
    // shorter ones room to grow fourfold during the in-place conversion.
    if (text.empty() || codePage == kUtf8CodePage || text.size() >= kConversionBuffer / 4)
        return text;
    std::vector<char> buffer(kConversionBuffer, '\0');
    text.copy(buffer.data(), text.size());
    if (com_CodepageToWindows(buffer.data(), codePage, kUtf8CodePage) == 0)
        return text;
    return std::string(buffer.data());
}

} // namespace

std::size_t TextFromEntry(bool unicode, std::string &destination, std::span<const std::uint8_t> source) {
    destination.clear();
    if (!unicode) {
        const auto end = std::find(source.begin(), source.end(), std::uint8_t{0});
        if (end == source.end())
            return 0;
        const auto length = static_cast<std::size_t>(end - source.begin());
        destination.assign(reinterpret_cast<const char *>(source.data()), length);
        destination = cutUtf8(std::move(destination), kEntryTextWidth - 1);
        // The count comes from the source, not from the shortened text, so the next text is found
        // even after a long one was cut.
        return length + 1;
    }
    std::u16string units;
    // A lone last byte is never read as half a unit. For 41 00 6C 00 00 00 the loop collects "Al",
    // meets the zero at offset 4 and returns 6.
    for (std::size_t at = 0; at + 1 < source.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(source[at] | source[at + 1] << 8);
        if (unit == 0) {
            destination = cutUtf8(platform::utf16ToUtf8(units), kEntryTextWidth - 1);
            return at + 2;
        }
        units.push_back(unit);
    }
    return 0;
}

bool ReadOneOffEntry(std::span<const std::uint8_t> entry, bool forceUnicode, ListMember &member) {
    member = ListMember{};
    if (entry.size() < kOneOffTextsOffset)
        return false;
    member.unicode = forceUnicode || (entry[kUnicodeFlagByte] & kUnicodeFlagBit) != 0;
    std::size_t at = kOneOffTextsOffset;
    // The address type is read because its length decides where the address begins. `at` never
    // passes the end of the entry, since each count covers bytes that were there; at the very end
    // the span is empty and TextFromEntry returns 0.
    for (std::string *text : {&member.name, &member.addressType, &member.address}) {
        const std::size_t used = TextFromEntry(member.unicode, *text, entry.subspan(at));
        if (used == 0)
            return false;
        at += used;
    }
    return true;
}

ListStreamMembers ParseListStream(std::span<const std::uint8_t> stream) {
    ListStreamMembers out;
    if (stream.size() < kListStreamHeaderSize) {
        out.truncated = true;
        return out;
    }
    const std::uint32_t count = wordAt(stream, kListStreamCountOffset);
    std::size_t at = kListStreamHeaderSize;
    // Reads a 4-byte size and that many bytes; false when either runs past
    // the end of the stream.
    auto sized = [&](std::span<const std::uint8_t> &entry) {
        // `at` never exceeds the stream size, so the subtraction cannot wrap. Comparing what
        // remains with `size` also avoids the overflow that `at + size` could have with a huge
        // size.
        if (stream.size() - at < 4)
            return false;
        const std::uint32_t size = wordAt(stream, at);
        at += 4;
        if (stream.size() - at < size)
            return false;
        entry = stream.subspan(at, size);
        at += size;
        return true;
    };
    // A wrong count cannot run long: each round needs at least 12 bytes (two sizes and the closing
    // value). A bare 28-byte header with count 1000 ends in the first round, with skipped 1 and
    // truncated set.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::span<const std::uint8_t> first, second;
        if (!sized(first) || !sized(second) || stream.size() - at < 4) {
            ++out.skipped;
            out.truncated = true;
            return out;
        }
        at += 4;
        // The first of the two entries with the one-off provider byte wins; an entry of four bytes
        // or fewer has no such byte and is passed by. If neither matches, the member is skipped
        // and reading goes on, as `at` already stands at the next one.
        std::span<const std::uint8_t> chosen;
        for (std::span<const std::uint8_t> entry : {first, second})
            if (chosen.empty() && entry.size() > kProviderByteOffset &&
                entry[kProviderByteOffset] == kOneOffProviderFirstByte)
                chosen = entry;
        ListMember member;
        if (chosen.empty() || !ReadOneOffEntry(chosen, true, member)) {
            ++out.skipped;
            continue;
        }
        out.members.push_back(std::move(member));
    }
    return out;
}

bool AddListMember(MessageRecord &record, const ListMember &member, int codePage) {
    std::string name = member.unicode ? member.name : toUtf8(member.name, codePage);
    // In "Ann Lee (E-mail)" the mark is at 8, so 7 characters stay and the space goes too. A name
    // that begins with the mark becomes empty.
    if (const std::size_t mark = name.find(kEmailMark); mark != std::string::npos)
        name.resize(mark > 0 ? mark - 1 : 0);
    const int index = record.Fields.RecipientCount;
    if (index < 0 || com_AllocRecip(&record) == 0 || !record.Recipients[index])
        return false;
    RecipientRecord &recipient = *record.Recipients[index];
    recipient.Type = RecipTo;
    (void)record::setText(recipient.Name, withoutQuotes(cutUtf8(name, kMemberTextWidth - 1)));
    const std::string address = member.unicode ? member.address : toUtf8(member.address, codePage);
    (void)record::setText(recipient.Address, cutUtf8(address, kMemberTextWidth - 1));
    // Raised last, so the count takes in a recipient whose type and texts are already set.
    record.Fields.RecipientCount = index + 1;
    return true;
}

} // namespace qp::exh

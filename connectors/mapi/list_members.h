// The members of a personal distribution list as Outlook stores them: the
// one-off entry identifiers of PidLidDistributionListOneOffMembers (four
// flag bytes, the 16-byte one-off provider id, two version bytes, two flag
// bytes whose high bit marks UTF-16 texts, then display name, address type
// and address, each with its terminator), and the list stream of large
// lists (PidLidDistributionListStream): a 28-byte header whose fourth word
// is the member count, then per member two sized entry identifiers and a
// 4-byte value. Nothing here trusts a size or a count: each is checked
// against the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qp/message_record.h"

namespace qp::exh {

// The texts of a one-off entry start here; the Unicode flag is bit 7 of the
// byte before.
inline constexpr std::size_t kOneOffTextsOffset = 24;
// The byte of an entry id that holds the one-off provider id's first byte
// (0x81).
inline constexpr std::size_t kProviderByteOffset = 4;
inline constexpr std::uint8_t kOneOffProviderFirstByte = 0x81;
// The width of a text taken from an entry, its terminator included.
inline constexpr std::size_t kEntryTextWidth = 512;
// The width of a member's name and address in the record.
inline constexpr std::size_t kMemberTextWidth = 256;
// The list stream's header and the member count's place in it.
inline constexpr std::size_t kListStreamHeaderSize = 28;
inline constexpr std::size_t kListStreamCountOffset = 12;

// `TextFromEntry`: copies one zero-terminated text from the start of
// `source` into `destination`: the bytes as they stand, or with `unicode`
// the UTF-16 little-endian units converted to UTF-8 (an unpaired surrogate
// becomes U+FFFD). At most kEntryTextWidth - 1 bytes are kept, never cut
// inside a UTF-8 sequence. Returns the source bytes used, terminator
// included; 0, with `destination` empty, when `source` holds no
// terminator (a text cut short).
std::size_t TextFromEntry(bool unicode, std::string &destination, std::span<const std::uint8_t> source);

// One member as its entry names it.
struct ListMember {
    std::string name, addressType, address;
    bool unicode = false; // the texts were UTF-16 (now UTF-8); else 8-bit as stored
};

// Reads the three texts of a one-off entry from offset 24: UTF-16 when
// `unicode` is set, else as the entry's Unicode flag says. False when the
// entry is shorter than its fixed bytes or a text has no terminator.
bool ReadOneOffEntry(std::span<const std::uint8_t> entry, bool forceUnicode, ListMember &member);

// What a list stream held.
struct ListStreamMembers {
    std::vector<ListMember> members;
    // Members passed over: cut short by the end of the stream, or without
    // a readable one-off identifier.
    int skipped = 0;
    // A member record (or the header) ran past the end of the stream; no
    // later member could be read.
    bool truncated = false;
};

// Decodes a list stream whole. The member texts are UTF-16.
ListStreamMembers ParseListStream(std::span<const std::uint8_t> stream);

// Adds `member` as a recipient of type 3: a name holding "(E-mail)" ends
// before the character in front of it, the name loses its quotes, name and
// address are cut to the record's width. An 8-bit name is converted from
// `codePage` to UTF-8 first (its address too). False when the record takes no more
// recipients (its slots or the job's recipient limit are used up).
bool AddListMember(MessageRecord &record, const ListMember &member, int codePage);

} // namespace qp::exh

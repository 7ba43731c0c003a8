// The Outlook nickname cache (.nk2): the binary file of recently used
// addresses, read as the "Contacts" folder. Little-endian throughout:
//   file header     12 bytes, passed over
//   row count       4 bytes
//   each row        4-byte property count, then the properties
//   each property   4-byte tag (type in the low 16 bits, id in the high
//                   16 bits), 4 reserved bytes, an 8-byte value, then a
//                   tail by type: none for 2, 3, 4, 5, 10, 11, 20, 64;
//                   a 4-byte length and the text for 30 (8-bit) and 31
//                   (UTF-16); 16 bytes for 72; a 4-byte length and the
//                   bytes for 258; a 4-byte count and that many values of a
//                   4-byte length and the bytes for 0x101E, 0x101F, 0x1102.
// A row whose address type (0x3002) is exactly "SMTP" or "EX" is usable:
// its display name (0x3001) and address (0x3003) make a contact. Parsing
// is kept apart from the file: it reads a ByteStream, checks every length
// against the bytes that are there, and holds at most 1,022 bytes of a text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connectors/qpole/byte_stream.h"
#include "connectors/qpole/mail_folder_reader.h"
#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

inline constexpr std::size_t kNk2HeaderSize = 12;
inline constexpr std::size_t kNk2TextLimit = 1022;
inline constexpr std::size_t kNk2Utf8Limit = 510;
inline constexpr std::size_t kMaxNk2Entries = 1000;
inline constexpr int kNk2DisplayName = 0x3001;
inline constexpr int kNk2AddressType = 0x3002;
inline constexpr int kNk2Address = 0x3003;

// One usable row: its display name and address, quotes removed.
struct Nk2Entry {
    std::string name;
    std::string address;
};

enum class Nk2Property { Read, UnknownType, Truncated };

// `ReadNk2Property`: one property: its id, its 8-byte value and, for types
// 30 and 31, its text (UTF-8; at most 1,022 bytes of 8-bit text, 510 of
// converted UTF-16, each cut at its first NUL). UnknownType for a type not
// in the table (its tail cannot be passed over), Truncated when the input
// ends inside the property. `type` receives the property type.
Nk2Property ReadNk2Property(ByteStream &in, int &id, std::uint64_t &value, std::string &text, int &type);

// What the rows of a cache hold.
struct Nk2Rows {
    int usable = 0;                // rows with address type "SMTP" or "EX"
    std::vector<Nk2Entry> entries; // their first kMaxNk2Entries, when collected
    bool truncated = false;        // the input ended before the row count was reached
    int unknownType = -1;          // the type that ended the reading, -1 none
    int unknownRow = 0;            // the 1-based row it ended
};

// The rows of a cache's bytes. A property type outside the table ends its
// row; the rows after it are not read (their start cannot be found).
Nk2Rows parseNk2Rows(ByteStream &in, bool collect);

// `ReadNk2Rows`: the usable rows of ContactSourcePath (0 when it cannot be
// opened); with `kept`, also their entries.
int ReadNk2Rows(OleState &state, std::vector<Nk2Entry> *kept);

// The first and last name of a cache entry's name: cut at its first '@',
// split at its first blank or else its first '.'; a name with neither is
// the last name; "Lee, Ann" comes out as first name Ann, last name Lee.
void nk2Names(const std::string &name, std::string &firstName, std::string &lastName);

// `ReadNk2Contacts`: hands the kept rows of ContactSourcePath to the writer
// as contacts, through the duplicate test of the address book.
ConvertResult ReadNk2Contacts(OleState &state, const ConvertRequest &request);

} // namespace qp::qpole

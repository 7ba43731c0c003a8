// The global address list of a logon (/D51): display names with their SMTP
// addresses, loaded once from the MAPI address book or from a text file,
// and the lookup of an address by display name that the contact writer and
// the mail reader's sender and recipient steps use.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// The most entries the list holds; further ones are dropped.
inline constexpr std::size_t kGalEntryLimit = 10000;
// The longest line of a list file, its line end included.
inline constexpr std::size_t kGalLineLimit = 512;
// The characters in front of the entry on each line of a list file.
inline constexpr std::size_t kGalLinePrefix = 18;
// The width of the address a lookup fills, its terminator included.
inline constexpr std::size_t kGalAddressLimit = 256;

// `LoadGal`: fills state.session.galList from the list file the /GAL name
// gives (a path, beginning with "/"), or from the contents of the first
// address-book container whose display name begins with the /GAL name.
// 0 loaded (or no file), 1 the container cannot be opened, 2 no contents
// table, 3 its rows cannot be read, 4 no address book, no root container,
// no hierarchy or no container of that name.
int LoadGal(ExhState &state);

// `LookupGalAddress`: 1 when `address` already holds "@", or when an entry
// of the list whose name (the text up to its first ";") equals `name`
// without regard to case gives the address that follows it (entries
// without a second ";" are passed over); the address is then that text
// (at most 255 bytes). 0 otherwise, the address unchanged.
int LookupGalAddress(const ExhState &state, const std::string &name, std::string &address);

} // namespace qp::exh

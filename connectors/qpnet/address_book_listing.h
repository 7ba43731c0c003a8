// The address books of a Thunderbird or Netscape profile directory: Mork
// books ("*.mab") and SQLite books ("abook*.sqlite"), each with the name
// of the folder it becomes.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace qp::qpnet {

enum class AddressBookKind { Mork, Sqlite };

struct AddressBookFile {
    std::string path;       // the profile directory followed by the file name
    std::string folderName; // "Contacts" for the main book, else "Contacts 2", "Contacts 3"...
    AddressBookKind kind = AddressBookKind::Mork;
};

// The books of `profileDirectory` ("/" at the end) in the order the
// directory search lists them (name order, without regard to case). The
// main book (abook.mab or abook.sqlite, any case) is "Contacts"; every
// other book takes the next number of one count that starts at 2, in that
// order. A failure when the directory cannot be listed.
Result<std::vector<AddressBookFile>> listAddressBooks(const std::string &profileDirectory);

} // namespace qp::qpnet

// The address books of a profile directory.
#include "connectors/qpnet/address_book_listing.h"

#include <string_view>

#include "base/ascii.h"
#include "platform/directory_search.h"

namespace qp::qpnet {

namespace {

// The text after the last "." of a name ("" when it has none).
std::string_view extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A name that ends in "." also gives "", so neither "abook" nor "abook." matches an extension
    // below.
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

} // namespace

// Keeps the order of the directory search, because the numbers in the folder names depend on it. A
// directory without books gives an empty list, not a failure.
Result<std::vector<AddressBookFile>> listAddressBooks(const std::string &profileDirectory) {
    auto entries = platform::searchDirectory(profileDirectory, "*.*");
    if (!entries.ok())
        return entries.status();
    std::vector<AddressBookFile> books;
    int nextNumber = 2;
    for (const platform::DirectoryEntry &entry : *entries) {
        const std::string_view name = entry.name;
        AddressBookFile book;
        // A Mork book is known by its extension alone, but a SQLite file must also start with
        // "abook", so "places.sqlite" is passed over.
        if (equalsNoCase(extensionOf(name), "mab"))
            book.kind = AddressBookKind::Mork;
        else if (startsWithNoCase(name, "abook") && equalsNoCase(extensionOf(name), "sqlite"))
            book.kind = AddressBookKind::Sqlite;
        else
            continue;
        book.path = profileDirectory + entry.name;
        // The main book takes no number. For "abook-1.mab", "abook.mab" and "history.mab", in that
        // order, the names are "Contacts 2", "Contacts" and "Contacts 3".
        if (equalsNoCase(name, "abook.mab") || equalsNoCase(name, "abook.sqlite"))
            book.folderName = "Contacts";
        else
            book.folderName = "Contacts " + std::to_string(nextNumber++);
        books.push_back(std::move(book));
    }
    return books;
}

} // namespace qp::qpnet

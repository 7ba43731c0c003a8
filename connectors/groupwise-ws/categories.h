// The user's categories: a small table, filled at logon from the
// getCategoryListRequest answer, that turns the category ids on items into
// the names the record's Categories field holds. Ids are kept up to their
// first "@" (the instance part after it differs between an item and the
// list), on both sides of the lookup.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qp::gws {

struct CategoryEntry {
    std::string Name;
    std::string Id; // up to the first "@"
};

struct CategoryTable {
    static constexpr std::size_t kMaxEntries = 100;
    std::vector<CategoryEntry> entries;
};

// Reads the answer at `path` into `table` (appending; the 101st category
// and those after it are not read). `debug` logs each category found.
// False when the answer cannot be opened.
bool ParseCategoryList(CategoryTable &table, const std::string &path, bool debug);

// The lookup every item reader makes with the value of a "<gwt:category>"
// element: the name of the first category whose id equals the value up to
// its first "@" is appended to `categories` with a ";", while the whole
// stays below 500 characters. False when no category has that id.
bool appendCategoryName(const CategoryTable &table, std::string_view value, std::string &categories);

} // namespace qp::gws

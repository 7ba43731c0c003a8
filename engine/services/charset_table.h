// The table from MIME charset names to Windows code pages, searched in its
// order: a name lookup ignores letter case and takes the first matching row,
// a code-page lookup takes the first row with that code page. Several names
// share a code page and one name appears twice, so the order matters.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qp::engine {

struct CharsetRow {
    const char *name;
    int codePage;
};

// The rows in search order.
std::span<const CharsetRow> charsetTable();

// The code page of a charset name; a name not in the table is looked up
// among the labels mail programs write for the table's charsets (Python's
// "big5_tw" and "eucgb2312_cn"), and any other is Latin-1
// (28591). The empty name is US-ASCII (20127), while "us-ascii" itself is
// Latin-1, as mail systems label plain Latin-1 text that way.
int codePageForCharset(std::string_view name);

// The charset name of a code page: the first row's name, or "ISO-8859-1" for
// a code page not in the table. `found` tells which.
std::string charsetForCodePage(int codePage, bool *found = nullptr);

// "cp" (any case) followed by a number of 1250 or more names a Windows code
// page: returns "windows-<number>". Any other name comes back unchanged.
std::string normaliseWindowsCharsetName(std::string_view name);

} // namespace qp::engine

// The charset table and its lookups.
#include "engine/services/charset_table.h"

#include <array>
#include <cctype>

#include "base/ascii.h"

namespace qp::engine {

namespace {

// Translates between charset names and code pages by linear search, where the first match wins. A
// name is tried against this table, then against the written aliases, and then falls back to
// Latin-1; a code page is tried against this table only. Row order therefore decides results:
// "iso-2022-jp" gives 50220, though 50222 also maps back to that name, and 936 gives "GBK" rather
// than "GB2312". A new row for a code page already present should go below the name that is to be
// written for it.
constexpr std::array<CharsetRow, 45> kCharsets = {{
    {"iso-2022-jp", 50220}, {"euc-jp", 20932},       {"euc-kr", 51949},
    {"euc-cn", 51936},      {"iso-2022-jp", 50222},  {"shift_jis", 932},
    {"iso-2022-kr", 50225}, {"iso-2022-cn", 50227},  {"x-cp50227", 50227},
    {"cp437", 437},         {"cp850", 850},          {"ks_c_5601-1987", 949},
    {"koi8-r", 20866},      {"koi8-u", 21866},       {"big5", 950},
    {"utf-8", 65001},       {"utf-7", 65000},        {"ISO-8859-1", 28591},
    {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},   {"ISO-8859-4", 28594},
    {"ISO-8859-5", 28595},  {"ISO-8859-6", 28596},   {"ISO-8859-7", 28597},
    {"ISO-8859-8", 28598},  {"ISO-8859-8-i", 38598}, {"ISO-8859-9", 28599},
    {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605},  {"GBK", 936},
    {"GB2312", 936},        {"GB18030", 54936},      {"windows-874", 874},
    {"tis-620", 874},       {"windows-1250", 1250},  {"windows-1251", 1251},
    {"windows-1252", 1252}, {"windows-1253", 1253},  {"windows-1254", 1254},
    {"windows-1255", 1255}, {"windows-1256", 1256},  {"windows-1257", 1257},
    {"windows-1258", 1258}, {"us-ascii", 28591},     {"", 20127},
}};

// The fallback of name lookups; charsetForCodePage falls back to the matching name, so the two
// must change together.
constexpr int kLatin1 = 28591;

// Labels outside the table that mail is written with for charsets it
// holds: Python's email package labels Big5 and GB2312 encoded words with
// its codec names.
constexpr std::array<CharsetRow, 2> kWrittenAliases = {{
    {"big5_tw", 950},
    {"eucgb2312_cn", 936},
}};

} // namespace

std::span<const CharsetRow> charsetTable() { return kCharsets; }

int codePageForCharset(std::string_view name) {
    for (const CharsetRow &row : kCharsets) {
        std::string_view rowName = row.name;
        if (equalsNoCase(rowName, name))
            return row.codePage;
    }
    // Kept apart from the main table so that these labels are understood when read but not
    // returned by charsetForCodePage.
    for (const CharsetRow &alias : kWrittenAliases)
        if (equalsNoCase(std::string_view(alias.name), name))
            return alias.codePage;
    return kLatin1;
}

std::string charsetForCodePage(int codePage, bool *found) {
    for (const CharsetRow &row : kCharsets) {
        if (row.codePage == codePage) {
            if (found)
                *found = true;
            return row.name;
        }
    }
    // The fallback name is also a real row's name, so only this flag tells an unknown code page
    // from 28591.
    if (found)
        *found = false;
    return "ISO-8859-1";
}

std::string normaliseWindowsCharsetName(std::string_view name) {
    // The length test comes first because name[2] is read last. The cast is needed since isdigit
    // is undefined for negative char values.
    if (name.size() < 3 || !startsWithNoCase(name, "cp") || !std::isdigit(static_cast<unsigned char>(name[2])))
        return std::string(name);
    long number = 0;
    for (std::size_t i = 2; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        number = number * 10 + (name[i] - '0');
        if (number > 1000000)
            break; // far beyond any code page; keeps the sum bounded
    }
    // Lower numbers keep their "cp" form, which is how the table lists "cp437" and "cp850";
    // "CP1252" becomes "windows-1252".
    if (number < 1250)
        return std::string(name);
    return "windows-" + std::to_string(number);
}

} // namespace qp::engine

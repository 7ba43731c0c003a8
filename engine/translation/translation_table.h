// The translation table: the job's old-to-new rows for addresses, names and
// domains, loaded row by row by the runner, sorted once, and searched by
// binary search for every address field of every item.
//
// A row is one text "old", TAB, "new". Two forms: an address or name row
// (old is an address, a display name or a distinguished name) and a domain
// row (old is "*" and a domain, new a domain with or without its "*").
// Lookups compare without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp::engine {

// The most rows a table holds; further rows are refused.
inline constexpr std::size_t kMaxTranslationRows = 800000;

struct TranslationRow {
    std::string text;            // old, TAB, new
    std::uint32_t oldLength = 0; // bytes of "old" (the TAB's position)

    std::string_view oldPart() const { return std::string_view(text).substr(0, oldLength); }
    std::string_view newPart() const { return std::string_view(text).substr(oldLength + 1); }
};

struct TranslationTable {
    std::vector<TranslationRow> rows;
    // Rows [0, sortedCount) are in order and are what lookups search; rows
    // added after the last sort wait for the next one.
    std::size_t sortedCount = 0;
    // The most rows this table takes.
    std::size_t capacity = kMaxTranslationRows;
};

// Empties the table and gives its memory back.
void freeTranslationTable(TranslationTable &table);

enum class RowLoad {
    Stored,  // the row was added
    Empty,   // an empty text: nothing to add
    Freed,   // "freettable": the table was emptied
    Full,    // the table already holds its capacity of rows
    Invalid, // neither a TAB nor a ";" separates old from new (logged)
    NoMemory // the row could not be allocated (logged)
};

// Adds one row text (com_LoadTT): split at its first TAB, else at its first
// ";", both halves trimmed of blanks, tabs, CR and LF. "freettable" in any
// case empties the table instead.
RowLoad loadTranslationRow(TranslationTable &table, std::string_view text);

// Sorts the table (SortTT) and logs "Sorted %d translation table entries";
// with `listEntries` each row follows as "debug: TT entry: %s". An empty
// table is left alone and nothing is logged.
void sortTranslationTable(TranslationTable &table, bool listEntries);

// The sorted row whose "old" equals `key` ignoring case, or null when there
// is none. Which of several rows with the same "old" is found is not
// defined. The pointer lives as long as the table is unchanged.
const TranslationRow *findTranslationRow(const TranslationTable &table, std::string_view key);

struct TranslationSettings {
    std::string_view addressPattern; // the /EAA pattern, empty when not given
    bool debug = false;              // /TTDEBUG or global slot 21: the "debug:" lines
};

struct TranslationLookup {
    enum Outcome {
        Skipped,  // nothing to look up: the caller's out buffer stays as it was
        NotFound, // looked up without a result: the out buffer is cleared
        Found     // `value` holds the translation
    } outcome = Skipped;
    std::string value;

    bool found() const { return outcome == Found; }
};

// com_TTLookup: the value, trimmed of blanks, tabs, CR and LF, is looked up
// as an exact row, then (when it holds "@") as its domain's row, and finally
// built from the address pattern when one is given and the value is a name
// rather than an address or a distinguished name.
TranslationLookup lookupTranslation(const TranslationTable &table, std::string_view value,
                                    const TranslationSettings &settings);

} // namespace qp::engine

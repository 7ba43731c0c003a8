// The translation table: loading, sorting and the lookup behind com_TTLookup.
#include "engine/translation/translation_table.h"

#include <algorithm>
#include <new>

#include "base/ascii.h"
#include "engine/log/job_log.h"
#include "engine/translation/address_pattern.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

namespace {

// Turns old/new text rows into a searchable table and translates values through it. Rows are
// appended unsorted; a sort orders them without regard to case and records how many it covered,
// and the binary search looks at that sorted prefix alone, so rows added later stay invisible
// until the next sort. A lookup tries the whole value, then "*" plus its domain, then an address
// built from the pattern, and stops at the first that succeeds. Sort and search must keep ordering
// "old" by the same comparison.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whole-row order without regard to case. The TAB after "old" sorts below
// every printable character, so this is the order of "old", then of "new".
bool rowBefore(const TranslationRow &a, const TranslationRow &b) {
    int byOld = compareNoCase(a.oldPart(), b.oldPart());
    return byOld != 0 ? byOld < 0 : compareNoCase(a.newPart(), b.newPart()) < 0;
}

} // namespace

void freeTranslationTable(TranslationTable &table) {
    // Swapping with an empty vector releases the storage, which clear() would keep; the capacity
    // limit stays as it was set.
    std::vector<TranslationRow>().swap(table.rows);
    table.sortedCount = 0;
}

RowLoad loadTranslationRow(TranslationTable &table, std::string_view text) {
    if (equalsNoCase(text, "freettable")) {
        freeTranslationTable(table);
        return RowLoad::Freed;
    }
    // Checked after the "freettable" command, so a full table can still be emptied, and before the
    // empty text, which a full table therefore answers with Full.
    if (table.rows.size() >= table.capacity)
        return RowLoad::Full;
    if (text.empty())
        return RowLoad::Empty;
    std::size_t split = text.find('\t');
    // A TAB wins even when a ";" stands before it, so an old name may itself contain ";" if the
    // row is split by a TAB.
    if (split == std::string_view::npos)
        split = text.find(';');
    if (split == std::string_view::npos) {
        logFormat("QP Warning: invalid Translation Table line (%.*s)", static_cast<int>(text.size()), text.data());
        return RowLoad::Invalid;
    }
    std::string_view oldPart = trim(text.substr(0, split));
    std::string_view newPart = trim(text.substr(split + 1));
    try {
        TranslationRow row;
        // The text starts as TABs at its final size, so the byte left between the two copied
        // halves is already the separator: "ab" and "xyz" give 6 bytes with the TAB at index 2,
        // which is also oldLength.
        row.text.assign(oldPart.size() + 1 + newPart.size(), '\t');
        oldPart.copy(row.text.data(), oldPart.size());
        newPart.copy(row.text.data() + oldPart.size() + 1, newPart.size());
        row.oldLength = static_cast<std::uint32_t>(oldPart.size());
        table.rows.push_back(std::move(row));
    } catch (const std::bad_alloc &) {
        logLine("QP Warning: Unable to allocate TT memory");
        return RowLoad::NoMemory;
    }
    return RowLoad::Stored;
}

void sortTranslationTable(TranslationTable &table, bool listEntries) {
    if (table.rows.empty())
        return;
    std::sort(table.rows.begin(), table.rows.end(), rowBefore);
    table.sortedCount = table.rows.size();
    logFormat("Sorted %d translation table entries", static_cast<int>(table.rows.size()));
    if (listEntries)
        for (const TranslationRow &row : table.rows)
            logFormat("debug: TT entry: %s", row.text.c_str());
}

const TranslationRow *findTranslationRow(const TranslationTable &table, std::string_view key) {
    auto begin = table.rows.begin();
    // The count is capped at the number of rows so that the end iterator stays inside the vector
    // even if rows were removed without resetting it.
    auto end = begin + static_cast<std::ptrdiff_t>(std::min(table.sortedCount, table.rows.size()));
    auto at = std::lower_bound(begin, end, key, [](const TranslationRow &row, std::string_view value) {
        return compareNoCase(row.oldPart(), value) < 0;
    });
    // The search gives the first row not below the key, which may be a greater one, so equality
    // still has to be checked.
    if (at == end || !equalsNoCase(at->oldPart(), key))
        return nullptr;
    return &*at;
}

TranslationLookup lookupTranslation(const TranslationTable &table, std::string_view value,
                                    const TranslationSettings &settings) {
    TranslationLookup result;
    value = trim(value);
    // An empty table does not end the lookup when a pattern is given, since the pattern alone can
    // produce an address.
    if (value.empty() || (table.rows.empty() && settings.addressPattern.empty()))
        return result;
    const bool debug = settings.debug;
    const int length = static_cast<int>(value.size());
    if (debug)
        logFormat("debug: com_TTLookup: %.*s|", length, value.data());
    result.outcome = TranslationLookup::NotFound;

    // An exact row.
    if (const TranslationRow *row = findTranslationRow(table, value)) {
        std::string_view replacement = row->newPart();
        if (!replacement.empty() && replacement.front() == ' ')
            replacement.remove_prefix(1);
        // A row with an empty new part still counts as Found and gives an empty value.
        result.value = std::string(replacement);
        result.outcome = TranslationLookup::Found;
        if (debug)
            logFormat("debug: com_TTLookup match found, new address=%s", result.value.c_str());
        return result;
    }
    if (debug)
        logLine("debug: com_TTLookup failed");

    // The row of the address's domain: the local part stays.
    if (std::size_t at = value.find('@'); at != std::string_view::npos) {
        std::string_view domain = value.substr(at + 1);
        std::string key(domain.size() + 1, '*');
        domain.copy(key.data() + 1, domain.size());
        if (debug)
            logFormat("debug: domain match, searching TT for %s", key.c_str());
        if (const TranslationRow *row = findTranslationRow(table, key)) {
            std::string_view newDomain = row->newPart();
            if (!newDomain.empty() && newDomain.front() == ' ')
                newDomain.remove_prefix(1);
            if (!newDomain.empty() && newDomain.front() == '*')
                newDomain.remove_prefix(1);
            result.value.assign(value.substr(0, at)).append(1, '@').append(newDomain);
            result.outcome = TranslationLookup::Found;
            if (debug)
                logFormat("debug: com_TTLookup domain match found, new address=%s", result.value.c_str());
            return result;
        }
        if (debug)
            logLine("debug: com_TTLookup domain match failed");
    }

    // An address built from the name. Addresses and distinguished names are
    // never taken apart as if they were a person's name.
    if (settings.addressPattern.empty())
        return result;
    // This holds back only patterns that use name parts; any other pattern is still applied to
    // such values. Rows were tried first, so an address or distinguished name can still be
    // translated by a row of its own.
    if (patternUsesNameParts(settings.addressPattern) &&
        (findText(value, "/OU=", false) != std::string_view::npos || value.find('@') != std::string_view::npos ||
         findText(value, "CN=", false) != std::string_view::npos ||
         findText(value, "/O=", false) != std::string_view::npos))
        return result;
    // When no address can be built, the outcome stays NotFound as set before the first search.
    if (auto built = addressFromPattern(settings.addressPattern, value)) {
        result.value = std::move(*built);
        result.outcome = TranslationLookup::Found;
        if (debug)
            logFormat("debug: new address via algorithm: %s", result.value.c_str());
    }
    return result;
}

} // namespace qp::engine

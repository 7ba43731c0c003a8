// The recurring series of a calendar folder.
#include "connectors/groupwise-ws/recurring_series.h"

#include <algorithm>
#include <cstdio>

namespace qp::gws {

// Keeps each recurring series in two places joined by its key: a file with the instance ids and a
// table entry with the counts. saveSeriesInstance writes the file before it touches the table, so
// a failed write is not counted. clearSeries finds the files through the table and therefore
// empties it last.
std::string seriesFilePath(const std::string &workDir, std::uint32_t key) {
    return workDir + std::to_string(key) + ".cdt";
}

SeriesSave saveSeriesInstance(SeriesTable &table, const std::string &workDir, std::uint32_t key,
                              const std::string &itemId, int occurrences, bool breakout) {
    auto entry = std::find_if(table.entries.begin(), table.entries.end(),
                              [key](const SeriesEntry &e) { return e.SeriesKey == key; });
    // A full table refuses new keys only; known series go on counting. Testing before the file is
    // opened avoids a file that no entry leads to.
    if (entry == table.entries.end() && table.entries.size() >= SeriesTable::kMaxEntries)
        return SeriesSave::TableFull;
    std::FILE *file = std::fopen(seriesFilePath(workDir, key).c_str(), "ab");
    if (!file)
        return SeriesSave::FileFailed;
    const bool written = std::fprintf(file, "%s\n", itemId.c_str()) > 0;
    // fclose stands first so that the file is closed even after a failed write; errors of buffered
    // output may show only here.
    if (std::fclose(file) != 0 || !written)
        return SeriesSave::FileFailed;
    if (entry == table.entries.end()) {
        SeriesEntry added;
        added.SeriesKey = key;
        added.Occurrences = occurrences;
        added.FirstItemId = itemId;
        added.InstanceCount = 1;
        added.HasBreakout = breakout;
        table.entries.push_back(std::move(added));
        return SeriesSave::Saved;
    }
    ++entry->InstanceCount;
    entry->HasBreakout = entry->HasBreakout || breakout;
    // The first count other than 0 is kept.
    if (entry->Occurrences == 0)
        entry->Occurrences = occurrences;
    return SeriesSave::Saved;
}

bool writesAsOneEntry(const SeriesEntry &entry) {
    // InstanceCount starts at 1, so a series whose rule has no count (0) does not match and goes
    // out as instances.
    return entry.InstanceCount == entry.Occurrences && !entry.HasBreakout;
}

void clearSeries(SeriesTable &table, const std::string &workDir) {
    for (const SeriesEntry &entry : table.entries)
        (void)std::remove(seriesFilePath(workDir, entry.SeriesKey).c_str());
    table.entries.clear();
}

} // namespace qp::gws

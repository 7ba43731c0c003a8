// The recurring series of one calendar folder, as the appointment parser
// meets their instances under /D127: GroupWise keeps every instance of a
// series as an item of its own that carries the series' recurrence key. The
// parser holds such instances back; the ids of each series go to a series
// file in the work folder ("<work folder><key>.cdt", one id a line), and
// the SeriesTable counts what was seen of the series. After the folder the
// calendar reader (calendar_reader.h) writes each series as one recurring
// entry, when every instance was seen unchanged, or as its instances.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qp::gws {

struct SeriesEntry {
    std::uint32_t SeriesKey = 0; // the recurrence key
    int Occurrences = 0;         // the rule's count; 0 when the rule has none
    std::string FirstItemId;     // the first instance seen
    int InstanceCount = 0;
    bool HasBreakout = false; // an instance's created and modified times differ
};

struct SeriesTable {
    static constexpr std::size_t kMaxEntries = 30'000;
    std::vector<SeriesEntry> entries;
};

// The series file of `key` in `workDir` (which ends in "/").
std::string seriesFilePath(const std::string &workDir, std::uint32_t key);

// What saving an instance came to.
enum class SeriesSave {
    Saved,     // the id is in the series file and the table counts it
    TableFull, // a new series when the table holds kMaxEntries: nothing saved
    FileFailed // the series file cannot be written: nothing saved
};

// Saves the instance `itemId` of the series `key`: the id and a line feed
// appended to the series file, then the table's entry counted (a new entry
// for a new key, with this id as its first instance). `occurrences` is the
// instance's rule count (0 when none), `breakout` whether the instance was
// changed.
SeriesSave saveSeriesInstance(SeriesTable &table, const std::string &workDir, std::uint32_t key,
                              const std::string &itemId, int occurrences, bool breakout);

// Whether a series goes out as one recurring entry: every instance the rule
// counts was seen, and none was changed.
bool writesAsOneEntry(const SeriesEntry &entry);

// Removes every series file of the table and empties it.
void clearSeries(SeriesTable &table, const std::string &workDir);

} // namespace qp::gws

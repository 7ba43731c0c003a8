// The toolkit's time-zone name table: turns the zone names that calendar
// data carries (IANA names such as "America/New_York", Windows zone names
// such as "W. Europe Standard Time", older display texts beginning "(GMT",
// "GMT+05:30" texts, other servers' ids) into a standard UTC offset and a
// zone of the Windows zone list. The table knows no daylight saving; the
// callers apply it with the engine's services for the zone found.
//
// Zone index: the one convention for naming a zone of the list.
//   The zone list, WindowsZoneTable, is a flat list of texts: the Windows
//   zone name of row r (counted from 0) at position 2r and that zone's
//   display text at 2r + 1, ended by an empty pair. A zone index is the
//   position of a display text, so it is always odd: 1 is "(UTC-12:00)
//   International Date Line West", 9 "(UTC-08:00) Pacific Time (US &
//   Canada)", 51 "(UTC) Dublin, Edinburgh, Lisbon, London". The zone name
//   of index i is at position i - 1. -1 (kNoZoneIndex) means no zone.
//   Wherever a caller speaks of "the row of the Windows zone table" or "the
//   entry of the zone's display text", it means this index. The rows are
//   those of the engine's display table (platform/data/zone_display_table.inc),
//   in the same order, so an index never changes meaning.
//
// The tables are fixed data: nothing here keeps state, and every pointer
// returned lives for the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::toolkit {

inline constexpr int kNoZoneIndex = -1;
// 105 rows of two texts and the empty pair that ends the list.
inline constexpr std::size_t kWindowsZoneTableSize = 212;

extern const char *const WindowsZoneTable[kWindowsZoneTableSize];

// The display text of a zone index ("(UTC-08:00) Pacific Time (US &
// Canada)" for 9); nullptr when the index is not one.
const char *zoneIndexDisplayText(int zoneIndex);
// The Windows zone name of a zone index ("Pacific Standard Time" for 9);
// nullptr when the index is not one.
const char *zoneIndexZoneName(int zoneIndex);

// The standard UTC offset of a zone name in minutes (local time = UTC +
// offset: "America/New_York" gives -300, "Asia/Kolkata" 330), or -1 when
// nothing here knows the name. *zoneIndex (when not null) receives the zone
// index of the name's zone, or kNoZoneIndex when the name gives none.
// Names are compared without regard to ASCII case. The rules are tried in
// their order and a later match overrides an earlier one; then a "GMT"
// text ("GMT+5", "GMT-03:30", "(GMT+01:00) Amsterdam", "GMT" alone) gives
// its own offset, and an "/ORACLE/OCAL/" id ("/ORACLE/OCAL/EST5EDT") the
// offset of its POSIX-style hours west of UTC.
int TimeZoneNameToOffset(std::string_view zoneName, int *zoneIndex);

// Replaces a display text ("(GMT-08:00) Pacific Time (US & Canada)", the
// same with "(UTC", or only its places "Pacific Time (US & Canada)") by the
// Windows zone name of the first row of the zone list whose display text
// matches: equal after "(GMT" becomes "(UTC", or the text begins, without
// regard to case, with the display text's part after its first blank.
// Returns 1 when the text was replaced, else 0 and the text unchanged.
int GmtDisplayToZoneName(std::string &zoneText);
// The same on a caller's buffer of `size` bytes (at least 1024 in the
// calendar readers); the zone name is cut to fit.
int GmtDisplayToZoneName(char *zoneText, std::size_t size);

} // namespace qp::toolkit

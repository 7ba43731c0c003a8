// The time-zone values the calendar writers put on an appointment: the
// 48-byte time-zone structure of a recurring entry (PidLidTimeZoneStruct),
// its short description, and the time-zone definition with one rule
// (the TimeZoneDefinition of the published Exchange calendar protocol) with
// the display name that goes with it. All come from the machine's zone
// (platform::localZone()), except where a record brings its own rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qp/message_record.h"

namespace qp::exh {

inline constexpr std::size_t kTimeZoneStructSize = 48;
// The longest key text and description (bytes).
inline constexpr std::size_t kTimeZoneTextLimit = 255;

// The machine zone as the 48-byte structure: lBias, lStandardBias,
// lDaylightBias, wStandardYear 0, stStandardDate, wDaylightYear 0,
// stDaylightDate.
std::vector<std::uint8_t> TimeZoneStruct();

// "(UTC+05:30)" of the machine zone's bias; "UTC" when the zone has no
// daylight rule.
std::string TimeZoneDescription();

// The display text the zone table gives a Windows zone key or display
// text (compared without regard to case, the first equal entry winning);
// "" for a name the table lacks. A display text gives itself.
std::string ZoneDisplayName(std::string_view keyOrDisplay);
// The number of pairs of the zone table.
std::size_t ZoneDisplayPairCount();

struct TimeZoneDefinition {
    std::vector<std::uint8_t> bytes; // 76 + 2 × n bytes
    std::string hex;                 // the bytes as lower-case hexadecimal text
    std::string displayName;         // "" when the key is not in the zone table
};

// `BuildTimeZoneDefinition`: the definition of the record's zone when it
// has a TimeZoneName and a TzStandardDate (its Tz values), else of the
// machine zone. The key is the record's TimeZoneName when not empty, else
// the machine zone's standard name.
TimeZoneDefinition BuildTimeZoneDefinition(const MessageRecord &record);

// Lower-case hexadecimal text of bytes (the engine's com_HexString).
std::string hexText(const std::vector<std::uint8_t> &bytes);

} // namespace qp::exh

// Telling the messages of an mbox-style mail file apart: which line begins
// a message, which delimiter a file uses, and how many messages a file
// holds for the folder list.
//
// A message begins at a line that starts with the message delimiter
// ("From " unless a switch or the mode chose another). For the plain
// "From " delimiter only lines that look like an mbox "From " line
// separate: exactly two colons, with nothing but digits between them (the
// hours and minutes of the time stamp), so that a body line "From here: on"
// does not split a message. Files written with "From -" lines separate at
// every such line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/qpnet/net_state.h"

namespace qp::qpnet {

// Bytes the block scan reads at a time.
inline constexpr std::size_t kCountBlockSize = 1000000;
// Most characters of a separator line that the block scan looks at.
inline constexpr std::size_t kSeparatorLineLimit = 1023;
// Most characters of a file's first line that the line scan reads to
// choose the delimiter.
inline constexpr std::size_t kFirstLineLimit = 9899;

// `IsMessageSeparator`: whether `line`, which begins with the message
// delimiter, begins a message. With a chosen delimiter, or one that begins
// with "from -" in any case, every such line does; with "From " the line
// must hold exactly two colons with only digits (or nothing) between them.
bool IsMessageSeparator(std::string_view delimiter, bool customDelimiter, std::string_view line);
bool IsMessageSeparator(const NetState &state, std::string_view line);

// Whether `line` begins a message when a file is split for conversion:
// with the delimiter "." only a line that is exactly "." does; otherwise
// a line that begins with the delimiter (byte for byte) and passes
// IsMessageSeparator.
bool separatesMessages(const NetState &state, std::string_view line);

// Chooses the delimiter of a file from its first bytes, unless a switch or
// the mode chose it: "From -" when they begin with "From -", else "From ".
// The choice stays in the state until the next file.
void selectDelimiter(NetState &state, std::string_view firstBytes);

// Whether the file at `path` is an mbox file: empty (a folder without
// messages), or its first line starts with the message delimiter ("From ",
// or the one /MSGDELIM chose). nullopt when the file cannot be read.
std::optional<bool> isMboxFile(const NetState &state, const std::string &path);

// `CountMessages`: the number of messages of the mail file at `path` for
// the folder list, an estimate (see the scans in the source); 0 when the
// file cannot be opened, and 0 under /NOINVENTORY without opening it.
// Chooses the file's delimiter as a side effect.
int CountMessages(NetState &state, const std::string &path);

} // namespace qp::qpnet

// The clean-up of an HTML body part once it is written: UTF-7 runs ("+ADw-"
// for "<") decoded, and a charset META line put in front of a part that
// declares no charset. Each rewrites the part file into "newhtm2.tmp" of
// the work folder, which then replaces it; when either file cannot be
// opened or written, the part stays as it was.
#pragma once

#include <string>

namespace qp::exh {

// The most characters of a line looked at (a longer line is handled in
// pieces of this length).
inline constexpr std::size_t kCleanupLineLimit = 9500;
// The longest run between "+" and "-": the "-" must come within the next
// nine characters.
inline constexpr std::size_t kUtf7RunReach = 9;

// The rewritten copy's name in the work folder (`workDir` ends in "/").
std::string rewrittenHtmlPath(const std::string &workDir);

// Decodes the UTF-7 runs of the part file `partPath`: "+-" becomes "+",
// "+run-" the run's characters (com_decode_ut7); a "+" without a "-" in
// reach stays. True when the part was rewritten.
bool decodeUtf7Runs(const std::string &partPath, const std::string &workDir);

// The META line naming `codePage`'s charset (com_iso_codepage), ended by a
// line feed.
std::string charsetMetaLine(int codePage);

// Puts the META line of `codePage` in front of the part file. True when
// the part was rewritten.
bool addCharsetMeta(const std::string &partPath, const std::string &workDir, int codePage);

} // namespace qp::exh

// Rewriting a plain-text part file in place: word wrapping at a column, or
// wrapping the text into a minimal HTML page. Used when text bodies are
// turned into attachments.
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

// Widest column the wrapper takes; a wider one leaves the file alone.
inline constexpr int kMaxWrapWidth = 250;
// The width that asks for HTML instead of wrapping.
inline constexpr int kWrapAsHtml = -1;

// Rewrites the text file at `path` through "wrapped.tmp" in `workDir`. A CR,
// an LF or a CR LF ends a line.
//  - Width kWrapAsHtml: "<html>\n", each line HTML-escaped followed by
//    "<br>\n", then "</html>\n".
//  - Width 0 to 250: each line is broken at its last blank (after the first
//    character) whenever it grows beyond the width, the blank dropped; a
//    word longer than the width is cut after width + 1 characters. Every
//    output line ends in a line feed, and one more line feed ends the file.
// Any other width, or a file that cannot be read or rewritten, leaves the
// file as it is.
void wrapTextPart(const std::string &path, std::string_view workDir, int width);

} // namespace qp::engine

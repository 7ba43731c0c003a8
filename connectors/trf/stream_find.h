// Finding a text in a stream of bytes that arrives in pieces (the chunks of
// a part's data): the match carries over from one piece to the next, so an
// occurrence that spans pieces is found. Line ends are read as blanks, the
// way a viewer shows text: CR is ignored and an LF counts as one blank, or
// as nothing right after a blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp::trf {

// The text to find, prepared once for many streams.
class StreamPattern {
public:
    // `text` as the caller gives it; without `caseSensitive` it is compared
    // in upper case (ASCII letters) on both sides.
    StreamPattern(std::string_view text, bool caseSensitive);

    const std::string &text() const { return text_; }
    bool caseSensitive() const { return caseSensitive_; }
    // For each length of matched prefix, the longest proper prefix that is
    // also its suffix (the fall-back when the next byte does not extend it).
    const std::vector<std::size_t> &fallback() const { return fallback_; }

private:
    std::string text_;
    bool caseSensitive_;
    std::vector<std::size_t> fallback_;
};

// The match state carried between the pieces of one stream.
struct StreamMatch {
    std::size_t matched = 0;   // leading characters of the text matched so far
    bool lastWasBlank = false; // the last byte taken counted as a blank
};

// StreamFind: whether the text occurs in the stream once `piece` is added
// to what `state` carries. Answers true as soon as the whole text is
// matched; otherwise the state holds the match for the next piece. An empty
// text is found at once.
bool streamFind(std::span<const std::uint8_t> piece, const StreamPattern &pattern, StreamMatch &state);

} // namespace qp::trf

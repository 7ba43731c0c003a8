// Finding a text in a stream of pieces (a prefix automaton with fall-back).
#include "connectors/trf/stream_find.h"

namespace qp::trf {

namespace {

// Searches text arriving in pieces with the Knuth-Morris-Pratt method: the pattern's table is
// built once, and the state passed from call to call lets a match span pieces without rereading
// bytes.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

StreamPattern::StreamPattern(std::string_view text, bool caseSensitive)
    : text_(text), caseSensitive_(caseSensitive), fallback_(text.size() + 1, 0) {
    if (!caseSensitive_)
        for (auto &c : text_)
            c = upper(c);
    // fallback_[n]: the longest proper prefix of text_[0, n) that ends it.
    std::size_t k = 0;
    // For "ABAB" the table becomes 0, 0, 0, 1, 2: after all four characters match, the last two
    // can already begin another match.
    for (std::size_t i = 1; i < text_.size(); ++i) {
        while (k > 0 && text_[i] != text_[k])
            k = fallback_[k];
        if (text_[i] == text_[k])
            ++k;
        fallback_[i + 1] = k;
    }
}

bool streamFind(std::span<const std::uint8_t> piece, const StreamPattern &pattern, StreamMatch &state) {
    const std::string &text = pattern.text();
    if (text.empty())
        return true;
    const auto &fallback = pattern.fallback();
    for (std::uint8_t byte : piece) {
        char c = static_cast<char>(byte);
        if (c == '\r')
            continue;
        // A line feed counts as a blank but is dropped after one, even across pieces, so "a \nb"
        // matches "a b".
        if (c == '\n') {
            if (state.lastWasBlank)
                continue;
            c = ' ';
        }
        state.lastWasBlank = c == ' ';
        if (!pattern.caseSensitive())
            c = upper(c);
        std::size_t matched = state.matched;
        while (matched > 0 && text[matched] != c)
            matched = fallback[matched];
        if (text[matched] == c)
            ++matched;
        if (matched == text.size()) {
            // Falling back keeps `matched` below the text's length for the next call; the rest of
            // this piece stays unread.
            state.matched = fallback[matched];
            return true;
        }
        state.matched = matched;
    }
    return false;
}

} // namespace qp::trf

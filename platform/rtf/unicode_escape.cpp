#include "platform/rtf/unicode_escape.h"

namespace rtf {

namespace {

// Enough for 65535; a longer run is no escape, which also keeps the parsed number at 99999 or
// less.
constexpr std::size_t kMostDigits = 5;

enum class Scan { Escape, NotEscape, NeedMore };

struct ScannedEscape {
    Scan scan = Scan::NotEscape;
    std::size_t length = 0;
    unsigned unit = 0;
};

// Reads the escape that starts at `at` (its backslash). NeedMore when the
// text ends before the escape is settled and more may follow.
ScannedEscape scanEscape(std::string_view text, std::size_t at, bool atEnd) {
    // At the end of the text nothing can complete a cut escape, so it counts as ordinary text.
    const ScannedEscape needMore{atEnd ? Scan::NotEscape : Scan::NeedMore};
    std::size_t i = at;
    if (i >= text.size())
        return needMore;
    if (text[i] != '\\')
        return {};
    if (++i >= text.size())
        return needMore;
    if (text[i] != 'u')
        return {};
    if (++i >= text.size())
        return needMore;
    const bool negative = text[i] == '-';
    if (negative && ++i >= text.size())
        return needMore;
    long number = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (++digits > kMostDigits)
            return {};
        number = number * 10 + (text[i] - '0');
    }
    if (digits == 0)
        return i >= text.size() ? needMore : ScannedEscape{};
    if (i >= text.size())
        return needMore;
    if (text[i] == ' ' && ++i >= text.size())
        return needMore;
    if (text[i] != '?')
        return {};
    return {Scan::Escape, i + 1 - at, unicodeEscapeUnit(negative ? -number : number)};
}

} // namespace

unsigned unicodeEscapeUnit(long number) {
    // -10179 becomes 55357 (0xD83D), a high surrogate; anything below -65535 stays at zero or less
    // and is replaced.
    if (number < 0)
        number += 65536;
    if (number <= 0 || number > 0xFFFF)
        return kReplacementCharacter;
    return static_cast<unsigned>(number);
}

void appendCharacterReference(std::string &output, unsigned point) {
    output += "&#";
    output += std::to_string(point);
    output += ';';
}

void UnicodeEscapeRewriter::feed(std::string_view piece, std::string &output) {
    held_.append(piece);
    drain(output, false);
}

void UnicodeEscapeRewriter::finish(std::string &output) {
    drain(output, true);
    held_.clear();
}

std::string UnicodeEscapeRewriter::rewrite(std::string_view text) {
    UnicodeEscapeRewriter rewriter;
    std::string output;
    rewriter.feed(text, output);
    rewriter.finish(output);
    return output;
}

void UnicodeEscapeRewriter::drain(std::string &output, bool atEnd) {
    // A view into `held_`, which must therefore stay unchanged until the loop is done.
    const std::string_view text = held_;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '\\') {
            const std::size_t next = text.find('\\', at);
            const std::size_t end = next == std::string_view::npos ? text.size() : next;
            output.append(text.substr(at, end - at));
            at = end;
            continue;
        }
        if (at + 1 >= text.size() && !atEnd)
            break;
        // Taking both backslashes at once keeps the second from starting an escape.
        if (at + 1 < text.size() && text[at + 1] == '\\') {
            output.append("\\\\");
            at += 2;
            continue;
        }
        const ScannedEscape escape = scanEscape(text, at, atEnd);
        if (escape.scan == Scan::NeedMore)
            break;
        if (escape.scan == Scan::NotEscape) {
            output += '\\';
            ++at;
            continue;
        }
        unsigned point = escape.unit;
        std::size_t length = escape.length;
        if (isHighSurrogate(point)) {
            const ScannedEscape low = scanEscape(text, at + length, atEnd);
            // `at` still points to the high surrogate, so the pair is scanned again as a whole.
            if (low.scan == Scan::NeedMore)
                break;
            if (low.scan == Scan::Escape && isLowSurrogate(low.unit)) {
                point = joinSurrogates(point, low.unit);
                length += low.length;
            } else {
                // Only the high surrogate's escape is consumed; what follows is read on its own in
                // the next round.
                point = kReplacementCharacter;
            }
        } else if (isLowSurrogate(point)) {
            point = kReplacementCharacter;
        }
        appendCharacterReference(output, point);
        at += length;
    }
    held_.erase(0, at);
}

} // namespace rtf

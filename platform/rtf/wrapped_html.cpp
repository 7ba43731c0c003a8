#include "platform/rtf/wrapped_html.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.h"
#include "platform/rtf/decimal_number.h"
#include "platform/rtf/parser.h"
#include "platform/rtf/unicode_escape.h"

namespace rtf {

namespace {

// Groups that hold no text of the HTML although they do not start with
// "\*".
constexpr std::array<std::string_view, 11> kDroppedDestinations = {
    "fonttbl", "colortbl", "stylesheet", "listtable", "listoverridetable", "info", "pict",
    "object",  "pntext",   "pntxta",     "pntxtb",
};

enum class Destination {
    Text,    // text of the HTML, between the tag groups
    Tag,     // a tag group: markup of the HTML
    Dropped, // a destination that is not part of the HTML
};

struct GroupState {
    Destination destination = Destination::Text;
    // Inside an "\htmlrtf" run.
    bool suppressed = false;
    // Fallback characters after "\uN" ("\ucN").
    int fallbackCount = 1;
    // No word of the group has been read yet ("\*" aside), so a destination
    // word may still name what the group is.
    bool atStart = false;
    // The last word was "\*".
    bool starred = false;
};

struct ControlWord {
    std::string_view name;
    bool hasParameter = false;
    int parameter = 0;
};

ControlWord splitControlWord(std::string_view word) {
    ControlWord control;
    const std::string_view rest = word.substr(1);
    const std::size_t split = rest.find_first_of("-0123456789");
    control.name = rest.substr(0, split);
    if (split != std::string_view::npos) {
        control.hasParameter = true;
        control.parameter = readDecimal(rest.substr(split));
    }
    return control;
}

// The value of the hexadecimal digits of "\'hh", up to the first that is
// not one.
int hexEscapeValue(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        const int digit = qp::hexDigitValue(c);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

class Extraction {
public:
    Extraction() { groups_.emplace_back(); }

    std::string run(ByteSource &source) {
        std::string word;
        while (parser_.nextToken(source) > 0) {
            word = parser_.token();
            // A run longer than the reader's longest token comes in pieces.
            while (parser_.tokenContinues() && parser_.nextToken(source) > 0)
                word += parser_.token();
            take(word);
        }
        flushSurrogate();
        return std::move(output_);
    }

private:
    GroupState &group() { return groups_.back(); }

    bool copying() {
        const GroupState &state = groups_.back();
        return started_ && state.destination != Destination::Dropped && !state.suppressed;
    }

    void emit(std::string_view text) {
        if (text.empty() || !copying())
            return;
        flushSurrogate();
        output_ += text;
    }

    // A character of the text: skipped when it is the fallback of "\uN".
    bool fallbackSkipped() {
        if (fallbackLeft_ == 0)
            return false;
        --fallbackLeft_;
        return true;
    }

    void flushSurrogate() {
        if (pendingHigh_ == 0)
            return;
        pendingHigh_ = 0;
        appendCharacterReference(output_, kReplacementCharacter);
    }

    void unicode(int number) {
        fallbackLeft_ = static_cast<std::size_t>(std::max(group().fallbackCount, 0));
        if (!copying())
            return;
        const unsigned unit = unicodeEscapeUnit(number);
        if (isHighSurrogate(unit)) {
            flushSurrogate();
            pendingHigh_ = unit;
        } else if (isLowSurrogate(unit)) {
            const unsigned high = pendingHigh_;
            pendingHigh_ = 0;
            appendCharacterReference(output_, high ? joinSurrogates(high, unit) : kReplacementCharacter);
        } else {
            flushSurrogate();
            appendCharacterReference(output_, unit);
        }
    }

    void take(const std::string &word) {
        if (word == "{") {
            GroupState inner = group();
            inner.atStart = true;
            inner.starred = false;
            groups_.push_back(inner);
            fallbackLeft_ = 0;
            return;
        }
        if (word == "}") {
            // A stray closing brace closes nothing.
            if (groups_.size() > 1)
                groups_.pop_back();
            fallbackLeft_ = 0;
            return;
        }
        if (group().destination == Destination::Dropped)
            return;
        if (word[0] != '\\') {
            group().atStart = false;
            group().starred = false;
            std::string_view text = word;
            const std::size_t skipped = std::min(fallbackLeft_, text.size());
            fallbackLeft_ -= skipped;
            emit(text.substr(skipped));
            return;
        }
        if (word == "\\*") {
            group().starred = true;
            return;
        }
        const bool atStart = group().atStart, starred = group().starred;
        group().atStart = false;
        group().starred = false;
        if (word.size() >= 2 && word[1] == '\'') {
            if (fallbackSkipped())
                return;
            const int value = hexEscapeValue(std::string_view(word).substr(2));
            // A zero byte would end the body for every reader of it as text.
            if (value != 0)
                emit(std::string(1, static_cast<char>(value)));
            return;
        }
        if (word.size() == 1)
            return; // a backslash before a blank or at the end
        if (word.size() == 2 && std::string_view("\\{}~_-").find(word[1]) != std::string_view::npos) {
            if (fallbackSkipped())
                return;
            switch (word[1]) {
            case '\\':
            case '{':
            case '}': emit(std::string_view(word).substr(1)); return;
            case '~': emit("&nbsp;"); return;
            case '_': emit("-"); return;
            default: return; // "\-", an optional hyphen
            }
        }
        controlWord(splitControlWord(word), atStart, starred);
    }

    void controlWord(const ControlWord &word, bool atStart, bool starred) {
        if (word.name == "htmltag" || word.name == "mhtmltag") {
            tagGroup(word);
            return;
        }
        if (starred || (atStart && std::find(kDroppedDestinations.begin(), kDroppedDestinations.end(), word.name) !=
                                       kDroppedDestinations.end())) {
            group().destination = Destination::Dropped;
            return;
        }
        if (word.name == "u" && word.hasParameter) {
            unicode(word.parameter);
            return;
        }
        if (fallbackSkipped())
            return;
        if (word.name == "htmlrtf")
            group().suppressed = !(word.hasParameter && word.parameter == 0);
        else if (word.name == "uc" && word.hasParameter)
            group().fallbackCount = word.parameter;
        else if (word.name == "par")
            emit("\r\n");
        else if (word.name == "tab")
            emit("\t");
    }

    // "\*\htmltag N" or "\*\mhtmltag N": the rest of the group is a tag.
    void tagGroup(const ControlWord &word) {
        const long number = word.hasParameter ? word.parameter : 0;
        started_ = true;
        if (word.name == "mhtmltag") {
            group().destination = Destination::Tag;
            mhtmlNumber_ = number;
            return;
        }
        group().destination = number == mhtmlNumber_ ? Destination::Dropped : Destination::Tag;
        mhtmlNumber_ = -1;
    }

    Parser parser_;
    std::vector<GroupState> groups_;
    std::string output_;
    // A tag group has been met: the HTML has started.
    bool started_ = false;
    // The number of the last "\*\mhtmltag" group, until the next
    // "\*\htmltag" group; -1 for none.
    long mhtmlNumber_ = -1;
    // Fallback characters of the last "\uN" still to skip.
    std::size_t fallbackLeft_ = 0;
    // A high surrogate waiting for its low one.
    unsigned pendingHigh_ = 0;
};

} // namespace

std::string extractWrappedHtml(ByteSource &source) { return Extraction().run(source); }

std::optional<std::string> extractWrappedHtml(std::string_view rtf) {
    if (rtf.find("\\fromhtml") == std::string_view::npos)
        return std::nullopt;
    TextByteSource source(rtf);
    return extractWrappedHtml(source);
}

} // namespace rtf

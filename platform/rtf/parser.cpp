/*
 * Splits RTF bytes into tokens and builds a tree of Word lists from them. parseList pulls tokens
 * through nextToken, which recognises the kind of token and leaves longer ones to buildRun; both
 * read through nextCharacter, which refills the block buffer and serves given-back characters
 * first. Runs that exceed the longest token are cut, and the state kept in continuing_ lets the
 * next call resume them. The data of "\bin" is skipped by byte count and never becomes a token.
 * All this state belongs to one source, so reset must come before another source is read.
 */
#include "platform/rtf/parser.h"

#include <algorithm>

#include "platform/rtf/rtf_exception.h"

namespace rtf {

namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The ceiling at which the byte count of "\binN" stays when the number is too large to hold.
constexpr std::size_t kLargestCount = static_cast<std::size_t>(-1);

} // namespace

Parser::Parser() : buffer_(kBlockSize) { token_.reserve(kLongestToken); }

// The buffer keeps its old bytes, but with count_ and position_ at 0 the next read refills it
// before any of them is used.
void Parser::reset() {
    pushback_.clear();
    token_.clear();
    count_ = 0;
    position_ = 0;
    continuing_ = Run::None;
    continuingParameter_ = false;
    lastSpan_ = 0;
    lastRaw_ = 0;
    binNumber_ = false;
    binCount_ = 0;
}

// Drops CRs and turns tabs into blanks. lastSpan_ records how many bytes this call took from the
// buffer, dropped CRs included, and lastRaw_ the character before the tab conversion;
// skipBinaryData needs both. For CR, CR, LF the span is 3.
int Parser::nextCharacter(ByteSource &source) {
    if (!pushback_.empty()) {
        int c = static_cast<unsigned char>(pushback_.back());
        pushback_.pop_back();
        // Zero marks a character that was given back, whose bytes were counted when it was first
        // read.
        lastSpan_ = 0;
        lastRaw_ = c;
        return c;
    }
    lastSpan_ = 0;
    for (;;) {
        if (position_ >= count_) {
            count_ = source.read(buffer_.data(), buffer_.size());
            if (count_ > buffer_.size())
                count_ = buffer_.size();
            position_ = 0;
            if (count_ == 0)
                return kEnd;
        }
        int c = static_cast<unsigned char>(buffer_[position_++]);
        ++lastSpan_;
        if (c == '\r')
            continue;
        lastRaw_ = c;
        return c == '\t' ? ' ' : c;
    }
}

// Moves through the buffer directly, because in binary data CRs and braces are plain bytes that
// must count. Stops early, without an error, when the source ends.
void Parser::skipRaw(ByteSource &source, std::size_t count) {
    while (count > 0) {
        if (position_ >= count_) {
            count_ = source.read(buffer_.data(), buffer_.size());
            if (count_ > buffer_.size())
                count_ = buffer_.size();
            position_ = 0;
            if (count_ == 0)
                return;
        }
        const std::size_t take = std::min(count, count_ - position_);
        position_ += take;
        count -= take;
    }
}

// With "\bin5" followed by CR, LF and "abc", the reader has already taken 2 bytes, so 3 more are
// skipped. With a single blank after the number, all 5 are still to come.
void Parser::skipBinaryData(ByteSource &source, int terminator) {
    binNumber_ = false;
    std::size_t count = binCount_;
    if (count == 0 || terminator == kEnd)
        return;
    // What the reader took past the number: a blank right after it is the
    // delimiter; anything else (CRs, a line feed, the character that ended
    // the number) is already data. A character given back earlier counts
    // as one byte of data.
    std::size_t taken = lastSpan_ == 0 ? 1 : lastSpan_;
    // Compares the raw character, since a tab also arrives as a blank but is data. A span of 1
    // rules out a blank that follows CRs.
    if (lastSpan_ == 1 && lastRaw_ == ' ')
        taken = 0;
    if (taken > count) {
        // Only the last of them (the character itself) can matter again;
        // CRs would be skipped anyway.
        giveBack(terminator);
        return;
    }
    skipRaw(source, count - taken);
}

// Returns false when the token is full. The character is then given back and the state saved, so
// the next nextToken call starts with that same character and loses nothing.
bool Parser::append(int c, Run run, bool parameterStarted) {
    if (token_.size() < kLongestToken) {
        token_.push_back(static_cast<char>(c));
        return true;
    }
    giveBack(c);
    continuing_ = run;
    continuingParameter_ = parameterStarted;
    return false;
}

void Parser::buildRun(ByteSource &source, Run run, bool parameterStarted) {
    for (;;) {
        int c = nextCharacter(source);
        // Must come before the tests below: the character after the number may be a brace or
        // backslash that belongs to the data, not to the markup.
        if (binNumber_ && !isDigit(c)) {
            // The data of "\binN" starts here.
            skipBinaryData(source, c);
            return;
        }
        if (c == kEnd)
            return;
        if (c == '{' || c == '}' || c == '\\') {
            giveBack(c);
            return;
        }
        // Ends a control word but vanishes inside text, so "ab", a line feed and "cd" give the one
        // token "abcd".
        if (c == '\n') {
            if (run == Run::ControlWord)
                return;
            continue;
        }
        // After text the blank is content and returns as a token of its own; after a control word
        // it is the delimiter and is swallowed.
        if (c == ' ') {
            if (run == Run::Text)
                giveBack(c);
            return;
        }
        // Text is handled before the semicolon test, so "ab;cd" stays one token, while a semicolon
        // that starts a token stands alone.
        if (run == Run::Text) {
            if (!append(c, run, false))
                return;
            continue;
        }
        // A control word: a name, then an optional parameter of "-" or
        // digits followed by digits.
        if (c == ';') {
            giveBack(c);
            return;
        }
        // Separates a parameter from text that follows directly: "\fs24Hello" gives "\fs24" and
        // then "Hello".
        if (parameterStarted && !isDigit(c)) {
            giveBack(c);
            return;
        }
        if (!parameterStarted && isDigit(c) && token_ == "\\bin") {
            binNumber_ = true;
            binCount_ = 0;
        }
        if (binNumber_) {
            // The whole number counts, however long; digits past the
            // longest token are not kept in the word.
            const std::size_t digit = static_cast<std::size_t>(c - '0');
            // Tests before multiplying, so the count stays at the ceiling and cannot wrap round to
            // a small number.
            binCount_ = binCount_ > (kLargestCount - digit) / 10 ? kLargestCount : binCount_ * 10 + digit;
            if (token_.size() < kLongestToken)
                token_.push_back(static_cast<char>(c));
            parameterStarted = true;
            continue;
        }
        // A continuation reads `c` again in the state before it.
        if (!append(c, run, parameterStarted))
            return;
        if (c == '-' || isDigit(c))
            parameterStarted = true;
    }
}

// Leaves the token in token_ and returns its length; 0 means the source has ended. A resumed run
// is never empty, because the character given back passes the same tests again.
std::size_t Parser::nextToken(ByteSource &source) {
    token_.clear();
    if (continuing_ != Run::None) {
        Run run = continuing_;
        bool parameterStarted = continuingParameter_;
        continuing_ = Run::None;
        continuingParameter_ = false;
        buildRun(source, run, parameterStarted);
        return token_.size();
    }
    int c = nextCharacter(source);
    while (c == '\n')
        c = nextCharacter(source);
    if (c == kEnd)
        return 0;
    if (c == ' ' || c == ';' || c == '{' || c == '}') {
        token_.push_back(static_cast<char>(c));
        return token_.size();
    }
    if (c != '\\') {
        token_.push_back(static_cast<char>(c));
        buildRun(source, Run::Text, false);
        return token_.size();
    }
    token_.push_back('\\');
    int after = nextCharacter(source);
    switch (after) {
    case '\n': token_ = "\\par"; return token_.size();
    case '\'':
        // The two characters after the quote belong to the escape as they
        // come; the converter reads them as hexadecimal digits.
        token_.push_back('\'');
        for (int i = 0; i < 2; ++i) {
            int digit = nextCharacter(source);
            if (digit == kEnd)
                break;
            token_.push_back(static_cast<char>(digit));
        }
        return token_.size();
    // These symbols are complete after one character and take no delimiter, so a blank behind them
    // remains a token.
    case '-':
    case '\\':
    case '_':
    case '{':
    case '}':
    case '~': token_.push_back(static_cast<char>(after)); return token_.size();
    case kEnd: return token_.size();
    default:
        // Given back so that buildRun applies its own tests to the first character of the name as
        // well.
        giveBack(after);
        buildRun(source, Run::ControlWord, false);
        return token_.size();
    }
}

// Reads up to the closing brace or the end of the source, so a group left open at the end still
// yields its words. An empty group has null children.
std::unique_ptr<Word> Parser::parseList(ByteSource &source, int depth) {
    std::unique_ptr<Word> first;
    std::unique_ptr<Word> *tail = &first;
    for (;;) {
        if (nextToken(source) == 0)
            break;
        if (token_ == "}")
            break;
        std::unique_ptr<Word> word;
        if (token_ == "{") {
            // Each level is a recursive call, so the limit bounds the use of the stack. The words
            // built so far are freed as the exception unwinds.
            if (depth >= kDeepestNesting)
                throw Exception("groups nested deeper than " + std::to_string(kDeepestNesting) + " levels");
            word = std::make_unique<Word>();
            word->children = parseList(source, depth + 1);
        } else {
            word = std::make_unique<Word>(token_);
            // Set before the next token is read, because nextToken clears the pending run.
            word->continues = tokenContinues();
        }
        *tail = std::move(word);
        // Points at the empty link of the last word, so appending keeps the order without walking
        // the list.
        tail = &(*tail)->next;
    }
    return first;
}

} // namespace rtf

/*
 * Splits RTF bytes into tokens and builds them into nested lists of words. parseList() asks
 * nextToken() for one token at a time and calls itself for each group; nextToken() settles the
 * kind of token from its first characters and leaves longer ones to buildRun(). All of them share
 * `token_`, which the next call overwrites, and the characters given back in `pushback_`. A run
 * too long for one token is carried over to the next call through `continuing_`.
 */
#include "engine/rtf/parser.h"

#include "engine/rtf/rtf_exception.h"

namespace rtf {

namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }

} // namespace

Parser::Parser() : buffer_(kBlockSize) { token_.reserve(kLongestToken); }

// Needed before reading another source: otherwise characters still buffered or given back from the
// last one would come first.
void Parser::reset() {
    pushback_.clear();
    token_.clear();
    count_ = 0;
    position_ = 0;
    continuing_ = Run::None;
    continuingParameter_ = false;
}

int Parser::nextCharacter(ByteSource &source) {
    if (!pushback_.empty()) {
        int c = static_cast<unsigned char>(pushback_.back());
        pushback_.pop_back();
        return c;
    }
    for (;;) {
        if (position_ >= count_) {
            count_ = source.read(buffer_.data(), buffer_.size());
            if (count_ > buffer_.size())
                count_ = buffer_.size();
            position_ = 0;
            // The end is not remembered: the source is read again on the next call. Each group
            // left open asks once more while the recursion unwinds, so the source has to keep
            // returning 0.
            if (count_ == 0)
                return kEnd;
        }
        int c = static_cast<unsigned char>(buffer_[position_++]);
        if (c == '\r')
            continue;
        return c == '\t' ? ' ' : c;
    }
}

// A full token stops before `c`, and the run's state is kept so that the next nextToken() resumes
// it with `c` instead of judging `c` as the start of a new token.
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
        if (c == kEnd)
            return;
        if (c == '{' || c == '}' || c == '\\') {
            giveBack(c);
            return;
        }
        if (c == '\n') {
            if (run == Run::ControlWord)
                return;
            continue;
        }
        // The space after a control word is its delimiter and vanishes; after text it is given
        // back and becomes a token of its own.
        if (c == ' ') {
            if (run == Run::Text)
                giveBack(c);
            return;
        }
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
        // In "\fs24abc" the "a" ends the control word and then starts the text "abc".
        if (parameterStarted && !isDigit(c)) {
            giveBack(c);
            return;
        }
        // A continuation reads `c` again in the state before it.
        if (!append(c, run, parameterStarted))
            return;
        // Set only after the append: a "-" given back with the flag already on would be refused on
        // resuming, and the empty token would read as the end of input.
        if (c == '-' || isDigit(c))
            parameterStarted = true;
    }
}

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
    // A backslash before a line end means a paragraph; CR is already dropped, so CR LF works too.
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
    case '-':
    case '\\':
    case '_':
    case '{':
    case '}':
    case '~': token_.push_back(static_cast<char>(after)); return token_.size();
    case kEnd: return token_.size();
    default:
        giveBack(after);
        buildRun(source, Run::ControlWord, false);
        return token_.size();
    }
}

// A "}" or the end of input closes the list, so groups left open at the end are accepted. An
// escaped brace arrives as "\}" and does not match.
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
            // Checked before descending, so the input cannot drive the recursion deeper than the
            // limit.
            if (depth >= kDeepestNesting)
                throw Exception("groups nested deeper than " + std::to_string(kDeepestNesting) + " levels");
            word = std::make_unique<Word>();
            word->children = parseList(source, depth + 1);
        } else {
            word = std::make_unique<Word>(token_);
            word->continues = tokenContinues();
        }
        *tail = std::move(word);
        tail = &(*tail)->next;
    }
    return first;
}

} // namespace rtf

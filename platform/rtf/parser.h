// The RTF reader: turns a byte stream into a tree of words, one word per
// token and one group word per brace group, which the converter walks.
//
// Tokens: a space; ";", "{" or "}"; a control word (backslash, a name and an
// optional parameter of "-" or digits; the blank that ends it is consumed);
// a control symbol (backslash and one of "-\_{}~"); a hexadecimal escape
// (backslash, "'" and the next two characters as they come); a backslash at
// the end of a line, read as "\par"; and text, one token per run between
// spaces, braces and backslashes. CR never reaches a token, a tab reads as a
// space and LF ends a control word and vanishes inside text.
//
// Binary data: "\binN" with N above 0 is followed by exactly N raw bytes
// (after the blank that delimits the word, if there is one), which the
// reader skips, whatever they hold and wherever the word stands; a
// negative or missing N skips nothing, and an N beyond the end of the input
// ends it. The word itself stays a token ("\bin5").
//
// Limits: a token holds at most kLongestToken characters; a longer run goes
// on in the next token, which continues it (Word::continues), so nothing of
// a long word or link is lost. Groups nested deeper than kDeepestNesting
// levels fail the reading, since the reader and the converter recurse once
// per level. The end of the input is kept apart from the bytes, so any byte
// value, 0xFF included, is a character.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtf/byte_source.h"
#include "platform/rtf/word.h"

namespace rtf {

class Parser {
public:
    static constexpr std::size_t kBlockSize = 50000;
    static constexpr std::size_t kLongestToken = 100;
    static constexpr int kDeepestNesting = 1000;
    // What nextCharacter returns at the end of the input.
    static constexpr int kEnd = -1;

    Parser();
    virtual ~Parser() = default;

    // Forgets everything of an earlier reading: the pushback, the token,
    // the buffered block and any run left to continue.
    void reset();

    // The next character of the input (0 to 255), or kEnd. Characters
    // given back are read first, the last given back first. CR is skipped
    // and a tab reads as a space.
    int nextCharacter(ByteSource &source);

    // Reads the next token into token() and returns its length; 0 at the end
    // of the input.
    std::size_t nextToken(ByteSource &source);
    const std::string &token() const { return token_; }
    // The token just read was cut at kLongestToken characters and the next
    // token continues its run.
    bool tokenContinues() const { return continuing_ != Run::None; }

    // Reads words up to the end of the input or a "}" that closes the list
    // (consumed, not a word) and returns the first, or null when there was
    // none. A "{" becomes a group word whose list is read the same way.
    // Throws rtf::Exception when groups nest deeper than kDeepestNesting.
    std::unique_ptr<Word> parseList(ByteSource &source) { return parseList(source, 0); }

private:
    enum class Run { None, Text, ControlWord };

    std::unique_ptr<Word> parseList(ByteSource &source, int depth);
    // Builds a text run or a control word into token_ from its first
    // character on; `parameterStarted` carries over into a continuation.
    void buildRun(ByteSource &source, Run run, bool parameterStarted);
    // Appends `c` unless the token is full, in which case `c` is given back
    // and the run is marked to go on in the next token; false then.
    bool append(int c, Run run, bool parameterStarted);
    void giveBack(int c) { pushback_.push_back(static_cast<char>(c)); }
    // After the number of a "\binN" word, ended by `terminator` (the
    // character nextCharacter returned last): skips the N bytes of data,
    // counting those the reader already took past the number.
    void skipBinaryData(ByteSource &source, int terminator);
    // Takes up to `count` raw bytes of the input without looking at them.
    void skipRaw(ByteSource &source, std::size_t count);

    std::vector<char> pushback_;
    std::string token_;
    std::vector<char> buffer_;
    std::size_t count_ = 0;
    std::size_t position_ = 0;
    // How many raw bytes the last character nextCharacter returned took
    // from the input (itself and the CRs skipped before it; 0 for one
    // given back), and its byte before a tab became a space.
    std::size_t lastSpan_ = 0;
    int lastRaw_ = 0;
    // The word being built is "\bin" with a number of digits, and the
    // number so far (held at its largest value rather than wrapping).
    bool binNumber_ = false;
    std::size_t binCount_ = 0;
    // The run the next token continues, and whether its parameter had
    // started (for a control word).
    Run continuing_ = Run::None;
    bool continuingParameter_ = false;
};

} // namespace rtf

// One node of the tree the RTF reader builds: a token of the input, or a
// brace group whose words form a list of their own.
#pragma once

#include <memory>
#include <string>

namespace rtf {

struct Word {
    Word() = default;
    explicit Word(std::string tokenText) : text(std::move(tokenText)) {}
    // Frees the whole sub-list and the rest of the list without recursing
    // along them, so a list of any length and a tree of any shape go
    // without exhausting the stack.
    virtual ~Word();
    Word(const Word &) = delete;
    Word &operator=(const Word &) = delete;

    // True for a group (its text is empty; a token never is).
    bool isGroup() const { return text.empty(); }
    // True for a control word or control symbol (the token starts with a
    // backslash).
    bool isControl() const { return !text.empty() && text[0] == '\\'; }

    // The token as read; empty for a group.
    std::string text;
    // The token reached the reader's longest token and its run goes on in
    // the next word of the list (a continuation piece: text for a text run,
    // the rest of the name or parameter for a control word).
    bool continues = false;
    // The following word of the same list, or null.
    std::unique_ptr<Word> next;
    // The first word of the group's list; null for a token and for an empty
    // group.
    std::unique_ptr<Word> children;
};

// The text of `word` with its continuation pieces joined; `last` is set to
// the last piece (the word itself when it has none).
std::string joinedText(const Word &word, const Word *&last);

} // namespace rtf

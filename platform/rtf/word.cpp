#include "platform/rtf/word.h"

namespace rtf {

namespace {

// Puts the list `front` before `rest` and makes it the pending list.
void splice(std::unique_ptr<Word> front, std::unique_ptr<Word> &rest) {
    Word *tail = front.get();
    while (tail->next)
        tail = tail->next.get();
    tail->next = std::move(rest);
    rest = std::move(front);
}

} // namespace

Word::~Word() {
    // Every word below this one is moved onto one pending list and freed
    // from its front once it holds no links, so no destructor recurses.
    // Each sub-list is walked once to find its end.
    std::unique_ptr<Word> pending = std::move(next);
    if (children)
        splice(std::move(children), pending);
    while (pending) {
        std::unique_ptr<Word> head = std::move(pending);
        pending = std::move(head->next);
        if (head->children)
            splice(std::move(head->children), pending);
    }
}

std::string joinedText(const Word &word, const Word *&last) {
    last = &word;
    if (!word.continues)
        return word.text;
    std::string text = word.text;
    while (last->continues && last->next) {
        last = last->next.get();
        text += last->text;
    }
    return text;
}

} // namespace rtf

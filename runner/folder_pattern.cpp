// Folder entries in the engine's form and the pattern match.
#include "runner/folder_pattern.h"

#include "base/ascii.h"

namespace qp::runner {

namespace {

// "text^": the folder "text" itself or any folder below it.
bool inSubtree(std::string_view parentWithCaret, std::string_view folder) {
    // Needs a text that ends in "^"; both callers test for it first. Keeping the "^" in the prefix
    // test is what holds "Archives" out of the subtree of "Archive".
    std::string_view parent = parentWithCaret.substr(0, parentWithCaret.size() - 1);
    return equalsNoCase(folder, parent) || startsWithNoCase(folder, parentWithCaret);
}

} // namespace

// Run this once per name: "A//B" becomes "A/B", and a second run would turn that into "A^B". Pairs
// are taken from the left, so "A///B" becomes "A/^B".
void SlashToCaret(std::string &text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') {
            result += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '/') {
            result += '/';
            ++i;
        } else {
            result += '^';
        }
    }
    text = std::move(result);
}

bool FolderPatternMatch(std::string_view pattern, std::string_view folder) {
    // Comes before any rewriting, so a folder whose name holds a real "/" or ends in a blank can
    // still match itself.
    if (equalsNoCase(pattern, folder))
        return true;
    std::string text(pattern);
    for (char &c : text)
        if (c == '/')
            c = '^';
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (text.empty())
        return false;

    bool leading = text.front() == '*';
    bool trailing = text.back() == '*';
    if (leading && trailing) {
        // A lone "*" is both first and last character; the size test keeps the length from going
        // below zero and leaves an empty text to find.
        std::string_view inner = text.size() >= 2 ? std::string_view(text).substr(1, text.size() - 2) : "";
        return findNoCase(folder, inner) != std::string_view::npos;
    }
    if (trailing) {
        std::string_view start = std::string_view(text).substr(0, text.size() - 1);
        if (!start.empty() && start.back() == '^')
            return inSubtree(start, folder);
        return startsWithNoCase(folder, start);
    }
    if (leading) {
        std::string_view end = std::string_view(text).substr(1);
        return end.size() <= folder.size() && endsWithNoCase(folder, end);
    }
    if (text.back() == '^')
        return inSubtree(text, folder);
    return false;
}

} // namespace qp::runner

// Addresses built from a name and the job's address pattern.
#include "engine/translation/address_pattern.h"

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/translation/name_parts.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

namespace {

bool contains(std::string_view text, std::string_view what) {
    return findText(text, what, false) != std::string_view::npos;
}

// The text after the n-th (1 or 2) occurrence of `key` (any case), cut at
// the next "/", with every blank turned into "."; empty when it is missing.
std::string element(std::string_view name, std::string_view key, int occurrence, bool &found) {
    // For "cn=John Smith/ou=Sales" and "cn=" the value starts after the key, stops at the "/" and
    // comes back as "John.Smith". `found` is only ever set, never cleared, so several calls can
    // share one flag that tells whether any of them matched.
    std::size_t at = findText(name, key, false);
    if (at != std::string_view::npos && occurrence == 2)
        at = findText(name, key, false, at + key.size());
    if (at == std::string_view::npos)
        return {};
    found = true;
    std::string_view value = name.substr(at + key.size());
    value = value.substr(0, value.find('/'));
    std::string text(value);
    for (char &c : text)
        if (c == ' ')
            c = '.';
    return cutUtf8(text, kMaxPatternValue);
}

// "John Q Public Jr": first John, middle Q, last "Public Jr"; a name of two
// words has no middle name; "Smith, John Q" is written last name first.
NameParts splitName(std::string_view name) {
    NameParts parts;
    std::size_t blank = name.find(' ');
    // Without a blank the position is npos and substr takes the whole name as the first name.
    parts.first = std::string(name.substr(0, blank));
    if (blank != std::string_view::npos) {
        std::size_t start = name.find_first_not_of(' ', blank);
        if (start != std::string_view::npos) {
            std::size_t end = name.find(' ', start);
            parts.middle = std::string(name.substr(start, end == std::string_view::npos ? end : end - start));
            if (end != std::string_view::npos) {
                std::size_t rest = name.find_first_not_of(' ', end);
                if (rest != std::string_view::npos)
                    parts.last = trimRight(name.substr(rest));
            }
        }
    }
    // The second word was put in the middle name before it was known whether a third follows. For
    // "John Smith" none does, so "Smith" moves on to the last name.
    if (parts.last.empty()) {
        parts.last = std::move(parts.middle);
        parts.middle.clear();
    }
    // Has to come before the cuts: it works on the full words, where "Smith, John Q" still stands
    // as first "Smith,", middle "John", last "Q".
    putSurnameLast(parts);
    parts.first = cutUtf8(parts.first, kMaxPatternValue);
    parts.middle = cutUtf8(parts.middle, kMaxPatternValue);
    parts.last = cutUtf8(parts.last, kMaxPatternValue);
    return parts;
}

} // namespace

bool patternUsesNameParts(std::string_view pattern) {
    return contains(pattern, "$parens") || contains(pattern, "$fname") || contains(pattern, "$lname") ||
           contains(pattern, "$mname");
}

std::optional<std::string> addressFromPattern(std::string_view pattern, std::string_view name) {
    if (pattern.empty() || name.empty() || pattern.find('$') == std::string_view::npos)
        return std::nullopt;
    NameParts parts = splitName(name);

    std::string parens;
    // Without a closing parenthesis the value runs to the end of the name.
    if (std::size_t open = name.find('('); open != std::string_view::npos) {
        std::string_view inside = name.substr(open + 1);
        parens = cutUtf8(inside.substr(0, inside.find(')')), kMaxPatternValue);
    }

    // One flag for all five calls: a single matching element is enough to make the name a
    // distinguished one.
    bool distinguished = false;
    std::string cn1 = element(name, "cn=", 1, distinguished);
    std::string cn2 = element(name, "cn=", 2, distinguished);
    std::string ou1 = element(name, "ou=", 1, distinguished);
    std::string ou2 = element(name, "ou=", 2, distinguished);
    std::string o1 = element(name, "o=", 1, distinguished);

    if (!contains(pattern, "$fname") && !contains(pattern, "$lname") && !contains(pattern, "$parens") && !distinguished)
        return std::nullopt;
    // A name with one "ou=" element gives the same value for $ou1 and $ou2.
    if (ou2.empty())
        ou2 = ou1;

    std::string address(pattern);
    const std::pair<std::string_view, const std::string *> tokens[] = {
        {"$fname", &parts.first},
        {"$mname", &parts.middle},
        {"$lname", &parts.last},
        {"$parens", &parens},
        {"$cn1", &cn1},
        {"$cn2", &cn2},
        {"$ou1", &ou1},
        {"$ou2", &ou2},
        {"$o1", &o1},
    };
    for (const auto &[token, value] : tokens)
        address = replaceAllNoCase(address, token, *value);
    return cutUtf8(address, kMaxPatternValue);
}

} // namespace qp::engine

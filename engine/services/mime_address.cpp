// Mailbox texts: display name and address of one mailbox.
#include "engine/services/mime_address.h"

#include <optional>

namespace qp::engine {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// The text after `open` up to `close` (or to the end when it is missing).
std::string_view enclosedAfter(std::string_view text, std::size_t open, char close) {
    std::string_view rest = text.substr(open + 1);
    return rest.substr(0, rest.find(close));
}

// The first `wanted` outside quoted strings ("Bob <Ray>" <bob@example.org>),
// or the first anywhere when a quote is never closed.
std::size_t findOutsideQuotes(std::string_view text, char wanted) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == wanted)
            return i;
    }
    return quoted ? text.find(wanted) : std::string_view::npos;
}

// A name that is one quoted string, its quoted pairs unescaped
// ("Cy \"C\"" is Cy "C"); nothing when the name is not one.
std::optional<std::string> quotedStringText(std::string_view name) {
    if (name.size() < 2 || name.front() != '"')
        return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\\' && i + 1 < name.size()) {
            out += name[++i];
        } else if (c == '"') {
            if (i + 1 != name.size())
                return std::nullopt;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

std::string cleanDisplayName(std::string_view name) {
    std::string out;
    if (std::optional<std::string> quoted = quotedStringText(trimmed(name)))
        out = *quoted;
    else
        for (char c : name)
            if (c != '"')
                out += c;
    std::string_view view = trimmed(out);
    if (!view.empty() && view.front() == '\'') {
        view.remove_prefix(1);
        view = view.substr(0, view.find('\''));
    }
    return std::string(trimmed(view));
}

std::string cleanAddress(std::string_view address) {
    std::size_t paren = address.find('(');
    if (paren != std::string_view::npos && paren > 0)
        address = address.substr(0, paren);
    address = address.substr(0, address.find(','));
    return std::string(trimmed(address));
}

} // namespace

MailboxParts splitMailbox(std::string_view text, const MailboxOptions &settings) {
    std::string_view name;
    std::string_view address;
    if (text.find('@') != std::string_view::npos)
        address = text;
    if (std::size_t angle = findOutsideQuotes(text, '<'); angle != std::string_view::npos) {
        name = angle == 0 ? text : text.substr(0, angle);
        address = enclosedAfter(text, angle, '>');
    } else if (std::size_t paren = findOutsideQuotes(text, '('); paren != std::string_view::npos) {
        name = enclosedAfter(text, paren, ')');
    } else {
        name = text;
        if (settings.cutNameAtAt)
            name = name.substr(0, name.find('@'));
    }
    return MailboxParts{cleanDisplayName(name), cleanAddress(address)};
}

} // namespace qp::engine

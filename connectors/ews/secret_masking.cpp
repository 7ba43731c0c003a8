// Secret fields of token requests and answers, masked for the log.
#include "connectors/ews/secret_masking.h"

#include "base/ascii.h"
#include "base/database_text.h"

namespace qp::ews {

namespace {

constexpr std::string_view kSecretFields[] = {"client_secret", "refresh_token", "code",     "access_token",
                                              "id_token",      "password",      "assertion"};
// Only a form's or a query's "code" is an authorization code: Graph's JSON
// errors carry their "code" for the reader.
constexpr std::string_view kFormOnlyField = "code";
// Header lines whose value is a credential.
constexpr std::string_view kSecretHeaders[] = {"Authorization:", "Proxy-Authorization:"};

// The header name of a credential header beginning at `at` (a line's
// start), or empty.
std::string_view secretHeaderAt(std::string_view text, std::size_t at) {
    if (at > 0 && text[at - 1] != '\n')
        return {};
    for (std::string_view header : kSecretHeaders)
        if (startsWithNoCase(text.substr(at), header))
            return header;
    return {};
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The secret field whose name stands at `at` as a whole word; empty when none.
std::string_view secretFieldAt(std::string_view text, std::size_t at) {
    if (at > 0 && isNameCharacter(text[at - 1]))
        return {};
    for (std::string_view field : kSecretFields) {
        if (text.substr(at, field.size()) != field)
            continue;
        const std::size_t after = at + field.size();
        if (after < text.size() && isNameCharacter(text[after]))
            continue;
        return field;
    }
    return {};
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

// The end of a JSON string whose opening quote is at `open`: the position
// after its closing quote (escaped quotes skipped), or the text's end.
std::size_t jsonStringEnd(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

} // namespace

std::string maskSecretFields(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::string_view header = secretHeaderAt(text, i); !header.empty()) {
            std::size_t end = text.find_first_of("\r\n", i);
            end = end == std::string_view::npos ? text.size() : end;
            shown.append(text.substr(i, header.size()));
            shown.push_back(' ');
            shown.append(kHiddenSecret);
            i = end;
            continue;
        }
        const std::string_view field = secretFieldAt(text, i);
        if (field.empty()) {
            shown.push_back(text[i++]);
            continue;
        }
        const std::size_t after = i + field.size();
        if (after < text.size() && text[after] == '=') {
            // "name=value" of a form or a query.
            std::size_t end = after + 1;
            while (end < text.size() && text[end] != '&')
                ++end;
            shown.append(text.substr(i, after + 1 - i));
            shown.append(kHiddenSecret);
            i = end;
            continue;
        }
        if (field != kFormOnlyField && i > 0 && text[i - 1] == '"' && after < text.size() && text[after] == '"') {
            // "name": "value" of a JSON text.
            const std::size_t colon = skipBlanks(text, after + 1);
            if (colon < text.size() && text[colon] == ':') {
                const std::size_t open = skipBlanks(text, colon + 1);
                if (open < text.size() && text[open] == '"') {
                    shown.append(text.substr(i, open + 1 - i));
                    shown.append(kHiddenSecret);
                    shown.push_back('"');
                    i = jsonStringEnd(text, open);
                    continue;
                }
            }
        }
        shown.append(field);
        i = after;
    }
    return shown;
}

} // namespace qp::ews

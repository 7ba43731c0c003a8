// Secrets kept out of logs: header values, form and JSON fields, FTP
// passwords.
#include "base/secret_text.h"

#include "base/ascii.h"

namespace qp {

namespace {

constexpr std::string_view kMask = kSecretMask;

// A cookie is the same secret whichever way it travels.
constexpr std::string_view kSecretHeaders[] = {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"};
// "tempauth" is the token of an upload session's URL; "key" is an API key
// in a query (Google's "?key=").
constexpr std::string_view kSecretFields[] = {"client_secret", "code",     "refresh_token", "access_token", "id_token",
                                              "assertion",     "password", "code_verifier", "tempauth",     "key"};

// Names masked only as "name=value": a JSON "code" is an error's code and a
// JSON "key" names something, neither is a secret there.
bool onlyInForms(std::string_view field) { return field == "code" || field == "key"; }

bool isFieldNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// A header line that carries a secret keeps its name and loses its value.
std::string redactHeaderLine(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    for (std::string_view header : kSecretHeaders)
        if (startsWithNoCase(line.substr(start), header))
            return std::string(line.substr(0, start + header.size())) + " " + std::string(kMask);
    return std::string(line);
}

// Replaces the value of every secret field in a line: "name=value" up to
// "&", ";", a blank or the line's end (forms, queries, our own "password="
// texts), and "\"name\"" then ":" and a quoted string (JSON).
std::string redactFields(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        bool replaced = false;
        if (i == 0 || !isFieldNameCharacter(line[i - 1])) {
            for (std::string_view field : kSecretFields) {
                if (!startsWithNoCase(line.substr(i), field))
                    continue;
                std::size_t after = i + field.size();
                bool quoted = i > 0 && line[i - 1] == '"';
                if (after < line.size() && line[after] == '=') {
                    // "name=value", the value quoted or running to the next separator.
                    std::size_t end = after + 1;
                    bool quotedValue = end < line.size() && line[end] == '"';
                    if (quotedValue) {
                        end = line.find('"', end + 1);
                        end = end == std::string_view::npos ? line.size() : end + 1;
                    } else {
                        while (end < line.size() && line[end] != '&' && line[end] != ';' && line[end] != ' ' &&
                               line[end] != '"' && line[end] != ',')
                            ++end;
                    }
                    out.append(line.substr(i, after + 1 - i));
                    if (quotedValue)
                        out.push_back('"');
                    out.append(kMask);
                    if (quotedValue)
                        out.push_back('"');
                    i = end;
                    replaced = true;
                    break;
                }
                if (quoted && !onlyInForms(field) && after < line.size() && line[after] == '"') {
                    std::size_t colon = after + 1;
                    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
                        ++colon;
                    if (colon >= line.size() || line[colon] != ':')
                        continue;
                    std::size_t open = colon + 1;
                    while (open < line.size() && (line[open] == ' ' || line[open] == '\t'))
                        ++open;
                    if (open >= line.size() || line[open] != '"')
                        continue;
                    // The string runs to the next quote that no backslash escapes
                    // (or to the end of the block when it was cut).
                    std::size_t close = open + 1;
                    while (close < line.size() && line[close] != '"')
                        close += line[close] == '\\' ? 2 : 1;
                    out.append(line.substr(i, open + 1 - i));
                    out.append(kMask);
                    i = close < line.size() ? close : line.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.push_back(line[i++]);
    }
    return out;
}

} // namespace

std::string redactSecrets(std::string_view text) {
    if (startsWithNoCase(text, "PASS "))
        return "<password redacted>";
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        bool carriageReturn = !line.empty() && line.back() == '\r';
        if (carriageReturn)
            line.remove_suffix(1);
        std::size_t textStart = line.find_first_not_of(" \t");
        if (textStart != std::string_view::npos && startsWithNoCase(line.substr(textStart), "PASS "))
            out.append("<password redacted>");
        else
            out.append(redactFields(redactHeaderLine(line)));
        if (carriageReturn)
            out.push_back('\r');
        if (end == std::string_view::npos)
            break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

} // namespace qp

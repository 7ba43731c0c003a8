// Shared text forms of the test connectors.
#include "tests/connectors/common/item_text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "qp/codes.h"
#include "qp/message_record.h"

namespace qp::testconnector {

namespace {

// Converts between the record's numeric codes and their names, and between attribute lists and
// single-line text. Each code family has a constant table; the public code functions at the end
// hand their table to codeOf or nameOf. For lists, parseAttributes cuts the text at unescaped
// semicolons and unescapes the values, while formatAttributes escapes them, so a value may itself
// contain a semicolon or a line break. The functions keep no state between calls.
struct Name {
    std::string_view name;
    int code;
};

constexpr Name kObjectTypes[] = {{"mail", ObjectMail},
                                 {"contact", ObjectContact},
                                 {"calendar", ObjectCalendar},
                                 {"task", ObjectTask},
                                 {"noop", ObjectNoop}};
constexpr Name kFolderTypes[] = {
    {"mail", FolderMail}, {"contacts", FolderContacts}, {"calendar", FolderCalendar}, {"tasks", FolderTasks}};
constexpr Name kPartKinds[] = {{"Attachment", PartAttachment}, {"Text", PartText},
                               {"Uuencoded", PartUuencoded},   {"Html", PartHtml},
                               {"Headers", PartHeaders},       {"ConvertBody", PartConvertBody},
                               {"Removed", PartRemoved},       {"Embedded", PartEmbedded},
                               {"CloudLink", PartCloudLink},   {"Upload", PartUpload}};
constexpr Name kRecipientTypes[] = {{"To", RecipTo}, {"Cc", RecipCc}, {"Bcc", RecipBcc}, {"Organizer", RecipOrganizer}};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Tries the table first, then a decimal number. A number is returned without checking that the
// table has it, which lets a test use a code that has no name.
template <std::size_t N>
std::optional<int> codeOf(const Name (&names)[N], std::string_view text) {
    text = trim(text);
    // The sizes are compared first because strncasecmp looks only at text.size() characters;
    // without that test "Te" would match "Text".
    for (const auto &entry : names)
        if (entry.name.size() == text.size() && strncasecmp(entry.name.data(), text.data(), text.size()) == 0)
            return entry.code;
    // The number must use up the whole text, so "12a" gives nothing, as does an empty text.
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// The fallback to digits gives a text that codeOf reads back as the same code.
template <std::size_t N>
std::string nameOf(const Name (&names)[N], int code) {
    for (const auto &entry : names)
        if (entry.code == code)
            return std::string(entry.name);
    return std::to_string(code);
}

} // namespace

std::string escapeValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case ';': out += "\\;"; break;
        default: out += c;
        }
    }
    return out;
}

// Undoes escapeValue in one pass from the left, so the second character of a pair is never taken
// for the start of another escape.
std::string unescapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return out;
}

Attributes parseAttributes(std::string_view text) {
    Attributes out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // The next ";" that no backslash escapes.
        std::size_t end = start;
        // Steps over a backslash together with the character after it, so in "a=x\;y; b=1" the
        // first item ends at the second semicolon.
        while (end < text.size() && text[end] != ';')
            end += text[end] == '\\' ? 2 : 1;
        // A backslash as the last character takes the step of two past the end; this brings it
        // back.
        end = std::min(end, text.size());
        std::string_view item = trim(text.substr(start, end - start));
        if (!item.empty()) {
            // Only the first "=" splits, so a value may contain more of them. Without one, substr
            // takes the whole item as the key.
            std::size_t equals = item.find('=');
            std::string key(trim(item.substr(0, equals)));
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string value =
                equals == std::string_view::npos ? std::string() : unescapeValue(trim(item.substr(equals + 1)));
            out.emplace_back(std::move(key), std::move(value));
        }
        start = end + 1;
    }
    return out;
}

std::string formatAttributes(const Attributes &attributes) {
    std::string out;
    for (const auto &[key, value] : attributes) {
        if (!out.empty())
            out += "; ";
        out += key + "=" + escapeValue(value);
    }
    return out;
}

// Compares keys exactly; since parseAttributes lower-cases them, ask for lower-case keys. The
// first of duplicate keys wins, and a key with an empty value is still found.
std::optional<std::string> attribute(const Attributes &attributes, std::string_view key) {
    for (const auto &[name, value] : attributes)
        if (name == key)
            return value;
    return std::nullopt;
}

std::optional<int> objectTypeCode(std::string_view text) { return codeOf(kObjectTypes, text); }
std::optional<int> folderTypeCode(std::string_view text) { return codeOf(kFolderTypes, text); }
std::optional<int> partKindCode(std::string_view text) { return codeOf(kPartKinds, text); }
std::string partKindName(int kind) { return nameOf(kPartKinds, kind); }
std::optional<int> recipientTypeCode(std::string_view text) { return codeOf(kRecipientTypes, text); }
std::string recipientTypeName(int type) { return nameOf(kRecipientTypes, type); }

} // namespace qp::testconnector

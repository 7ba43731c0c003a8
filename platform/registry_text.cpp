// The text form of the registry store: what the store file holds and what
// the qpreg tool imports and exports (docs/formats/registry-store.md).
//
//   QPREG 1
//
//   [HKEY_CURRENT_USER\Software\Quorvane Corp.]
//   @="the default value"
//   "Name"="a text\nover two lines"
//   "Count"=dword:0000002a
//   "TZI"=hex:00,01,ff
//
// Every byte of a name or a text survives: quoted texts escape with a
// backslash, key names (where the backslash separates levels) with "%XX".
// Valid UTF-8 is written as it is so the text stays readable; other bytes
// above 0x7F are escaped, so the text is always valid UTF-8.
#include "platform/registry_store.h"

#include <string_view>

#include "base/ascii.h"

namespace qp::platform {

namespace {

// exportRegistryText writes the first line from these two constants and parseHeader compares
// against them, so raising the version makes parseHeader refuse each text that carries the old
// number.
constexpr std::string_view kHeader = "QPREG";
constexpr int kFormatVersion = 1;

const char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string &out, unsigned char byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0f];
}

// Two hex digits at text[pos] as a byte, or -1.
int hexByteAt(std::string_view text, std::size_t pos) {
    // Callers pass the position after "\x" or "%", which may lie at the very end, so the bound is
    // tested before either digit is read: "ab" at position 1 gives -1.
    if (pos + 2 > text.size())
        return -1;
    int high = hexDigitValue(text[pos]), low = hexDigitValue(text[pos + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The length of the well-formed UTF-8 sequence that starts at text[pos]
// (a byte of 0x80 or above), or 0 when it is not one: overlong forms,
// surrogates and code points above U+10FFFF are not.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) {
    // Plain char may be signed, and a byte such as 0xC3 would then compare as negative; the cast
    // keeps the range tests below meaningful.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = at(pos);
    std::size_t length;
    // Most leads allow this full range. Four leads narrow it: after E0 a second byte below A0
    // would be overlong, after ED one above 9F a surrogate, after F0 one below 90 overlong, and
    // after F4 one above 8F would pass U+10FFFF.
    unsigned char low = 0x80, high = 0xbf; // range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII; 0x80 to 0xBF
    // are continuation bytes and cannot lead, so both groups end in the final else.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // Must come before the byte tests below, which index up to pos + length - 1 without a check of
    // their own.
    if (pos + length > text.size())
        return 0;
    if (at(pos + 1) < low || at(pos + 1) > high)
        return 0;
    // Starts at 2 because the second byte has already passed its narrower range; for a two-byte
    // sequence the loop does not run.
    for (std::size_t i = 2; i < length; ++i)
        if (at(pos + i) < 0x80 || at(pos + i) > 0xbf)
            return 0;
    return length;
}

// Appends a name or a text in double quotes.
void appendQuoted(std::string &out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A well-formed sequence is copied whole and skipped in one step. Otherwise only this
            // one byte falls through to be escaped, and the next byte is judged afresh, so one bad
            // byte does not drag its neighbours along.
            if (std::size_t length = utf8SequenceLength(text, i)) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        // A raw line feed must not reach the output: parseRegistryText cuts the text at '\n'
        // before it looks at quotes, so the value would be split in two.
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                // Exactly two digits follow, and parseQuoted takes exactly two, so no terminator
                // is needed: byte 0xE9 followed by the letter a becomes \xe9a and reads back as
                // those two bytes.
                out += "\\x";
                appendHexByte(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

// Appends one level of a key path inside "[...]".
void appendKeyName(std::string &out, std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            if (std::size_t length = utf8SequenceLength(name, i)) {
                out.append(name.substr(i, length));
                i += length;
                continue;
            }
        }
        // '%' has to be escaped along with the separators and brackets, or a key named a%20 would
        // read back as "a "; it is written as a%2520.
        if (c < 0x20 || c >= 0x7f || c == '%' || c == '[' || c == ']' || c == '\\') {
            out += '%';
            appendHexByte(out, c);
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
}

void appendValue(std::string &out, const std::string &name, const RegistryValue &value) {
    // An empty name is the key's default value. parseValueLine leaves the name empty for '@',
    // which closes the round trip.
    if (name.empty())
        out += '@';
    else
        appendQuoted(out, name);
    out += '=';
    switch (value.type) {
    case RegistryValueType::Text: appendQuoted(out, value.text); break;
    case RegistryValueType::Number:
        out += "dword:";
        // Highest byte first, with leading zeros kept, so there are always eight digits: 42 gives
        // 00, 00, 00 and 2a, hence dword:0000002a. The cast drops the bits above the byte wanted.
        for (int shift = 24; shift >= 0; shift -= 8)
            appendHexByte(out, static_cast<unsigned char>(value.number >> shift));
        break;
    case RegistryValueType::Binary:
        out += "hex:";
        // No bytes leaves a bare "hex:", which parseValueData reads back as an empty binary value.
        for (std::size_t i = 0; i < value.bytes.size(); ++i) {
            if (i)
                out += ',';
            appendHexByte(out, value.bytes[i]);
        }
        break;
    }
    out += '\n';
}

// Writes the key's own section, then recurses into its sub-keys. `path` holds the plain names for
// looking things up and `escapedPath` the printed form; they must stay apart, since a key named
// 50% is printed as 50%25 and would not be found under that name. A key without values still gets
// its line, so empty keys survive an export.
void appendKey(RegistryStore &store, const std::string &path, const std::string &escapedPath, std::string &out) {
    out += "\n[";
    out += escapedPath;
    out += "]\n";
    for (const auto &[name, value] : store.values(path))
        appendValue(out, name, value);
    for (const std::string &sub : store.subKeys(path)) {
        // A fresh copy for each sub-key, so that one sibling's name does not end up in the next
        // one's path.
        std::string escaped = escapedPath;
        escaped += '\\';
        appendKeyName(escaped, sub);
        appendKey(store, path + "\\" + sub, escaped, out);
    }
}

// --- reading ---------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the same text, without copying. A '\r' is dropped only at the end, which
// lets lines ending in CR LF read like those ending in LF.
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// A quoted text starting at line[pos] == '"'; on success pos is just past
// the closing quote.
Result<std::string> parseQuoted(std::string_view line, std::size_t &pos) {
    std::string text;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return text;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash as the last character has nothing to escape; leaving the loop here avoids
        // reading past the line and reports the missing closing quote.
        if (++pos == line.size())
            break;
        switch (line[pos]) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'x': {
            int byte = hexByteAt(line, pos + 1);
            if (byte < 0)
                return Result<std::string>::failure("\"\\x\" must be followed by two hex digits");
            text += static_cast<char>(byte);
            // Stops on the second digit; the loop's own ++pos then moves past it.
            pos += 2;
            break;
        }
        default:
            return Result<std::string>::failure(std::string("unknown escape \"\\") + line[pos] + "\" in a quoted text");
        }
    }
    return Result<std::string>::failure("quoted text without its closing '\"'");
}

// The inside of a "[...]" line, as a normalised key path.
Result<std::string> parseKeyPath(std::string_view inside) {
    std::string path;
    std::string name;
    auto endName = [&] {
        if (name.empty())
            return; // doubled, leading or trailing separator
        if (!path.empty())
            path += '\\';
        path += name;
        name.clear();
    };
    for (std::size_t i = 0; i < inside.size(); ++i) {
        char c = inside[i];
        if (c == '\\') {
            endName();
        } else if (c == '%') {
            int byte = hexByteAt(inside, i + 1);
            if (byte < 0)
                return Result<std::string>::failure("'%' in a key path must be followed by two hex digits");
            // Once joined into `path`, a decoded backslash could not be told from a separator and
            // would silently split the name into two levels.
            if (byte == '\\')
                return Result<std::string>::failure("a key name cannot hold a backslash (\"%5c\")");
            name += static_cast<char>(byte);
            i += 2;
        } else {
            name += c;
        }
    }
    endName();
    // Keeps the root from being named by a line such as "[]"; createKey would fail for it.
    if (path.empty())
        return Result<std::string>::failure("empty key path");
    return path;
}

// Expects data already trimmed by parseValueLine, and picks the type from how it begins.
Result<RegistryValue> parseValueData(std::string_view data) {
    if (!data.empty() && data.front() == '"') {
        std::size_t pos = 0;
        Result<std::string> text = parseQuoted(data, pos);
        if (!text)
            return text.status();
        // parseQuoted stops just past the closing quote, so anything left over, as in "a"b, is
        // refused rather than dropped.
        if (pos != data.size())
            return Result<RegistryValue>::failure("unexpected text after the closing '\"'");
        return RegistryValue::fromText(std::move(text.value()));
    }
    if (startsWithNoCase(data, "dword:")) {
        std::string_view digits = data.substr(6);
        // Eight hex digits are 32 bits, so this limit keeps the sum below from overflowing.
        // Shorter forms are accepted: 2a gives 2 * 16 + 10 = 42.
        if (digits.empty() || digits.size() > 8)
            return Result<RegistryValue>::failure("a dword needs 1 to 8 hex digits");
        std::uint32_t number = 0;
        for (char c : digits) {
            int digit = hexDigitValue(c);
            if (digit < 0)
                return Result<RegistryValue>::failure("bad hex digit in a dword");
            number = number * 16 + static_cast<std::uint32_t>(digit);
        }
        return RegistryValue::fromNumber(number);
    }
    if (startsWithNoCase(data, "hex:")) {
        std::vector<std::uint8_t> bytes;
        std::string_view list = data.substr(4);
        std::size_t pos = 0;
        while (pos < list.size()) {
            // Each byte after the first must be preceded by a comma, with blanks allowed around
            // it. A trailing comma fails too: after "00," the position is at the end and hexByteAt
            // finds no digits.
            if (!bytes.empty()) {
                while (pos < list.size() && isBlank(list[pos]))
                    ++pos;
                if (pos == list.size() || list[pos] != ',')
                    return Result<RegistryValue>::failure("bad hex value: bytes must be separated by ','");
                ++pos;
                while (pos < list.size() && isBlank(list[pos]))
                    ++pos;
            }
            int byte = hexByteAt(list, pos);
            // A third digit, as in "001", would also fail on the next turn for lack of a comma;
            // testing it here gives the message about two digits instead.
            if (byte < 0 || (pos + 2 < list.size() && hexDigitValue(list[pos + 2]) >= 0))
                return Result<RegistryValue>::failure("bad hex value: each byte is two hex digits");
            bytes.push_back(static_cast<std::uint8_t>(byte));
            pos += 2;
        }
        return RegistryValue::fromBytes(std::move(bytes));
    }
    return Result<RegistryValue>::failure("a value must be \"text\", dword:HHHHHHHH or hex:HH,HH,... after '='");
}

struct ValueLine {
    std::string name;
    RegistryValue value;
};

// The line must be non-empty and start with '@' or '"', which parseRegistryText checks before
// calling; front() and parseQuoted both rely on it.
Result<ValueLine> parseValueLine(std::string_view line) {
    ValueLine parsed;
    std::size_t pos = 0;
    if (line.front() == '@') {
        pos = 1;
    } else {
        Result<std::string> name = parseQuoted(line, pos);
        if (!name)
            return name.status();
        parsed.name = std::move(name.value());
    }
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    if (pos == line.size() || line[pos] != '=')
        return Result<ValueLine>::failure("expected '=' after the value name");
    // With '=' as the last character the rest is an empty view, which parseValueData refuses with
    // its list of accepted forms.
    Result<RegistryValue> value = parseValueData(trimmed(line.substr(pos + 1)));
    if (!value)
        return value.status();
    parsed.value = std::move(value.value());
    return parsed;
}

Status parseHeader(std::string_view line) {
    std::string expected = std::string(kHeader) + " " + std::to_string(kFormatVersion);
    // The word must stand alone: "QPREGX 1" is not a registry text, while a bare "QPREG" passes
    // here and fails below with an empty version.
    if (line.substr(0, kHeader.size()) != kHeader || (line.size() > kHeader.size() && line[kHeader.size()] != ' '))
        return Status::failure("not a registry text (the first line must be \"" + expected + "\")");
    std::string_view version = trimmed(line.substr(kHeader.size()));
    // Compared as text, not as a number, so "01" is refused.
    if (version != std::to_string(kFormatVersion))
        return Status::failure("format version \"" + std::string(version) + "\" is not one this program reads (\"" +
                               expected + "\")");
    return Status::success();
}

// Parses the whole text into `into`, which holds what the text sets.
Status parseRegistryText(std::string_view text, MemoryRegistryStore &into) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // A byte order mark at the start would otherwise become part of the first line and make the
    // header test fail.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    std::size_t lineNumber = 0;
    bool headerSeen = false;
    // Unset until the first key line; later value lines go to the key named last.
    std::optional<std::string> currentKey;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trimmed(text.substr(start, end - start));
        // Steps over the '\n'. When the last line has none, start ends up one past the size and
        // the loop stops.
        start = end + 1;
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line in the file.
        ++lineNumber;
        auto fail = [&](const std::string &message) {
            return Status::failure("line " + std::to_string(lineNumber) + ": " + message);
        };
        // Tested ahead of the header, so comments may stand above it. Only whole lines are
        // comments; a ';' after a value is part of its data.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (!headerSeen) {
            Status header = parseHeader(line);
            if (!header)
                return fail(header.message());
            headerSeen = true;
            continue;
        }
        if (line.front() == '[') {
            // Also catches a lone "[", whose last character is the bracket itself, so size() - 2
            // below cannot wrap around.
            if (line.back() != ']')
                return fail("a key line must end with ']'");
            Result<std::string> path = parseKeyPath(line.substr(1, line.size() - 2));
            if (!path)
                return fail(path.message());
            currentKey = std::move(path.value());
            // Created at once, not with its first value, so a key line with no values under it
            // still yields a key.
            Status created = into.createKey(*currentKey);
            if (!created)
                return fail(created.message());
            continue;
        }
        if (line.front() == '@' || line.front() == '"') {
            if (!currentKey)
                return fail("a value before the first [key] line");
            Result<ValueLine> value = parseValueLine(line);
            if (!value)
                return fail(value.message());
            Status set = into.setValue(*currentKey, value->name, value->value);
            if (!set)
                return fail(set.message());
            continue;
        }
        return fail("expected a [key] line, a value line (\"name\"=... or @=...) or a comment");
    }
    return Status::success();
}

// Copies a key, its values and then its sub-keys, stopping at the first failure. Creating the key
// first carries over keys that have no values; what `to` already holds beside them stays.
Status copyKey(RegistryStore &from, RegistryStore &to, const std::string &path) {
    Status created = to.createKey(path);
    if (!created)
        return created.withContext(path);
    for (const auto &[name, value] : from.values(path)) {
        Status set = to.setValue(path, name, value);
        if (!set)
            return set.withContext(path);
    }
    for (const std::string &sub : from.subKeys(path)) {
        // Returned as it is on failure, because the deeper call has already added the path where
        // it happened.
        Status copied = copyKey(from, to, path + "\\" + sub);
        if (!copied)
            return copied;
    }
    return Status::success();
}

} // namespace

std::string exportRegistryText(RegistryStore &store, const std::string &rootKey) {
    // Written before the key is looked up, so the early return for a missing key leaves just this
    // line.
    std::string out = std::string(kHeader) + " " + std::to_string(kFormatVersion) + "\n";
    std::vector<std::string> rootParts = splitKeyPath(rootKey);
    store.withSnapshot([&](RegistryStore &snapshot) {
        if (rootParts.empty()) {
            // The root gets no section of its own, since parseKeyPath refuses an empty path; each
            // top-level key starts its own walk.
            for (const std::string &top : snapshot.subKeys("")) {
                std::string escaped;
                appendKeyName(escaped, top);
                appendKey(snapshot, top, escaped, out);
            }
            return;
        }
        // Walk down by the names as stored, not as the caller cased them.
        std::string path, escaped;
        // Starts with an empty path, the root, and finds each level among the sub-keys of the one
        // before. Asking for hkey_current_user thus prints HKEY_CURRENT_USER if it was created
        // that way. `path` and `escaped` grow in step for appendKey.
        for (const std::string &part : rootParts) {
            std::optional<std::string> stored;
            for (const std::string &sub : snapshot.subKeys(path))
                if (equalsNoCase(sub, part))
                    stored = sub;
            if (!stored)
                return;
            if (!path.empty()) {
                path += '\\';
                escaped += '\\';
            }
            path += *stored;
            appendKeyName(escaped, *stored);
        }
        appendKey(snapshot, path, escaped, out);
    });
    return out;
}

Status importRegistryText(RegistryStore &store, const std::string &text) {
    // The text goes into this scratch store first, so a fault even on the last line returns before
    // `store` is touched.
    MemoryRegistryStore parsed;
    Status status = parseRegistryText(text, parsed);
    if (!status)
        return status;
    return store.applyChanges([&](RegistryStore &target) {
        // Goes through the top-level keys one by one because copyKey creates the path it is given,
        // and createKey fails for the root.
        for (const std::string &top : parsed.subKeys("")) {
            // Handing the failure back out of the callback is what tells applyChanges that the
            // change did not succeed.
            Status copied = copyKey(parsed, target, top);
            if (!copied)
                return copied;
        }
        return Status::success();
    });
}

} // namespace qp::platform

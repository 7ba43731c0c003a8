// The message resource in its work file.
#include "connectors/google/raw_message.h"

#include <cjson/cJSON.h>

#include <array>
#include <cstdio>
#include <memory>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/google/json_access.h"
#include "connectors/google/mail_reader_files.h"

namespace qp::google {

namespace {

// Handles a message resource in two passes over the same file, so that its large member is never
// held in memory. The first pass walks the top-level object character by character, copies the
// ordinary members into a small JSON text and notes only the file offset of the "raw" text. cJSON
// then parses that small text into the metadata. The second pass seeks to the noted offset and
// decodes from there, so the metadata must come from a successful read of the same, unchanged
// file.
constexpr std::size_t kMemberLimit = 1 << 20;
constexpr std::size_t kNameLimit = 256;

// A forward reader over the resource file that copies what it reads of a
// member's value into `out` (when given), with its limit.
class ResourceReader {
public:
    explicit ResourceReader(std::FILE *file) : file_(file) {}

    int next() { return std::getc(file_); }
    int skipBlanks() {
        int c = next();
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            c = next();
        return c;
    }
    long position() const { return std::ftell(file_); }

    // The rest of a string whose opening quote was read; false at the end
    // of the file or past the limit. `out` receives the raw characters
    // (escapes as written) and the closing quote.
    bool string(std::string *out, std::size_t limit) {
        for (;;) {
            const int c = next();
            if (c == EOF)
                return false;
            if (out) {
                if (out->size() >= limit)
                    return false;
                out->push_back(static_cast<char>(c));
            }
            if (c == '"')
                return true;
            // The character after a backslash is taken unseen, so an escaped quote does not end
            // the string: a\"b" ends at the second quote.
            if (c == '\\') {
                const int escaped = next();
                if (escaped == EOF)
                    return false;
                if (out)
                    out->push_back(static_cast<char>(escaped));
            }
        }
    }

    // A value whose first character `c` was read, copied whole into `out`;
    // `after` receives the first character after it.
    bool value(int c, std::string &out, int &after) {
        // `limit` and the size checks below count all of `out`, so a nested string shares the 1
        // MiB with the value around it.
        out.push_back(static_cast<char>(c));
        if (c == '"') {
            if (!string(&out, kMemberLimit))
                return false;
            after = skipBlanks();
            return true;
        }
        if (c == '{' || c == '[') {
            int depth = 1;
            while (depth > 0) {
                const int d = next();
                if (d == EOF || out.size() >= kMemberLimit)
                    return false;
                out.push_back(static_cast<char>(d));
                // Strings are consumed whole here, so a bracket inside one never changes `depth`.
                // Both bracket kinds share the one counter; whether they match is left to the
                // parse in takeMembers.
                if (d == '"' && !string(&out, kMemberLimit))
                    return false;
                if (d == '{' || d == '[')
                    ++depth;
                else if (d == '}' || d == ']')
                    --depth;
            }
            after = skipBlanks();
            return true;
        }
        for (;;) {
            const int d = next();
            if (d == EOF)
                return false;
            if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\r' || d == '\n') {
                // A number or literal has no end mark of its own: in 12} the brace that ends it is
                // already read and must be handed on, while after a blank the next character still
                // has to be found.
                after = (d == ',' || d == '}' || d == ']') ? d : skipBlanks();
                return true;
            }
            if (out.size() >= kMemberLimit)
                return false;
            out.push_back(static_cast<char>(d));
        }
    }

private:
    std::FILE *file_;
};

// The members gathered as a small JSON object into the metadata.
bool takeMembers(const std::string &object, MessageMetadata &metadata) {
    const connector::JsonPointer tree = connector::parseJson(object);
    if (!tree || !cJSON_IsObject(tree.get()))
        return false;
    std::string text;
    if (const cJSON *labels = GetJsonString(text, "labelIds", 0, tree.get()); labels && cJSON_IsArray(labels)) {
        // Set for an empty array too, which lets a caller tell "no labels" from "labels not
        // given".
        metadata.hasLabelIds = true;
        const cJSON *label = nullptr;
        cJSON_ArrayForEach(label, labels) {
            if (const std::optional<std::string> text = connector::jsonString(label))
                metadata.labelIds.emplace_back(text->substr(0, 250));
        }
    }
    if (GetJsonString(text, "historyId", 250, tree.get())) {
        std::uint64_t value = leadingHistoryId(text);
        const cJSON *number = cJSON_GetObjectItem(tree.get(), "historyId");
        // The member may be a JSON number instead of a string; its value is taken only when no
        // text was obtained and it is above zero.
        if (text.empty() && cJSON_IsNumber(number) && number->valuedouble > 0)
            value = static_cast<std::uint64_t>(number->valuedouble);
        metadata.historyId = value;
    }
    (void)GetJsonString(metadata.snippet, "snippet", 1000, tree.get());
    (void)GetJsonString(metadata.internalDate, "internalDate", 250, tree.get());
    (void)GetJsonString(metadata.threadId, "threadId", 250, tree.get());
    return true;
}

// The value of one base64url character, -1 for any other.
int base64Value(int c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    // Both Base64 alphabets are accepted: '-' and '+' give 62, '_' and '/' give 63.
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

} // namespace

MetadataResult readMessageMetadata(const std::string &path, MessageMetadata &metadata) {
    // Clears what an earlier message left. A NotJson result can still leave hasRaw and rawOffset
    // set, so the result must be checked before the metadata is used.
    metadata = MessageMetadata();
    FileHandle file = openFile(path, "rb");
    if (!file)
        return MetadataResult::NotReadable;
    ResourceReader reader(file.get());
    if (reader.skipBlanks() != '{')
        return MetadataResult::NotJson;
    std::string object = "{";
    int c = reader.skipBlanks();
    if (c == '}')
        return takeMembers(object + "}", metadata) ? MetadataResult::Ok : MetadataResult::NotJson;
    for (;;) {
        if (c != '"')
            return MetadataResult::NotJson;
        // The name keeps both quotes, as string() appends the closing one. It can therefore be
        // compared with "\"raw\"" and copied into `object` as it stands; the quotes count towards
        // kNameLimit.
        std::string name = "\"";
        if (!reader.string(&name, kNameLimit))
            return MetadataResult::NotJson;
        if (reader.skipBlanks() != ':')
            return MetadataResult::NotJson;
        const int first = reader.skipBlanks();
        int after = EOF;
        if (equalsNoCase(name, "\"raw\"") && first == '"' && !metadata.hasRaw) {
            metadata.hasRaw = true;
            // The opening quote has just been read, so the position is that of the first text
            // character: 8 in {"raw":"SGk"}.
            metadata.rawOffset = reader.position();
            // Without an `out` no limit applies, so the text may have any length.
            if (!reader.string(nullptr, 0))
                return MetadataResult::NotJson;
            after = reader.skipBlanks();
        } else {
            std::string value;
            if (!reader.value(first, value, after))
                return MetadataResult::NotJson;
            // The comma depends on what was copied, not on what was read, so a skipped "raw" at
            // the start or in the middle leaves no stray comma.
            if (object.size() > 1)
                object += ",";
            object += name + ":" + value;
            // The copied members together are bounded as well, not just each one.
            if (object.size() > kMemberLimit)
                return MetadataResult::NotJson;
        }
        if (after == '}')
            break;
        if (after != ',')
            return MetadataResult::NotJson;
        // After a comma another name must follow; a '}' here fails the quote test at the top of
        // the loop.
        c = reader.skipBlanks();
    }
    return takeMembers(object + "}", metadata) ? MetadataResult::Ok : MetadataResult::NotJson;
}

DecodeResult decodeRawMessage(const std::string &resourcePath, const MessageMetadata &metadata,
                              const std::string &messagePath) {
    if (!metadata.hasRaw || metadata.rawOffset < 0)
        return DecodeResult::NoRaw;
    FileHandle in = openFile(resourcePath, "rb");
    if (!in)
        return DecodeResult::NotReadable;
    if (std::fseek(in.get(), metadata.rawOffset, SEEK_SET) != 0)
        return DecodeResult::NoRaw;
    // Opened only once the offset is reached, so the earlier failures leave an existing message
    // file untouched.
    FileHandle out = openFile(messagePath, "wb");
    if (!out)
        return DecodeResult::NotWritable;
    std::array<unsigned char, 3> bytes{};
    std::array<int, 4> group{};
    int have = 0;
    bool padding = false;
    bool ok = true;
    for (;;) {
        const int c = std::getc(in.get());
        if (c == EOF || c == '"')
            break;
        if (c == '=') {
            // Padding only sets a flag: the end is the closing quote, and any character other than
            // '=' after it makes the text invalid.
            padding = true;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0 || padding) {
            ok = false;
            break;
        }
        group[static_cast<std::size_t>(have++)] = value;
        if (have == 4) {
            // Four 6-bit values make three bytes: "SGkh" is 18, 6, 36, 33 and gives 72, 105, 33,
            // which is "Hi!".
            bytes[0] = static_cast<unsigned char>(group[0] << 2 | group[1] >> 4);
            bytes[1] = static_cast<unsigned char>((group[1] & 15) << 4 | group[2] >> 2);
            bytes[2] = static_cast<unsigned char>((group[2] & 3) << 6 | group[3]);
            if (std::fwrite(bytes.data(), 1, 3, out.get()) != 3)
                return DecodeResult::NotWritable;
            have = 0;
        }
    }
    // One leftover character holds only 6 bits, too few for a byte. Groups decoded before the
    // error may already be in the message file.
    if (!ok || have == 1)
        return DecodeResult::InvalidBase64;
    if (have >= 2) {
        bytes[0] = static_cast<unsigned char>(group[0] << 2 | group[1] >> 4);
        bytes[1] = static_cast<unsigned char>((group[1] & 15) << 4 | group[2] >> 2);
        // Two characters give one byte, three give two. With two, bytes[1] is computed from an old
        // group[2] but not written.
        const std::size_t count = static_cast<std::size_t>(have - 1);
        if (std::fwrite(bytes.data(), 1, count, out.get()) != count)
            return DecodeResult::NotWritable;
    }
    // Buffered bytes may fail to reach the disk only at the close, so its result decides the
    // outcome.
    return closeWritten(out) ? DecodeResult::Ok : DecodeResult::NotWritable;
}

} // namespace qp::google

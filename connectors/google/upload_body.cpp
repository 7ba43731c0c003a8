// The Gmail upload body.
#include "connectors/google/upload_body.h"

#include <cstdio>

#include "base/base64_group.h"
#include "base/file_handle.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/text_helpers.h"

namespace qp::google {

namespace {

// Bytes read at a time: a multiple of three, so that only the last read
// makes a short group.
constexpr std::size_t kChunk = 3 * 16 * 1024;

// Empty text counts as written without a call to fwrite, so the data pointer of an empty view is
// never handed on.
bool put(std::FILE *file, std::string_view text) {
    return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// The bytes of `input` from its current position to its end into `output`,
// base64url-encoded when `encode`.
bool copyBytes(std::FILE *input, std::FILE *output, bool encode) {
    // One full read of 49,152 bytes is 16,384 groups of three and becomes 65,536 characters of
    // text.
    std::vector<std::uint8_t> buffer(kChunk);
    std::string text;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input);
        if (got == 0)
            break;
        if (!encode) {
            if (std::fwrite(buffer.data(), 1, got, output) != got)
                return false;
            continue;
        }
        text.clear();
        // Each group adds four characters, whatever its length: a last read of 4 bytes is cut into
        // groups of 3 and 1 and gives 8 characters.
        for (std::size_t at = 0; at < got; at += 3) {
            char group[4];
            encodeBase64Group(buffer.data() + at, std::min<std::size_t>(3, got - at), group, true);
            text.append(group, 4);
        }
        if (!put(output, text))
            return false;
        // fread returns less than asked only at the end or on an error, so no further group may
        // follow a short one.
        if (got < buffer.size())
            break;
    }
    // A short or empty read looks the same at the end of the file and after a failure; only ferror
    // tells them apart.
    return std::ferror(input) == 0;
}

std::string quoted(std::string_view text) { return "\"" + JsonEscapeText(text) + "\""; }

} // namespace

bool writeUploadBody(const std::string &messagePath, const std::string &bodyPath, const UploadMetadata &metadata) {
    FileHandle message = openFile(messagePath, "rb");
    if (!message)
        return false;
    // The size is the position at the end. The rewind is needed because copyBytes starts from the
    // current position.
    std::fseek(message.get(), 0, SEEK_END);
    const std::int64_t size = ftello(message.get());
    std::rewind(message.get());
    if (size < 0)
        return false;
    FileHandle body = openFile(bodyPath, "wb");
    if (!body)
        return false;
    const std::string boundary = kUploadBoundary;
    // 999,999 bytes still go into the "raw" member; 1,000,000 go as the second part.
    const bool raw = size < kRawFormLimit;
    std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{\r\n ";
    if (!metadata.threadId.empty())
        head += "\"threadId\": " + quoted(metadata.threadId) + ",\r\n ";
    head += "\"labelIds\": [ ";
    for (std::size_t i = 0; i < metadata.labelIds.size(); ++i)
        head += (i ? ", " : "") + quoted(metadata.labelIds[i]);
    head += " ]";
    bool ok = true;
    if (raw) {
        // "raw" is the last member and its string is left open here. The encoded bytes follow
        // directly, as base64url has no character that JSON must escape.
        head += ",\r\n \"raw\": \"";
        ok = put(body.get(), head) && copyBytes(message.get(), body.get(), true) &&
             put(body.get(), "\"\r\n}\r\n--" + boundary + "\r\nContent-type: message/rfc822\r\n\r\n\r\n--" + boundary +
                                 "--\r\n\r\n");
    } else {
        head += "\r\n}\r\n\r\n--" + boundary + "\r\nContent-Type: message/rfc822\r\n\r\n";
        ok = put(body.get(), head) && copyBytes(message.get(), body.get(), false) &&
             put(body.get(), "\r\n--" + boundary + "--\r\n\r\n");
    }
    // closeWritten stands first so that it runs even after a failed write, and a failure that
    // shows only at closing also discards the body.
    if (!closeWritten(body) || !ok) {
        (void)std::remove(bodyPath.c_str());
        return false;
    }
    return true;
}

} // namespace qp::google

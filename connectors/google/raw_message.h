// A downloaded Gmail message resource (format=raw) in its work file: the
// small members read wherever they stand in the object, the "raw" member's
// base64url text skipped while reading them and decoded from the file
// into the RFC-822 message, a few characters at a time. The message never
// passes through memory whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qp::google {

// The members of a message resource that the reader uses.
struct MessageMetadata {
    bool hasRaw = false;      // a "raw" string member was found
    long rawOffset = -1;      // the file offset of the first character of its text
    bool hasLabelIds = false; // a "labelIds" array was found
    std::vector<std::string> labelIds;
    std::uint64_t historyId = 0;
    std::string snippet;      // as JSON gave it (escapes undone)
    std::string internalDate; // decimal milliseconds since 1970
    std::string threadId;
};

enum class MetadataResult {
    Ok,
    NotReadable, // the file cannot be opened
    NotJson,     // the resource is not a JSON object (or a member is too long)
};

// Reads the top-level members of the resource in the file at `path`. The
// "raw" member's value is stepped over, never kept; every other member
// must fit in 1 MiB.
MetadataResult readMessageMetadata(const std::string &path, MessageMetadata &metadata);

enum class DecodeResult {
    Ok,
    NotReadable,   // the resource file cannot be opened
    NotWritable,   // the message file cannot be created or written
    NoRaw,         // the resource has no "raw" string
    InvalidBase64, // a character outside base64url, or a group that ends after one character
};

// Decodes the base64url text of the "raw" member (which begins at
// `metadata.rawOffset`) into the file at `messagePath`, created anew. "="
// padding is accepted at the end; a last group of two or three characters
// gives its one or two bytes.
DecodeResult decodeRawMessage(const std::string &resourcePath, const MessageMetadata &metadata,
                              const std::string &messagePath);

} // namespace qp::google

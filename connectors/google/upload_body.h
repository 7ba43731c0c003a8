// The body of one Gmail upload ("rawdata.tmp"): a multipart/related body of
// the connector's upload boundary whose first part is the message's
// metadata (its thread, its labels) and whose second part is the message.
// A message of less than kRawFormLimit bytes travels inside the metadata as
// the "raw" member (base64url, no line breaks) and the second part stays
// empty; a larger one travels unchanged as the second part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qp::google {

inline constexpr std::int64_t kRawFormLimit = 1'000'000;

struct UploadMetadata {
    std::string threadId;              // "" sends none
    std::vector<std::string> labelIds; // in order
};

// Writes the upload body for the message file at `messagePath` into
// `bodyPath`. False when either file cannot be opened, read or written
// (nothing is left at `bodyPath` then).
bool writeUploadBody(const std::string &messagePath, const std::string &bodyPath, const UploadMetadata &metadata);

} // namespace qp::google

// Digests of whole files for the hashing exports (com_GetHash, com_GetSHA1).
#pragma once

#include <string>

#include "base/result.h"
#include "engine/services/digest.h"

namespace qp::engine {

// The MD5 or SHA-1 of the file's bytes. Fails when the file cannot be opened
// or a read fails part-way (no digest of part of a file is ever given).
Result<Md5Digest> md5OfFile(const std::string &path);
Result<Sha1Digest> sha1OfFile(const std::string &path);

} // namespace qp::engine

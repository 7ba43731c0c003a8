// Digests of whole files.
#include "engine/utilities/file_digest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qp::engine {

namespace {

// Hashes a file by feeding it block by block to an incremental digest, one template giving both
// algorithms the same open, read and error handling.
constexpr std::size_t kReadBlock = 64 * 1024;

template <typename Hash, typename Digest>
Result<Digest> digestOfFile(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Result<Digest>::failure("cannot open " + path + ": " + std::strerror(errno), errno);
    Hash hash;
    char block[kReadBlock];
    std::size_t n;
    // A count of 0 means either end of file or a read error, so ferror has to decide afterwards.
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        hash.update(block, n);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    const int error = errno;
    std::fclose(file);
    if (failed)
        return Result<Digest>::failure("cannot read " + path + ": " + std::strerror(error), error);
    return hash.finish();
}

} // namespace

Result<Md5Digest> md5OfFile(const std::string &path) { return digestOfFile<Md5, Md5Digest>(path); }

Result<Sha1Digest> sha1OfFile(const std::string &path) { return digestOfFile<Sha1, Sha1Digest>(path); }

} // namespace qp::engine

// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) digests for the duplicate store and
// the hashing services. Both run on OpenSSL's EVP digests; the contexts keep
// the start / update / finish shape the callers use, so a digest can be fed
// in as many pieces as the data arrives in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace qp::engine {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;

// One digest in progress. A context belongs to one caller for one digest;
// start() makes it ready for the next one.
class DigestContext {
public:
    enum class Algorithm { Md5, Sha1 };

    explicit DigestContext(Algorithm algorithm);
    ~DigestContext();
    DigestContext(const DigestContext &) = delete;
    DigestContext &operator=(const DigestContext &) = delete;

    // Sets the initial state and a zero count.
    void start();
    // Hashes `length` more bytes; a length of 0 does nothing.
    void update(const void *bytes, std::size_t length);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Pads, writes the digest (16 bytes for MD5, 20 for SHA-1) to `out` and
    // starts again, so the context can take the next digest at once.
    void finish(std::uint8_t *out);

private:
    Algorithm algorithm_;
    evp_md_ctx_st *context_;
};

class Md5 {
public:
    Md5() { start(); }
    void start() { context_.start(); }
    void update(const void *bytes, std::size_t length) { context_.update(bytes, length); }
    void update(std::string_view bytes) { context_.update(bytes); }
    Md5Digest finish();

private:
    DigestContext context_{DigestContext::Algorithm::Md5};
};

class Sha1 {
public:
    Sha1() { start(); }
    void start() { context_.start(); }
    void update(const void *bytes, std::size_t length) { context_.update(bytes, length); }
    void update(std::string_view bytes) { context_.update(bytes); }
    Sha1Digest finish();

private:
    DigestContext context_{DigestContext::Algorithm::Sha1};
};

// One-call digests of a byte string.
Md5Digest md5Of(std::string_view bytes);
Sha1Digest sha1Of(std::string_view bytes);

// The digest as hexadecimal text, two digits a byte.
std::string digestHex(const std::uint8_t *digest, std::size_t length, bool upperCase = false);
template <std::size_t N>
std::string digestHex(const std::array<std::uint8_t, N> &digest, bool upperCase = false) {
    return digestHex(digest.data(), N, upperCase);
}

} // namespace qp::engine

// The key of a Transport File, made from its password and the file's salt
// with a slow salted derivation (PBKDF2-HMAC-SHA256), so that a stolen file
// can only be attacked one costly guess at a time. The derivation gives 32
// bytes: the first 16 are the Twofish key, the last 16 the key check that
// the header stores to tell a right password from a wrong one without
// revealing anything of the key or the password.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "connectors/trf/block_cipher.h"
#include "connectors/trf/trf_format.h"

namespace qp::trf {

// Iterations of the derivation: fixed, for every file, at creation and at
// opening alike (files store no count).
inline constexpr unsigned KeyDerivationIterations = 600000;
// The password text that takes part: its first 127 bytes (up to a NUL),
// whoever hands it in, so creating and opening a file always agree.
inline constexpr std::size_t PasswordLimit = 127;

struct FileKeyMaterial {
    std::array<std::uint8_t, FileKeySize> key{};
    std::array<std::uint8_t, KeyCheckSize> check{};
};

// The password as it takes part in the key: cut at its first NUL and to
// PasswordLimit bytes.
std::string_view keyPassword(std::string_view password);

// Derives the key and the key check of `password` with `salt`. Fails only
// when the cryptographic library cannot run the derivation.
Result<FileKeyMaterial> deriveFileKey(std::string_view password, std::span<const std::uint8_t, SaltSize> salt);

// Compares two key checks in constant time.
bool keyCheckMatches(std::span<const std::uint8_t, KeyCheckSize> a, std::span<const std::uint8_t, KeyCheckSize> b);

} // namespace qp::trf

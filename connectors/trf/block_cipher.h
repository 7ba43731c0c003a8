// The Transport File's block cipher: Twofish (the published algorithm,
// here nettle's) in ECB mode, each 16-byte block enciphered on its own, in
// place, with no chaining. One object holds one key schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace qp::trf {

inline constexpr std::size_t CipherBlockSize = 16;
inline constexpr std::size_t FileKeySize = 16; // the files use 128-bit keys

class BlockCipher {
public:
    BlockCipher();
    ~BlockCipher();
    BlockCipher(const BlockCipher &) = delete;
    BlockCipher &operator=(const BlockCipher &) = delete;

    // Sets up the key schedule for a Twofish key of 16, 24 or 32 bytes; any
    // other length is refused and the cipher keeps no key.
    Status setKey(std::span<const std::uint8_t> key);
    bool hasKey() const { return keyed_; }
    // Forgets the key schedule.
    void clear();

    // Encipher, resp. decipher, the whole 16-byte blocks of `data` in place;
    // bytes after the last whole block are left as they are. Without a key
    // nothing changes.
    void encrypt(std::span<std::uint8_t> data) const;
    void decrypt(std::span<std::uint8_t> data) const;

private:
    struct Schedule;
    std::unique_ptr<Schedule> schedule_;
    bool keyed_ = false;
};

} // namespace qp::trf

// Twofish-ECB on nettle.
#include "connectors/trf/block_cipher.h"

#include <nettle/twofish.h>

namespace qp::trf {

struct BlockCipher::Schedule {
    twofish_ctx context;
};

BlockCipher::BlockCipher() : schedule_(std::make_unique<Schedule>()) {}

// Defined here, where Schedule is complete, as unique_ptr needs to delete it; the wipe runs before
// the memory is freed.
BlockCipher::~BlockCipher() { clear(); }

Status BlockCipher::setKey(std::span<const std::uint8_t> key) {
    // Clearing comes before the length check, so a refused key does not leave the previous one in
    // use.
    clear();
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        return Status::failure("a Twofish key has 16, 24 or 32 bytes, not " + std::to_string(key.size()));
    twofish_set_key(&schedule_->context, key.size(), key.data());
    keyed_ = true;
    return Status::success();
}

void BlockCipher::clear() {
    // The schedule is the key in another form: wipe it rather than leave it.
    volatile unsigned char *bytes = reinterpret_cast<volatile unsigned char *>(&schedule_->context);
    // The writes go through a volatile pointer so that the compiler cannot drop them as stores
    // nobody reads.
    for (std::size_t i = 0; i < sizeof schedule_->context; ++i)
        bytes[i] = 0;
    keyed_ = false;
}

void BlockCipher::encrypt(std::span<std::uint8_t> data) const {
    // Rounds down to whole blocks, as nettle requires: 40 bytes give 32, and the last 8 stay
    // unchanged.
    std::size_t whole = data.size() / CipherBlockSize * CipherBlockSize;
    if (keyed_ && whole)
        twofish_encrypt(&schedule_->context, whole, data.data(), data.data());
}

void BlockCipher::decrypt(std::span<std::uint8_t> data) const {
    std::size_t whole = data.size() / CipherBlockSize * CipherBlockSize;
    if (keyed_ && whole)
        twofish_decrypt(&schedule_->context, whole, data.data(), data.data());
}

} // namespace qp::trf

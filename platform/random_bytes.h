// Unpredictable bytes from the kernel's generator, for salts and keys.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace qp::platform {

// Fills `out` from the kernel's cryptographic generator (getrandom). Fails,
// rather than falling back to anything weaker, when the generator cannot
// deliver.
Status randomBytes(std::span<std::uint8_t> out);

} // namespace qp::platform

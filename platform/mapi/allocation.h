// The allocation chains inside the stand-in: what MAPIAllocateBuffer and
// MAPIAllocateMore give, for the code that builds the buffers it hands out.
#pragma once

#include <cstddef>

#include "platform/mapi/mapi_types.h"

namespace qp::mapi {

// A new chain's root of `size` zeroed bytes; nullptr when memory runs out.
void *allocateRoot(ULONG size);
// `size` zeroed bytes on the chain of `parent`; throws std::bad_alloc.
void *allocateMore(ULONG size, void *parent);
// Frees a chain from its root (anything else is left alone).
void freeChain(void *root);
// A copy of `bytes` on the chain of `parent`, followed by `extraZeros`
// zero bytes (a text's terminator).
void *copyInto(void *parent, const void *bytes, std::size_t size, std::size_t extraZeros = 0);

} // namespace qp::mapi

// Memory that crosses between the object layer's libraries: what one side
// allocates (a STATSTG name, a buffer an interface hands out) the other
// frees. Both are malloc and free, so either side of a plug-in boundary may
// free what the other made.
#pragma once

#include <cstddef>

namespace qp::com {

// `size` bytes, or nullptr when memory runs out.
void *CoTaskMemAlloc(std::size_t size);
// Frees what CoTaskMemAlloc gave; nullptr is allowed.
void CoTaskMemFree(void *memory);

} // namespace qp::com

// The growing answer buffer of the transfers.
#include "engine/services/response_buffer.h"

#include <algorithm>
#include <new>

namespace qp::engine {

namespace {

// What a sign-in answer or a small file needs; larger answers grow it.
constexpr std::size_t kInitialSize = 1000000;

} // namespace

bool ResponseBuffer::allocate() {
    if (allocated_)
        return true;
    try {
        data_.reserve(std::min(kInitialSize, ceiling_));
    } catch (const std::bad_alloc &) {
        return false;
    }
    allocated_ = true;
    return true;
}

void ResponseBuffer::release() {
    std::string().swap(data_);
    allocated_ = false;
    overflowed_ = false;
}

void ResponseBuffer::clear() {
    data_.clear();
    overflowed_ = false;
}

bool ResponseBuffer::append(const char *data, std::size_t size) {
    if (size > ceiling_ - data_.size()) {
        overflowed_ = true;
        return false;
    }
    data_.append(data, size);
    allocated_ = true;
    return true;
}

} // namespace qp::engine

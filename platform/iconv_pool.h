// iconv descriptors kept open for reuse, in one pool per thread. Opening a
// descriptor makes glibc load the conversion module of most charsets, and
// closing the last descriptor of a module unloads it again: for a short text
// that costs many times the conversion itself. A descriptor handed back is
// kept, and handed out again for the same pair of names after a reset to
// its initial shift state, so a text never sees state left by another. The
// descriptors a thread keeps are closed when the thread ends.
#pragma once

#include <iconv.h>

#include <cstddef>

namespace qp::platform {

class IconvDescriptor {
public:
    IconvDescriptor() = default;
    // Takes a descriptor from `from` to `to` (iconv names, texts that live
    // as long as the program, such as literals) from this thread's pool, or
    // opens one. On failure the result is not valid() and errno tells why.
    static IconvDescriptor take(const char *to, const char *from);
    // Hands the descriptor back to the pool of the thread that ends its life.
    ~IconvDescriptor();
    IconvDescriptor(IconvDescriptor &&other) noexcept;
    IconvDescriptor &operator=(IconvDescriptor &&other) noexcept;
    IconvDescriptor(const IconvDescriptor &) = delete;
    IconvDescriptor &operator=(const IconvDescriptor &) = delete;

    bool valid() const { return cd_ != invalid(); }
    iconv_t get() const { return cd_; }
    // Returns the descriptor to its initial shift state, dropping anything
    // it holds back.
    void reset() const;

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    void release();
    iconv_t cd_ = invalid();
    const char *to_ = nullptr;
    const char *from_ = nullptr;
};

// How many descriptors this thread's pool keeps idle (for tests).
std::size_t idleIconvDescriptors();

} // namespace qp::platform

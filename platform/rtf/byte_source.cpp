#include "platform/rtf/byte_source.h"

#include <algorithm>
#include <cstring>
#include <streambuf>

namespace rtf {

std::size_t StreamByteSource::read(char *into, std::size_t most) {
    using Traits = std::istream::traits_type;
    std::streambuf *buffer = stream_.rdbuf();
    if (!buffer || !stream_.good())
        return 0;
    // Takes only what the stream's buffer already holds in one go and asks
    // it for more one refill at a time, so that a refill that fails loses
    // none of the bytes read before it (a plain read of the whole block
    // would report none of them).
    std::size_t got = 0;
    try {
        while (got < most) {
            if (Traits::eq_int_type(buffer->sgetc(), Traits::eof())) {
                stream_.setstate(std::ios::eofbit);
                break;
            }
            std::streamsize ready = std::max<std::streamsize>(buffer->in_avail(), 1);
            std::size_t take = std::min(most - got, static_cast<std::size_t>(ready));
            std::streamsize copied = buffer->sgetn(into + got, static_cast<std::streamsize>(take));
            if (copied <= 0)
                break;
            got += static_cast<std::size_t>(copied);
        }
    } catch (...) {
        // As the stream's own reads do: a failing buffer sets the bad bit,
        // and the exception goes on only when the stream asks for that.
        if (stream_.exceptions() & std::ios::badbit)
            throw;
        stream_.setstate(std::ios::badbit);
    }
    return got;
}

std::size_t TextByteSource::read(char *into, std::size_t most) {
    const std::size_t n = std::min(most, text_.size());
    if (n > 0)
        std::memcpy(into, text_.data(), n);
    text_.remove_prefix(n);
    return n;
}

} // namespace rtf

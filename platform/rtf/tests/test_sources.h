// Byte sources the converter's tests feed it with: a whole text, one byte
// per read, and a source that stops answering at a given byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>

#include "platform/rtf/byte_source.h"

namespace rtf::test {

// Hands out a text, at most `step` bytes per read.
class TextSource : public ByteSource {
public:
    explicit TextSource(std::string text, std::size_t step = static_cast<std::size_t>(-1))
        : text_(std::move(text)), step_(step) {}
    std::size_t read(char *into, std::size_t most) override {
        std::size_t n = std::min({most, step_, text_.size() - at_});
        std::memcpy(into, text_.data() + at_, n);
        at_ += n;
        ++reads_;
        return n;
    }
    std::size_t reads() const { return reads_; }

private:
    std::string text_;
    std::size_t step_;
    std::size_t at_ = 0;
    std::size_t reads_ = 0;
};

// A stream buffer that serves a text `chunk` bytes per refill and fails
// (throwing, as a failing device would) the refill that would reach byte
// `failAt`; a stream turns that into its bad state.
class FailingStreamBuffer : public std::streambuf {
public:
    FailingStreamBuffer(std::string text, std::size_t failAt, std::size_t chunk)
        : text_(std::move(text)), failAt_(failAt), chunk_(chunk) {}

protected:
    int_type underflow() override {
        if (at_ >= text_.size())
            return traits_type::eof();
        if (at_ >= failAt_)
            throw std::runtime_error("device read error");
        std::size_t n = std::min({chunk_, failAt_ - at_, text_.size() - at_});
        setg(text_.data() + at_, text_.data() + at_, text_.data() + at_ + n);
        at_ += n;
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string text_;
    std::size_t failAt_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

} // namespace rtf::test

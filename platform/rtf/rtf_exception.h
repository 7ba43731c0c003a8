// The converter's own failure: a message and a numeric code. It is thrown
// inside the reader and the converter only; the stream conversion turns it
// into an error value, so it never leaves the converter.
#pragma once

#include <exception>
#include <string>

namespace rtf {

class Exception : public std::exception {
public:
    // The code every message of the converter carries.
    static constexpr int kCode = -10;

    explicit Exception(std::string message) : message_(std::move(message)) {}
    Exception(const Exception &) = default;
    Exception &operator=(const Exception &) = default;

    const char *what() const noexcept override { return message_.c_str(); }
    int code() const noexcept { return code_; }

private:
    std::string message_;
    int code_ = kCode;
};

} // namespace rtf

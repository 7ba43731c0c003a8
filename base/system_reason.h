// The human texts of a failed system call: the C library's reason for an
// error number, and the "<path>: <reason>" that every "cannot write" and
// "cannot create" line of the system ends with.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace qp {

// The C library's text for `error` ("No space left on device"); a failure
// that left no error number reads "an unknown failure".
inline std::string systemReason(int error) {
    return error != 0 ? std::string(std::strerror(error)) : std::string("an unknown failure");
}

// "<path>: <reason>".
inline std::string pathReason(std::string_view path, int error) {
    return std::string(path) + ": " + systemReason(error);
}

} // namespace qp

// Environment variables through getenv and setenv.
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qp::platform {

std::optional<std::string> environmentVariable(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    // Copied out at once, because a later setenv may invalidate the pointer getenv returned. A
    // variable set to an empty text comes back as an empty string, not as nullopt.
    return std::string(value);
}

Status setEnvironmentVariable(const std::string &name, const std::string &value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        // Saved before the message is built, which may change errno.
        int error = errno;
        return Status::failure("cannot set " + name + ": " + std::strerror(error), error);
    }
    return Status::success();
}

} // namespace qp::platform

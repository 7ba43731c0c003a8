// Result values that must be checked: a Status (success or a human message)
// and a Result<T> (a value or a message). The message is set where the fault
// is understood; callers add context in front of it, never replace it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qp {

class [[nodiscard]] Status {
public:
    Status() = default;
    static Status success() { return Status(); }
    // A failure with its human message and, where the system hands one on
    // (an errno, an HTTP status), the numeric reason.
    static Status failure(std::string message, int code = 0) { return Status(std::move(message), true, code); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string &message() const { return message_; }
    int code() const { return code_; }

    // "context: message" — keeps the original reason and says where it happened.
    Status withContext(const std::string &context) const {
        return ok() ? *this : failure(context + ": " + message_, code_);
    }

private:
    Status(std::string message, bool failed, int code) : message_(std::move(message)), failed_(failed), code_(code) {}
    std::string message_;
    bool failed_ = false;
    int code_ = 0;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status status) : status_(std::move(status)) {}
    static Result failure(std::string message, int code = 0) {
        return Result(Status::failure(std::move(message), code));
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string &message() const { return status_.message(); }
    Status status() const { return ok() ? Status() : status_; }

    T &value() & { return *value_; }
    const T &value() const & { return *value_; }
    T &&value() && { return std::move(*value_); }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }

private:
    std::optional<T> value_;
    Status status_;
};

} // namespace qp

// How much a connector's failure breaks, and the one place that turns it
// into the codes of the boundary: an item (WriteMsg 1234: the reader reports
// the item and goes on), a folder or the whole target (1235: the reader
// stops the folder), and at logon the LogonResult of what was refused.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qp::connector {

enum class FailureScope {
    Item,   // this item only; the next may well go
    Folder, // nothing more goes into this folder
    Target  // the store as a whole refuses (full, gone, logon refused)
};

// What a logon was refused for; maps onto LogonResult.
enum class LogonRefusal { User, Password, Database, Connection };

// The result of one step of a connector: done, or a failure with its scope,
// whether trying again later may succeed (a busy or unreachable server), and
// the human message set where the fault was understood.
class [[nodiscard]] Outcome {
public:
    Outcome() = default;
    static Outcome done() { return Outcome(); }
    static Outcome failed(FailureScope scope, std::string message, bool mayRetry = false) {
        return Outcome(scope, std::move(message), mayRetry, std::nullopt);
    }
    static Outcome item(std::string message) { return failed(FailureScope::Item, std::move(message)); }
    static Outcome folder(std::string message) { return failed(FailureScope::Folder, std::move(message)); }
    static Outcome target(std::string message, bool mayRetry = false) {
        return failed(FailureScope::Target, std::move(message), mayRetry);
    }
    static Outcome logonRefused(LogonRefusal refusal, std::string message, bool mayRetry = false) {
        return Outcome(FailureScope::Target, std::move(message), mayRetry, refusal);
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    FailureScope scope() const { return scope_; }
    bool mayRetry() const { return mayRetry_; }
    const std::string &message() const { return message_; }
    std::optional<LogonRefusal> refusal() const { return refusal_; }

private:
    Outcome(FailureScope scope, std::string message, bool mayRetry, std::optional<LogonRefusal> refusal)
        : failed_(true), scope_(scope), mayRetry_(mayRetry), message_(std::move(message)), refusal_(refusal) {}
    bool failed_ = false;
    FailureScope scope_ = FailureScope::Item;
    bool mayRetry_ = false;
    std::string message_;
    std::optional<LogonRefusal> refusal_;
};

// Whether a file write that failed with the system's error number `error`
// fails for a reason every later write to the same store meets as well: no
// room left (ENOSPC), the user's quota used up (EDQUOT), a file system that
// takes no writes (EROFS). Such a failure is the whole target's; any other
// (a name the file system refuses, a file that is in the way) is the item's.
bool failsEveryLaterWrite(int error);

// The WriteMsgResult of a write: 0 written, 1234 for an item failure, 1235
// for a folder or target failure.
int writeMsgResult(const Outcome &outcome);

// The LogonResult of a real logon: 0 logged on; the refusal's code (1 user,
// 2 password, 3 database, 4 connection); a failure without a refusal is a
// store that cannot be used (3).
int logonResult(const Outcome &outcome);

// Logs a failure as "QP Error: <message>" (nothing when done) and hands the
// outcome back, so a boundary can log and map in one expression. A failure
// of a folder or the target is also recorded as the engine's extended error
// (code -1), the reason the runner gives for a job that ended early.
const Outcome &logFailure(const Outcome &outcome);

} // namespace qp::connector

// The stand-in's injected failures.
#include "platform/oestore/failure_rules.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace qp::oestore {

// Turns the text of a control file into a rule set and then decides, call by call, which
// operations fail and which end the process. load() hands the whole content to parse(), with the
// path serving as the name in error messages. During use noteCall() has to run before an
// operation's work and afterCall() after it, because noteCall() alone advances the per-operation
// count that both compare with the rules.
Result<FailureRules> FailureRules::load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return FailureRules{};
        return Result<FailureRules>::failure("cannot read the control file " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

Result<FailureRules> FailureRules::parse(const std::string &text, const std::string &name) {
    FailureRules rules;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Cutting at the first "#" before the split lets a rule carry a trailing remark. A line
        // that is only a comment then has no verb and is skipped, yet it still counts in the
        // reported line number.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string verb, operation, when, count;
        if (!(words >> verb))
            continue;
        const std::string where = name + " line " + std::to_string(number) + ": ";
        if (verb == "absent") {
            rules.absent_ = true;
            continue;
        }
        if (verb == "log") {
            rules.logCalls_ = true;
            continue;
        }
        if ((verb != "fail" && verb != "kill") || !(words >> operation >> when))
            return Result<FailureRules>::failure(where + "not a rule: " + line);
        Rule rule;
        rule.operation = operation;
        if (when == "on") {
            if (!(words >> count))
                return Result<FailureRules>::failure(where + "\"on\" needs a call number");
            char *end = nullptr;
            rule.onCall = std::strtoll(count.c_str(), &end, 10);
            // The whole word has to be a number: "3x" stops at "x" and is refused. 0 is refused
            // too, because onCall 0 is how "always" is stored and would match every call.
            if (*end != '\0' || rule.onCall < 1)
                return Result<FailureRules>::failure(where + "not a call number: " + count);
        } else if (when != "always" || verb == "kill") {
            return Result<FailureRules>::failure(where + "expected \"on N\"" +
                                                 std::string(verb == "kill" ? "" : " or \"always\"") + ": " + when);
        }
        (verb == "kill" ? rules.kills_ : rules.rules_).push_back(rule);
    }
    return rules;
}

Status FailureRules::noteCall(const std::string &operation) {
    // The count moves on even for a call that is made to fail, so with "fail commit on 2" the
    // second commit fails and the third works again.
    const long long call = ++calls_[operation];
    for (const Rule &rule : rules_)
        if (rule.operation == operation && (rule.onCall == 0 || rule.onCall == call))
            return Status::failure("injected failure of " + operation + " call " + std::to_string(call));
    return Status::success();
}

void FailureRules::afterCall(const std::string &operation) const {
    const auto counted = calls_.find(operation);
    if (counted == calls_.end())
        return;
    for (const Rule &rule : kills_)
        if (rule.operation == operation && rule.onCall == counted->second)
            ::kill(::getpid(), SIGKILL);
}

} // namespace qp::oestore

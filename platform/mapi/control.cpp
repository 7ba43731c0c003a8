// The rules file of QP_MAPISIM_CONTROL, the call counts, the trace and the
// per-thread last error; runMethod, through which every method runs.
#include "platform/mapi/control.h"

#include "base/thread_text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

namespace qp::mapi {
namespace {

// On means exactly the call with the rule's number, After the calls that follow it.
enum class When { Always, On, After };

// One "fail" line. The count has no meaning for When::Always, and an empty condition matches any
// call.
struct Rule {
    std::string method;
    HRESULT code = 0;
    When when = When::Always;
    unsigned long count = 0;
    std::string condition; // "", "unicode" or "ole"
    std::string component; // GetLastError's component and text, when given
    std::string text;
};

// The state shared by all threads. The mutex covers the other fields; loadRules and writeTrace
// expect their caller to hold it.
struct Control {
    std::mutex mutex;
    bool loaded = false;
    std::string loadedFrom; // the variable's value the rules were read under
    std::string tracePath;
    std::vector<Rule> rules;
    std::map<std::string, unsigned long> calls;
    std::vector<std::string> problems; // lines of the rules file not understood

    ~Control() {
        // The library is being unloaded: the counts go to the trace.
        if (tracePath.empty() || calls.empty())
            return;
        std::FILE *trace = std::fopen(tracePath.c_str(), "a");
        if (!trace)
            return;
        // The map is sorted, so the lines come in order of method name.
        for (const auto &[method, count] : calls)
            std::fprintf(trace, "calls %s %lu\n", method.c_str(), count);
        std::fclose(trace);
    }
};

Control &control() {
    static Control instance;
    return instance;
}

std::optional<HRESULT> codeNamed(const std::string &text) {
    static const std::map<std::string, HRESULT> names = {
        {"MAPI_E_STORE_FULL", MAPI_E_STORE_FULL},         {"MAPI_E_NETWORK_ERROR", MAPI_E_NETWORK_ERROR},
        {"MAPI_E_BAD_CHARWIDTH", MAPI_E_BAD_CHARWIDTH},   {"MAPI_E_INVALID_ENTRYID", MAPI_E_INVALID_ENTRYID},
        {"MAPI_E_NOT_FOUND", MAPI_E_NOT_FOUND},           {"MAPI_E_NO_SUPPORT", MAPI_E_NO_SUPPORT},
        {"MAPI_E_EXTENDED_ERROR", MAPI_E_EXTENDED_ERROR}, {"E_NOINTERFACE", com::E_NOINTERFACE},
        {"E_ACCESSDENIED", com::E_ACCESSDENIED},          {"E_FAIL", com::E_FAIL},
    };
    auto named = names.find(text);
    if (named != names.end())
        return named->second;
    // At most 10 characters means "0x" and 8 digits, which fit the 32 bits of a result:
    // "0x8004060C" passes, a ninth digit does not. The end check refuses texts such as "0x80zz".
    if (text.size() > 2 && text.size() <= 10 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) {
        char *end = nullptr;
        unsigned long bits = std::strtoul(text.c_str() + 2, &end, 16);
        if (end && *end == '\0')
            return com::hresultFromBits(std::uint32_t(bits));
    }
    return std::nullopt;
}

// Opens and closes the file for each line, so a line is written out at once and nothing buffered
// is carried into a forked child. Code that holds the mutex must use this and not traceLine, which
// would lock it a second time.
void writeTrace(Control &state, const std::string &line) {
    if (state.tracePath.empty())
        return;
    std::FILE *trace = std::fopen(state.tracePath.c_str(), "a");
    if (!trace)
        return;
    std::fprintf(trace, "%s\n", line.c_str());
    std::fclose(trace);
}

// Reads the rules when none were read yet or the variable names another
// file now (a test that forks sets it in the child); counts stay.
void loadRules(Control &state) {
    // Runs on every noteCall and traceLine, so the usual case is the early return below. The path
    // is compared, not the content: editing the file under the same name has no effect.
    const char *path = std::getenv("QP_MAPISIM_CONTROL");
    std::string now = path ? path : "";
    if (state.loaded && now == state.loadedFrom)
        return;
    // Set before the file is opened, so an unreadable one is not tried again on each call.
    state.loaded = true;
    state.loadedFrom = now;
    state.rules.clear();
    state.problems.clear();
    state.tracePath.clear();
    if (now.empty())
        return;
    std::ifstream in(path);
    if (!in) {
        state.problems.push_back(std::string(path) + ": cannot read the control file");
        return;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A "#" cuts the line wherever it stands, so the text of a component cannot contain one.
        std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> word;
        for (std::string w; words >> w;)
            word.push_back(w);
        if (word.empty())
            continue;
        auto bad = [&](const std::string &why) {
            state.problems.push_back(std::string(path) + ":" + std::to_string(number) + ": " + why);
        };
        if (word[0] == "trace" && word.size() == 2) {
            state.tracePath = word[1];
            continue;
        }
        if (word[0] != "fail" || word.size() < 4) {
            bad("not a rule (\"fail METHOD CODE always|on N|after N [when unicode|ole]\" or \"trace FILE\")");
            continue;
        }
        Rule rule;
        rule.method = word[1];
        auto code = codeNamed(word[2]);
        if (!code) {
            bad("unknown result code " + word[2]);
            continue;
        }
        rule.code = *code;
        // The index of the first word not yet read: 4 after "always", 5 after "on N" or "after N",
        // where word[4] is the number.
        std::size_t next = 4;
        if (word[3] == "always") {
            rule.when = When::Always;
        } else if ((word[3] == "on" || word[3] == "after") && word.size() >= 5) {
            rule.when = word[3] == "on" ? When::On : When::After;
            char *end = nullptr;
            rule.count = std::strtoul(word[4].c_str(), &end, 10);
            // Calls are counted from 1, so "on 0" could not match and is refused, while "after 0"
            // is accepted and hits every call. Trailing characters, as in "2x", are refused too.
            if (!end || *end || (rule.when == When::On && rule.count == 0)) {
                bad("not a call count: " + word[4]);
                continue;
            }
            next = 5;
        } else {
            bad("expected always, on N or after N");
            continue;
        }
        // "component NAME text WORDS...": what GetLastError tells after it.
        if (next + 1 < word.size() && word[next] == "component") {
            rule.component = word[next + 1];
            if (next + 2 >= word.size() || word[next + 2] != "text") {
                bad("expected \"component NAME text TEXT\"");
                continue;
            }
            // The text takes the rest of the line, joined with single spaces. A "when" behind it
            // becomes part of the text, so a rule with a component has no condition.
            for (std::size_t w = next + 3; w < word.size(); ++w)
                rule.text += (rule.text.empty() ? "" : " ") + word[w];
            next = word.size();
        }
        if (next < word.size()) {
            if (word.size() != next + 2 || word[next] != "when" ||
                (word[next + 1] != "unicode" && word[next + 1] != "ole")) {
                bad("expected \"when unicode\" or \"when ole\"");
                continue;
            }
            rule.condition = word[next + 1];
        }
        state.rules.push_back(rule);
    }
    // Done after the whole file is read, because the "trace" line may stand below the lines that
    // were not understood.
    for (const std::string &problem : state.problems)
        writeTrace(state, "control: " + problem);
}

// Fixed buffers, not std::string: the library is loaded and unloaded by
// the plug-ins (base/thread_text.h).
thread_local FixedThreadText<4096> threadError;
// Belongs to the text in threadError; setLastError empties it so that a new error does not keep
// the component of an earlier one.
thread_local FixedThreadText<256> threadComponent;

} // namespace

// Counts the call first, so calls that are made to fail count as well. Rules are tried in file
// order and the first that applies decides.
HRESULT noteCall(const char *method, const CallContext &context) {
    Control &state = control();
    std::lock_guard<std::mutex> lock(state.mutex);
    loadRules(state);
    unsigned long call = ++state.calls[method];
    for (const Rule &rule : state.rules) {
        if (rule.method != method)
            continue;
        // A condition does not change the counting: "on 2 when ole" hits if the method's second
        // call overall is on an OLE attachment, not at the second such attachment.
        if (rule.condition == "unicode" && !context.unicodeName)
            continue;
        if (rule.condition == "ole" && !context.oleAttachment)
            continue;
        // With a count of 2, "on" fails call 2 alone and "after" fails calls 3, 4 and so on.
        bool fails = rule.when == When::Always || (rule.when == When::On && call == rule.count) ||
                     (rule.when == When::After && call > rule.count);
        if (!fails)
            continue;
        char line[160];
        std::snprintf(line, sizeof line, "injected %s call %lu: 0x%08X", method, call, std::uint32_t(rule.code));
        writeTrace(state, line);
        // Set directly and not through setLastError, which ends in traceLine and would lock the
        // mutex already held here.
        threadError = rule.text.empty() ? std::string_view(line) : std::string_view(rule.text);
        threadComponent = rule.component;
        return rule.code;
    }
    return com::S_OK;
}

void traceLine(const std::string &line) {
    Control &state = control();
    std::lock_guard<std::mutex> lock(state.mutex);
    loadRules(state);
    writeTrace(state, line);
}

void warningLine(const std::string &text) {
    std::fprintf(stderr, "libmapisim: warning: %s\n", text.c_str());
    traceLine("warning: " + text);
}

// Must be called without the mutex held, since traceLine takes it. The error itself is kept per
// thread; the trace line goes to the shared file.
void setLastError(const std::string &text) {
    threadError = text;
    threadComponent.clear();
    traceLine("error: " + text);
}

std::string lastError() { return threadError.str(); }
const char *lastErrorChars() { return threadError.c_str(); }
void clearLastError() {
    threadError.clear();
    threadComponent.clear();
}
void setExtendedError(const std::string &component, const std::string &text) {
    setLastError(text);
    // After setLastError, which has just cleared the component.
    threadComponent = component;
}
std::string lastErrorComponent() { return threadComponent.str(); }

unsigned long callCount(const std::string &method) {
    Control &state = control();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Uses find, not operator[], so that asking about a method does not add an entry with count 0
    // to the final trace.
    auto found = state.calls.find(method);
    return found == state.calls.end() ? 0 : found->second;
}

void resetCallCounts() {
    Control &state = control();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.clear();
}

// An injected failure returns before the body runs, so the call has no effect besides the error. A
// body that returns a failure code without throwing leaves the last error as it was, and so does
// success.
HRESULT runMethod(const char *method, const std::function<HRESULT()> &body, const CallContext &context) {
    HRESULT injected = noteCall(method, context);
    if (injected != com::S_OK)
        return injected;
    // Handlers are tried in order, so the general std::exception has to stay last; before
    // bad_alloc it would turn MAPI_E_NOT_ENOUGH_MEMORY into MAPI_E_CALL_FAILED.
    try {
        return body();
    } catch (const ExtendedError &error) {
        setExtendedError(error.component(), error.what());
        return error.result();
    } catch (const MapiError &error) {
        setLastError(std::string(method) + ": " + error.what());
        return error.result();
    } catch (const std::bad_alloc &) {
        setLastError(std::string(method) + ": out of memory");
        return MAPI_E_NOT_ENOUGH_MEMORY;
    } catch (const std::exception &error) {
        setLastError(std::string(method) + ": " + error.what());
        return MAPI_E_CALL_FAILED;
    }
}

} // namespace qp::mapi

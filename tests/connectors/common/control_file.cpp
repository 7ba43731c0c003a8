// Control files of the test connectors.
#include "tests/connectors/common/control_file.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qp::testconnector {

namespace {

// Turns a control file into the answers a test connector is to give. loadControlFile finds and
// reads the file, parseControlFile goes through it line by line, and parseRule reads the value and
// the conditions behind a verb. The outcome is a ControlFile with single values for logon and
// initwrite, a calendar flag, and rule lists that writeResult and delayMs search per item. A
// malformed line fails the whole file, so a typing error cannot pass as a missing rule.
std::optional<int> number(const std::string &text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" is refused because end
    // falls short of the text's end. A value too large for int sets error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "<value> [at <n>] [subject <rest of the line>]"
bool parseRule(std::istringstream &words, ControlFile::Rule &rule) {
    std::string word;
    if (!(words >> word) || !number(word))
        return false;
    rule.value = *number(word);
    // "subject" takes the rest of the line, so "at" must come before it: "5 at 2 subject Hello at
    // 3" gives value 5, item 2 and subject "Hello at 3".
    while (words >> word) {
        if (word == "at") {
            std::string n;
            if (!(words >> n) || !number(n))
                return false;
            rule.item = number(n);
        } else if (word == "subject") {
            std::string rest;
            std::getline(words, rest);
            // With nothing but spaces left, the search returns npos and everything is erased. The
            // rule then has an empty subject and matches only items without one.
            rest.erase(0, rest.find_first_not_of(' '));
            rule.subject = rest;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

// A condition that was not given matches every item; given ones must all hold.
bool ControlFile::Rule::matches(int itemNumber, const std::string &itemSubject) const {
    return (!item || *item == itemNumber) && (!subject || *subject == itemSubject);
}

// The first match in file order wins, so a rule for one item must stand before a general one.
// Without a match the result is 0.
int ControlFile::writeResult(int itemNumber, const std::string &subject) const {
    for (const auto &rule : writes)
        if (rule.matches(itemNumber, subject))
            return rule.value;
    return 0;
}

int ControlFile::delayMs(int itemNumber, const std::string &subject) const {
    for (const auto &rule : delays)
        if (rule.matches(itemNumber, subject))
            return rule.value;
    return 0;
}

Result<ControlFile> parseControlFile(const std::string &text) {
    ControlFile control;
    std::istringstream lines(text);
    std::string line;
    for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        // Lines that end in CR LF would otherwise keep the CR in the subject, and it would match
        // no item.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb) || verb[0] == '#')
            continue;
        std::string more;
        // This verb stands alone. With a further word it drops to the chain below, where no branch
        // takes it, and fails.
        if (verb == "calendar-files" && !(words >> more)) {
            control.calendarFiles = true;
            continue;
        }
        ControlFile::Rule rule;
        bool ok = parseRule(words, rule);
        // logon and initwrite apply to no single item, so a condition makes the line an error.
        // When repeated, the last line counts.
        if (ok && verb == "logon" && !rule.item && !rule.subject)
            control.logon = rule.value;
        else if (ok && verb == "initwrite" && !rule.item && !rule.subject)
            control.initWrite = rule.value;
        else if (ok && verb == "write")
            control.writes.push_back(rule);
        else if (ok && verb == "slow")
            control.delays.push_back(rule);
        else
            return Result<ControlFile>::failure("control file line " + std::to_string(lineNumber) + ": " + line);
    }
    return control;
}

// A file named by the environment variable goes before the one in folder. It must be readable,
// whereas a missing control.txt just means default behaviour.
Result<ControlFile> loadControlFile(const char *variable, const std::string &folder) {
    const char *named = std::getenv(variable);
    if (!(named && *named) && folder.empty())
        return ControlFile{};
    std::string path = named && *named ? std::string(named) : folder + "/control.txt";
    std::ifstream file(path, std::ios::binary);
    if (!file && named && *named)
        return Result<ControlFile>::failure("cannot read the control file " + path);
    if (!file)
        return ControlFile{};
    std::ostringstream text;
    text << file.rdbuf();
    auto control = parseControlFile(text.str());
    if (!control.ok())
        return control.status().withContext(path);
    return control;
}

} // namespace qp::testconnector

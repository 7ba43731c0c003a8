// The mail-rules file's lines.
#include "connectors/ews/mail_rule_file.h"

#include <string_view>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"

namespace qp::ews {
namespace {

// Any line is read whole up to this length; longer ones are over every
// limit of the import anyway.
constexpr std::size_t kLineReadLimit = 16'384;

// A line break inside a value would start a new line in the file, and a following "^" would end
// the rule there. Each break character becomes one blank, so the length stays the same.
std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

void addLine(std::string &out, std::string_view line) {
    out += line;
    out += "\r\n";
}

// `field` carries the field and the operation together, as in "subject contains". An empty value
// writes no line, since it would be a filter without content.
void addFilter(std::string &out, const char *field, const std::string &value) {
    if (!value.empty())
        addLine(out, "Filter=" + std::string(field) + " " + oneLine(value));
}

void readTwoNumbers(std::string_view text, int &first, int &second) {
    first = second = 0;
    std::size_t at = 0;
    // Both calls share `at`, so the second continues where the first stopped. "1 0 0" gives 1 and
    // 0, and the third number is ignored; where no digit stands the result is 0.
    auto number = [&](int &out) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        bool negative = at < text.size() && text[at] == '-';
        if (negative)
            ++at;
        long value = 0;
        // Stops once the value reaches 1,000,000, so it never exceeds 9,999,999 and fits an int.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 1'000'000)
            value = value * 10 + (text[at++] - '0');
        out = static_cast<int>(negative ? -value : value);
    };
    number(first);
    number(second);
}

} // namespace

// True hands back a rule closed by its "^" line. False means the input ended; `rule` may then hold
// a begun rule that must not be used as a complete one, and endedInside_ and unfinished_ describe
// it.
bool MailRulesFileReader::next(MailRule &rule) {
    rule = MailRule{};
    bool started = false;
    bool typesSeen = false;
    std::string line;
    while (readLine(in_, line, kLineReadLimit + 1)) {
        if (line.rfind('^', 0) == 0) {
            // A rule without a Types line does not count as a mail rule, whatever default isMail
            // starts with.
            rule.isMail = rule.isMail && typesSeen;
            endedInside_ = false;
            unfinished_.clear();
            return true;
        }
        started = true;
        const std::size_t equals = line.find('=');
        // Without "=" the key is empty and no branch takes the line. Only the first "=" splits, so
        // "Action=forward TO=x" has the value "forward TO=x".
        const std::string_view key = std::string_view(line).substr(0, equals == std::string::npos ? 0 : equals);
        const std::string_view value =
            equals == std::string::npos ? std::string_view() : std::string_view(line).substr(equals + 1);
        if (equalsNoCase(key, "Name")) {
            rule.name = cutUtf8(value, kRuleNameLimit);
            if (value.size() > kRuleNameLimit)
                rule.notes.push_back("the name is longer than 250 characters and was cut");
        } else if (equalsNoCase(key, "Types")) {
            int mail = 0, calendar = 0;
            readTwoNumbers(value, mail, calendar);
            rule.isMail = mail != 0;
            typesSeen = true;
        } else if (equalsNoCase(key, "Source")) {
            readTwoNumbers(value, rule.received, rule.sent);
        } else if (equalsNoCase(key, "Enabled")) {
            int flag = 0, unused = 0;
            readTwoNumbers(value, flag, unused);
            rule.enabled = flag != 0;
        } else if (equalsNoCase(key, "Filter")) {
            // The first two blanks split the value and later ones belong to the text: "subject
            // contains two words" gives subject, contains and "two words".
            const std::size_t first = value.find(' ');
            const std::size_t second = first == std::string_view::npos ? first : value.find(' ', first + 1);
            if (second == std::string_view::npos)
                continue; // a filter without field, operation and value
            MailRuleFilter filter{std::string(value.substr(0, first)),
                                  std::string(value.substr(first + 1, second - first - 1)),
                                  std::string(value.substr(second + 1))};
            // A surplus filter is recorded as a problem, while a surplus action further down gives
            // only a note.
            if (rule.filters.size() >= kRuleFilterLimit) {
                rule.problems.push_back("it has more than 10 filters");
                continue;
            }
            // An overlong filter is recorded and still stored, unlike an overlong action, which is
            // dropped.
            if (filter.field.size() > kRuleFieldLimit || filter.operation.size() > kRuleFieldLimit)
                rule.problems.push_back("a filter's field or operation is longer than 255 characters");
            else if (filter.value.size() > kRuleValueLimit)
                rule.problems.push_back("the value of the " + filter.field + " filter is longer than 1,023 characters");
            rule.filters.push_back(std::move(filter));
        } else if (equalsNoCase(key, "Action")) {
            // Without a blank the whole value is the verb and the argument is empty, as for
            // "delete". Later blanks stay in the argument, so folder paths may contain them.
            const std::size_t blank = value.find(' ');
            MailRuleAction action{std::string(value.substr(0, blank)), blank == std::string_view::npos
                                                                           ? std::string()
                                                                           : std::string(value.substr(blank + 1))};
            if (rule.actions.size() >= kRuleActionLimit) {
                rule.notes.push_back("actions after the tenth are left out");
                continue;
            }
            if (action.verb.size() > kRuleFieldLimit || action.argument.size() > kRuleArgumentLimit) {
                rule.problems.push_back("the " + cutUtf8(action.verb, 40) +
                                        " action is longer than its limit (verb 255, argument 2,047 characters)");
                continue;
            }
            rule.actions.push_back(std::move(action));
        }
    }
    // The input ended without a "^" line; what was read since the last one is reported by name.
    endedInside_ = started;
    unfinished_ = started ? rule.name : std::string();
    return false;
}

// Writes one rule in the form that MailRulesFileReader::next reads back. Texts that come from the
// mailbox pass through oneLine, so none can break the line structure.
std::string exportedRuleLines(const ExportedRule &rule) {
    std::string out;
    addLine(out, "Name=" + oneLine(rule.name));
    // The first number marks the rule as a mail rule; the reader needs this line to set isMail.
    addLine(out, "Types=1 0 0");
    addLine(out, "Source=1 0");
    addLine(out, rule.enabled ? "Enabled=1" : "Enabled=0");
    // A subjectOrBody text takes the place of both separate texts. With "x" there, the file gets
    // "subject contains x" and "message contains x", and the rule's own subject and body strings
    // are not written.
    const std::string &subject = rule.subjectOrBody.empty() ? rule.subject : rule.subjectOrBody;
    const std::string &body = rule.subjectOrBody.empty() ? rule.body : rule.subjectOrBody;
    addFilter(out, "subject contains", subject);
    addFilter(out, "sender contains", rule.sender);
    addFilter(out, "from contains", rule.from);
    addFilter(out, "to contains", rule.to);
    addFilter(out, "Importance contains", rule.importance);
    addFilter(out, "Sensitivity contains", rule.sensitivity);
    addFilter(out, "message contains", body);
    // 0 is a real limit and is written; a negative size means that none was set.
    if (rule.minimumSize >= 0)
        addLine(out, "Filter=size larger " + std::to_string(rule.minimumSize));
    if (rule.maximumSize >= 0)
        addLine(out, "Filter=size smaller " + std::to_string(rule.maximumSize));
    if (!rule.moveTo.empty())
        addLine(out, "Action=move " + oneLine(rule.moveTo));
    if (!rule.copyTo.empty())
        addLine(out, "Action=copy " + oneLine(rule.copyTo));
    if (rule.remove)
        addLine(out, "Action=delete");
    // The reader splits this into the verb "forward" and an argument that keeps the "TO=" in front
    // of the address.
    if (!rule.forwardTo.empty())
        addLine(out, "Action=forward TO=" + oneLine(rule.forwardTo));
    if (rule.markHigh)
        addLine(out, "Action=markimportance high");
    if (rule.markRead)
        addLine(out, "Action=markread");
    // Written even for a rule without filters or actions, because the reader hands a rule back
    // only at this line.
    addLine(out, "^");
    return out;
}

} // namespace qp::ews

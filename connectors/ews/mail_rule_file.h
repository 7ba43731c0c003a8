// The mail-rules file "mboxrules.dat" (docs/formats/mail-rules.md) as this
// connector writes and reads it: the lines of one exported rule, and the
// reader that collects the rules of a file for the import, with the
// limits the import keeps and the problems that stop a rule.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace qp::ews {

inline constexpr const char *kMailRulesFile = "mboxrules.dat";

// What the import keeps of a line.
inline constexpr std::size_t kRuleNameLimit = 250;
inline constexpr std::size_t kRuleFieldLimit = 255;  // a filter's field and operation, an action's verb
inline constexpr std::size_t kRuleValueLimit = 1023; // a filter's value
inline constexpr std::size_t kRuleArgumentLimit = 2047;
inline constexpr std::size_t kRuleFilterLimit = 10;
inline constexpr std::size_t kRuleActionLimit = 10;

struct MailRuleFilter {
    std::string field, operation, value;
};

struct MailRuleAction {
    std::string verb, argument;
};

// One rule as the import collected it.
struct MailRule {
    std::string name;
    bool enabled = true; // starts on; the last "Enabled=" line decides
    bool isMail = false; // the first number of "Types="; no Types line: not a mail rule
    int received = 0, sent = 0;
    std::vector<MailRuleFilter> filters;
    std::vector<MailRuleAction> actions;
    // Why the rule cannot be carried as the file states it (a filter over
    // its limit, more than ten filters); empty when it can.
    std::vector<std::string> problems;
    // Notes for the log that do not stop the rule (a cut name, actions
    // past the tenth left out).
    std::vector<std::string> notes;
};

// Reads the rules of a file one by one. A rule ends at a line that begins
// with "^"; what follows the last such line is no rule (see
// unfinishedRule).
class MailRulesFileReader {
public:
    explicit MailRulesFileReader(std::istream &in) : in_(in) {}
    // The next rule; false at the end of the file.
    bool next(MailRule &rule);
    // The name of the rule whose lines the file ended in, without its "^"
    // line; empty when the file ended after a whole rule (or held none).
    const std::string &unfinishedRule() const { return unfinished_; }
    bool endedInsideRule() const { return endedInside_; }

private:
    std::istream &in_;
    std::string unfinished_;
    bool endedInside_ = false;
};

// One rule as the export writes it.
struct ExportedRule {
    std::string name;
    bool enabled = false;
    std::string subject, sender, from, to, importance, sensitivity, body; // "^"-joined strings
    std::string subjectOrBody;                                            // the first such string
    long long minimumSize = -1, maximumSize = -1;                         // -1: absent
    std::string moveTo, copyTo, forwardTo;
    bool remove = false, markHigh = false, markRead = false;
};

// The rule's lines, each ended by CR LF, in the file's order: Name, Types,
// Source, Enabled, the filters (subject, sender, from, to, Importance,
// Sensitivity, message, size larger, size smaller), the actions (move,
// copy, delete, forward, markimportance, markread) and "^". A subject-or-
// body string stands in the subject and the message filter in place of
// their own lists. Filters and actions without a value are left out; a CR
// or LF inside a value becomes a blank, so no value can start a line.
std::string exportedRuleLines(const ExportedRule &rule);

} // namespace qp::ews

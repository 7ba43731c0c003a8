// The mail-rules file "mboxrules.dat" (docs/formats/mail-rules.md) as the
// Google connector writes it from Gmail filters and reads it to make
// filters: the block of one exported filter, and the collected rules of a
// file with the limits this connector keeps.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace qp::google {

inline constexpr const char *kMailRulesFile = "mboxrules.dat";

// The rule block of one Gmail filter (numbered `number` from 1), each line
// ended by CR LF: "Name=Gmail filter <n>", the Types, Source and Enabled
// lines, the filter lines (subject, from, to, message, size in kilobytes)
// and, when `withAction`, the action lines (SimpleForward, markread,
// Delete, markimportance, move) and "^". `labelPath` gives the display
// path of a label entry of "addLabelIds" that begins with "Label_" (an
// entry the path of which is empty gives no move line). A CR or LF inside
// a value becomes a blank, so that no value can start a line of its own.
std::string exportedFilterBlock(const cJSON *filter, int number, bool withAction,
                                const std::function<std::string(const std::string &)> &labelPath);

struct RuleFilter {
    std::string field, operation, value;
};
struct RuleAction {
    std::string name, value;
};

// One rule as the reader collected it up to its "^" line.
struct CollectedRule {
    int number = 0; // counts the "^" lines from 1
    std::string name;
    bool enabled = true; // the last "Enabled=" line before it, in this rule or an earlier one
    int types[3] = {0, 0, 0};
    int source[2] = {0, 0};
    std::vector<RuleFilter> filters; // at most 10
    std::vector<RuleAction> actions; // at most 10
};

// Reads the rules of `in` and hands each one to `take` at its "^" line.
// Lines are read whole and cut at 1999 characters; names keep 250
// characters, fields, operations and action names 255, filter values
// 1023. A filter line without two blanks is ignored, and so are filters
// and actions after the tenth of a rule. "Enabled=" carries over to the
// later rules until the next one. Returns the name of the rule that the
// file ended inside (without its "^" line), or "" when it ended after a
// whole rule; `endedInside` tells the two apart for a nameless rule.
std::string readRuleBlocks(std::istream &in, const std::function<void(const CollectedRule &)> &take, bool &endedInside);

} // namespace qp::google

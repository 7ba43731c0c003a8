// The mail rules export: under /MAILRULES the reader fetches the user's
// GroupWise rules once per logon (getRuleListRequest) and writes them as
// the neutral rules file "mboxrules.dat" in the work folder
// (docs/formats/mail-rules.md), which the engine translates and
// rule-importing writers read. Each rule becomes its Name, Types, Source
// and Enabled lines, then its actions (forwards first, then MarkRead, move
// and delete; other kinds are not written) and conditions, and the end
// line "^". A rule whose name an earlier export recorded in the duplicate
// store (folder text "MailRules") is left out.
#pragma once

#include <cstdio>
#include <string>

namespace qp::gws {

struct GwsState;
struct FolderTable;

// At most this many actions and conditions are kept of a rule.
inline constexpr int kMaxRuleActions = 5;
inline constexpr int kMaxRuleFilters = 5;

// Fetches the rule list and writes the rules file; logs what went wrong.
// Returns false when no rules file was written.
bool ExportMailRules(GwsState &state);

// Reads the stored answer at `answerPath` and writes the rules file at
// `rulesPath`; removes the answer. False (with a "QP Error:" naming the
// file) when either cannot be opened.
bool ParseRules(GwsState &state, const std::string &answerPath, const std::string &rulesPath);

// The readers of one rule's parts, each positioned after its start tag:
// an action as "<type> <target>", a forward target as "<distType>=<address>;"
// ("" without "@"), a condition as "<field> <operation> <value>" ("" when a
// part is missing).
std::string ParseRuleAction(std::FILE *answer, const FolderTable &folders);
std::string ParseRuleRecipient(std::FILE *answer);
std::string ParseRuleFilterEntry(std::FILE *answer);

} // namespace qp::gws

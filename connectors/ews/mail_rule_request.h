// The EWS rule that a rule of the mail-rules file becomes: its conditions
// and actions as UpdateInboxRules takes them (types.xsd's RulePredicatesType
// and RuleActionsType), in the schema's order and with one element of each
// kind, as Exchange validates them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connectors/ews/folder_table.h"
#include "connectors/ews/mail_rule_file.h"

namespace qp::ews {

// One filter as a condition: the schema element it goes into
// ("ContainsSenderStrings", "Importance", "MinimumSize"...) and its values
// (the strings of a string condition: the value split at "^", empty parts
// dropped; else the one value, as the schema spells it).
struct RuleCondition {
    std::string element;
    std::vector<std::string> values;
};

// 1 with the condition of `filter`, 0 when it is not supported: a field
// other than from, author, sender, subject, to, message, bodyorsubject,
// importance, priority and size; an operation other than "contains"
// (priority takes any, size "larger" and "smaller"); an importance that is
// not Low, Normal or High; a size that is not a whole number of kilobytes;
// a value with no string in it. Fields, operations and importances are
// compared without regard to case.
int MakeCondition(const MailRuleFilter &filter, RuleCondition &out);

// Appends to `request` the one condition element `element` (a string
// condition, "Importance" or "WithinSizeRange") made of every filter that
// goes into it, and adds those filters to `conditionCount`. A second
// importance or size filter of the same kind counts only when it says the
// same as the first; nothing is appended when no filter goes in.
void MakeSpecificCondition(std::string &request, std::string_view element, const std::vector<MailRuleFilter> &filters,
                           int &conditionCount, bool debug);

// The rule's "<t:Conditions>" content in the schema's order; `conditionCount`
// the filters it holds.
std::string ruleConditions(const std::vector<MailRuleFilter> &filters, int &conditionCount, bool debug);

// One action's element into `out` (empty for a verb this connector does
// not carry or a forward without addresses). Returns 0 only for a move or
// copy whose folder is not found (logged "QP Info: move-to folder '%s' not
// found, action not implemented", or copy-to), else 1. A folder argument
// that begins with "junk" or "spam" is the Junk E-mail folder, "trash" or
// "deleted" the Deleted Items folder; any other is the target folder whose
// HierarchyPath equals it (any case).
int MakeRuleAction(const FolderTable &folders, const MailRuleAction &action, std::string &out);

// Appends to `request` the one action element `element` ("CopyToFolder",
// "Delete", "ForwardAsAttachmentToRecipients", "ForwardToRecipients",
// "MarkImportance", "MarkAsRead", "MoveToFolder") made of the rule's
// actions of that kind: the first move, copy or mark importance, and the
// addresses of every forward of the kind (up to 3,900 characters of
// element text). `actionCount` counts the elements appended.
void MakeRuleActions(std::string &request, std::string_view element, const FolderTable &folders,
                     const std::vector<MailRuleAction> &actions, int &actionCount);

// The rule's "<t:Actions>" content in the schema's order.
std::string ruleActions(const FolderTable &folders, const std::vector<MailRuleAction> &actions, int &actionCount);

// The UpdateInboxRules body that creates the rule: RemoveOutlookRuleBlob,
// then one CreateRuleOperation with the escaped name, priority 1, the
// enabled flag, `conditions` and `actions`.
std::string createRuleBody(const std::string &name, bool enabled, const std::string &conditions,
                           const std::string &actions);

} // namespace qp::ews

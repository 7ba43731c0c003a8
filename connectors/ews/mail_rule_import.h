// The import of the mail-rules file into the target mailbox: each rule of
// "mboxrules.dat" becomes one EWS UpdateInboxRules CreateRuleOperation
// (through Graph the rules are only logged); a hand-made
// "M365ModifiedRules.xml" in the work folder, in the GetInboxRules element
// form, takes the file's place. The writer's Logoff runs it while
// /MAILRULES is on.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/mail_rule_file.h"

namespace qp::ews {

// Turns /MAILRULES off and imports the modified-rules file when there is
// one, else every rule of "mboxrules.dat", which is removed afterwards.
// A missing file is logged and changes nothing. A rule whose lines are
// over their limits, or that has more than ten filters, is logged and
// not imported; a file that ends without the "^" of its last rule leaves
// that rule out, logged.
void ImportRules(EwsState &state);

// Creates one rule through UpdateInboxRules. A non-mail rule, and a rule
// with a filter that gives no condition, is logged and skipped. A rule the
// server takes is recorded in the duplicate store (its name as the
// Subject of a cleared record, digest folder "MailRules"), so that a later
// export passes it over; a refused one is logged with its response code
// and not recorded. `number` numbers the debug copies. True when created.
bool ImportEwsRule(EwsState &state, const MailRule &rule, int number);

// Sends the rules of `path` (GetInboxRules elements, one a line, without
// namespace prefixes; "FolderName=<path>" lines name folders by path), one
// UpdateInboxRules request per rule through "newMailRules.xml".
void ImportModifiedRules(EwsState &state, const std::string &path);

} // namespace qp::ews

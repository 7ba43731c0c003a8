// The Inbox rules of a Graph logon: the reader's ConvertFolder reads the
// Inbox messageRules and writes them to the log only (nothing goes to the
// mail-rules file), and the writer's import logs each rule of the file as
// the message rule it would be (no rule is created through Graph).
#pragma once

#include "connectors/ews/ews_state.h"
#include "connectors/ews/mail_rule_file.h"

namespace qp::ews {

// Turns /MAILRULES off, GETs the Inbox messageRules of gGraphUser and logs
// each rule's name, enabled flag, conditions and actions as "debug2:"
// lines (folder ids as their paths). A status of 300 or more, or an answer
// that is not JSON, is logged as a warning.
void ReadGraphRules(EwsState &state);

// Logs the rule as the Graph message rule it would be; creates nothing.
// `number` numbers the debug copy "rules-in<number>.js".
void ImportGraphRule(EwsState &state, const MailRule &rule, int number);

} // namespace qp::ews

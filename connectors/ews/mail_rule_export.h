// The export of the mailbox's Inbox rules into the mail-rules file: through
// EWS the GetInboxRules answer becomes "mboxrules.dat" (mail_rule_file.h);
// through Graph the Inbox messageRules are only written to the log. The
// reader's ConvertFolder runs it while /MAILRULES is on, which it turns off,
// so it runs once per job.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Asks GetInboxRules for the mailbox's rules (the answer in "m365rules.xml"
// in the work folder) and writes every rule that the duplicate store does
// not hold yet (its name as the Subject of a cleared record, digest folder
// "MailRules") to "mboxrules.dat", replacing an older file. Rule
// elements are read without their namespace prefix; exceptions are not
// carried. A status other than 200 is logged and ends the export.
void ExportEwsRules(EwsState &state);

// The first address of an address list whose "<Address>" line was just
// read from `file`: its EmailAddress when that holds "@", else its Name,
// replaced by its translation where the translation table has one. Reads
// up to the "</Address>" line.
void RuleAddress(std::string &out, std::FILE *file);

// The HierarchyPath of the folder that the FolderId line `line` names
// ('<FolderId Id="..." ...'), replaced by its translation where the
// translation table has one; empty when no folder of the table has that id.
void RuleFolderName(const FolderTable &folders, const std::string &line, std::string &path);

// The same look-up for a bare folder id.
std::string ruleFolderPath(const FolderTable &folders, const std::string &folderId);

} // namespace qp::ews

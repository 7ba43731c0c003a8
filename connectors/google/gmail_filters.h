// Mail rules as Gmail filters, under /MAILRULES. As a source the connector
// writes the account's filter list into two work files when it reads its
// first label folder: "gmailrules.js" (Gmail's own list, label ids turned
// into label references) for a Gmail target, and the rules file
// "mboxrules.dat" for every other. As a target it creates filters at
// logoff: from "gmailrules.js" when a Gmail source left one, otherwise from
// the rules of "mboxrules.dat", which it then removes.
//
// A filter the target created is recorded in the duplicate store (folder
// "MailRules", its criteria and action as the text), so that under /DEDUP
// a rerun of the job creates none a second time.
#pragma once

#include <string>

#include "connectors/google/gmail_rules_file.h"
#include "connectors/google/google_state.h"

namespace qp::google {

inline constexpr const char *kGmailRulesFile = "gmailrules.js";

// The source's export; the filter list is the answer in the page. Writes
// nothing when the answer is not JSON; each file is written whole and
// renamed into place.
void ExportGmailFilters(GoogleState &state);

// The target's import at logoff (clears gMailRules first).
void CreateGmailFilters(GoogleState &state);

// Creates the filter of one collected rule; a disabled rule is passed over.
// A refused filter leaves Gmail's answer in "addrule<number>.js" of the
// log folder.
void CreateFilterFromRule(GoogleState &state, const CollectedRule &rule);

// Creates every filter of a "gmailrules.js" file; a file that is missing or
// not JSON creates none.
void CreateFiltersFromGmailRules(GoogleState &state, const std::string &path);

// Sets the export and the logoff step in the state's hooks.
void installGmailFilterHooks(GoogleState &state);

} // namespace qp::google

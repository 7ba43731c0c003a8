// How Gmail filters carry labels from one account to another. Gmail names
// a user label in a filter by its id ("Label_12"), which means nothing in
// another account; the rules files carry such a reference as "Label_"
// followed by the label's display path instead ("Label_Finance^Invoices"),
// and the target turns it back into an id of its own folder list.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>

#include "connectors/google/google_state.h"

namespace qp::google {

// The display path of the first folder whose GoogleId is `labelId` (any
// case), replaced by its translation when the translation table has one;
// "" when no folder has that id.
std::string LabelNameFromId(const GoogleState &state, std::string_view labelId);

// The GoogleId of the first folder whose path is the reference without its
// first six characters ("Label_"); "" when none is. Levels are compared
// with '/' and '^' taken as the same separator, and letters in any case,
// so that both the labels the logon listed (levels joined by "^") and
// those the writer created in this run (kept by their Gmail name, levels
// joined by "/") are found.
std::string LabelIdFromName(const GoogleState &state, std::string_view reference);

// One label entry of a filter's action rewritten: mode 0 turns a label id
// into its reference ("Label_" and LabelNameFromId), mode 1 a reference
// into this account's label id (LabelIdFromName, "" when none matches).
// Texts that do not begin with "Label_" (any case), such as the system
// labels "UNREAD" or "TRASH", come back unchanged.
std::string ReplaceLabelReference(const GoogleState &state, std::string_view text, int mode);

// Rewrites, in mode 0, every entry of "addLabelIds" and "removeLabelIds"
// of every filter's "action" in the parsed filter list `list`, then
// writes the list, formatted, whole into `path`: first into "temprules.js"
// of the work folder, which then replaces `path`. False (and `path`
// untouched) when the file cannot be written.
bool LabelIdsToNamesInFile(const GoogleState &state, cJSON *list, const std::string &path);

// `text` written into `temporary`, then renamed to `path`: a reader sees
// the old file or the whole new one. False when either step failed; the
// temporary file never remains.
bool writeWholeFile(const std::string &path, const std::string &temporary, std::string_view text);

} // namespace qp::google

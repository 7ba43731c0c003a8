// The filter documents that the Gmail target sends to
// "gmail/v1/users/me/settings/filters": one made from a rule of the rules
// file, one made from a filter of another Gmail account's list. Both are
// built as cJSON trees, so every text (a search text, a forwarding
// address) reaches Gmail exactly as it stood, whatever quotes or
// backslashes it holds.
#pragma once

#include <cjson/cJSON.h>

#include <functional>
#include <string>

#include "connectors/google/folder_list.h"
#include "connectors/google/gmail_rules_file.h"
#include "connectors/kit/json_reading.h"

namespace qp::google {

// The filter of one collected rule: criteria from its filter lines in
// their order (from, subject, to as strings; size in bytes with its
// sizeComparison; "is:important " and each quoted message text joined in
// "query"), a later line of the same member replacing an earlier one; the
// action from its actions (delete: "TRASH", the first markimportance High:
// "IMPORTANT", the first copy or move whose folder is among the folders'
// names: that label, markread: removeLabelIds "UNREAD", the first forward:
// "forward"), the labels to add last. Names, operations and the word High
// are compared in any case.
connector::JsonPointer filterDocumentFromRule(const FolderList &folders, const CollectedRule &rule);

// The filter to recreate from one entry of a Gmail filter list: its
// criteria (from, to, subject, query, negatedQuery, size when above 0,
// sizeComparison, excludeChats and hasAttachment when true) and action
// (removeLabelIds and addLabelIds, each entry through `labelId`, and
// forward). Null when the entry has no criteria or no action. `from` and
// `subject` receive the criteria's texts for the log.
connector::JsonPointer filterDocumentFromGmail(const cJSON *filter,
                                               const std::function<std::string(const std::string &)> &labelId,
                                               std::string &from, std::string &subject);

} // namespace qp::google

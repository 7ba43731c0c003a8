// The Gmail part of a logon's folder list: the account's labels (system
// labels only where they hold mail of their own), each with its message
// count and a path in which a "/" becomes the engine's level separator "^"
// where the text before it names another label, then "Snoozed Mail" and
// "Unlabeled Mail" with their counts.
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/folder_list.h"
#include "connectors/google/google_state.h"

namespace qp::google {

// Lists the labels into state.folders. 0 listed (a failing label count,
// snoozed or unlabeled list only logs); 4 the label list was not answered
// with a list (extended error 405; nothing added).
int ListGmailLabels(GoogleState &state);

// The path of a label named `name`: each "/" whose left part (the name up
// to it) is, without regard to ASCII case, the Name of a folder of `list`
// becomes "^".
std::string labelDisplayPath(const FolderList &list, std::string_view name);

// Whether a label of `type` and `id` is listed: user labels always;
// system labels under /SHOWVIEWS, else only INBOX, SENT, TRASH, SPAM and
// DRAFT.
bool keepsLabel(std::string_view id, std::string_view type, bool showViews);

// `text` percent-escaped for a URL path or query.
std::string urlEscaped(std::string_view text);

} // namespace qp::google

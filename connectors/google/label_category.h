// The category text of a Gmail label: its folder's display path with the
// engine's level separator "^" shown as "/" and a "/" of a label's own name
// doubled, so that the nested label Work^Projects is "Work/Projects" and a
// lone label named a/b is "a//b".
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/folder_list.h"

namespace qp::google {

std::string PathToCategory(std::string_view displayPath);

// PathToCategory of the DisplayPath of the first folder whose GoogleId is
// `labelId` (exactly); empty when none.
std::string LabelCategory(const FolderList &folders, std::string_view labelId);

} // namespace qp::google

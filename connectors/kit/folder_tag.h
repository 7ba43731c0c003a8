// The FolderTag every reader appends to the folder names it reports.
#pragma once

#include <string>
#include <string_view>

namespace qp::connector {

// "%s {QP:%d:FCLASS:%d}": the folder path (levels joined by "^"), a blank,
// the item count (0 when unknown) and the FolderType.
std::string folderTag(std::string_view path, int itemCount, int folderType);

// The folder path of a reported text: the text before " {QP:", or all of it.
std::string_view folderPathOfTag(std::string_view text);

} // namespace qp::connector

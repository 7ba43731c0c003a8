// The public-folder walk: the folders under the public folders' root, and
// then the subfolders of every folder found, the table growing as the walk
// goes. Each FindFolder is paged by 500 until the server says the page
// holds the last folder, so no folder beyond the first 500 of a level is
// lost.
#pragma once

#include <cstddef>
#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Folders per FindFolder page.
inline constexpr int kFolderPageSize = 500;

// Lists the top-level public folders (class 0, their item counts), then
// walks the table calling DiscoverPublicSubfolders for every entry,
// including those the walk adds. A FindFolder that fails is logged
// ("QP Error: FindFolder, HTTP Response=%d") and ends that level; the
// entries found so far stay.
void DiscoverPublicFolders(EwsState &state);

// Adds the subfolders of entry `parent`: HierarchyPath the parent's and
// "^" and the name, DisplayPath and SortPath the parent's display path and
// "/" and the name, the class from the folder's class text.
void DiscoverPublicSubfolders(EwsState &state, std::size_t parent);

// The FindFolder body of one Shallow page under `parentElement` (a
// DistinguishedFolderId or FolderId element).
std::string shallowFindFolderBody(const std::string &parentElement, int offset);

} // namespace qp::ews

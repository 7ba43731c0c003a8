// Folder trees in and out of the Outlook Express store stand-in: a folder
// per store folder, one ".eml" file per message, and in each folder an
// "unread.txt" naming its unread messages, one file name a line. A store
// folder name that a file name cannot hold ('/', '%', "." or "..") is
// written with "%XX" escapes and read back from them.
#pragma once

#include <ostream>
#include <string>

#include "base/result.h"
#include "platform/oestore/folder_manager.h"

namespace qp::oestoretool {

// The name of the unread list in each folder of a tree.
inline constexpr const char *kUnreadListName = "unread.txt";

// Adds every folder of `tree` below the store's root (reaching an existing
// folder of the same name) and every ".eml" file of it as a committed
// message, in name order. Counts what it added into `messages`.
Status importTree(oestore::FolderManager &store, const std::string &tree, int &messages);

// Writes every folder and message of the store into `tree` (created when
// missing; it must hold no folder of the same name yet): messages are named
// by their place in their folder, "000001.eml" on.
Status exportTree(oestore::FolderManager &store, const std::string &tree, int &messages);

// One line per folder: its path (levels joined by '^'), its id and its
// message count.
Status listStore(oestore::FolderManager &store, std::ostream &out);

// A store folder name as a file name, and back.
std::string fileNameOf(const std::string &folderName);
std::string folderNameOf(const std::string &fileName);

} // namespace qp::oestoretool

// mapisim import-pst: a store file made from a PST or OST file, read by the
// project's PST library.
#pragma once

#include <string>

namespace qp::mapisim {

// Makes the store `storePath` (which must not exist) from the PST or OST
// file: the file's IPM subtree becomes the store's, with its messages and
// every folder below it (name and class) and every message of them whole
// (PstMessageCopy: properties, recipients, attachments, embedded messages). The store's own standard folders that the file lacks are
// removed again. Folders outside the IPM subtree are named on standard
// output and left out, so are folders and messages that cannot be read
// (named on standard error). The store is written under a temporary name
// and renamed when complete: a killed import leaves no store. "" when done,
// else the reason, naming the file.
std::string importPst(const std::string &storePath, const std::string &pstPath);

} // namespace qp::mapisim

// Files that hold a secret (a service-account key the file-sync program
// reads, a batch command's private copy): created readable and writable by the owner only, whatever the
// umask, and never followed through a symbolic link.
#pragma once

#include <cstdio>
#include <string>

namespace qp::platform {

// Creates the file, or empties an existing one, with mode 0600, and opens
// it for writing as a text stream. nullptr when it cannot (errno is set).
std::FILE *createPrivateFile(const std::string &path);
// The same with the owner's permission bits of `mode` (0700 for a script
// the owner runs); group and other bits are never given.
std::FILE *createPrivateFile(const std::string &path, unsigned mode);

} // namespace qp::platform

// The viewer's two file operations: opening a file for the user (a
// Transport File in the viewer program "tfshow" from the program folder,
// anything else in the platform's opener) and copying a file.
#pragma once

#include <string>
#include <string_view>

namespace qp::trf {

struct SessionState;

// tfshow_Shell: opens `path` for the user, without waiting. A path ending
// in ".trf" (in any case) starts "tfshow" from the engine's program folder
// with the path as its one argument; any other path, or every path under
// /OLDSHELL, or a ".trf" path when tfshow cannot be started, goes to the
// opener ($QP_BROWSER, else xdg-open). Programs start through
// platform::programStarter() with an argument vector, so no character of
// the path is read by a shell. Failures are logged as "QP Warning:" lines.
// Returns 0.
int tfshowShell(const SessionState &state, std::string_view path);

// tfshow_fcopy: copies the file `source` to `destination` (created or
// replaced). Returns 0 when copied, -1 when the source cannot be opened or
// read, -2 when the destination cannot be created or written. A destination
// that is the source file itself is left as it is (0): opening it for
// writing would empty it.
int tfshowCopy(const std::string &source, const std::string &destination);

} // namespace qp::trf

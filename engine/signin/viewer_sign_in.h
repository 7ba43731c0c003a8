// The sign-in in the viewer program "tfshow", for when the user's browser
// is not used: the viewer shows the authorization URL in its own window,
// follows the sign-in to the redirect page and writes the authorization
// code as the first line of a code file before it exits.
#pragma once

#include <optional>
#include <string>

#include "engine/services/service_log.h"
#include "platform/registry_store.h"

namespace qp::engine {

// The viewer's file name in a program folder.
inline constexpr const char *kViewerProgramName = "tfshow";

// Starts `viewerPath` with "/browse", the URL (every "%" written "^", the
// form the viewer reads) and `codeFile`, as an argument vector, and waits
// without a time limit until it ends. Then reads the code file, or else the
// same name followed by ".txt": its first line, at most 511 characters,
// without the line end. Both files are removed afterwards, so no code stays
// on disk. Nothing (logged) when the viewer cannot start or left no code
// file. `debug` logs the command line.
std::optional<std::string> signInWithViewer(const std::string &viewerPath, const std::string &url,
                                            const std::string &codeFile, bool debug, ServiceLog &log);

// The browser-emulation setting of the sign-ins: the viewer's entry in the
// current user's FEATURE_BROWSER_EMULATION key is set to 11000 unless it
// already holds a number (a failure is logged as a warning).
void applyBrowserEmulation(platform::RegistryStore &registry, ServiceLog &log);

} // namespace qp::engine

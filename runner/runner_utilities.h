// Small services the runner's steps share: a byte copy of a file, a text
// member of a JSON object by its dotted name, and a text file written for
// the file-sync program.
#pragma once

#include <string>
#include <string_view>

#include "runner/runner_state.h"

struct cJSON;

namespace qp::runner {

// `CopyFileBytes`: copies the source file to the destination byte for byte
// (the destination is created or emptied). Returns the number of bytes
// copied; -1 when the source cannot be opened (logged as "QP Warning:
// unable to open input file: ..."), -2 when the destination cannot be
// created (logged as "QP Warning: unable to open output file: ...").
long CopyFileBytes(const RunnerState &state, const std::string &source, const std::string &destination);

// `JsonGetText`: the text member of `object` named by `dottedName`, whose
// parts are separated by "." (each part but the last selects a nested
// object; member names compare without regard to case), cut to at most
// `size` bytes (never inside a UTF-8 character). Empty when a part is
// missing or the member is no text.
std::string JsonGetText(const cJSON *object, std::string_view dottedName, std::size_t size);

// `WriteTextFile`: creates the file (owner-only: it holds a key) and writes
// the text without its apostrophes and with each doubled backslash written
// once, then CR LF. Returns 1; 0 after logging "Cannot open <path>".
int WriteTextFile(const RunnerState &state, const std::string &path, std::string_view text);

} // namespace qp::runner

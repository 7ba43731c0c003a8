// Finding an attachment file that is not where its path says: in a search
// folder, or in any of the folders that a ".ini" list names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qp::engine {

// Where the attachment `path` can be read:
//  1. `path` itself when it opens for reading;
//  2. else, when `place` is not empty, `place` (with a final "/") followed
//     by the file-name part of `path` (the text after its last "/");
//  3. else, when `place` (without that final "/") ends in ".ini" in any
//     case, each folder listed in that text file, one a line, in file order,
//     followed by the file name.
// Returns nullopt when none opens, or the list cannot be read. Only regular
// files count: a folder is never "found".
std::optional<std::string> findAttachment(std::string_view place, std::string_view path);

} // namespace qp::engine

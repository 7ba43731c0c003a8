// Path splitting and file-name cleaning behind the engine's path exports.
//
// Paths use "/" between levels; a folder text ends in "/". There are no
// drive letters. Paths keep their case: nothing here upper-cases or
// lower-cases a path (only com_ExtractFileExt's extension is upper-cased,
// as a type tag, never to open a file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qp::engine {

// Appends "/" unless the path ends with one ("" becomes "/").
std::string appendSlash(std::string_view path);
// The path cut at the first "." of its file name (after its last "/").
std::string stripExtension(std::string_view path);

struct FileParts {
    std::string base;      // the path up to its extension's "."
    std::string extension; // the text after that ".", without it
};
// base := path, extension := ""; when the file name has a "." after its
// first character, base ends before the last such "." and the extension is
// the text after it.
FileParts splitFileParts(std::string_view path);
// The upper-cased extension of the file name (as splitFileParts finds it,
// at most 250 bytes), "DAT" when it has 11 or more bytes; nothing when the
// name has none or it is empty.
std::optional<std::string> fileTypeExtension(std::string_view path);
// The text after the last "/", or the whole path.
std::string fileNamePart(std::string_view path);
// The path up to and including its last "/", or "".
std::string directoryPart(std::string_view path);
// folder + name with exactly one "/" between them ("" folder: name alone).
std::string joinPath(std::string_view folder, std::string_view name);

// "host:rest" -> "//host" + rest; nothing when there is no ":" or at most
// one character stands before it.
std::optional<std::string> convertRemotePath(std::string_view path);
// Replaces each "%NAME%" by the environment variable's value, or by the bare
// NAME when it is not set; a "%" without a closing "%" stays.
std::string expandEnvironment(std::string_view text);

// The file-name cleaning rule (the length stays the same): a first "."
// becomes "-"; '"' becomes "'"; a tab a blank; CR, LF, "*", "[", "]", "|",
// ":", "<", ">", "?" and "\" become "-"; "/" becomes "." when `slashToDot`,
// else "-". Bytes of UTF-8 sequences are kept.
std::string cleanFileName(std::string_view name, bool slashToDot);
// '"', "*", ",", ".", "/", ":", "<", ">", "?", "\" and "|" become "_", then
// one leading "_" is removed.
std::string removeBadChars(std::string_view text);

} // namespace qp::engine

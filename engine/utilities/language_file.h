// The language file "local.lex" in the system folder: user-replaceable texts
// that connectors put in place of their built-in ones (notices added to
// calendar entries, the attendee list title). The installation writes it;
// the system only reads it.
//
// An entry is headed by a key line such as "[EWS:gInviteeMsg]"; its text is
// every following line, line ends included, up to the next line that begins
// with "[" or the end of the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp::engine {

inline constexpr const char *kLanguageFileName = "local.lex";

// The text of the first entry whose key line equals `key` exactly (case
// counts), in the language file at `path`; lines are taken while the total
// stays below `limit` bytes. Line ends come back as "\n" whether the file
// has LF or CR LF. Nothing when the file or the key is missing.
std::optional<std::string> loadLanguageText(const std::string &path, std::string_view key, std::size_t limit);

// The language file of this installation: "local.lex" in the system folder.
std::string languageFilePath(const std::string &systemFolder);

} // namespace qp::engine

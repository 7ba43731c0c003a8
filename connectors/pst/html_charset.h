// An HTML body part's charset declaration: the HTML the PST/OST file holds
// (or the RTF converter made) carries its bytes in the item's code page,
// which a browser or mail program learns only from a meta line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qp::pst {

// `AddHtmlCharset`: copies the HTML file `htmlPath` line by line (lines of
// any length) into "newhtm2.tmp" in `workDir` (ending in "/"), writing
// <META http-equiv="Content-Type" content="text/html; charset=NAME"> on a
// line of its own after every line that holds "<html" (any case), NAME
// being com_iso_codepage's name of `codePage`; then renames the copy over
// the HTML file. The HTML file stays unchanged when it already holds a
// "<meta http" line (any case), when either file cannot be opened, or when
// the copy or the rename fails (the copy is then removed). Returns true
// when the file was replaced.
bool AddHtmlCharset(const std::string &htmlPath, const std::string &workDir, int codePage);

// What AddHtmlCharset makes of the HTML text `html`: the text with the
// META line after every line that holds "<html", or nothing when the text
// holds a "<meta http" line (it is then kept as it is).
std::optional<std::string> WithHtmlCharset(std::string_view html, int codePage);

} // namespace qp::pst

// An HTML body part's charset declaration: the HTML the PST/OST file holds
// (or the RTF converter made) carries its bytes in the item's code page,
// which a browser or mail program learns only from a meta line.
#pragma once

#include <string>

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

} // namespace qp::pst

// A plain-text body made from an HTML one, for calendar items that carry
// their description only as HTML: tags dropped (a "</p>", "<br>" or
// "</div>" becomes a line end), style blocks dropped, the common character
// references replaced, long lines broken at a blank after 120 characters.
// A file marked "charset=iso-8859-1" in its first 2,000 bytes comes out in
// UTF-8.
#pragma once

#include <string>

namespace qp::gws {

// Rewrites the file at `path` in place, through "tasktxt.tmp" in `workDir`
// (which ends in "/"). True when the file was rewritten as plain text;
// false when a file cannot be opened or written (the file is then left as
// it was).
bool HtmlToText(const std::string &path, const std::string &workDir);

} // namespace qp::gws

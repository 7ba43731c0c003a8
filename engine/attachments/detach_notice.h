// The notice that takes a detached attachment's place in its item: the
// built-in wording, or the installation's template ("DetachText.txt" or
// "DetachText.htm" in the program folder) with its placeholders filled in.
//
// The notice of an attachment copied to the detach folder is HTML (it links
// to the copy), so the name, the detach message and the paths put into it
// are HTML-escaped; a plain-text notice takes them as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp::engine {

struct DetachedAttachment {
    std::string name;       // the attachment's name
    std::uint32_t size = 0; // its size in bytes
    bool copied = false;    // a copy stands in the detach folder
    std::string copyPath;   // the copy's full path when copied
};

// The path of a copy as it follows "file:///" in a link: every ":" becomes
// "|" and every "\" becomes "/", and the leading "/" of an absolute path is
// dropped (it is the third slash of the link).
std::string detachLinkPath(std::string_view copyPath);

// The built-in notice (line feeds as "\n"):
//   "This attachment, originally named <name>,\nwas removed because its size
//   of <size> was larger than\nthe maximum specified." (or "...\nwas removed
//   because it is zero length." for size 0), then
//   - copied, with a detach message: "\n<BR><message><BR>\n";
//   - copied, without one: "  It has been copied to:\n" and the link line
//     "<BR><A HREF=\"file:///<link path>\"><copy path></A><BR>\n", then "\n";
//   - not copied: "\n".
std::string builtInDetachNotice(const DetachedAttachment &attachment, std::string_view detachMessage);

// The template with the first occurrence of each placeholder replaced:
// "$length" (the size), "$original" (the name), "$newname" (the copy's
// path), "$pathname" (its link path); then a line feed. The values put in
// are not searched for placeholders again. With `html` they are HTML-escaped.
std::string filledDetachTemplate(std::string_view templateText, const DetachedAttachment &attachment, bool html);

} // namespace qp::engine

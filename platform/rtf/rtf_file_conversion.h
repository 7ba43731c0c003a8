// An RTF body file turned into an HTML body file in place: by the RTF
// converter, or by extracting the HTML a mail program wrapped into RTF
// after rewriting the file's Unicode escapes. The work of the engine's
// com_Convert_RTF; the job's setting comes in as an argument.
#pragma once

#include <string>
#include <string_view>

namespace rtf {

// The name of the temporary file in the work folder.
inline constexpr std::string_view kRtfTemporaryName = "newhtml.tmp";
// How much of the file's start is searched for its code page.
inline constexpr std::size_t kCodePageSearchSize = 2000;

struct RtfFileConversion {
    // 1 when the file holds the HTML, 0 when it was not converted.
    int result = 0;
    // The Windows code page the document declares (converter only), or 0.
    int codePage = 0;
};

// The code page the start of an RTF document declares: the number after
// its first "ansicpg" (any case; 0 without digits), or 932 when it holds
// "\fcharset128" (any case); 0 without either. The text is read up to its
// first NUL.
int declaredCodePage(std::string_view head);

// Rewrites the Unicode escapes of the file `path` (UnicodeEscapeRewriter)
// into `temporaryPath`, then puts the copy in the file's place by one
// rename. Returns false, with the file untouched and no copy left, when
// the file cannot be read or the copy cannot be written or renamed.
bool rewriteUnicodeEscapesInFile(const std::string &path, const std::string &temporaryPath);

// Turns the RTF file `path` into HTML in place, with "newhtml.tmp" in
// `workDir` as its temporary file. With `fullConversion` the RTF converter
// writes the HTML (CR LF line ends) and the code page is read from the
// first 2,000 bytes; a document the converter cannot read is kept. Without
// it the escapes are rewritten first and the wrapped HTML is extracted; a
// text without "\fromhtml" is kept. Nothing is ever half-written.
RtfFileConversion convertRtfFile(const std::string &path, const std::string &workDir, bool fullConversion);

} // namespace rtf

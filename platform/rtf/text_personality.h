// The plain-text output personality: no markup at all; paragraphs, line
// and page breaks as CR LF, table cells ended by a tab and rows by CR LF;
// the special characters and the Unicode escapes as UTF-8; the upper
// halves of the character sets read through their code pages.
#pragma once

#include "platform/rtf/output_personality.h"

namespace rtf {

// The personality whose ANSI set is the Windows code page `ansiCodePage`;
// 0, or a code page whose single bytes cannot be read on their own (the
// double-byte ones), gives Windows-1252. The Macintosh, PC and PC-850
// sets are code pages 10000, 437 and 850. Built once per code page and
// never changed; safe to call from several threads.
const OutputPersonality &textPersonality(int ansiCodePage);

} // namespace rtf

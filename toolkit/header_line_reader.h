// ReadHeaderLine: one logical line of a message file into the toolkit's
// HeaderLineBuffer, with the parser's own unfolding of header
// continuations.
//
// Physical lines end at LF, CR LF, CR CR LF (one line end) and at a lone CR.
// A tab is stored as a blank; at most kHeaderLineLimit characters of a
// logical line are kept and the rest is read and dropped. With the unfold
// flag, a following line that begins with a blank or a tab continues the
// line, however many continuations there are:
//  - joined with a blank when the text so far ends in "=", when the line is
//    a "Subject:", "To:", "From:" or "cc:" line, or when the text holds an
//    odd number of double quotes; the blank stays also before an encoded
//    word ("Re:" folded before "=?...?="), as the decoder drops the white
//    space between two encoded words and must keep it after plain text;
//  - joined with ";" otherwise;
// further blanks and tabs at the start of the continuation are skipped.
// With a copy file, each physical line as received (at most 4,095 bytes of
// it) is written to the copy followed by CR LF.
#pragma once

#include <cstddef>
#include <cstdio>

#include "toolkit/message_input.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Most bytes of one physical line that the copy file receives.
inline constexpr std::size_t kHeaderCopyLineLimit = 4095;

// Reads one logical line into state.HeaderLineBuffer from position `start`
// on (the text before it stays). Returns 1 when the input is at its end
// before anything is read, or reaches its end having stored nothing with
// `start` 0; else 0.
int readHeaderLine(ToolkitState &state, MessageInput &input, std::FILE *copy, bool unfold, std::size_t start = 0);

// The entry point on the caller's FILE: the line is in
// toolkitState().HeaderLineBuffer; the FILE is left after the line.
int ReadHeaderLine(std::FILE *input, std::FILE *copy, int unfold, int start);

} // namespace qp::toolkit

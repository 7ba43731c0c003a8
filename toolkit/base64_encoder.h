// The builder's base64 encoder: one group of up to three pending bytes, the
// output column, and for the memory variant the output length. The state is
// module state of the host's copy of the toolkit (ToolkitState::base64),
// shared by the builder's part encodings and the host's own encodings of
// authentication texts.
//
// Callers put each byte into the group and write the group when it holds
// three bytes; after the last byte one more write puts out the short group
// with "=" padding. The alphabet is the standard one of RFC 4648.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qp::toolkit {

struct ToolkitSettings;
struct ToolkitState;

struct Base64EncoderState {
    unsigned char group[3] = {0, 0, 0};
    int pending = 0;              // bytes in group (0..3)
    int column = 0;               // characters on the current output line
    std::size_t outputLength = 0; // where Base64PutGroupToBuffer writes next
};

// The characters of a base64 line, unless a writer gives its own width.
inline constexpr int kBase64LineWidth = 72;

// Appends the pending group to `out` as four characters ("=" for the
// missing bytes of a short group), clears it, advances the column by 4 and,
// when the column then reaches `lineWidth` and Base64LineBreaks is on,
// appends a line break (CR LF, or LF alone with Base64LfOnly) and sets the
// column to 0. With no pending byte it appends nothing. With `urlSafe`, "+"
// and "/" are written as "-" and "_" (the padding stays).
void putBase64Group(Base64EncoderState &state, const ToolkitSettings &settings, std::string &out, bool urlSafe = false,
                    int lineWidth = kBase64LineWidth);

// Writes a whole file as base64 into `output`: the pending count and the
// column start at 0, every byte goes through the group, and the short group
// is written at the end. The caller writes the line end after it. Returns
// false (nothing written) when the file cannot be opened.
bool writeFileAsBase64(ToolkitState &state, const std::string &path, std::FILE *output);
// The same for bytes in memory: the same characters as for a file that
// holds them.
void writeTextAsBase64(ToolkitState &state, std::string_view text, std::FILE *output);

// The entry points on this connector's toolkit state.
// Writes the pending group to the file (see putBase64Group). Returns 0.
int Base64PutGroupToFile(std::FILE *file);
// Writes the pending group into `buffer` at the state's output length,
// advances it and terminates the text there (the buffer must hold the
// output length plus 7 bytes). Returns 0.
int Base64PutGroupToBuffer(char *buffer);

} // namespace qp::toolkit

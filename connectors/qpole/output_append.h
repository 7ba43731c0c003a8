// Whole appends to the writer's output files: each item's text goes to the
// file with as few writes as the system takes, straight to the descriptor
// (nothing waits in a stdio buffer when WriteMsg answers), and a write that
// fails is cut back off the file, so the file never holds half an item.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace qp::qpole {

// Appends `text` to the end of `file`. On failure the file is cut back to
// where the text began and `error` gets the errno. `start` gets the size
// before, for a caller that must cut back later.
bool appendWhole(std::FILE *file, std::string_view text, off_t &start, int &error);
bool appendWhole(std::FILE *file, std::string_view text, int &error);

// Closes `file` when open and clears it.
void closeFile(std::FILE *&file);

// strerror's text of `error`.
std::string reasonOf(int error);

} // namespace qp::qpole

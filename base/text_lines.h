// Reading text files line by line, with a bound on what one read holds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <istream>
#include <string>

namespace qp {

// Reads at most `maxCharacters` characters of the next line of `file` (as
// fgets does: a longer line comes in several pieces) into `line`, without
// its line end (every CR and LF at its end). False at the end of the file.
bool readLinePiece(std::FILE *file, std::size_t maxCharacters, std::string &line);

// Reads the next line of `in` into `line` without its line end (LF, CR LF,
// and any further CR before it); of a line longer than `limit` characters
// the rest is passed over. False at the end of the input.
bool readLine(std::istream &in, std::string &line, std::size_t limit = std::string::npos);

} // namespace qp

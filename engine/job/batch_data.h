// Batch data iteration: the values that change from job to job when one
// job template runs for many mailboxes, taken from a data source one record
// at a time into ten fields ("$var1" to "$var10").
//
// A first call names the source with a one-line prototype:
//   wildcard=<file pattern> [$varN]
//       one record per regular file that matches the pattern ("*" and "?"
//       in its last path element, letter case ignored, in name order): the
//       file's name without its extension, in the field of the target
//       variable ("$var1" unless the prototype, or an earlier one, named
//       another);
//   readfile=<file path> DELIMITER="<c>"
//       one record per line of the file: the values between the delimiter
//       characters (runs of them count as one, leading blanks removed), the
//       first ten into the ten fields. The keyword text is read without
//       regard to case, and the file is opened by its exact name.
// Following calls (an empty prototype) give the next record until the
// source ends. One iteration runs at a time per process.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_handle.h"

namespace qp::engine {

inline constexpr int kBatchFieldCount = 10;
// Longest data line; the rest of a longer line is passed over.
inline constexpr std::size_t kBatchLineLimit = 1023;

// com_NextData's results.
enum BatchDataResult { BatchRecordDelivered = 0, BatchSourceEnded = 1, BatchDataError = 2 };

struct BatchDataState {
    enum class Kind { None, Wildcard, ReadFile };
    Kind kind = Kind::None;
    std::vector<std::string> matches; // wildcard: the matching file names, in order
    std::size_t nextMatch = 0;
    FileHandle data; // read file: the open data file
    char delimiter = ',';
    int targetField = 0; // wildcard: index of the target variable (0: "$var1")
};

using BatchFields = std::array<std::string, kBatchFieldCount>;

// One call of com_NextData: `prototype` (empty for a following call), the
// ten fields (all emptied first), the byte position in and out and the line
// count (read-file kind: where the first call starts reading, and the
// position after each delivered line). Logs "ProtoType: %s" for a first
// call. Returns a BatchDataResult.
int nextData(BatchDataState &state, std::string_view prototype, BatchFields &fields, long long &position,
             int lineCount);

// Whether a file name matches a pattern of "*" and "?" (letter case
// ignored).
bool matchesWildcard(std::string_view name, std::string_view pattern);

} // namespace qp::engine

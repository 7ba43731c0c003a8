// Reading the job control file line by line: the line reader
// (`fgets_terminate`), the section searches every reader starts with, and
// the placeholders that lines read with substitution have replaced
// (`ReplaceAll`).
//
// The file is 8-bit text. A line ends at LF; a CR before the LF belongs to
// the line end too (files written on the console's machine end lines with
// CR LF). A line longer than the section's maximum comes in pieces of that
// length.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "runner/runner_state.h"

namespace qp::runner {

// Maximum line lengths of the sections, and of a line once its placeholders
// are replaced.
inline constexpr std::size_t kSideLineLimit = 100000;  // [Migrating] and the side sections
inline constexpr std::size_t kSwitchLineLimit = 16000; // [SwitchData]
inline constexpr std::size_t kOtherLineLimit = 4000;   // every other section
inline constexpr std::size_t kReplaceLimit = 100000;

enum class LineRead {
    Read,    // a line was read
    End,     // end of the file: no line
    TooLong, // a line was read, but its replaced placeholders would make it
             // longer than the limit; it is cut there
};

class JobFileReader {
public:
    JobFileReader() = default;
    ~JobFileReader();
    JobFileReader(const JobFileReader &) = delete;
    JobFileReader &operator=(const JobFileReader &) = delete;

    // Opens the file for reading; false with errno set when it cannot.
    bool open(const std::string &path);
    bool isOpen() const { return file_ != nullptr; }
    // Back to the first line.
    void rewind();
    // The next line without its line end, at most `limit` bytes; false at
    // the end of the file.
    bool nextLine(std::string &line, std::size_t limit);
    // Reads on until a line that equals `header` (with case); false at the
    // end of the file.
    bool findLine(std::string_view header);
    // Reads on until a line that begins with `prefix` (with case).
    bool findLineStarting(std::string_view prefix);

private:
    std::FILE *file_ = nullptr;
};

// `ReplaceAll`: every occurrence of `placeholder` in `line`, found without
// regard to case (strstri), becomes `value`; the inserted value is not
// searched again. The result holds at most `limit` bytes: false when it
// would be longer (the line is then cut at the limit).
bool ReplaceAll(std::string &line, std::string_view placeholder, std::string_view value,
                std::size_t limit = kReplaceLimit);

// Replaces the job's placeholders in order: "$var1" to "$var8" (the batch
// variables), "$SourceP1" to "$SourceP4" (the four texts of [EmailFrom]) and
// "$TargetP1" to "$TargetP4" (those of [EmailTo]); a value not yet known is
// empty. False when the result would pass `limit` (then cut there).
bool replacePlaceholders(std::string &line, const JobDescription &job, std::size_t limit);

// `fgets_terminate`: reads the next line (at most `limit` bytes) and, when
// `substitute` is given, replaces the placeholders from that job
// description, keeping the result within `limit`.
LineRead fgets_terminate(JobFileReader &reader, std::string &line, std::size_t limit, const JobDescription *substitute);

} // namespace qp::runner

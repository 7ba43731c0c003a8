// Uudecoding: a streaming decoder of the first uuencoded block of a text and
// the in-place decoding of a part file with it.
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

// Streaming uudecoder. Feed the text in chunks of any size; lines end at CR,
// LF or CR LF, wherever the chunks are cut. Lines before the first one that
// begins "begin " are skipped; the data lines after it are decoded until a
// line that begins "end" or whose count character gives 0. The mode and the
// name on the begin line are not used (the decoded data never chooses a
// path).
class UuDecoder {
public:
    enum class State {
        SeekingBegin,    // no begin line yet
        Decoding,        // inside the data
        Done,            // the data ended; the rest of the text is ignored
        BeginWithoutName // the begin line has no blank after its mode
    };

    // Appends the bytes decoded from `chunk` to `out`.
    void feed(std::string_view chunk, std::string &out);
    // Takes a last line that has no line break.
    void finish(std::string &out);
    State state() const { return state_; }

private:
    void takeLine(std::string_view line, std::string &out);
    State state_ = State::SeekingBegin;
    std::string line_;
    bool afterCarriageReturn_ = false;
};

// Results of uudecodeFile.
enum class UudecodeResult {
    Done = 0,
    CannotOpen = 1,
    NoBeginLine = 2,
    BeginWithoutName = 3,
    CannotWriteWork = 4, // "uutemp$.tmp" cannot be created or written
    NoEndLine = 5        // the text ended inside the data
};

// Decodes the first uuencoded block of a text held in memory into `out`, with
// the results uudecodeFile gives for a file holding the same bytes (never
// CannotOpen or CannotWriteWork). `out` is complete only on Done.
UudecodeResult uudecodeText(std::string_view text, std::string &out);

// Decodes the first uuencoded block of the file at `path` and replaces the
// file by the decoded data, through "<workFolder>uutemp$.tmp". On any result
// but Done the file is unchanged and the work file removed.
UudecodeResult uudecodeFile(const std::string &path, const std::string &workFolder);

} // namespace qp::engine

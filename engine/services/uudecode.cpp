// Uudecoding of texts and part files.
#include "engine/services/uudecode.h"

#include <cstdio>
#include <memory>

#include "base/file_handle.h"
#include "engine/services/part_file_swap.h"

namespace qp::engine {

namespace {

// A data line holds at most 1 + 84 characters (63 bytes); a longer line is
// kept only in part, which bounds the memory a malformed file can take.
constexpr std::size_t kLineLimit = 1024;
constexpr std::size_t kChunkSize = 64 * 1024;

// Maps a character to its value by subtracting 32 and keeping six bits: "M" (77) gives 45, and
// both the blank (32) and the backquote (96) give 0.
unsigned sixBits(std::string_view line, std::size_t index) {
    // Characters missing at the end of a short line count as blanks (zero):
    // some mailers strip the trailing blanks that uuencoding writes.
    if (index >= line.size())
        return 0;
    return (static_cast<unsigned char>(line[index]) - 32u) & 0x3Fu;
}

using File = FileHandle;

} // namespace

// Takes one line without its line break and moves the state on. Only a line met while Decoding
// adds bytes to out.
void UuDecoder::takeLine(std::string_view line, std::string &out) {
    switch (state_) {
    case State::SeekingBegin: {
        if (line.substr(0, 6) != "begin ")
            return;
        // "begin <mode> <name>": the name must follow a blank after the mode.
        state_ = line.find(' ', 6) == std::string_view::npos ? State::BeginWithoutName : State::Decoding;
        return;
    }
    case State::Decoding: {
        // Must come before the count is read: "e" (101) would give a count of 5, and the end line
        // would be decoded as data.
        if (line.empty() || line.substr(0, 3) == "end") {
            state_ = State::Done;
            return;
        }
        std::size_t count = sixBits(line, 0);
        if (count == 0) {
            state_ = State::Done;
            return;
        }
        // Each turn makes four characters into 24 bits and up to three bytes. For "#0V%T" the
        // count is 3 and the values 16, 54, 5 and 52 give the bytes of "Cat". The count, not the
        // line length, ends the loop, so padding in the last group is dropped and a short line is
        // filled with zeros.
        for (std::size_t at = 1; count > 0; at += 4) {
            unsigned value = (sixBits(line, at) << 18) | (sixBits(line, at + 1) << 12) | (sixBits(line, at + 2) << 6) |
                             sixBits(line, at + 3);
            char bytes[3] = {static_cast<char>(value >> 16), static_cast<char>(value >> 8), static_cast<char>(value)};
            std::size_t n = count < 3 ? count : 3;
            out.append(bytes, n);
            count -= n;
        }
        return;
    }
    case State::Done:
    case State::BeginWithoutName: return;
    }
}

void UuDecoder::feed(std::string_view chunk, std::string &out) {
    for (char c : chunk) {
        if (state_ == State::Done || state_ == State::BeginWithoutName)
            return;
        // The flag is a member so that a CR ending one chunk and an LF starting the next still
        // make one line break. Taken as a second break, the LF would pass an empty line to
        // takeLine, which ends the data.
        if (c == '\n' && afterCarriageReturn_) {
            afterCarriageReturn_ = false; // the LF of a CR LF
            continue;
        }
        afterCarriageReturn_ = c == '\r';
        if (c == '\r' || c == '\n') {
            takeLine(line_, out);
            line_.clear();
            continue;
        }
        if (line_.size() < kLineLimit)
            line_ += c;
    }
}

void UuDecoder::finish(std::string &out) {
    // An empty remainder is not passed on: takeLine would count it as the end of the data, and a
    // text cut off after a complete line would give Done instead of NoEndLine.
    if (!line_.empty())
        takeLine(line_, out);
    line_.clear();
    afterCarriageReturn_ = false;
}

UudecodeResult uudecodeText(std::string_view text, std::string &out) {
    UuDecoder decoder;
    decoder.feed(text, out);
    decoder.finish(out);
    // The state left after finish tells how far the text got; bytes decoded before a missing end
    // line stay in out.
    switch (decoder.state()) {
    case UuDecoder::State::SeekingBegin: return UudecodeResult::NoBeginLine;
    case UuDecoder::State::BeginWithoutName: return UudecodeResult::BeginWithoutName;
    case UuDecoder::State::Decoding: return UudecodeResult::NoEndLine;
    case UuDecoder::State::Done: break;
    }
    return UudecodeResult::Done;
}

UudecodeResult uudecodeFile(const std::string &path, const std::string &workFolder) {
    File input(std::fopen(path.c_str(), "rb"));
    if (!input)
        return UudecodeResult::CannotOpen;
    // The names are joined as they are, so workFolder has to end with a path separator.
    const std::string workPath = workFolder + "uutemp$.tmp";
    File output;
    UuDecoder decoder;
    std::string decoded;
    std::string chunk(kChunkSize, '\0');
    bool ok = true;
    bool atEnd = false;
    while (ok && decoder.state() != UuDecoder::State::Done && decoder.state() != UuDecoder::State::BeginWithoutName) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), input.get());
        // A read error also returns 0 and ends the loop like the end of the file; the ferror test
        // after the loop tells them apart.
        if (n == 0) {
            atEnd = true;
            decoder.finish(decoded);
        } else {
            decoder.feed(std::string_view(chunk.data(), n), decoded);
        }
        // No work file exists yet here, because this state is entered straight from SeekingBegin
        // and the file is opened further down.
        if (decoder.state() == UuDecoder::State::BeginWithoutName)
            return UudecodeResult::BeginWithoutName;
        // Opened once the begin line is found, so a file without one creates no work file. Bytes
        // are decoded only after that line, so output is open whenever there is something to
        // write.
        if (decoder.state() != UuDecoder::State::SeekingBegin && !output) {
            output.reset(std::fopen(workPath.c_str(), "wb"));
            if (!output)
                return UudecodeResult::CannotWriteWork;
        }
        if (!decoded.empty()) {
            ok = std::fwrite(decoded.data(), 1, decoded.size(), output.get()) == decoded.size();
            decoded.clear();
        }
        if (atEnd)
            break;
    }
    if (decoder.state() == UuDecoder::State::SeekingBegin)
        return UudecodeResult::NoBeginLine;
    bool complete = decoder.state() == UuDecoder::State::Done;
    ok = ok && std::ferror(input.get()) == 0;
    // Released so that fclose is called by hand and its result seen: buffered data may fail to
    // reach the disk only then. Past the SeekingBegin return the file is always open, so raw is
    // not null.
    std::FILE *raw = output.release();
    ok = std::ferror(raw) == 0 && ok;
    ok = std::fclose(raw) == 0 && ok;
    // Closes the source before it is replaced, since Windows can refuse to replace a file that is
    // still open.
    input.reset();
    if (!complete || !ok) {
        std::remove(workPath.c_str());
        return complete ? UudecodeResult::CannotWriteWork : UudecodeResult::NoEndLine;
    }
    if (!replaceWithWorkFile(workPath, path).ok())
        return UudecodeResult::CannotWriteWork;
    return UudecodeResult::Done;
}

} // namespace qp::engine

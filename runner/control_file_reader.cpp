// The job control file's line reader and placeholders.
#include "runner/control_file_reader.h"

#include <cstring>

#include "qp/com_utils.h"

namespace qp::runner {

JobFileReader::~JobFileReader() {
    if (file_)
        std::fclose(file_);
}

bool JobFileReader::open(const std::string &path) {
    // A reader can be opened again: the earlier file is closed first so its handle does not leak.
    // If the new open fails, the reader stays closed and reads act as at the end of the file.
    if (file_)
        std::fclose(file_);
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
}

void JobFileReader::rewind() {
    // A search that finds nothing leaves the file at its end, so another search needs this first.
    if (file_)
        std::rewind(file_);
}

bool JobFileReader::nextLine(std::string &line, std::size_t limit) {
    line.clear();
    if (!file_)
        return false;
    // Reading one byte ahead tells a blank line (true, empty text) from the end of the file
    // (false). A last line without LF is still returned.
    int c = std::getc(file_);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        // With limit 3, "abcd" comes as "abc" and then "d", while "abc" comes whole because its LF
        // ends the loop before this test.
        if (line.size() == limit) {
            // The rest of a long line is the next piece.
            std::ungetc(c, file_);
            break;
        }
        line += static_cast<char>(c);
        c = std::getc(file_);
    }
    if (c == '\n' && !line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// The search starts at the current position and uses up the matching line, so the next read gives
// the line after the header.
bool JobFileReader::findLine(std::string_view header) {
    std::string line;
    while (nextLine(line, kSideLineLimit))
        if (line == header)
            return true;
    return false;
}

bool JobFileReader::findLineStarting(std::string_view prefix) {
    std::string line;
    while (nextLine(line, kSideLineLimit))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

bool ReplaceAll(std::string &line, std::string_view placeholder, std::string_view value, std::size_t limit) {
    if (placeholder.empty())
        return line.size() <= limit;
    const std::string pattern(placeholder);
    std::string result;
    bool fits = true;
    // Adds what still fits and clears `fits` at the first cut, which ends the search. With limit
    // 4, "a $var1 b" and the value "xy" give "a xy" and false.
    auto append = [&](std::string_view text) {
        if (result.size() + text.size() > limit) {
            result.append(text.substr(0, limit - result.size()));
            fits = false;
        } else {
            result.append(text);
        }
    };
    // strstri reads up to a NUL; a NUL inside the line ends the search there.
    std::size_t from = 0;
    while (fits && from < line.size()) {
        const char *start = line.c_str() + from;
        const char *hit = strstri(start, pattern.c_str(), nullptr);
        if (!hit)
            break;
        std::size_t at = from + static_cast<std::size_t>(hit - start);
        append(std::string_view(line).substr(from, at - from));
        append(value);
        from = at + pattern.size();
    }
    if (fits && from < line.size())
        append(std::string_view(line).substr(from));
    line = std::move(result);
    return fits;
}

bool replacePlaceholders(std::string &line, const JobDescription &job, std::size_t limit) {
    const SideSpec &source = job.side(SideSection::EmailFrom);
    const SideSpec &target = job.side(SideSection::EmailTo);
    // The order sets the placeholder numbers: "$SourceP3" is the password, "$SourceP4" is Misc.
    const std::string *sourceTexts[] = {&source.Database, &source.UserId, &source.Password, &source.Misc};
    const std::string *targetTexts[] = {&target.Database, &target.UserId, &target.Password, &target.Misc};
    bool fits = true;
    // ReplaceAll stands left of `&& fits` so that it still runs after an earlier cut. A variable's
    // value that holds "$SourceP1" has that replaced by the later loop.
    for (int i = 0; i < 8; ++i)
        fits = ReplaceAll(line, "$var" + std::to_string(i + 1), job.batchVariables[i], limit) && fits;
    for (int i = 0; i < 4; ++i)
        fits = ReplaceAll(line, "$SourceP" + std::to_string(i + 1), *sourceTexts[i], limit) && fits;
    for (int i = 0; i < 4; ++i)
        fits = ReplaceAll(line, "$TargetP" + std::to_string(i + 1), *targetTexts[i], limit) && fits;
    return fits;
}

LineRead fgets_terminate(JobFileReader &reader, std::string &line, std::size_t limit,
                         const JobDescription *substitute) {
    if (!reader.nextLine(line, limit))
        return LineRead::End;
    // TooLong comes from replacement alone; a long line that nextLine split is reported as Read.
    if (substitute && !replacePlaceholders(line, *substitute, limit))
        return LineRead::TooLong;
    return LineRead::Read;
}

} // namespace qp::runner

// Reading the search report's filter file.
#include "connectors/trf/search_filter.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "base/ascii.h"
#include "platform/codepage.h"

namespace qp::trf {

namespace {

// Turns the bytes of a filter file into trimmed, classified lines and splits such lines into
// words. Parsing from memory and reading from disk both push bytes through FilterReader, which
// picks the 8-bit or UTF-16 path from the first two bytes and assembles lines. LineCollector then
// trims each line, drops comments and sets the role. A false answer from the collector travels
// back through feed and stops the reading; finish is called only when that did not happen.
constexpr std::string_view Utf16Mark = "\xFF\xFE";

bool isTrailingBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

// Keywords must fill the line after its leading blanks, so "All x" becomes a Condition, while the
// two searches are known by their prefix alone. Callers trim the end first, so "Any  " still
// counts as Any.
FilterLineRole roleOf(std::string_view line) {
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (equalsNoCase(line, "All"))
        return FilterLineRole::All;
    if (equalsNoCase(line, "Any"))
        return FilterLineRole::Any;
    if (equalsNoCase(line, "usecase"))
        return FilterLineRole::UseCase;
    if (startsWithNoCase(line, "msgbody") || startsWithNoCase(line, "AnyText"))
        return FilterLineRole::BodySearch;
    if (startsWithNoCase(line, "attachment"))
        return FilterLineRole::AttachmentSearch;
    return FilterLineRole::Condition;
}

// Collects the kept lines; answers false once no more are taken.
class LineCollector {
public:
    explicit LineCollector(FilterFile &file) : file_(file) {}

    bool add8Bit(std::string line) {
        // Cutting at the NUL comes before trimming, so blanks in front of it go too: "Any \0x" is
        // kept as "Any".
        line = line.substr(0, line.find('\0'));
        while (!line.empty() && isTrailingBlank(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty() || line.front() == ';')
            return more();
        FilterLine kept;
        kept.role = roleOf(line);
        kept.text = std::move(line);
        file_.lines.push_back(std::move(kept));
        return more();
    }

    bool addUtf16(std::u16string units) {
        units = units.substr(0, units.find(u'\0'));
        while (!units.empty() && isTrailingBlank(units.back()))
            units.pop_back();
        if (units.empty() || units.front() == u';')
            return more();
        FilterLine kept;
        kept.text = platform::utf16ToUtf8(units);
        kept.role = roleOf(kept.text);
        kept.units = std::move(units);
        file_.lines.push_back(std::move(kept));
        return more();
    }

    // Dropped lines do not count. The 3500th kept line is stored and then answers false.
    bool more() const { return file_.lines.size() < FilterLineCountLimit; }

private:
    FilterFile &file_;
};

// Feeds bytes to the line reader of the file's form, line by line.
class FilterReader {
public:
    explicit FilterReader(FilterFile &file) : file_(file), lines_(file) {}

    // Takes the next bytes; false once no more lines are taken.
    bool feed(std::string_view bytes) {
        for (char c : bytes) {
            if (!started_) {
                // The first two bytes are held back, even across calls, until the form is known.
                // If they are no mark they are text and are replayed: "A\n" yields the line "A".
                head_ += c;
                if (head_.size() < Utf16Mark.size())
                    continue;
                started_ = true;
                file_.utf16 = head_ == Utf16Mark;
                if (!file_.utf16 && !feed8Bit(head_))
                    return false;
                continue;
            }
            if (file_.utf16 ? !feedUtf16(c) : !feed8Bit(std::string_view(&c, 1)))
                return false;
        }
        return true;
    }

    void finish() {
        if (!started_) { // fewer than two bytes: 8-bit text
            started_ = true;
            if (!feed8Bit(head_))
                return;
        }
        if (file_.utf16) {
            if (!units_.empty())
                (void)lines_.addUtf16(std::move(units_));
        } else if (!line_.empty()) {
            (void)lines_.add8Bit(std::move(line_));
        }
    }

private:
    bool feed8Bit(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\n') {
                if (!lines_.add8Bit(std::move(line_)))
                    return false;
                // A moved-from string has an unspecified value, so it is emptied before the next
                // line is gathered.
                line_.clear();
            } else if (line_.size() < FilterLineLengthLimit) {
                line_ += c;
            }
        }
        return true;
    }

    bool feedUtf16(char c) {
        if (!lowByte_) {
            lowByte_ = static_cast<unsigned char>(c);
            return true;
        }
        // Line ends are sought in whole units, not bytes: 0A 00 is LF, but 0A 01 is the character
        // 0x010A. A low byte may wait in lowByte_ for the next piece.
        const char16_t unit = static_cast<char16_t>(*lowByte_ | (static_cast<unsigned char>(c) << 8));
        lowByte_.reset();
        if (unit == u'\n') {
            bool more = lines_.addUtf16(std::move(units_));
            units_.clear();
            return more;
        }
        if (unit != u'\r' && units_.size() < FilterLineLengthLimit)
            units_ += unit;
        return true;
    }

    FilterFile &file_;
    LineCollector lines_;
    bool started_ = false;
    std::string head_;
    std::string line_;
    std::u16string units_;
    std::optional<unsigned> lowByte_;
};

// Only the blank separates words; a tab stays inside one. "Subject  contains budget" gives [0,7),
// [9,17) and [18,24).
template <typename Text>
std::vector<WordSpan> wordsOf(Text line) {
    std::vector<WordSpan> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at >= line.size())
            break;
        WordSpan word{at, at};
        while (word.end < line.size() && line[word.end] != ' ')
            ++word.end;
        words.push_back(word);
        at = word.end;
    }
    return words;
}

} // namespace

FilterFile parseFilterFile(std::string_view bytes) {
    FilterFile file;
    FilterReader reader(file);
    if (reader.feed(bytes))
        reader.finish();
    return file;
}

Result<FilterFile> readFilterFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Result<FilterFile>::failure(std::strerror(errno));
    FilterFile file;
    FilterReader reader(file);
    char buffer[8192];
    bool more = true;
    while (more && in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the stream's fail state, yet gcount still
        // tells how many bytes arrived, so they are fed before the loop tests the stream again.
        more = reader.feed(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad())
        return Result<FilterFile>::failure("it cannot be read");
    if (more)
        reader.finish();
    return file;
}

std::vector<WordSpan> filterWords(std::string_view line) { return wordsOf(line); }
std::vector<WordSpan> filterWords(std::u16string_view line) { return wordsOf(line); }

// Runs to the end of the line, keeping inner blanks: word 2 of "msgbody contains two  words" gives
// "two  words". The result points into the caller's line, which must outlive it.
std::string_view fromWord(std::string_view line, const std::vector<WordSpan> &words, std::size_t index) {
    return index < words.size() ? line.substr(words[index].begin) : std::string_view();
}
std::u16string_view fromWord(std::u16string_view line, const std::vector<WordSpan> &words, std::size_t index) {
    return index < words.size() ? line.substr(words[index].begin) : std::u16string_view();
}

} // namespace qp::trf

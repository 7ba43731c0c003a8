// HTML bodies as plain text.
#include "connectors/groupwise-ws/html_to_text.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "qp/com_encoding.h"

namespace qp::gws {

namespace {

constexpr std::size_t kCharsetLookahead = 2000;
constexpr std::size_t kTagLimit = 9000;
constexpr std::size_t kReferenceLimit = 250;
constexpr int kLineBreakColumn = 120;
// The longest piece converted from ISO-8859-1 at a time: its UTF-8 form
// (at most two bytes a character) fits the converter's 64,000 bytes.
constexpr std::size_t kConvertedLineLimit = 29'999;

// The head is cut to the bytes really read, so a short file is searched without padding. The
// rewind lets convertHtml start at the first byte again.
bool marksLatin1(std::FILE *in) {
    std::string head(kCharsetLookahead, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), in));
    std::rewind(in);
    return findNoCase(head, "charset=iso-8859-1") != std::string::npos;
}

// The text of a reference "&name;" (without "&" and ";").
char referenceCharacter(const std::string &name, char last) {
    if (equalsNoCase(name, "amp"))
        return '&';
    if (equalsNoCase(name, "nbsp"))
        return ' ';
    if (equalsNoCase(name, "lt"))
        return '<';
    if (equalsNoCase(name, "gt"))
        return '>';
    if (equalsNoCase(name, "apos"))
        return '\'';
    if (equalsNoCase(name, "quot"))
        return '"';
    // An unknown name gives the character the reading stopped at, so "&copy;" comes out as ";".
    return last;
}

class TextWriter {
public:
    explicit TextWriter(std::FILE *out) : out_(out) {}
    void put(char c) {
        // A zero byte must not reach the text file: copyBack takes each piece as a C string and
        // would lose what follows it on the line.
        if (c == '\0')
            return;
        ++column_;
        // The blank is replaced by the line end, not written before it. Words are never split: if
        // a word covers columns 118 to 125, the line breaks at the blank in column 126.
        if (column_ > kLineBreakColumn && c == ' ') {
            lineEnd();
            return;
        }
        std::fputc(c, out_);
    }
    void lineEnd() {
        std::fputs("\r\n", out_);
        column_ = 0;
    }

private:
    std::FILE *out_;
    int column_ = 0;
};

// Reads the tag after its "<" up to ">" (kept to kTagLimit characters).
std::string readTag(std::FILE *in) {
    std::string tag = "<";
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
        // Characters beyond the limit are read but not kept, so the rest of a very long tag does
        // not turn up as text. A tag without ">" runs to the end of the file.
        if (tag.size() < kTagLimit)
            tag.push_back(static_cast<char>(c));
        if (c == '>')
            break;
    }
    return tag;
}

void convertHtml(std::FILE *in, std::FILE *out) {
    TextWriter writer(out);
    bool inStyle = false;
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
        // Line ends of the source are dropped; those of the output come from the tags below and
        // from the writer's column count.
        if (c == '\r' || c == '\n' || c == '\0')
            continue;
        if (c == '<') {
            const std::string tag = readTag(in);
            if (equalsNoCase(tag, "</p>") || equalsNoCase(tag, "<br>") || equalsNoCase(tag, "</div>"))
                writer.lineEnd();
            else if (startsWithNoCase(tag, "<style"))
                inStyle = true;
            else if (startsWithNoCase(tag, "</style"))
                inStyle = false;
            continue;
        }
        // Tested after the tag branch, because "</style" has to be seen while the style text is
        // being skipped.
        if (inStyle)
            continue;
        if (c != '&') {
            writer.put(static_cast<char>(c));
            continue;
        }
        std::string name;
        // Stays "&" when the file ends right after it, so a final "&" is written as itself.
        char last = '&';
        for (int r = std::fgetc(in); r != EOF; r = std::fgetc(in)) {
            last = static_cast<char>(r);
            if (r == ';' || r == '<' || name.size() >= kReferenceLimit)
                break;
            name.push_back(static_cast<char>(r));
        }
        // A "<" ends the reference and is swallowed with it.
        writer.put(referenceCharacter(name, last == '<' ? '<' : last));
    }
}

// Copies `from` over `to`, converting each line from ISO-8859-1 to UTF-8
// when `latin1` is set.
bool copyBack(std::FILE *from, std::FILE *to, bool latin1) {
    // The conversion works in place, so the buffer has room for a full piece at twice its length
    // (59,998 bytes) and the terminator.
    std::vector<char> line(2 * kConvertedLineLimit + 4);
    std::size_t length = 0;
    auto flush = [&]() -> bool {
        if (length == 0)
            return true;
        line[length] = '\0';
        if (latin1)
            (void)com_CodepageToWindows(line.data(), 28591, 65001);
        const std::string piece(line.data());
        length = 0;
        return std::fwrite(piece.data(), 1, piece.size(), to) == piece.size();
    };
    for (int c = std::fgetc(from); c != EOF; c = std::fgetc(from)) {
        line[length++] = static_cast<char>(c);
        // A long line may be cut anywhere: ISO-8859-1 has one byte a character, and without
        // conversion the pieces are written one after the other unchanged.
        if (c == '\n' || length >= kConvertedLineLimit)
            if (!flush())
                return false;
    }
    // Writes a last line that has no line end; with nothing left it succeeds.
    return flush();
}

} // namespace

bool HtmlToText(const std::string &path, const std::string &workDir) {
    const std::string textPath = workDir + "tasktxt.tmp";
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    // Opened for writing and reading, since copyBack reads the text through the same handle after
    // the rewind.
    std::FILE *text = std::fopen(textPath.c_str(), "w+b");
    if (!text) {
        std::fclose(in);
        return false;
    }
    const bool latin1 = marksLatin1(in);
    convertHtml(in, text);
    std::fclose(in);
    std::rewind(text);
    // This empties the original, so it comes only after the input has been read to its end and
    // closed.
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fclose(text);
        (void)std::remove(textPath.c_str());
        return false;
    }
    bool copied = copyBack(text, out, latin1);
    // fclose stands first so that the file is closed even after a failed copy, and an error in
    // writing out the last buffered bytes counts as a failure.
    copied = std::fclose(out) == 0 && copied;
    std::fclose(text);
    (void)std::remove(textPath.c_str());
    return copied;
}

} // namespace qp::gws

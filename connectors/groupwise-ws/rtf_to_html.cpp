// RTF bodies as HTML.
#include "connectors/groupwise-ws/rtf_to_html.h"

#include <cstdio>

#include "base/ascii.h"

namespace qp::gws {

namespace {

// Converts RTF into HTML in a single pass over the bytes, without building a document tree.
// RtfToHtml tracks the group depth and reads control words; after a top-level word that ended in a
// blank or line end, copyText writes the text up to the next control word. The first byte of that
// word has then been read already, so it goes back through RtfInput and the word loop runs again.
constexpr std::size_t kControlWordLimit = 251;

// The input with one byte that can be given back ("read again").
class RtfInput {
public:
    explicit RtfInput(std::FILE *file) : file_(file) {}
    int next() {
        if (held_ != kNone) {
            const int c = held_;
            held_ = kNone;
            return c;
        }
        return getc_unlocked(file_);
    }
    // There is room for one byte only: a second call before next() would replace the first byte.
    void giveBack(int c) { held_ = c; }

private:
    // Must differ from the byte values 0 to 255 and from EOF, or a real input value would be taken
    // for "nothing held".
    static constexpr int kNone = -2;
    std::FILE *file_;
    int held_ = kNone;
};

void writeText(int c, std::FILE *out) {
    switch (c) {
    case '<': std::fputs("&lt;", out); break;
    case '>': std::fputs("&gt;", out); break;
    case '&': std::fputs("&amp;", out); break;
    default: (void)putc_unlocked(c, out);
    }
}

// Copies text until a backslash before a byte that is not "\", "{" or "}";
// returns that byte for a control word (EOF at the end of the input).
int copyText(RtfInput &in, std::FILE *out) {
    for (;;) {
        const int c = in.next();
        if (c == EOF)
            return EOF;
        // Raw line ends in RTF are not text; breaks in the HTML come from "par" alone.
        if (c == '\r' || c == '\n' || c == '{' || c == '}')
            continue;
        if (c != '\\') {
            writeText(c, out);
            continue;
        }
        // This byte is already consumed, so it is returned for the caller to give back. At the end
        // of the input it is EOF, which ends the copying.
        const int escaped = in.next();
        if (escaped == '\\' || escaped == '{' || escaped == '}')
            (void)putc_unlocked(escaped, out);
        else
            return escaped;
    }
}

} // namespace

int RtfToHtml(const std::string &rtfPath, const std::string &htmlPath) {
    std::FILE *rtf = std::fopen(rtfPath.c_str(), "rb");
    if (!rtf)
        return 1;
    // Opened after the input, so a missing RTF file leaves an existing output file untouched.
    std::FILE *out = std::fopen(htmlPath.c_str(), "wb");
    if (!out) {
        std::fclose(rtf);
        return 1;
    }
    std::fputs("<html>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
               "<head>\n</head>\n<body>\n",
               out);
    RtfInput in(rtf);
    int result = 0;
    if (in.next() != '{') {
        result = 3;
    } else {
        // The document's own "{" was consumed above, so 0 means its top level. Example: in {\rtf1
        // Hi\par } the word "rtf1" ends at a blank, copyText writes "Hi" and hands back the "p",
        // and the word loop then reads "par" and writes the break.
        long depth = 0;
        std::string word;
        for (int c = in.next(); c != EOF; c = in.next()) {
            if (c == '{') {
                ++depth;
                continue;
            }
            if (c == '}') {
                --depth;
                continue;
            }
            if (c != '\\')
                continue;
            // A control word, whose first byte may be one that text
            // copying handed back.
            for (bool more = true; more;) {
                more = false;
                word.clear();
                bool consumedEnd = false;
                for (;;) {
                    const int d = in.next();
                    if (d == EOF)
                        break;
                    if (d == '\n' || d == '\r' || d == ' ') {
                        // Only a blank or line end counts as consumed. A word ended by a
                        // backslash, a brace or the length limit is not followed by text copying.
                        consumedEnd = true;
                        break;
                    }
                    if (d == '\\' || d == '{' || d == '}') {
                        // Given back so that the outer loop sees it as the start of a word or as a
                        // change of depth.
                        in.giveBack(d);
                        break;
                    }
                    word.push_back(static_cast<char>(d));
                    if (word.size() == kControlWordLimit)
                        break;
                }
                // The whole word must match, so "pard" writes no break.
                if (equalsNoCase(word, "par"))
                    std::fputs("<br>\n", out);
                if (depth == 0 && consumedEnd) {
                    const int handedBack = copyText(in, out);
                    if (handedBack != EOF) {
                        // The backslash and its byte start a control word.
                        in.giveBack(handedBack);
                        more = true;
                    }
                }
            }
        }
    }
    if (result == 0)
        std::fputs("</body>\n</html>\n", out);
    std::fclose(rtf);
    // Closing can reveal a failed write, which becomes 1; an earlier 3 is kept.
    if (std::fclose(out) != 0 && result == 0)
        result = 1;
    return result;
}

} // namespace qp::gws

// Reading calendar property lines and unescaping their texts.
#include "toolkit/ical_lines.h"

#include <cstring>

#include "base/ascii.h"
#include "toolkit/line_conversion.h"

namespace qp::toolkit {
namespace {

// Code pages of calendar input.
constexpr int kLatin1 = 28591;
constexpr int kCp850 = 850;

// Reads one physical line of at most `limit` characters, cut at its first
// CR or LF. A longer line leaves its rest for the next read; a line end
// right after the limit belongs to this line. False at the end of the file.
bool readPhysicalLine(FileView &view, std::size_t limit, std::string &out) {
    out.clear();
    bool ended = false;
    if (!view.readLine(out, limit, false, ended))
        return false;
    if (!ended && out.size() == limit) {
        // A line of exactly the limit: take its line end too.
        int next = view.get();
        if (next == '\r')
            next = view.get();
        if (next != '\n' && next != EOF)
            view.unget(next);
    }
    // The line feed was taken, not kept: a CR is the only line end left.
    if (const void *cr = std::memchr(out.data(), '\r', out.size()))
        out.erase(static_cast<std::size_t>(static_cast<const char *>(cr) - out.data()));
    return true;
}

bool startsWithBlank(std::string_view text) { return !text.empty() && (text[0] == ' ' || text[0] == '\t'); }

// Takes off a final "=" that is not part of "==": a soft line break.
bool takeSoftBreak(std::string &text) {
    if (text.empty() || text.back() != '=' || (text.size() >= 2 && text[text.size() - 2] == '='))
        return false;
    text.pop_back();
    return true;
}

std::string decodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 == text.size())
            break; // a final "=" ends the line
        if (i + 2 < text.size()) {
            int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back('=');
    }
    return out;
}

// The text converted to UTF-8 from a single-byte code page, in place: an
// ASCII text reads the same in these code pages and stays as it is; any
// other goes through the converter kept for the code page. (Every byte of these code pages is a character of its own, so the
// whole text converts as its pieces would.)
void toUtf8(std::string &text, int codePage) {
    if (!isAscii(text))
        (void)readerLineConverters().toUtf8(text, codePage);
}

std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

} // namespace

int ReadIcsLine(ToolkitState &state, std::FILE *file, int quotedPrintable) {
    if (!file)
        return 1;
    FileView view(file);
    return ReadIcsLine(state, view, quotedPrintable);
}

int ReadIcsLine(ToolkitState &state, FileView &view, int quotedPrintable) {
    const ToolkitSettings &settings = state.settings;
    std::string text;
    if (!readPhysicalLine(view, kIcsFirstLineLimit, text))
        return 1;
    const bool isQuotedPrintable =
        quotedPrintable != 0 || findNoCase(text, "encoding=quoted-printable") != std::string::npos;
    bool softBreak = false;
    if (isQuotedPrintable && !text.empty() && text.back() == '=') {
        text.pop_back();
        softBreak = true;
    }
    if (text.rfind("ATTACH", 0) == 0) {
        state.ScratchText = std::move(text);
        return 0;
    }

    std::string next;
    for (;;) {
        const long position = view.tell();
        if (!readPhysicalLine(view, kIcsContinuationLimit, next))
            break;
        const bool folded = startsWithBlank(next);
        if (!folded && !softBreak) {
            if (position >= 0)
                (void)view.seek(position);
            break;
        }
        if (folded)
            next.erase(0, 1);
        if (text.size() + next.size() >= kIcsJoinedLineLimit)
            break;
        softBreak = takeSoftBreak(next);
        text += next;
    }

    std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.erase(nul);
    if (isQuotedPrintable)
        text = decodeQuotedPrintable(text);
    if (settings.IcsInputCp850)
        toUtf8(text, kCp850);
    else if (!settings.SourceIsUtf8)
        toUtf8(text, kLatin1);

    std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        std::size_t blanks = text.find_first_not_of(' ', colon + 1);
        text.erase(colon + 1, (blanks == std::string::npos ? text.size() : blanks) - colon - 1);
    }
    state.ScratchText = std::move(text);
    return 0;
}

int ReadIcsLine(std::FILE *file, int quotedPrintable) { return ReadIcsLine(toolkitState(), file, quotedPrintable); }

void UnescapeIcsText(char *target, std::string_view value, int &position, int limit) {
    if (!target || limit <= 0 || position < 0 || position >= limit)
        return;
    std::size_t at = static_cast<std::size_t>(position);
    const std::size_t last = static_cast<std::size_t>(limit) - 1; // room for the terminator
    for (std::size_t i = 0; i < value.size() && at < last;) {
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == 'r' || value[i + 1] == 'n')) {
            target[at++] = value[i + 1] == 'r' ? '\r' : '\n';
            i += 2;
            continue;
        }
        std::size_t length = utf8SequenceLength(static_cast<unsigned char>(value[i]));
        if (length > value.size() - i)
            length = 1;
        if (at + length > last)
            break;
        std::memcpy(target + at, value.data() + i, length);
        at += length;
        i += length;
    }
    target[at] = '\0';
    position = static_cast<int>(at);
}

} // namespace qp::toolkit

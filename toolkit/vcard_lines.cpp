// ReadVCardLine, ReadVCardValue and the physical line reader of vCard files.
#include "toolkit/vcard_lines.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "qp/com_utils.h"
#include "toolkit/line_conversion.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

// Exchanges two lines, their room included.
void exchange(VCardLine &a, VCardLine &b) {
    a.text.swap(b.text);
    a.raw.swap(b.raw);
    std::swap(a.semicolonCut, b.semicolonCut);
    std::swap(a.start, b.start);
}

// The longest text com_CodepageToWindows converts (a longer one it leaves
// as it is).
constexpr std::size_t kConversionTextLimit = 32000;

// The text through a com_ routine that works in place and never lengthens
// it.
template <typename Routine>
std::string inPlace(std::string_view text, Routine routine) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    routine(buffer.data());
    return std::string(buffer.data());
}

// "\n" to CR LF, "\r" to CR, "\t" to a tab; every other backslash pair is
// kept as it stands (and so is not read as the start of a later pair).
// Nothing gets longer, so the text is rewritten where it stands.
void resolveLineEscapesInPlace(std::string &text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            text[out++] = c;
            continue;
        }
        char next = text[++i];
        if (next == 'n' || next == 'N') {
            text[out++] = '\r';
            text[out++] = '\n';
        } else if (next == 'r' || next == 'R') {
            text[out++] = '\r';
        } else if (next == 't' || next == 'T') {
            text[out++] = '\t';
        } else {
            text[out++] = '\\';
            text[out++] = next;
        }
    }
    text.resize(out);
}

// What one pass over a line finds: a backslash, and a byte that is not
// plain ASCII (above 127, or a NUL, which the conversion cuts the text at).
struct TextMarks {
    bool backslash = false;
    bool notAscii = false;
};

TextMarks marksOf(std::string_view text) {
    unsigned char backslash = 0, notAscii = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        backslash |= static_cast<unsigned char>(c == '\\');
        notAscii |= static_cast<unsigned char>((c & 0x80) | (c == 0));
    }
    return {backslash != 0, notAscii != 0};
}

// Whether "QUOTED-PRINTABLE" stands in the line, in any case: only its "-"
// is looked for with a fast search, the rest compared around it.
bool containsQuotedPrintable(std::string_view line) {
    constexpr std::string_view kWord = "QUOTED-PRINTABLE";
    constexpr std::size_t kDash = 6; // where the "-" stands in it
    for (std::size_t from = kDash; from < line.size();) {
        const void *found = std::memchr(line.data() + from, '-', line.size() - from);
        if (!found)
            return false;
        const std::size_t dash = static_cast<std::size_t>(static_cast<const char *>(found) - line.data());
        if (equalsNoCase(line.substr(dash - kDash, kWord.size()), kWord))
            return true;
        from = dash + 1;
    }
    return false;
}

// com_dehex on the text where it stands (it never lengthens it); the text
// ends at the first NUL, as a C text would.
void decodeQuotedPrintableInPlace(std::string &text) {
    com_dehex(text.data(), '=');
    text.resize(std::strlen(text.c_str()));
}

bool endsWithSoftBreak(std::string_view line) {
    return !line.empty() && line.back() == '=' && (line.size() < 2 || line[line.size() - 2] != '=');
}

} // namespace

std::optional<std::string> VCardLineReader::readPhysicalLine() {
    std::string line;
    if (!readPhysicalLine(line))
        return std::nullopt;
    return line;
}

bool VCardLineReader::readPhysicalLine(std::string &out) {
    if (pending_) {
        out.swap(*pending_);
        pending_.reset();
        lastStart_ = pendingStart_;
        return true;
    }
    out.clear();
    lastStart_ = view_.tell();
    bool ended = false;
    // Room for CRs before the LF; the rest of a longer line is dropped.
    if (!view_.readLine(out, kVCardPhysicalLineLimit + 2, true, ended))
        return false;
    // Some clients end lines with CR CR LF.
    while (!out.empty() && out.back() == '\r')
        out.pop_back();
    if (out.size() > kVCardPhysicalLineLimit)
        out.resize(kVCardPhysicalLineLimit);
    return true;
}

void VCardLineReader::holdBack(VCardLine &line, bool sourceIsUtf8) {
    pending_.reset();
    exchange(line_, line);
    held_ = true;
    heldQuoted_ = quotedPrintable;
    heldUtf8_ = sourceIsUtf8;
}

bool VCardLineReader::rewind(long start) {
    pending_.reset();
    held_ = false;
    return start >= 0 && view_.seek(start);
}

std::string decodeQuotedPrintable(std::string_view text) {
    return inPlace(text, [](char *buffer) { com_dehex(buffer, '='); });
}

std::string latin1ToUtf8(std::string_view text) {
    std::vector<char> buffer(text.size() * 2 + 1, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    com_CodepageToWindows(buffer.data(), platform::kCodePageLatin1, platform::kCodePageUtf8);
    return std::string(buffer.data());
}

void latin1ToUtf8InPlace(std::string &text) {
    // As com_CodepageToWindows sees the text: up to its first NUL, and
    // left alone from its limit on.
    if (std::size_t nul = text.find('\0'); nul != std::string::npos)
        text.erase(nul);
    if (text.size() >= kConversionTextLimit || isAscii(text))
        return;
    (void)readerLineConverters().toUtf8(text, platform::kCodePageLatin1);
}

bool isUtf8(std::string_view text) { return isWellFormedUtf8(text); }

int ReadVCardLine(ToolkitState &state, VCardLineReader &reader, VCardLine &line) {
    if (reader.held_) {
        reader.held_ = false;
        if (reader.heldQuoted_ == reader.quotedPrintable && reader.heldUtf8_ == state.settings.SourceIsUtf8) {
            exchange(line, reader.line_);
            reader.lastStart_ = line.start;
            return 0;
        }
        // Read under other settings: made again from its physical text.
        reader.pushBack(std::move(reader.line_.raw), reader.line_.start);
    }
    line.text.clear();
    line.semicolonCut = false;
    line.start = -1;
    std::string &joined = line.raw;
    if (!reader.readPhysicalLine(joined))
        return 1;
    line.start = reader.lastStart();
    // Soft breaks: keep taking lines while the text ends in a single "=";
    // characters beyond the joined limit are read and dropped. Only a
    // quoted-printable line has them: base64 data ends in "=" too, and must
    // not swallow the line after it.
    bool quoted = reader.quotedPrintable || containsQuotedPrintable(joined);
    while (quoted && endsWithSoftBreak(joined)) {
        joined.pop_back();
        std::string &next = reader.continuation_;
        if (!reader.readPhysicalLine(next))
            break;
        joined.append(next, 0, kVCardJoinedLineLimit - std::min(joined.size(), kVCardJoinedLineLimit));
    }
    if (joined.size() > kVCardJoinedLineLimit)
        joined.resize(kVCardJoinedLineLimit);
    std::string &text = line.text;
    text.assign(joined);
    if (!text.empty() && text.back() == ';') {
        text.pop_back();
        line.semicolonCut = true;
    }
    if (reader.quotedPrintable)
        decodeQuotedPrintableInPlace(text);
    // One look at the text for what the steps below need; resolving the
    // escapes keeps every NUL and every byte above 127 where it was.
    const TextMarks marks = marksOf(text);
    if (marks.backslash)
        resolveLineEscapesInPlace(text);
    if (!state.settings.SourceIsUtf8 && marks.notAscii)
        latin1ToUtf8InPlace(text);
    return 0;
}

void unfoldVCardLine(ToolkitState &state, VCardLineReader &reader, VCardLine &line) {
    VCardLine &next = reader.spare();
    while (ReadVCardLine(state, reader, next) == 0) {
        if (next.text.empty() || (next.text[0] != ' ' && next.text[0] != '\t')) {
            reader.holdBack(next, state.settings.SourceIsUtf8);
            break;
        }
        if (line.semicolonCut)
            line.text += ';';
        if (line.text.size() < kVCardValueLimit)
            line.text.append(std::string_view(next.text).substr(1, kVCardValueLimit - line.text.size()));
        line.semicolonCut = next.semicolonCut;
    }
}

std::string ReadVCardValue(ToolkitState &state, VCardLineReader &reader, std::string_view line, bool semicolonCut) {
    std::size_t colon = line.find(':');
    std::string value(line.substr(colon == std::string_view::npos ? line.size() : colon + 1));
    VCardLine &next = reader.spare();
    while (ReadVCardLine(state, reader, next) == 0) {
        if (next.text.empty() || (next.text[0] != ' ' && next.text[0] != '\t')) {
            reader.holdBack(next, state.settings.SourceIsUtf8);
            break;
        }
        if (semicolonCut)
            value += ';';
        if (value.size() < kVCardValueLimit)
            value.append(std::string_view(next.text).substr(1));
        semicolonCut = next.semicolonCut;
    }
    if (value.size() > kVCardValueLimit)
        value.resize(kVCardValueLimit);
    // com_DeSlash sees the value up to its first NUL, and leaves a value
    // without a backslash as it is.
    if (std::size_t nul = value.find('\0'); nul != std::string::npos)
        value.erase(nul);
    if (value.find('\\') != std::string::npos) {
        com_DeSlash(value.data());
        value.resize(std::strlen(value.c_str()));
    }
    if (line.find("QUOTED-PRINTABLE") != std::string_view::npos || reader.quotedPrintable) {
        decodeQuotedPrintableInPlace(value);
        if (state.settings.DoubleQuotedPrintable)
            decodeQuotedPrintableInPlace(value);
        if (!isUtf8(value))
            latin1ToUtf8InPlace(value);
    }
    return value;
}

} // namespace qp::toolkit

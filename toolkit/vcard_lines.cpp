// ReadVCardLine, ReadVCardValue and the physical line reader of vCard files.
#include "toolkit/vcard_lines.h"

#include <vector>

#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "qp/com_utils.h"
#include "toolkit/line_conversion.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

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
std::string resolveLineEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        if (next == 'n' || next == 'N')
            out += "\r\n";
        else if (next == 'r' || next == 'R')
            out += '\r';
        else if (next == 't' || next == 'T')
            out += '\t';
        else {
            out += '\\';
            out += next;
        }
    }
    return out;
}

bool endsWithSoftBreak(std::string_view line) {
    return !line.empty() && line.back() == '=' && (line.size() < 2 || line[line.size() - 2] != '=');
}

} // namespace

std::optional<std::string> VCardLineReader::readPhysicalLine() {
    if (pending_) {
        std::string line = std::move(*pending_);
        pending_.reset();
        lastStart_ = pendingStart_;
        return line;
    }
    lastStart_ = view_.tell();
    std::string line;
    bool ended = false;
    // Room for CRs before the LF; the rest of a longer line is dropped.
    if (!view_.readLine(line, kVCardPhysicalLineLimit + 2, true, ended))
        return std::nullopt;
    // Some clients end lines with CR CR LF.
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > kVCardPhysicalLineLimit)
        line.resize(kVCardPhysicalLineLimit);
    return line;
}

bool VCardLineReader::rewind(long start) {
    pending_.reset();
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
    line.text.clear();
    line.raw.clear();
    line.semicolonCut = false;
    line.start = -1;
    auto first = reader.readPhysicalLine();
    if (!first)
        return 1;
    line.start = reader.lastStart();
    std::string joined = std::move(*first);
    // Soft breaks: keep taking lines while the text ends in a single "=";
    // characters beyond the joined limit are read and dropped. Only a
    // quoted-printable line has them: base64 data ends in "=" too, and must
    // not swallow the line after it.
    bool quoted = reader.quotedPrintable || containsNoCase(joined, "QUOTED-PRINTABLE");
    while (quoted && endsWithSoftBreak(joined)) {
        joined.pop_back();
        auto next = reader.readPhysicalLine();
        if (!next)
            break;
        joined.append(next->substr(0, kVCardJoinedLineLimit - std::min(joined.size(), kVCardJoinedLineLimit)));
    }
    if (joined.size() > kVCardJoinedLineLimit)
        joined.resize(kVCardJoinedLineLimit);
    line.raw = joined;
    if (!joined.empty() && joined.back() == ';') {
        joined.pop_back();
        line.semicolonCut = true;
    }
    if (reader.quotedPrintable)
        joined = decodeQuotedPrintable(joined);
    if (joined.find('\\') != std::string::npos)
        joined = resolveLineEscapes(joined);
    if (!state.settings.SourceIsUtf8)
        latin1ToUtf8InPlace(joined);
    line.text = std::move(joined);
    return 0;
}

void unfoldVCardLine(ToolkitState &state, VCardLineReader &reader, VCardLine &line) {
    VCardLine next;
    while (ReadVCardLine(state, reader, next) == 0) {
        if (next.text.empty() || (next.text[0] != ' ' && next.text[0] != '\t')) {
            reader.pushBack(std::move(next.raw), next.start);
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
    VCardLine next;
    while (ReadVCardLine(state, reader, next) == 0) {
        if (next.text.empty() || (next.text[0] != ' ' && next.text[0] != '\t')) {
            reader.pushBack(std::move(next.raw), next.start);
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
    value = inPlace(value, [](char *buffer) { com_DeSlash(buffer); });
    if (line.find("QUOTED-PRINTABLE") != std::string_view::npos || reader.quotedPrintable) {
        value = decodeQuotedPrintable(value);
        if (state.settings.DoubleQuotedPrintable)
            value = decodeQuotedPrintable(value);
        if (!isUtf8(value))
            latin1ToUtf8InPlace(value);
    }
    return value;
}

} // namespace qp::toolkit

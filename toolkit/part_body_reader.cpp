// ReadPartBody: part bodies up to their delimiter, streamed into part files.
#include "toolkit/part_body_reader.h"

#include <algorithm>
#include <cstring>

#include "base/text_buffer.h"
#include "toolkit/part_body_decoder.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

// Longest piece of a body line handled at once; a longer line goes through
// in several pieces.
constexpr std::size_t kBodyPieceSize = 64 * 1024;

enum class PieceEnd {
    More,    // the line goes on
    LineEnd, // the line end was read
    InputEnd // the input ended (the piece may hold the last line's text)
};

// Appends the next piece of the current physical line (at most `limit`
// bytes) to `piece`. Line ends as in ReadHeaderLine: LF, CR LF, CR CR LF,
// a lone CR; `lineEnd`, when given, receives the bytes of the one read.
PieceEnd readPiece(MessageInput &input, std::string &piece, std::size_t limit, std::string_view *lineEnd = nullptr) {
    while (piece.size() < limit) {
        std::string_view bytes = input.available();
        if (bytes.empty())
            return PieceEnd::InputEnd;
        std::size_t room = std::min(bytes.size(), limit - piece.size());
        std::size_t i = 0;
        while (i < room && bytes[i] != '\n' && bytes[i] != '\r')
            ++i;
        piece.append(bytes.data(), i);
        input.consume(i);
        if (i == room)
            continue;
        const bool carriageReturn = bytes[i] == '\r';
        input.consume(1);
        std::string_view end = "\n";
        if (carriageReturn) {
            end = "\r";
            int next = input.get();
            if (next == '\r') {
                int third = input.get();
                if (third != '\n')
                    input.pushBack(third < 0 ? 1 : 2);
                else
                    end = "\r\r\n";
            } else if (next == '\n') {
                end = "\r\n";
            } else if (next >= 0) {
                input.pushBack();
            }
        }
        if (lineEnd)
            *lineEnd = end;
        return PieceEnd::LineEnd;
    }
    return PieceEnd::More;
}

// Reads and drops the rest of the current line.
PieceEnd skipRestOfLine(MessageInput &input, std::string &scratch) {
    PieceEnd end = PieceEnd::More;
    while (end == PieceEnd::More) {
        scratch.clear();
        end = readPiece(input, scratch, kBodyPieceSize);
    }
    return end;
}

bool isUmlautByte(unsigned char b) {
    return b == 0xFC || b == 0xDF || b == 0xE4 || b == 0xC4 || b == 0xF6 || b == 0xD6 || b == 0xDC;
}

// Quoted-printable decoding of one line given in pieces: an "=" near the end
// of a piece waits for the next one, and a final "=" is a soft line break.
class QuotedPrintableLine {
public:
    // Decodes `piece` into `out`; `last` when the line ends with it.
    // Returns true when the line ended in a soft line break.
    bool decode(std::string_view piece, bool last, std::string &out, bool &umlaut) {
        std::string_view text = piece;
        if (!carry_.empty()) {
            carry_.append(piece);
            joined_.swap(carry_);
            carry_.clear();
            text = joined_;
        }
        bool soft = false;
        if (last) {
            if (!text.empty() && text.back() == '=') {
                soft = true;
                text.remove_suffix(1);
            }
        } else {
            std::size_t keep = 0;
            if (text.size() >= 1 && text[text.size() - 1] == '=')
                keep = 1;
            else if (text.size() >= 2 && text[text.size() - 2] == '=')
                keep = 2;
            carry_.assign(text.substr(text.size() - keep));
            text.remove_suffix(keep);
        }
        if (decodeQuotedPrintable(text, out))
            umlaut = true;
        return soft;
    }

private:
    std::string carry_;
    std::string joined_;
};

struct Delimiters {
    std::string delimiter; // "--B", empty without a boundary
    std::string closing;   // "--B--"
};

Delimiters delimitersOf(std::string_view boundary) {
    Delimiters d;
    if (!boundary.empty()) {
        d.delimiter = "--";
        d.delimiter += boundary;
        d.closing = d.delimiter + "--";
    }
    return d;
}

// The closing test: the closing delimiter exactly, then only blanks and
// tabs (the transport padding that mail systems may add).
bool isClosingLine(std::string_view line, std::string_view closing) {
    return line.size() >= closing.size() && line.substr(0, closing.size()) == closing &&
           trimTrailingBlanks(line.substr(closing.size())).empty();
}

// Writes body bytes to the part file, or through the request's decoder.
bool writeBytes(const PartBodyRequest &request, std::string_view bytes) {
    if (bytes.empty())
        return true;
    if (request.decoder)
        return request.decoder->write(bytes);
    return std::fwrite(bytes.data(), 1, bytes.size(), request.output) == bytes.size();
}

bool hasOutput(const PartBodyRequest &request) { return request.output || request.decoder; }

int readByteCount(MessageInput &input, const PartBodyRequest &request, const Delimiters &d, std::string &line,
                  std::uint64_t &size) {
    std::uint64_t left = request.byteCount;
    std::uint64_t count = 0;
    while (left > 0) {
        std::string_view bytes = input.available();
        if (bytes.empty())
            break;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
        if (hasOutput(request))
            writeBytes(request, bytes.substr(0, n));
        input.consume(n);
        left -= n;
        count += n;
    }
    size = count;
    // The rest of the line after the data, and the next line when that
    // was empty: the delimiter is expected there.
    line.clear();
    PieceEnd end = readPiece(input, line, kBodyPieceSize);
    if (end == PieceEnd::More) {
        std::string scratch;
        end = skipRestOfLine(input, scratch);
    }
    if (line.empty() && end == PieceEnd::LineEnd) {
        end = readPiece(input, line, kBodyPieceSize);
        if (end == PieceEnd::More) {
            std::string scratch;
            end = skipRestOfLine(input, scratch);
        }
    }
    if (!d.delimiter.empty() && line == d.delimiter)
        return PartEndDelimiter;
    if (!d.closing.empty() && isClosingLine(line, d.closing))
        return PartEndClosingDelimiter;
    return input.atEnd() ? PartEndInputEnd : PartEndDelimiter;
}

} // namespace

bool decodeQuotedPrintable(std::string_view text, std::string &out) {
    bool umlaut = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eq = text.find('=', i);
        if (eq == std::string_view::npos) {
            out.append(text.data() + i, text.size() - i);
            break;
        }
        out.append(text.data() + i, eq - i);
        int high = eq + 2 < text.size() ? hexDigitValue(text[eq + 1]) : -1;
        int low = eq + 2 < text.size() ? hexDigitValue(text[eq + 2]) : -1;
        if (high >= 0 && low >= 0) {
            unsigned char b = static_cast<unsigned char>(high * 16 + low);
            if (isUmlautByte(b))
                umlaut = true;
            out.push_back(static_cast<char>(b));
            i = eq + 3;
        } else {
            out.push_back('=');
            i = eq + 1;
        }
    }
    return umlaut;
}

int readPartBody(ToolkitState &state, MessageInput &input, const PartBodyRequest &request, std::uint64_t &size) {
    state.lastReadEndedAtParent = false;
    Delimiters d = delimitersOf(request.boundary);
    std::string &line = state.BodyLineBuffer;
    size = 0;
    if (request.byteCount > 0)
        return readByteCount(input, request, d, line, size);

    std::string parentDelimiter;
    if (!request.parentBoundary.empty()) {
        parentDelimiter = "--";
        parentDelimiter += request.parentBoundary;
    }
    // A piece must hold the whole start of a line that the delimiter tests
    // look at.
    std::size_t pieceSize = std::max({kBodyPieceSize, d.closing.size() + 8, parentDelimiter.size() + 8});

    const bool qp = request.quotedPrintable;
    const bool umlautRule = qp && state.settings.QpUmlautLatin1;
    std::uint64_t count = 0;
    std::string decoded;
    QuotedPrintableLine qpLine;
    // With keepLineEnds, the line end read after the last content line: it
    // is written when another content line follows or the input ends, and
    // dropped when a delimiter line follows, whose line break it is.
    std::string_view pendingLineEnd;
    auto writePending = [&] {
        if (hasOutput(request) && !pendingLineEnd.empty()) {
            writeBytes(request, pendingLineEnd);
            count += pendingLineEnd.size();
        }
        pendingLineEnd = {};
    };
    while (true) {
        line.clear();
        std::string_view lineEnd;
        PieceEnd end = readPiece(input, line, pieceSize, &lineEnd);
        if (end == PieceEnd::InputEnd && line.empty()) {
            writePending();
            size = count;
            return PartEndInputEnd;
        }
        std::string_view text(line);
        if (!parentDelimiter.empty() && d.delimiter != parentDelimiter && startsWithNoCase(text, parentDelimiter) &&
            !(!d.delimiter.empty() && startsWithNoCase(text, d.delimiter))) {
            // The enclosing multipart's delimiter: this part's own multipart
            // ended without its closing line.
            d.delimiter = parentDelimiter;
            d.closing = parentDelimiter;
            state.lastReadEndedAtParent = true;
            state.parentEnd = end != PieceEnd::More && isClosingLine(text, parentDelimiter + "--")
                                  ? PartEndClosingDelimiter
                                  : PartEndDelimiter;
            if (end == PieceEnd::More)
                skipRestOfLine(input, decoded);
            size = count;
            return PartEndClosingDelimiter;
        }
        if (!d.delimiter.empty() && startsWithNoCase(text, d.delimiter)) {
            bool closing = end != PieceEnd::More && isClosingLine(text, d.closing);
            if (end == PieceEnd::More)
                skipRestOfLine(input, decoded);
            size = count;
            return closing ? PartEndClosingDelimiter : PartEndDelimiter;
        }
        state.lastReadEndedAtParent = false;

        // A content line, in one or more pieces.
        writePending();
        bool umlaut = false;
        bool soft = false;
        while (true) {
            bool last = end != PieceEnd::More;
            std::string_view piece(line);
            if (qp) {
                decoded.clear();
                soft = qpLine.decode(piece, last, decoded, umlaut);
                piece = decoded;
            }
            count += piece.size();
            if (hasOutput(request))
                writeBytes(request, piece);
            if (last)
                break;
            line.clear();
            end = readPiece(input, line, pieceSize, &lineEnd);
        }
        if (umlaut && umlautRule && request.charset)
            *request.charset = "ISO-8859-1";
        if (request.keepLineEnds) {
            if (!soft && end == PieceEnd::LineEnd)
                pendingLineEnd = lineEnd;
        } else if (hasOutput(request) && !soft) {
            writeBytes(request, "\r\n");
            count += 2;
        }
        if (end == PieceEnd::InputEnd) {
            size = count;
            return PartEndInputEnd;
        }
    }
}

int ReadPartBody(std::FILE *input, std::FILE *output, const char *boundary, const char *parentBoundary, int kind,
                 int quotedPrintable, char *charset, std::int64_t *size, std::int64_t byteCount) {
    ToolkitState &state = toolkitState();
    MessageInput reader(input, state.inputChunkSize);
    std::string charsetText = charset ? charset : "";
    PartBodyRequest request;
    request.output = output;
    request.boundary = boundary ? boundary : "";
    request.parentBoundary = parentBoundary ? parentBoundary : "";
    request.kind = kind;
    request.quotedPrintable = quotedPrintable != 0;
    request.charset = &charsetText;
    request.byteCount = byteCount > 0 ? static_cast<std::uint64_t>(byteCount) : 0;
    std::uint64_t count = 0;
    int result = readPartBody(state, reader, request, count);
    reader.release();
    if (charset)
        copyToBuffer(charset, 128, charsetText);
    if (size)
        *size = static_cast<std::int64_t>(count);
    return result;
}

} // namespace qp::toolkit

// WriteBodyElement.
#include "connectors/ews/body_element.h"

#include <vector>

#include "base/text_buffer.h"

namespace qp::ews {

namespace {

// The longest UTF-8 sequence.
constexpr std::size_t kLongestSequence = 4;

// The code point of a well-formed sequence of `length` bytes at `at`.
std::uint32_t codePointAt(std::string_view text, std::size_t at, std::size_t length) {
    // Goes through unsigned char because plain char may be signed, and a byte such as 0xE2 would
    // then fill the upper bits with ones.
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i]));
    };
    // The lead byte gives up its length bits and each following byte adds six: E2 82 AC becomes
    // 0x2000, 0x80 and 0x2C, together 0x20AC.
    switch (length) {
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default: return byte(0);
    }
}

// Tab, line feed and carriage return are the only control characters below 0x20 that pass. 0xFEFF
// is listed too, so a byte order mark is dropped wherever it stands.
bool xmlForbids(std::uint32_t codePoint) {
    if (codePoint < 0x20)
        return codePoint != '\t' && codePoint != '\n' && codePoint != '\r';
    return codePoint == 0xFFFE || codePoint == 0xFFFF || codePoint == 0xFEFF;
}

} // namespace

// All output passes through here one character at a time. last_ keeps the two characters before
// this one across calls, so an end mark split between two pieces of input is still found.
void CdataBodyWriter::emit(char c, std::string &out) {
    // "]]>" would end the section: the first section ends after "]]", a
    // new one begins with ">".
    if (c == '>' && last_[0] == ']' && last_[1] == ']')
        out += "]]><![CDATA[";
    out += c;
    last_[0] = last_[1];
    last_[1] = c;
}

void CdataBodyWriter::write(std::string_view bytes, std::string &out) {
    // Without the filter the bytes go through as they are and pending_ stays empty, which leaves
    // finish nothing to do.
    if (!filter_) {
        for (char c : bytes)
            emit(c, out);
        return;
    }
    pending_.append(bytes);
    // This view points into pending_, so pending_ must not change until the loop is done; the
    // erase comes last.
    const std::string_view text = pending_;
    std::size_t at = 0;
    // A sequence that may go on in the next piece waits for it.
    while (at < text.size() && (text.size() - at >= kLongestSequence || isWellFormedUtf8(text.substr(at)))) {
        // With four bytes at hand a character cannot be cut short. With fewer, the rest must be
        // well formed: a piece that ends in E2 82 keeps both bytes until AC arrives.
        const std::size_t length = utf8CharacterLength(text, at);
        // A single byte from 0x80 up is no character of its own; it is dropped and the loop moves
        // on by one byte.
        const bool stray = length == 1 && static_cast<unsigned char>(text[at]) >= 0x80;
        if (!stray && !xmlForbids(codePointAt(text, at, length)))
            for (std::size_t i = 0; i < length; ++i)
                emit(text[at + i], out);
        at += length;
    }
    pending_.erase(0, at);
}

void CdataBodyWriter::finish(std::string &out) {
    // What is left is no finished character: the filter drops it, except
    // for the well-formed characters before a cut sequence.
    const std::string rest = pending_;
    pending_.clear();
    std::size_t at = 0;
    while (at < rest.size()) {
        const std::size_t length = utf8CharacterLength(rest, at);
        if (!(length == 1 && static_cast<unsigned char>(rest[at]) >= 0x80) &&
            !xmlForbids(codePointAt(rest, at, length)))
            for (std::size_t i = 0; i < length; ++i)
                emit(rest[at + i], out);
        at += length;
    }
}

// Copies the first part of the wanted kind into a Body element. Every return of 0 comes before the
// first write to out, so a caller that gets 0 has an untouched stream.
int WriteBodyElement(std::FILE *out, const MessageRecord *record, int kind, const std::string &bodyType, bool filter,
                     const std::string &workDir) {
    if (!out || !record)
        return 0;
    const int partCount = record->Fields.PartCount;
    int index = -1;
    // The test on index ends the search at the first match, and empty part slots are passed over.
    for (int i = 0; i < partCount && index < 0; ++i)
        if (record->Parts[i] && record->Parts[i]->Kind == kind)
            index = i;
    if (index < 0)
        return 0;
    const int messageNumber = record->Fields.MessageNumber;
    std::FILE *part = std::fopen(record::partFileName(workDir, messageNumber, index).c_str(), "rb");
    if (!part)
        return 0;
    std::fprintf(out, "<t:Body BodyType=\"%s\">\n<![CDATA[", bodyType.c_str());
    CdataBodyWriter writer(filter);
    // The part is read in pieces of 64 KiB, so memory use does not grow with the body. Characters
    // and end marks that cross a piece border are handled by the writer, which must therefore be
    // the same object throughout.
    std::vector<char> buffer(64 * 1024);
    std::string text;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), part)) > 0;) {
        text.clear();
        writer.write(std::string_view(buffer.data(), got), text);
        std::fwrite(text.data(), 1, text.size(), out);
    }
    text.clear();
    // Must come before the section is closed, since characters held back from the last piece still
    // belong inside it.
    writer.finish(text);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(part);
    std::fputs("]]>\n</t:Body>\n", out);
    return 1;
}

} // namespace qp::ews
